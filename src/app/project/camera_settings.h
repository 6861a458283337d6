#pragma once
// The records of a camera slot: a key of its path and its block of camera
// parameters. Both are flat blocks of four-byte values, copied as a whole
// between slots, undo steps and the core.
#include <cstddef>
#include <cstdint>

namespace zvdx {
struct CameraEdit;
struct CameraLensParams;
}  // namespace zvdx

// One key of a slot's camera path.
struct CameraKey {
  float transform[12] = {};  // rotation as three column vectors, then the position
  float rollAngle = 0.0f;    // degrees about the view axis
  float focalLength = 0.0f;  // millimetres
  float orthoWidth = 0.0f;   // scene units
  float time = 0.0f;         // milliseconds from the start of the path
};
static_assert(sizeof(CameraKey) == 64);
static_assert(offsetof(CameraKey, transform) == 0);
static_assert(offsetof(CameraKey, rollAngle) == 48);
static_assert(offsetof(CameraKey, focalLength) == 52);
static_assert(offsetof(CameraKey, orthoWidth) == 56);
static_assert(offsetof(CameraKey, time) == 60);

// The core's camera block without its metres scale. Zero except for the
// apply flag, which a new slot sets.
struct CameraSettings {
  float fov = 0.0f;  // horizontal, degrees
  float orthoWidth = 0.0f;
  int32_t useFov = 0;
  int32_t apply = 1;
  float filmGateMM = 0.0f;
  float filmGate = 0.0f;  // scene units
  float focalLengthMM = 0.0f;
  float focalLength = 0.0f;  // scene units
  float zoomFactor = 0.0f;
  float verticalTilt = 0.0f;
  float horizontalTilt = 0.0f;
  int32_t verticalTiltCorrection = 0;
  float horizontalShift = 0.0f;
  float verticalShift = 0.0f;
  int32_t dof = 0;
  int32_t apertureSizeOverride = 0;
  float apertureSizeMM = 0.0f;
  float apertureSize = 0.0f;  // scene units
  float focusDistance = 0.0f;
  float fNumber = 0.0f;
  float iso = 0.0f;
  float shutterSpeed = 0.0f;
  float dofCenterBias = 0.0f;
  int32_t dofPolygonal = 0;
  int32_t dofNumSides = 0;
  float dofRotation = 0.0f;
  float dofAniso = 0.0f;
  int32_t exposureMode = 0;
  float exposureValue = 0.0f;
  float whiteBalance[3] = {};
  int32_t clipEnabled = 0;
  float clipNear = 0.0f;
  float clipFar = 0.0f;

  // Field by field from and into the block the core fills and takes back.
  static CameraSettings fromCameraEdit(const zvdx::CameraEdit& edit);
  void toCameraEdit(zvdx::CameraEdit& edit) const;

  // The focal length in millimetres that gives the block's field of view,
  // or the stored one when the field of view does not define the lens.
  static float focalLengthFromFov(const CameraSettings& camera, float metersScale);
  // The focal length in millimetres that gives a horizontal angle with the
  // block's other lens values.
  float focalLengthForFovDegrees(float fovDegrees, float metersScale) const;
  // The renderer's lens of the block, in scene units, with that focal length.
  zvdx::CameraLensParams lens(float focalLengthMM, float metersScale) const;
};
static_assert(sizeof(CameraSettings) == 35 * 4);
static_assert(offsetof(CameraSettings, fov) == 0);
static_assert(offsetof(CameraSettings, useFov) == 8);
static_assert(offsetof(CameraSettings, apply) == 12);
static_assert(offsetof(CameraSettings, filmGateMM) == 16);
static_assert(offsetof(CameraSettings, focalLengthMM) == 24);
static_assert(offsetof(CameraSettings, zoomFactor) == 32);
static_assert(offsetof(CameraSettings, verticalTiltCorrection) == 44);
static_assert(offsetof(CameraSettings, dof) == 56);
static_assert(offsetof(CameraSettings, apertureSizeMM) == 64);
static_assert(offsetof(CameraSettings, focusDistance) == 72);
static_assert(offsetof(CameraSettings, dofCenterBias) == 88);
static_assert(offsetof(CameraSettings, dofNumSides) == 96);
static_assert(offsetof(CameraSettings, exposureMode) == 108);
static_assert(offsetof(CameraSettings, whiteBalance) == 116);
static_assert(offsetof(CameraSettings, clipEnabled) == 128);
static_assert(offsetof(CameraSettings, clipFar) == 136);
