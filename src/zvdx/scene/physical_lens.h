#pragma once
// The thin-lens model of the physical camera: view directions through points
// of the film, the horizontal field of view of a lens, and the focal length
// that gives a field of view. Single precision throughout; angles in radians.
#include "utils/core/vector.h"

namespace zvdx {

struct CameraParams;

// A lens and its film, in scene units. Tilts are slopes of the film plane,
// shifts are in film widths.
struct CameraLensParams {
  float filmGate = 0.0f;  // horizontal size of the film
  float focalLength = 0.0f;
  float zoomFactor = 1.0f;     // multiplies the image distance
  float focusDistance = 0.0f;  // not positive or not finite: focus at infinity
  float verticalTilt = 0.0f;
  float horizontalTilt = 0.0f;
  float horizontalShift = 0.0f;
  float verticalShift = 0.0f;
};

// The lens of a camera block: its tilts are lensShift (vertical) and
// horizontalShift, its shifts horizontalOffset and verticalOffset.
CameraLensParams cameraLensParams(const CameraParams& camera);

// The unit view direction through the film point (x, y), in film widths from
// the film centre (edges at x = -0.5 and +0.5). The camera looks along -z and
// the film is mirrored as behind a pinhole: x > 0 gives a ray with x < 0.
// A focus distance at or inside the focal length gives (0, 0, -1).
ZUtils::Vector cameraRayDirection(float x, float y, const CameraLensParams& lens);

// The largest horizontal field of view a lens reports (0.99 pi).
inline constexpr float kCameraMaxFov = 3.1101768f;

// Horizontal field of view between the rays through the film's left and
// right edges, at most kCameraMaxFov; kCameraMaxFov for a focal length that
// is not positive, 0 when the focus lies at or inside the focal length.
float cameraHorizontalFov(const CameraLensParams& lens);

// The focal length in [0.0001, 500] scene units that gives wantedFov, by
// bisection. On return lens.focalLength holds the last length tried, which
// is also the result, whether or not the tolerance was met.
float focalLengthForFov(float wantedFov, CameraLensParams& lens);

}  // namespace zvdx
