#include "app/project/camera_config.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/project/camera_timeline_application.h"

QPixmap scaleThumbnail(const QPixmap& pixmap) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QSize size(qRound(144 * ratio), qRound(81 * ratio));
  if (pixmap.isNull() || pixmap.size() == size) return pixmap;
  QPixmap scaled = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return scaled;
}

CameraConfig::CameraConfig(QObject* parent, int sceneCameraIndex)
    : QObject(parent), sceneCameraIndex(sceneCameraIndex) {
  if (const auto* app = dynamic_cast<const CameraTimelineApplication*>(parent)) {
    const QSize size = app->currentRenderResolution();
    renderWidth = size.width();
    renderHeight = size.height();
  }
}

void CameraConfig::setThumbnail(const QPixmap& pixmap) {
  thumbnail = scaleThumbnail(pixmap);
  emit thumbnailUpdated(thumbnail);
}
