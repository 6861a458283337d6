#pragma once
// The drag payload of a camera card: the camera slot and its group, under
// the format "application/x-solvane-camera". The slot class belongs to the
// application; the payload only carries its address.
#include <QMetaType>
#include <QMimeData>
#include <QVariant>

class CameraConfig;

struct CameraConfigGroupIdxPair {
  CameraConfig* camera = nullptr;
  int groupIndex = 0;
};
Q_DECLARE_METATYPE(CameraConfigGroupIdxPair)

class ToviraMimeData : public QMimeData {
  Q_OBJECT

 public:
  static const QString& cameraFormat();

  ToviraMimeData();

  // What the drag carries; a variant that does not hold a camera pair leaves
  // the data an ordinary QMimeData.
  QVariant payload;
  void setCamera(CameraConfig* camera, int groupIndex);

  bool hasFormat(const QString& format) const override;
  QStringList formats() const override;

  // The dragged slot, null for data that carries none; its group index, 0
  // then.
  static CameraConfig* camera(const QMimeData& data);
  static int groupIndex(const QMimeData& data);

 protected:
  QVariant retrieveData(const QString& format, QVariant::Type type) const override;

 private:
  bool carriesCamera() const;
};
