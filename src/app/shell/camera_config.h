#pragma once
// One camera slot as far as the render step and start-up use it: its name,
// its render size and its thumbnail. The slots' cameras come with cameras
// and timeline.
#include <QPixmap>
#include <QString>

struct CameraConfig {
  QString name;
  int sceneCameraIndex = -1;  // the scene camera the slot shows; -1 a free camera
  int renderWidth = 0;
  int renderHeight = 0;
  QPixmap thumbnail;

  void setThumbnail(const QPixmap& pixmap) { thumbnail = pixmap; }
};
