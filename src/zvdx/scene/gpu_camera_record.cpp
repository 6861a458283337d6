/*
 * Packs a camera into the fixed byte layout that the kernels read. A changed camera first gets its
 * cached look-at frame rebuilt from the transform; the frame, its inverse and the projection
 * values are then written at fixed offsets. The cache lives in the camera itself, so writing a
 * record can modify the camera, and a transform edit takes effect only when changed is set.
 */
#include "zvdx/scene/gpu_camera_record.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

ZUtils::Vector normalized(const ZUtils::Vector& v) {
  const float length = v.length();
  return length > 0.0f ? ZUtils::Vector(v.x / length, v.y / length, v.z / length) : v;
}

void putRow(float* row, const ZUtils::Vector& v) {
  row[0] = v.x;
  row[1] = v.y;
  row[2] = v.z;
  row[3] = 1.0f;
}

template <class T>
void put(uint8_t* out, size_t offset, T value) {
  // Each scalar slot is four bytes wide; a wider type would overwrite the next one.
  static_assert(sizeof(T) == 4);
  std::memcpy(out + offset, &value, 4);
}

constexpr uint32_t kOrthographic = 5;

}  // namespace

void writeGpuCameraRecord(CameraParams& camera, uint8_t out[kGpuCameraRecordSize]) {
  // Only the frame and the inverse width are cached. The remaining values are read afresh for each
  // record.
  if (camera.changed) {
    camera.changed = 0;
    camera.eye = camera.transform.offset;
    const float inverseWidth = camera.renderWidth != 0 ? 1.0f / float(camera.renderWidth) : 0.0f;
    camera.invRenderWidth[0] = inverseWidth;
    camera.invRenderWidth[1] = -inverseWidth;
    camera.lookRight = normalized(camera.transform.m[0]);
    camera.lookUp = normalized(camera.transform.m[1]);
    const ZUtils::Vector forward = normalized(camera.transform.m[2]);
    // The camera looks along the negative third axis of its transform.
    camera.lookForward = ZUtils::Vector(-forward.x, -forward.y, -forward.z);
  }
  std::memset(out, 0, kGpuCameraRecordSize);
  float rows[8][4];
  putRow(rows[0], camera.lookRight);
  putRow(rows[1], camera.lookUp);
  putRow(rows[2], camera.lookForward);
  putRow(rows[3], camera.eye);

  // Inverse of the matrix whose rows are right, up, forward, by cofactors.
  const ZUtils::Vector* axes[3] = {&camera.lookRight, &camera.lookUp, &camera.lookForward};
  double a[3][3];
  for (int r = 0; r < 3; ++r) {
    a[r][0] = axes[r]->x;
    a[r][1] = axes[r]->y;
    a[r][2] = axes[r]->z;
  }
  // Stays all zero for a singular frame, for instance one with a zero axis; the translation row
  // then becomes zero too.
  double inv[3][3] = {};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (det != 0.0) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // inv[r][c] = cofactor(c, r) / det
        const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
        inv[r][c] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
      }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rows[4 + r][c] = float(inv[r][c]);
    rows[4 + r][3] = 1.0f;
  }
  const double p[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
  // A world point times the inverse plus this row is the point in camera axes, which puts the eye
  // at the origin.
  for (int c = 0; c < 3; ++c) rows[7][c] = float(-(p[0] * inv[0][c] + p[1] * inv[1][c] + p[2] * inv[2][c]));
  rows[7][3] = 1.0f;
  std::memcpy(out, rows, sizeof(rows));

  const float fovRadians = camera.fov * float(std::numbers::pi / 180.0);
  const bool orthographic = (camera.flags & 0xFu) == kOrthographic;
  const float width = float(camera.renderWidth);
  put(out, 128, camera.filmWidth / (camera.zoomFactor * camera.imageDistance));
  put(out, 132, fovRadians);
  put(out, 136, camera.renderWidth);
  put(out, 140, camera.renderHeight);
  put(out, 144, camera.upAxis != 0 ? 1 : 0);
  put(out, 148, camera.outputToRenderRatio);
  put(out, 152, camera.clippingEnabled ? camera.clipNear : 0.0f);
  put(out, 156, camera.clippingEnabled ? camera.clipFar : 1e27f);
  // The angle covered by one pixel at the image centre; parallel rays do not spread and have a
  // pixel width at offset 164 instead.
  put(out, 160, orthographic ? 0.0f : std::atan(2.0f * std::tan(fovRadians / 2.0f) / width));
  put(out, 164, orthographic ? camera.orthoWidth / width : 0.0f);

  // The lens block, flags to the words after orthoWidth.
  size_t at = 176;
  // flags goes to offset 176 itself; at is advanced before every later write, so their order fixes
  // the layout.
  put(out, at, camera.flags);
  for (float v : {camera.imageDistance, camera.focalLength, camera.horizontalShift, camera.horizontalOffset,
                  camera.verticalOffset, camera.aperture, camera.focusDistance, camera.centerBias,
                  camera.reservedFloat})
    put(out, at += 4, v);
  put(out, at += 4, camera.bladeCount);
  for (float v : {camera.bladeRotationDeg, camera.bladeRotationRad, camera.anisotropy, camera.orthoWidth})
    put(out, at += 4, v);
  put(out, at += 4, camera.reservedRecord[0]);
  put(out, at += 4, camera.reservedRecord[1]);
}

}  // namespace zvdx
