#pragma once
// The flat camera block the application edits through the core: filled from
// the active camera, the scene's walk navigation and the gizmo view settings,
// changed by the caller, then written back. The millimetre members are only
// read on the way back; filmWidth, focalLength, aperture and metersPerUnit
// are only written on the way out.
#include <cstdint>

#include "zvdx/core/tovira_core_view_settings.h"

namespace zvdx {

struct CameraParams;

// The scene's walk-navigation settings the block mirrors (lengths in metres).
struct WalkNavigationSettings {
  float moveSpeed = 2.0f;
  bool collisionsEnabled = false;
  float eyeHeight = 1.8f;
  float stepHeightRatio = 0.3f;
  float heightTolerance = 0.1f;
  float gravity = 9.81f;
  bool falling = false;
};

struct CameraEdit {
  float metersPerUnit = 0.01f;  // out
  float fov = 60.0f;
  float orthoWidth = 1000.0f;
  int32_t useFov = 1;
  uint8_t editable = 1;
  float filmGateMM = 36.0f;     // in
  float filmWidth = 36.0f;      // out
  float focalLengthMM = 50.0f;  // in
  float focalLength = 5.0f;     // out
  float zoomFactor = 1.0f;
  float verticalTilt = 0.0f;
  float horizontalTilt = 0.0f;
  int32_t verticalTiltCorrection = 0;
  float horizontalShift = 0.0f;
  float verticalShift = 0.0f;
  int32_t dof = 0;
  int32_t apertureSizeOverride = 0;
  float apertureSizeMM = 10.0f;  // in
  float aperture = 1.0f;         // out
  float focusDistance = 10.0f;
  float fNumber = 8.0f;
  float iso = 200.0f;
  float shutterSpeed = 300.0f;
  float dofCenterBias = 0.0f;
  int32_t dofPolygonal = 0;
  int32_t dofNumSides = 5;
  float dofRotation = 0.0f;
  float dofAniso = 0.0f;
  int32_t exposureMode = 0;
  float exposureValue = 8.0f;
  float whiteBalance[3] = {1.0f, 1.0f, 1.0f};
  int32_t clipEnabled = 0;
  float clipNear = 0.0f;
  float clipFar = 1e27f;
  float moveSpeed = 2.0f;
  uint8_t collisions = 0;
  float avatarHeight = 1.8f;
  float stepHeightRatio = 0.3f;
  float heightTolerance = 0.1f;
  float gravity = 9.81f;
  GizmoViewSettings gizmo;
  uint8_t editing = 0;  // 1 between fill and write-back
};

// Fills the block; the snap switches and values of edit.gizmo keep what the
// caller wrote last. A null camera (no scene) leaves the camera members.
void fillCameraEdit(CameraEdit& edit, const CameraParams* camera, const WalkNavigationSettings& walk,
                    const GizmoViewSettings& gizmo);

// Writes the block back: the camera part only while edit.editable is set and
// there is a camera. True when a physical-camera value changed.
bool applyCameraEdit(CameraEdit& edit, CameraParams* camera, WalkNavigationSettings& walk,
                     GizmoViewSettings& gizmo);

}  // namespace zvdx
