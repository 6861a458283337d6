#pragma once
// One camera slot: its name (the object name), the scene camera it shows,
// its camera block and path, its render size and thumbnail, its group and
// the scene state it selects. Slots are children of the application;
// timeline items hold guarded pointers to them, which turn null when a slot
// is deleted.
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVector>

#include "app/project/camera_settings.h"

// The pose between two keys at weight u (0 gives a, 1 gives b): the rotation
// interpolated without scale, with each end's nine floats kept as they are
// at u = 0 and u = 1; position, roll, focal length and orthographic width
// linear. The time of `out` is left as it was.
void blendCameraKeys(const CameraKey& a, const CameraKey& b, double u, CameraKey& out);

// 144 x 81, the logical size of a slot's thumbnail.
QSize cameraThumbnailSize();
// A copy of the pixmap at the thumbnail size, 144 x 81 logical pixels at the
// application's device pixel ratio, with its aspect kept.
QPixmap scaleThumbnail(const QPixmap& pixmap);
// Black, at the thumbnail size: what a card shows for a slot without one.
QPixmap placeholderThumbnail();

class CameraConfig : public QObject {
  Q_OBJECT

 public:
  // An empty slot: no keys, no thumbnail, no scene state or group, and the
  // render size of the application that is its parent (0 x 0 under any
  // other parent). The camera block is left as it is.
  CameraConfig(QObject* parent, int sceneCameraIndex);

  int sceneCameraIndex = -1;  // the scene camera the slot shows; -1 a free camera
  CameraSettings settings;
  int cameraType = 0;
  // The first key is the slot's pose; more keys make a recorded path.
  QVector<CameraKey> keys;
  int renderWidth = 0;
  int renderHeight = 0;
  int sceneStateIndex = -1;  // into the scene-state list; -1 none
  int groupIndex = -1;       // the camera group; -1 none
  QPixmap thumbnail;

  // The pose of the path at t seconds: the first key up to its time, the
  // last beyond the last one's, else the two keys around t blended. Needs
  // at least one key.
  CameraKey samplePath(double t) const;

  // Stores the pixmap at the thumbnail size.
  void setThumbnail(const QPixmap& pixmap);

 signals:
  void thumbnailUpdated(const QPixmap& thumbnail);
  void sceneStateUpdated(int sceneStateIndex);
};
