/*
 * Looks up recorded labels and replays current property values as change signals, so that
 * receivers can catch up without a setter running. The replay walks the meta-object, reads each
 * selected property through its getter and picks the signal's argument type from the value read.
 * Those reads count as first reads too, so they can fill the labels that the lookup searches.
 */
#include "app/props/tovira_props_base.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariant>

#include <cstring>

QString ToviraPropsBase::propertyLabel(const char* name) const {
  const auto it = labels.constFind(QString::fromLatin1(name));
  return it == labels.constEnd() ? QString() : it.value();
}

namespace {

// Emits `signal` with `value` passed under `typeName`; the pointer must stay
// valid for the call only (direct invocation).
template <typename T>
void emitAs(QObject* object, const QMetaMethod& signal, const char* typeName, const T& value) {
  // invoke does not check argument types: T must be exactly the signal's parameter type, since the
  // receiving code reads the address as that type.
  signal.invoke(object, Qt::DirectConnection, QGenericArgument(typeName, &value));
}

}  // namespace

void ToviraPropsBase::emitAllChanged(const char* namePrefix) {
  // A receiver that throws must not leave the bag broadcasting.
  struct Broadcast {
    bool& flag;
    // Restoring the earlier value instead of false keeps the flag set after a nested broadcast,
    // until the outer one ends.
    bool before;
    explicit Broadcast(bool& f) : flag(f), before(f) { flag = true; }
    ~Broadcast() { flag = before; }
  } broadcast(m_broadcasting);
  const QMetaObject* meta = metaObject();
  // Starting at 0 includes inherited properties, so without a prefix QObject's objectName is
  // announced too.
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    // Case-sensitive: "camDof" selects camDof and camDofAniso but not camFov.
    if (namePrefix && std::strncmp(property.name(), namePrefix, std::strlen(namePrefix)) != 0) continue;
    const QVariant value = property.read(this);
    if (!property.hasNotifySignal() || !value.isValid()) continue;
    const QMetaMethod signal = property.notifySignal();
    switch (int(value.userType())) {
      case QMetaType::Bool:
        emitAs(this, signal, "bool", value.toBool());
        break;
      case QMetaType::Int:
        emitAs(this, signal, "int", value.toInt());
        break;
      case QMetaType::UInt:
        emitAs(this, signal, "unsigned", value.toUInt());
        break;
      case QMetaType::LongLong:
        emitAs(this, signal, "long long", value.toLongLong());
        break;
      case QMetaType::ULongLong:
        emitAs(this, signal, "unsigned long long", value.toULongLong());
        break;
      case QMetaType::Double:
        emitAs(this, signal, "double", value.toDouble());
        break;
      case QMetaType::QString:
        emitAs(this, signal, "QString", value.toString());
        break;
      case QMetaType::QByteArray:
        emitAs(this, signal, "QByteArray", value.toByteArray());
        break;
      case QMetaType::QSize:
        emitAs(this, signal, "QSize", value.toSize());
        break;
      case QMetaType::Float:
        emitAs(this, signal, "float", value.toFloat());
        break;
      case QMetaType::QColor:
        emitAs(this, signal, "QColor", value.value<QColor>());
        break;
      // A property of a type without a case above is skipped silently.
      default:
        break;
    }
  }
}
