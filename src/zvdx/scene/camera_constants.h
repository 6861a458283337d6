#pragma once
// The 256-byte camera record the ray-generation kernels and the overlay
// passes read (twice in the per-frame data: the current and the previous
// frame's camera), and the world-to-pixel projections that follow the same
// camera model as the kernels' camera rays (docs/kernels.md).
#include <cstdint>

#include "utils/core/vector.h"

namespace zvdx {

struct CameraParams;

inline constexpr int kCameraRecordSize = 256;

// Record offsets; the lens block starts at kLensBlockOffset.
namespace camera_record {
inline constexpr uint32_t kPrecalc = 128, kHfov = 132, kWidth = 136, kHeight = 140, kUpAxis = 144,
                          kUpscaleFactor = 148, kClipNear = 152, kClipFar = 156, kPixelSpreadAngle = 160,
                          kInitialPixelWidth = 164, kLensBlockOffset = 176;
// Within the 80-byte lens block.
inline constexpr uint32_t kTypeAndFlags = 0, kFilmWidth = 4, kApertureDist = 8, kFocalLength = 12,
                          kZoomFactor = 16, kVertTilt = 20, kHorTilt = 24, kHorShift = 28, kVertShift = 32,
                          kApertureSize = 36, kFocusDist = 40, kCenterBias = 44, kBiasPower = 48,
                          kNumSides = 52, kSidesRotationDeg = 56, kSidesRotationRad = 60, kAniso = 64,
                          kOrthoWidth = 68, kEyeDistance = 72, kLensBlockSize = 80;
inline constexpr uint32_t kAutoVerticalTilt = 0x40;
inline constexpr uint32_t kModeWordFlag = 0x200;
}  // namespace camera_record

// The view's 80-byte lens block as the record holds it before the
// per-type adjustments.
void writeLensBlock(const CameraParams& view, uint8_t out[camera_record::kLensBlockSize]);

// Fills `out` from the view. When the view's changed flag is set, its cache
// (position, unit axes, the negated unit third axis, +-1 / width) is
// refreshed first and the flag cleared; otherwise the cache is used as it is.
void computeCameraConstants(CameraParams& view, uint8_t out[kCameraRecordSize]);

// World point to viewport pixel (y down) for orthographic views: visible
// when inside the view rectangle and in front of the camera plane.
bool projectOrthographic(const CameraParams& view, const ZUtils::Vector& point, float& pixelX, float& pixelY,
                         bool& inside);
// The same for perspective views, tilt and shift included: false on or
// behind the camera plane or about 89.94 degrees or more off the view axis;
// a point outside the viewport is visible with inside false.
bool projectPerspective(const CameraParams& view, const ZUtils::Vector& point, float& pixelX, float& pixelY,
                        bool& inside);

}  // namespace zvdx
