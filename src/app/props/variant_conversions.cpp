/*
 * Translates single values between the two variant types. Towards Qt, the source's type tag
 * decides; towards the renderer, the caller's hint does, or the QVariant's own type when the hint
 * is 0. The directions are not inverses: a transform has no way back here, and a float comes back
 * as a float only under hint 3.
 */
#include "app/props/variant_conversions.h"

#include <QByteArray>
#include <QString>

int transformMetaType() {
  static const int id = qRegisterMetaType<ZV::Transform>();
  return id;
}

QVariant variantToQVariant(const zvdx::Variant& value) {
  switch (value.type) {
    case zvdx::Variant::Bool:
      return QVariant(value.boolValue());
    case zvdx::Variant::Int:
      return QVariant(int(value.intValue()));
    case zvdx::Variant::Float:
      // A host's float option; without it the option would be set to zero.
      return QVariant(value.floatValue());
    case zvdx::Variant::Double:
      return QVariant(value.payload.d);
    case zvdx::Variant::Transform:
      transformMetaType();
      return value.payload.transform ? QVariant::fromValue(*value.payload.transform) : QVariant();
    case zvdx::Variant::String: {
      const ZUtils::CharString* text = value.payload.string;
      // A null string still gives a valid QVariant with empty text, whereas a null transform gives
      // an invalid one.
      return QVariant(QString::fromUtf8(text && text->ptr() ? text->ptr() : ""));
    }
    default:
      return QVariant();
  }
}

zvdx::Variant qVariantToVariant(const QVariant& value, int kindHint) {
  switch (kindHint) {
    case 0:
      switch (value.userType()) {
        case QMetaType::Bool:
          return zvdx::Variant(value.toBool());
        case QMetaType::Int:
          return zvdx::Variant(int32_t(value.toInt()));
        case QMetaType::Double:
          return zvdx::Variant(value.toDouble());
        case QMetaType::QString:
          return zvdx::Variant(value.toString().toUtf8().constData());
        case QMetaType::QByteArray: {
          const QByteArray bytes = value.toByteArray();
          return zvdx::Variant(ZUtils::CharString(bytes.constData(), int(bytes.size())));
        }
        default:
          return zvdx::Variant();
      }
    case 1:
      return zvdx::Variant(value.toBool());
    case 2:
      // A nonzero hint forces Qt's conversion: under 2, the text "12" becomes 12 and "abc" becomes
      // 0, not an empty variant.
      return zvdx::Variant(int32_t(value.toInt()));
    case 3:
      return zvdx::Variant(value.toFloat());
    case 4:
      return zvdx::Variant(value.toDouble());
    case 13:
      return zvdx::Variant(value.toString().toUtf8().constData());
    default:
      return zvdx::Variant();
  }
}
