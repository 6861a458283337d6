#include "zvdx/core/camera_edit.h"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

void setFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// A NaN counts as a change, so that a value can always be replaced.
bool differs(float a, float b) { return !(a == b); }

// Lens conversions divide by user values (f-number, focus distance minus
// focal length, metres per unit); a result that is not finite keeps the
// camera's previous value rather than poisoning the frame.
void storeFinite(float& member, double value) {
  if (std::isfinite(value) && std::fabs(value) <= 3.0e38) member = float(value);
}

// Scene units to the millimetres the block's lens members hold.
float toMillimetres(float sceneUnits, float metersPerUnit) {
  return float(double(sceneUnits) * double(metersPerUnit) * 1000.0);
}

// A lens member in millimetres, stored in scene units only when it is not
// what the camera holds already: an edit of another member leaves the lens
// as it was, without a rounding step through the millimetres.
void storeMillimetres(float& member, float millimetres, float metersPerUnit) {
  if (!differs(toMillimetres(member, metersPerUnit), millimetres)) return;
  storeFinite(member, 0.001 / double(metersPerUnit) * millimetres);
}

}  // namespace

void fillCameraEdit(CameraEdit& edit, const CameraParams* c, const WalkNavigationSettings& walk,
                    const GizmoViewSettings& gizmo) {
  edit.editing = 1;
  if (c) {
    edit.metersPerUnit = c->metersPerUnit;
    edit.fov = c->fov;
    edit.orthoWidth = c->orthoWidth;
    edit.useFov = c->fovDefinesLens ? 1 : 0;
    edit.editable = c->editable;
    edit.filmWidth = c->filmWidth;
    edit.focalLength = c->focalLength;
    // The lens as the camera holds it now: the block's millimetres may be
    // from before a camera switch, a load or a slot's lens.
    edit.filmGateMM = toMillimetres(c->filmWidth, c->metersPerUnit);
    edit.focalLengthMM = toMillimetres(c->focalLength, c->metersPerUnit);
    edit.zoomFactor = c->zoomFactor;
    edit.verticalTilt = c->lensShift;
    edit.horizontalTilt = c->horizontalShift;
    edit.verticalTiltCorrection = (c->flags & 0x40u) ? 1 : 0;
    edit.horizontalShift = c->horizontalOffset;
    edit.verticalShift = c->verticalOffset;
    edit.dof = (c->flags & 0x10u) ? 1 : 0;
    edit.apertureSizeOverride = c->dofFromRenderSettings ? 1 : 0;
    edit.aperture = c->aperture;
    edit.focusDistance = c->focusDistance;
    edit.fNumber = c->fNumber;
    edit.iso = c->iso;
    edit.shutterSpeed = c->shutterSpeed;
    edit.dofCenterBias = c->centerBias;
    edit.dofPolygonal = (c->flags & 0x20u) ? 1 : 0;
    edit.dofNumSides = c->bladeCount;
    edit.dofRotation = c->bladeRotationDeg;
    edit.dofAniso = c->anisotropy;
    edit.exposureMode = c->exposureMode;
    edit.exposureValue = c->exposureValue;
    for (int i = 0; i < 3; ++i) edit.whiteBalance[i] = c->whiteBalance[i];
    edit.clipEnabled = c->clippingEnabled ? 1 : 0;
    edit.clipNear = c->clipNear;
    edit.clipFar = c->clipFar;
  }
  edit.moveSpeed = walk.moveSpeed;
  edit.collisions = walk.collisionsEnabled ? 1 : 0;
  edit.avatarHeight = walk.eyeHeight;
  edit.stepHeightRatio = walk.stepHeightRatio;
  edit.heightTolerance = walk.heightTolerance;
  edit.gravity = walk.gravity;

  // The snap settings are the application's: the block keeps its own.
  GizmoViewSettings copy = gizmo;
  copy.snapVertexEnabled = edit.gizmo.snapVertexEnabled;
  copy.snapTranslationEnabled = edit.gizmo.snapTranslationEnabled;
  copy.snapRotationEnabled = edit.gizmo.snapRotationEnabled;
  copy.snapScaleEnabled = edit.gizmo.snapScaleEnabled;
  copy.snapTranslationValue = edit.gizmo.snapTranslationValue;
  copy.snapRotationValue = edit.gizmo.snapRotationValue;
  copy.snapScaleValue = edit.gizmo.snapScaleValue;
  edit.gizmo = copy;
}

bool applyCameraEdit(CameraEdit& edit, CameraParams* c, WalkNavigationSettings& walk,
                     GizmoViewSettings& gizmo) {
  bool physicalChanged = false;
  if (c && edit.editable) {
    c->editable = 1;
    c->anisotropy = edit.dofAniso;
    c->centerBias = edit.dofCenterBias;
    c->focusDistance = edit.focusDistance;
    c->bladeCount = edit.dofNumSides;
    c->bladeRotationDeg = edit.dofRotation;
    c->bladeRotationRad = edit.dofRotation * (std::numbers::pi_v<float> / 180.0f);
    c->orthoWidth = edit.orthoWidth;
    c->zoomFactor = edit.zoomFactor;
    c->lensShift = edit.verticalTilt;
    c->horizontalShift = edit.horizontalTilt;
    c->horizontalOffset = edit.horizontalShift;
    c->verticalOffset = edit.verticalShift;
    setFlag(c->flags, 0x10u, edit.dof != 0);
    setFlag(c->flags, 0x20u, edit.dofPolygonal != 0);
    setFlag(c->flags, 0x40u, edit.verticalTiltCorrection != 0);
    c->fovDefinesLens = edit.useFov != 0 ? 1 : 0;

    // Millimetres to scene units; double keeps 5 x 500 / 495 exact enough.
    const double k = 0.001 / double(c->metersPerUnit);
    storeMillimetres(c->filmWidth, edit.filmGateMM, c->metersPerUnit);
    storeMillimetres(c->focalLength, edit.focalLengthMM, c->metersPerUnit);
    const double f = double(c->focalLength);
    const double d = double(edit.focusDistance);
    storeFinite(c->imageDistance, f * d / (d - f));
    if (edit.apertureSizeOverride)
      storeFinite(c->aperture, k * edit.apertureSizeMM);
    else
      storeFinite(c->aperture, f / double(edit.fNumber));

    auto storeIfDiffers = [&physicalChanged](auto& member, auto value) {
      if constexpr (std::is_floating_point_v<std::remove_reference_t<decltype(member)>>) {
        if (!differs(member, value)) return;
      } else {
        if (member == value) return;
      }
      member = value;
      physicalChanged = true;
    };
    storeIfDiffers(c->fNumber, edit.fNumber);
    storeIfDiffers(c->shutterSpeed, edit.shutterSpeed);
    storeIfDiffers(c->iso, edit.iso);
    storeIfDiffers(c->exposureMode, edit.exposureMode);
    storeIfDiffers(c->exposureValue, edit.exposureValue);
    storeIfDiffers(c->dofFromRenderSettings, uint8_t(edit.apertureSizeOverride != 0 ? 1 : 0));
    bool balanceDiffers = false;
    for (int i = 0; i < 3; ++i) balanceDiffers |= differs(c->whiteBalance[i], edit.whiteBalance[i]);
    if (balanceDiffers) {
      for (int i = 0; i < 3; ++i) c->whiteBalance[i] = edit.whiteBalance[i];
      physicalChanged = true;
    }

    if (differs(c->fov, edit.fov)) {
      c->fov = edit.fov;
      c->changed = 1;
    }
    c->setClipping(edit.clipEnabled != 0, edit.clipNear, edit.clipFar);
  }

  gizmo = edit.gizmo;
  if (gizmo.currentTool >= 8) gizmo.currentTool = 0;

  walk.moveSpeed = edit.moveSpeed;
  walk.stepHeightRatio = edit.stepHeightRatio;
  walk.gravity = edit.gravity;
  bool avatarChanged = false;
  if (walk.collisionsEnabled != (edit.collisions != 0)) {
    walk.collisionsEnabled = edit.collisions != 0;
    avatarChanged = true;
  }
  if (differs(walk.eyeHeight, edit.avatarHeight)) {
    walk.eyeHeight = edit.avatarHeight;
    avatarChanged = true;
  }
  if (differs(walk.heightTolerance, edit.heightTolerance)) {
    walk.heightTolerance = edit.heightTolerance;
    avatarChanged = true;
  }
  if (avatarChanged) walk.falling = true;

  edit.editing = 0;
  return physicalChanged;
}

}  // namespace zvdx
