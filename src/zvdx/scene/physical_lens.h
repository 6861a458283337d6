#pragma once
// The thin-lens model of the physical camera: view directions through points
// of the film and the focal length that gives a field of view.
#include "utils/core/vector.h"

namespace zvdx {

struct CameraParams;

struct PhysicalLens {
  float filmWidth = 36.0f;  // scene units
  float focalLength = 5.0f;
  float zoomFactor = 1.0f;
  float focusDistance = 10.0f;
  float lensShift = 0.0f;         // vertical tilt, in image distances
  float horizontalShift = 0.0f;   // horizontal tilt, in image distances
  float horizontalOffset = 0.0f;  // film offsets, in film widths
  float verticalOffset = 0.0f;

  static PhysicalLens of(const CameraParams& camera);

  // 1 / image distance of the lens focused at focusDistance (focus at
  // infinity for a distance that is not positive); 0 when the focus lies
  // inside the focal length and no real image exists.
  float inverseImageDistance() const;
};

// The normalised view direction through the film point (x, y), x and y in
// film widths from the centre, in camera space with +z pointing into the
// scene (x right, y up).
ZUtils::Vector cameraRayDirection(float x, float y, const PhysicalLens& lens);

// Horizontal field of view of the lens, in radians: the angle between the
// view rays through film x = -0.5 and x = +0.5, at most 3.1101768.
float cameraHorizontalFov(const PhysicalLens& lens);

// The focal length in (0.0001, 500] that gives fovRadians, by bisection
// (tolerance 1e-5 radians, at most 24 steps).
float focalLengthForFov(float fovRadians, const PhysicalLens& lens);

}  // namespace zvdx
