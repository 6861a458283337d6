#pragma once
// Camera rays from the 256-byte GPU camera record of the per-frame data:
// rows right, up, forward and position (bytes 0-63), the field of view in
// radians (132), the render size (136, 140), the clipping distances (152,
// 156) and the orthographic pixel size (164, non-zero only for orthographic
// views).
#include <cstdint>

#include "zvdx/kernels/path_scene.h"

namespace zvdx::kernels {

struct PathCamera {
  PtVec3 right, up, forward, position;
  float tanHalfFov = 0.0f;  // horizontal
  float orthoPixelSize = 0.0f;
  int32_t width = 0, height = 0;
  float clipNear = 0.0f, clipFar = 1e27f;

  static constexpr uint32_t kRecordBytes = 256;
  static constexpr uint32_t kFovOffset = 132;
  static constexpr uint32_t kRenderWidthOffset = 136;
  static constexpr uint32_t kRenderHeightOffset = 140;
  static constexpr uint32_t kClipNearOffset = 152;
  static constexpr uint32_t kClipFarOffset = 156;
  static constexpr uint32_t kOrthoPixelOffset = 164;

  static PathCamera fromRecord(const uint8_t* record);

  // The ray through (px + jx, py + jy) in pixels from the top-left corner of
  // the render image; y grows downwards.
  PathRay ray(float x, float y) const;
  // Where world point p appears, in pixels as ray() takes them; false
  // behind a perspective camera or without a render size.
  bool project(PtVec3 p, float& x, float& y) const;
};

}  // namespace zvdx::kernels
