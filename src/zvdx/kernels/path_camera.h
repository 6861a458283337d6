#pragma once
// Camera rays from the 256-byte GPU camera record of the per-frame data:
// rows right, up, view direction and position (bytes 0-63), the lens scale
// filmWidth / (zoom x aperture distance) (128), the render size (136, 140),
// the up axis (144), the output-to-render width ratio (148, the upscale
// factor), the clipping distances (152, 156), the orthographic
// pixel size (164, non-zero only for orthographic views) and the lens block
// from 176 (type word, tilts at 20 and 24, shifts at 28 and 32). The model is
// written down in docs/kernels.md; the host's screen projections invert it.
#include <cstdint>

#include "zvdx/kernels/path_scene.h"

namespace zvdx::kernels {

struct PathCamera {
  PtVec3 right, up, forward, position;
  float lensScale = 0.0f;  // 2 tan(hfov / 2) for an untilted, unshifted view
  float verticalTilt = 0.0f, horizontalTilt = 0.0f;  // 0 below the 0.0009 threshold
  float horizontalShift = 0.0f, verticalShift = 0.0f;  // in units of the image width
  float orthoPixelSize = 0.0f;
  int32_t width = 0, height = 0;
  float clipNear = 0.0f, clipFar = 1e27f;

  static constexpr uint32_t kRecordBytes = 256;
  static constexpr uint32_t kLensScaleOffset = 128;
  static constexpr uint32_t kRenderWidthOffset = 136;
  static constexpr uint32_t kRenderHeightOffset = 140;
  static constexpr uint32_t kUpAxisOffset = 144;
  static constexpr uint32_t kOutputToRenderRatioOffset = 148;
  static constexpr uint32_t kClipNearOffset = 152;
  static constexpr uint32_t kClipFarOffset = 156;
  static constexpr uint32_t kOrthoPixelOffset = 164;
  static constexpr uint32_t kLensBlockOffset = 176;
  static constexpr uint32_t kAutoVerticalTilt = 0x40;
  static constexpr float kTiltThreshold = 0.0009f;

  static PathCamera fromRecord(const uint8_t* record);
  // The camera of per-frame constants of `size` bytes and the render pixels
  // per output pixel: picks and overlays name output pixels, and with an
  // upscaler the camera traces fewer. False, leaving the camera as it is and
  // the ratio 1, when the constants are too small to hold the camera.
  static bool fromPerFrame(const void* perFrame, uint64_t size, PathCamera& camera, float& renderPerOutput);

  // The ray through (px + jx, py + jy) in pixels from the top-left corner of
  // the render image; y grows downwards.
  PathRay ray(float x, float y) const;
  // Where world point p appears, in pixels as ray() takes them; false
  // behind a perspective camera or without a render size.
  bool project(PtVec3 p, float& x, float& y) const;
};

}  // namespace zvdx::kernels
