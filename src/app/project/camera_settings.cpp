/*
 * Copies the slot's camera block from and to the core's CameraEdit, and finds focal lengths for
 * given angles through the renderer's lens. Film gate, focal length and aperture exist both in
 * millimetres and in scene units; the copies carry both values and convert neither. A new
 * parameter needs a line in each direction, or it is lost on the way.
 */
#include "app/project/camera_settings.h"

#include "app/project/camera_lens_props.h"
#include "zvdx/core/camera_edit.h"

CameraSettings CameraSettings::fromCameraEdit(const zvdx::CameraEdit& e) {
  CameraSettings s;
  s.fov = e.fov;
  s.orthoWidth = e.orthoWidth;
  s.useFov = e.useFov;
  s.apply = e.editable;
  s.filmGateMM = e.filmGateMM;
  // The core's filmWidth is the gate in scene units, the partner of filmGateMM.
  s.filmGate = e.filmWidth;
  s.focalLengthMM = e.focalLengthMM;
  s.focalLength = e.focalLength;
  s.zoomFactor = e.zoomFactor;
  s.verticalTilt = e.verticalTilt;
  s.horizontalTilt = e.horizontalTilt;
  s.verticalTiltCorrection = e.verticalTiltCorrection;
  s.horizontalShift = e.horizontalShift;
  s.verticalShift = e.verticalShift;
  s.dof = e.dof;
  s.apertureSizeOverride = e.apertureSizeOverride;
  s.apertureSizeMM = e.apertureSizeMM;
  s.apertureSize = e.aperture;
  s.focusDistance = e.focusDistance;
  s.fNumber = e.fNumber;
  s.iso = e.iso;
  s.shutterSpeed = e.shutterSpeed;
  s.dofCenterBias = e.dofCenterBias;
  s.dofPolygonal = e.dofPolygonal;
  s.dofNumSides = e.dofNumSides;
  s.dofRotation = e.dofRotation;
  s.dofAniso = e.dofAniso;
  s.exposureMode = e.exposureMode;
  s.exposureValue = e.exposureValue;
  for (int i = 0; i < 3; ++i) s.whiteBalance[i] = e.whiteBalance[i];
  s.clipEnabled = e.clipEnabled;
  s.clipNear = e.clipNear;
  s.clipFar = e.clipFar;
  return s;
}

// Overwrites only the members listed, so `e` keeps its metres scale, which this block does not
// have.
void CameraSettings::toCameraEdit(zvdx::CameraEdit& e) const {
  e.fov = fov;
  e.orthoWidth = orthoWidth;
  e.useFov = useFov;
  // Nonzero flags become exactly 1, while reading takes the flag over as it is.
  e.editable = apply != 0 ? 1 : 0;
  e.filmGateMM = filmGateMM;
  e.filmWidth = filmGate;
  e.focalLengthMM = focalLengthMM;
  e.focalLength = focalLength;
  e.zoomFactor = zoomFactor;
  e.verticalTilt = verticalTilt;
  e.horizontalTilt = horizontalTilt;
  e.verticalTiltCorrection = verticalTiltCorrection;
  e.horizontalShift = horizontalShift;
  e.verticalShift = verticalShift;
  e.dof = dof;
  e.apertureSizeOverride = apertureSizeOverride;
  e.apertureSizeMM = apertureSizeMM;
  e.aperture = apertureSize;
  e.focusDistance = focusDistance;
  e.fNumber = fNumber;
  e.iso = iso;
  e.shutterSpeed = shutterSpeed;
  e.dofCenterBias = dofCenterBias;
  e.dofPolygonal = dofPolygonal;
  e.dofNumSides = dofNumSides;
  e.dofRotation = dofRotation;
  e.dofAniso = dofAniso;
  e.exposureMode = exposureMode;
  e.exposureValue = exposureValue;
  for (int i = 0; i < 3; ++i) e.whiteBalance[i] = whiteBalance[i];
  e.clipEnabled = clipEnabled;
  e.clipNear = clipNear;
  e.clipFar = clipFar;
}

float CameraSettings::focalLengthFromFov(const CameraSettings& camera, float metersScale) {
  // Without useFov the angle is ignored and the stored millimetres are the answer.
  if (!camera.useFov) return camera.focalLengthMM;
  return camera.focalLengthForFovDegrees(camera.fov, metersScale);
}

float CameraSettings::focalLengthForFovDegrees(float fovDegrees, float metersScale) const {
  zvdx::CameraLensParams l = lens(focalLengthMM, metersScale);
  // The lens answers in scene units, so the result goes through metres to millimetres: 5 units at
  // 0.01 metres per unit are 50 mm. Needs a positive, finite metersScale.
  return zvdx::focalLengthForFov(fovDegrees * (3.1415927f / 180.0f), l) * metersScale * 1000.0f;
}

zvdx::CameraLensParams CameraSettings::lens(float focalLengthMM, float metersScale) const {
  // The renderer's lens works in scene units.
  const float toSceneUnits = lensUnitsPerMillimetre(metersScale);
  // Filled by position, so the order must follow CameraLensParams; note that the vertical tilt
  // comes before the horizontal one, but the horizontal shift before the vertical. The
  // focalLengthMM used is the parameter, which hides the member. At 0.01 metres per unit a 36 mm
  // gate becomes 3.6 units.
  return {filmGateMM * toSceneUnits, focalLengthMM * toSceneUnits, zoomFactor,      focusDistance,
          verticalTilt,              horizontalTilt,               horizontalShift, verticalShift};
}
