#pragma once
// The horizontal angle a camera slot's lens sees: between the view rays
// through the film's left and right edges, measured with the renderer's
// own rays on a lens built here from the slot's block.
#include <algorithm>
#include <cmath>

#include "app/project/camera_settings.h"
#include "zvdx/scene/physical_lens.h"

namespace testsupport {

inline double filmEdgeAngle(const CameraSettings& s, float focalLengthMM, float metersScale) {
  const float toSceneUnits = 0.001f / metersScale;
  const zvdx::CameraLensParams lens{s.filmGateMM * toSceneUnits, focalLengthMM * toSceneUnits,
                                    s.zoomFactor,                s.focusDistance,
                                    s.verticalTilt,              s.horizontalTilt,
                                    s.horizontalShift,           s.verticalShift};
  const ZUtils::Vector a = zvdx::cameraRayDirection(-0.5f, 0.0f, lens);
  const ZUtils::Vector b = zvdx::cameraRayDirection(0.5f, 0.0f, lens);
  return std::acos(std::clamp(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z, -1.0, 1.0));
}

}  // namespace testsupport
