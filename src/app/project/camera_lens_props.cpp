/*
 * Builds the renderer's lens from the scene properties and converts lengths and angles between the
 * two sets of units. On the way back to millimetres it tries ever longer decimals until one
 * converts forward to exactly the same float, so a value survives the round trip without noise
 * digits.
 */
#include "app/project/camera_lens_props.h"

#include <charconv>
#include <cmath>

#include "app/props/scene_props.h"

namespace {

// NaN fails the comparison and infinity the second test, so both fall back to a scale of 1 in the
// callers.
bool positiveFinite(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

float lensUnitsPerMillimetre(float metersScale) { return 0.001f / (positiveFinite(metersScale) ? metersScale : 1.0f); }

zvdx::CameraLensParams lensParamsFromSceneProps(const SceneProps& p) {
  const float k = lensUnitsPerMillimetre(float(p.renderMetersScale()));
  zvdx::CameraLensParams lens;
  lens.filmGate = k * float(p.camFilmGateMM());
  lens.focalLength = k * float(p.camFocalLengthMM());
  lens.zoomFactor = float(p.camZoomFactor());
  lens.focusDistance = float(p.camFocusDistance());
  lens.verticalTilt = float(p.camVertTilt());
  lens.horizontalTilt = float(p.camHorTilt());
  lens.horizontalShift = float(p.camHorShift());
  lens.verticalShift = float(p.camVertShift());
  return lens;
}

float lensFovRadians(double fovDegrees) { return float(fovDegrees * 3.141592653589793 / 180.0); }

double lensFocalLengthMM(float focalLength, double metersScale) {
  return double(focalLength) * (positiveFinite(metersScale) ? metersScale : 1.0) * 1000.0;
}

namespace {

// Whether mm gives the length in scene units by either conversion.
bool convertsTo(double mm, float sceneUnits, float metersPerUnit) {
  // The two products round differently, in double and in single precision, so a match with either
  // one counts.
  return float(0.001 / double(metersPerUnit) * mm) == sceneUnits ||
         lensUnitsPerMillimetre(metersPerUnit) * float(mm) == sceneUnits;
}

}  // namespace

double lensMillimetres(float sceneUnits, float metersPerUnit) {
  const double exact = double(sceneUnits) * (positiveFinite(metersPerUnit) ? double(metersPerUnit) : 1.0) * 1000.0;
  // Infinity and NaN have no shorter decimal to look for.
  if (!std::isfinite(exact)) return exact;
  // For 0.036000002 units at scale 1, one digit gives 40, which converts to 0.04 and fails; two
  // digits give 36, which matches. Seventeen digits reproduce a double exactly, so the last try is
  // `exact` itself.
  for (int digits = 1; digits <= 17; ++digits) {
    char text[40];
    const char* end = std::to_chars(text, text + sizeof text, exact, std::chars_format::scientific, digits - 1).ptr;
    double candidate = exact;
    std::from_chars(text, end, candidate);
    if (convertsTo(candidate, sceneUnits, metersPerUnit)) return candidate;
  }
  return exact;
}

double lensMillimetresForProps(double current, float sceneUnits, float metersPerUnit) {
  return convertsTo(current, sceneUnits, metersPerUnit) ? current : lensMillimetres(sceneUnits, metersPerUnit);
}

double lensFovDegrees(const zvdx::CameraLensParams& lens) {
  return double(zvdx::cameraHorizontalFov(lens) * 180.0f / 3.1415927f);
}
