#pragma once
// One camera slot: its name (the object name), the scene camera it shows,
// its render size and thumbnail, and the scene state it selects. Slots are
// children of the application; timeline items hold guarded pointers to
// them, which turn null when a slot is deleted.
#include <QObject>
#include <QPixmap>
#include <QString>

class CameraConfig : public QObject {
  Q_OBJECT

 public:
  CameraConfig(QObject* parent, int sceneCameraIndex) : QObject(parent), sceneCameraIndex(sceneCameraIndex) {}

  int sceneCameraIndex = -1;  // the scene camera the slot shows; -1 a free camera
  int renderWidth = 0;
  int renderHeight = 0;
  int sceneStateIndex = -1;  // into the scene-state list; -1 none
  QPixmap thumbnail;

  void setThumbnail(const QPixmap& pixmap) {
    thumbnail = pixmap;
    emit thumbnailUpdated();
  }

 signals:
  void thumbnailUpdated();
};
