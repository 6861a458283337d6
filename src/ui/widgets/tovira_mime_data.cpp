/*
 * Keeps one camera pair in a QVariant and presents it to Qt's drag code as a format of its own.
 * The static readers first check through carrying() that the data is of this class and holds a
 * pair, then unpack the payload, so drags of other data give null or 0. hasFormat, formats and
 * retrieveData rest on the same carriesCamera test and must go on agreeing.
 */
#include "ui/widgets/tovira_mime_data.h"

#include <QStringList>

namespace {

const int kPairType = qRegisterMetaType<CameraConfigGroupIdxPair>("CameraConfigGroupIdxPair");

// The pair a drag's data carries, or none.
const ToviraMimeData* carrying(const QMimeData& data) {
  auto* ours = qobject_cast<const ToviraMimeData*>(&data);
  return ours && ours->hasFormat(ToviraMimeData::cameraFormat()) ? ours : nullptr;
}

}  // namespace

const QString& ToviraMimeData::cameraFormat() {
  static const QString format = QStringLiteral("application/x-solvane-camera");
  return format;
}

ToviraMimeData::ToviraMimeData() { (void)kPairType; }

void ToviraMimeData::setCamera(CameraConfig* camera, int groupIndex) {
  payload = QVariant::fromValue(CameraConfigGroupIdxPair{camera, groupIndex});
}

bool ToviraMimeData::carriesCamera() const { return payload.canConvert<CameraConfigGroupIdxPair>(); }

bool ToviraMimeData::hasFormat(const QString& format) const {
  // Bytes set under the camera format carry no camera.
  if (format == cameraFormat()) return carriesCamera();
  return QMimeData::hasFormat(format);
}

QStringList ToviraMimeData::formats() const {
  QStringList list = QMimeData::formats();
  // Dropped before it is put back, so bytes stored under this format neither list it without a
  // pair nor list it twice with one.
  list.removeAll(cameraFormat());
  if (carriesCamera()) list.prepend(cameraFormat());
  return list;
}

QVariant ToviraMimeData::retrieveData(const QString& format, QVariant::Type type) const {
  if (format == cameraFormat() && carriesCamera()) return payload;
  return QMimeData::retrieveData(format, type);
}

CameraConfig* ToviraMimeData::camera(const QMimeData& data) {
  const ToviraMimeData* ours = carrying(data);
  return ours ? ours->payload.value<CameraConfigGroupIdxPair>().camera : nullptr;
}

int ToviraMimeData::groupIndex(const QMimeData& data) {
  const ToviraMimeData* ours = carrying(data);
  return ours ? ours->payload.value<CameraConfigGroupIdxPair>().groupIndex : 0;
}
