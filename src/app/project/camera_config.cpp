/*
 * Samples a camera slot's path and prepares its thumbnail. samplePath takes seconds, finds the two
 * keys around that time, which store milliseconds, and has blendCameraKeys mix them. Thumbnails,
 * given or placeholder, are sized for the device pixel ratio and carry it, so they keep their
 * logical size on a scaled screen.
 */
#include "app/project/camera_config.h"

#include <QGuiApplication>

#include <algorithm>

#include "app/project/camera_pose.h"
#include "app/project/camera_timeline_application.h"
#include "utils/core/matrix_interpolation.h"
#include "utils/core/transform.h"

// Writes only the transform, roll, focal length and ortho width; whatever else out holds stays, so
// the caller fills it beforehand. The first nine transform values go through the matrix
// interpolation, the last three are mixed linearly.
void blendCameraKeys(const CameraKey& a, const CameraKey& b, double u, CameraKey& out) {
  // The ends exactly, never through the angles.
  if (u == 0.0) {
    std::copy(a.transform, a.transform + 9, out.transform);
  } else if (u == 1.0) {
    std::copy(b.transform, b.transform + 9, out.transform);
  } else {
    CameraPose pa, pb;
    pa.key = a;
    pb.key = b;
    const ZUtils::Matrix m = ZUtils::interpolateMatrix(pa.transform(), pb.transform(), u, false);
    for (int c = 0; c < 3; ++c) {
      out.transform[c * 3 + 0] = m[c].x;
      out.transform[c * 3 + 1] = m[c].y;
      out.transform[c * 3 + 2] = m[c].z;
    }
  }
  const float wa = float(1.0 - u), wb = float(u);
  for (int i = 9; i < 12; ++i) out.transform[i] = a.transform[i] * wa + b.transform[i] * wb;
  const auto lerp = [u](float x, float y) { return float(double(x) * (1.0 - u) + double(y) * u); };
  out.rollAngle = lerp(a.rollAngle, b.rollAngle);
  out.focalLength = lerp(a.focalLength, b.focalLength);
  out.orthoWidth = lerp(a.orthoWidth, b.orthoWidth);
}

namespace {

// The application's device pixel ratio, at the precision the sizes are
// computed with.
float thumbnailRatio() { return float(qGuiApp ? qGuiApp->devicePixelRatio() : 1.0); }

// A ratio of 1.5 gives 216 by 122, the height rounded up from 121.5.
QSize thumbnailPixels(float ratio) { return {qRound(144 * ratio), qRound(81 * ratio)}; }

}  // namespace

QSize cameraThumbnailSize() { return {144, 81}; }

QPixmap scaleThumbnail(const QPixmap& pixmap) {
  const float ratio = thumbnailRatio();
  const QSize size = thumbnailPixels(ratio);
  // Keeping the aspect ratio can leave one side short: at ratio 1 a square picture becomes 81 by
  // 81.
  QPixmap scaled = pixmap.size() == size ? pixmap : pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Only when it differs: a pixmap of the right size stays the same pixmap.
  if (!scaled.isNull() && scaled.devicePixelRatio() != ratio) scaled.setDevicePixelRatio(ratio);
  return scaled;
}

QPixmap placeholderThumbnail() {
  const float ratio = thumbnailRatio();
  QPixmap black(thumbnailPixels(ratio));
  black.fill(Qt::black);
  black.setDevicePixelRatio(ratio);
  return black;
}

CameraConfig::CameraConfig(QObject* parent, int sceneCameraIndex)
    : QObject(parent), sceneCameraIndex(sceneCameraIndex) {
  // A null parent or one of another type fails the cast, and the render size keeps its initial
  // values.
  if (const auto* app = dynamic_cast<const CameraTimelineApplication*>(parent)) {
    const QSize size = app->defaultRenderResolution();
    renderWidth = size.width();
    renderHeight = size.height();
  }
}

void CameraConfig::setThumbnail(const QPixmap& pixmap) {
  thumbnail = scaleThumbnail(pixmap);
  emit thumbnailUpdated(thumbnail);
}

CameraKey CameraConfig::samplePath(double t) const {
  if (keys.size() <= 1) return keys.isEmpty() ? CameraKey() : keys.first();
  const double ms = t * 1000.0;
  // The binary search needs the keys in ascending time. Times outside the path hold the nearest
  // end key.
  const auto found = std::lower_bound(keys.begin(), keys.end(), ms,
                                      [](const CameraKey& k, double time) { return double(k.time) < time; });
  if (found == keys.end()) return keys.last();
  if (found == keys.begin()) return keys.first();
  const CameraKey& p = *(found - 1);
  const CameraKey& k = *found;
  const double tp = double(p.time) * 0.001, tk = double(k.time) * 0.001;
  // Keys at 1000 and 3000 ms sampled at 1.5 s give u = 0.25.
  const double u = tk > tp ? (t - tp) / (tk - tp) : 0.0;
  CameraKey out = k;
  blendCameraKeys(p, k, u, out);
  return out;
}
