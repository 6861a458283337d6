#pragma once
// The camera block of the GPU scene, one per scene camera, shared by
// reference count. This form holds what the scene itself writes and reads;
// the physical-camera values and view navigation come with the camera code.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/matrix.h"
#include "utils/core/timer.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"

namespace zvdx {

struct CameraParams {
  uint8_t changed = 1;   // the GPU camera record must be rewritten
  uint8_t editable = 1;  // cleared when an animation track drives camera values
  uint8_t derived = 0;   // first copied from the previous camera of the table by loading
  ZUtils::Transform transform;
  float fov = 60.0f;  // degrees, as every angle of the block
  float filmWidth = 36.0f;
  float zoomFactor = 1.0f;
  float lensShift = 0.0f;
  int32_t renderWidth = 640;
  int32_t renderHeight = 480;
  float outputToRenderRatio = 1.0f;
  int32_t fullResolutionMode = 0;  // non-zero: render at the output size

  // The default view looks along +Y with +Z up.
  CameraParams();

  float metersPerUnit = 0.01f;  // size of one scene unit, set by loading
  int32_t sceneWidth = -1;      // output size the scene file gives (-1: none)
  int32_t sceneHeight = -1;
  uint8_t fovDefinesLens = 1;  // fov is given and the focal length derived (else the reverse)
  ZUtils::Vector pivot;        // orbit centre
  int32_t upAxis = 1;          // 1: world Z up; 0: world Y up
  float orbitDistance = 30.0f;
  uint32_t reservedWord = 0;  // carried along, not read by the camera code
  uint8_t clippingEnabled = 0;
  float clipNear = 0.0f;
  float clipFar = 1e27f;
  // Bits 0-3 projection kind (5 orthographic, every other kind perspective),
  // 0x10 depth of field, 0x20 bladed aperture, 0x40 vertical tilt correction,
  // 0x80 stereo rotation focus, 0x100 stereo top-bottom layout.
  uint32_t flags = 0;
  float imageDistance = 10.0f;   // thin-lens image distance for focusDistance
  float focalLength = 5.0f;      // scene units
  float horizontalShift = 0.0f;  // horizontal tilt; lensShift is the vertical one
  float horizontalOffset = 0.0f;
  float verticalOffset = 0.0f;
  float aperture = 1.0f;  // diameter, scene units
  float focusDistance = 10.0f;
  float centerBias = 0.0f;  // bokeh centre bias
  float reservedFloat = 0.0f;
  int32_t bladeCount = 5;
  float bladeRotationDeg = 0.0f;
  float bladeRotationRad = 0.0f;
  float anisotropy = 0.0f;  // bokeh anisotropy
  float orthoWidth = 1000.0f;
  uint32_t reservedRecord[2] = {0, 0};  // copied into the GPU camera record
  float fNumber = 8.0f;
  float shutterSpeed = 300.0f;
  float iso = 200.0f;
  int32_t exposureMode = 0;  // 0 none, 2 from exposureValue, else from iso
  float exposureValue = 8.0f;
  uint8_t dofFromRenderSettings = 0;  // 1: aperture is an explicit size; 0: focal length / f-number
  float whiteBalance[3] = {1.0f, 1.0f, 1.0f};
  float projectionParams[2] = {0.0f, 0.0f};  // panoramic fields of view X and Y
  float stereoEyeDistance = 0.0f;
  // 1: the camera record sets 0x200 in its type word and carries the pixel's
  // size (2 tan(fov / 2) / width, and its negation) in place of the shifts.
  int32_t modeWord = 0;
  // Look-at frame: the point lookAt looks from and its unit axes; the GPU
  // camera record writer re-derives them from the transform when changed.
  ZUtils::Vector eye;
  ZUtils::Vector lookRight;
  ZUtils::Vector lookUp;
  ZUtils::Vector lookForward;
  float invRenderWidth[2] = {0.0f, 0.0f};  // 1 / renderWidth and its negation, cached with the frame
  float rollDeg = 0.0f;                    // accumulated roll about the view axis, in (-360, 360)
  float rollSnapDeg = 0.0f;                // rolls closer than this to level count as none

  bool isOrthographic() const { return (flags & 0xFu) == 5u; }
  const ZUtils::Vector& position() const { return transform.offset; }
  // The direction the camera looks along (minus the third column), normalised.
  ZUtils::Vector viewDirection() const;
  ZUtils::Vector worldUp() const { return upAxis == 1 ? ZUtils::Vector(0, 0, 1) : ZUtils::Vector(0, 1, 0); }

  // Turns the camera towards target about its position.
  void lookAt(const ZUtils::Vector& target);
  // fov from the lens, or the focal length from fov, as fovDefinesLens says.
  void updateFov();
  // Identity inside the roll dead zone, else the rotation that removes the roll.
  ZUtils::Matrix rollMatrix() const;
  void roll(float deltaDeg);
  // Turns the view (the position stays), keeping it 0.1 degrees off the poles.
  void rotateAroundPivot(float horizontalDeg, float verticalDeg);
  // rotateAroundPivot, moving the position so the pivot keeps its place in view.
  void orbit(float horizontalDeg, float verticalDeg);
  // Looks at the centre of the box lo..hi from the front (-Y with Z up, +Z
  // with Y up), a little above it, from the distance at which the box's
  // bounding sphere fits the view at aspect (width / height). The pivot and
  // orbit distance follow, so orbiting turns about the model. False, leaving
  // the camera as it is, for an empty box.
  bool frameBox(const ZUtils::Vector& lo, const ZUtils::Vector& hi, float aspect);
  // The camera without roll and elevation, at its position.
  ZUtils::Transform levelTransform() const;
  // A reversed range (near >= far) means no clipping range: 0 to 1e27.
  void setClipping(bool enabled, float nearDistance, float farDistance);
  ZUtils::CharString name;

  // --- First-person input and view tests ---
  // The look keys (right 1, left 2, up 4, down 8) and movement keys (right
  // 1, left 2, forward 4, backward 8, up 16, down 32, run 0x40, no clip
  // 0x80) held now, for first-person navigation to move the camera by,
  // measuring from the timers.
  uint32_t lookKeys = 0;
  uint32_t movementKeys = 0;
  ZUtils::Timer lookTimer;
  ZUtils::Timer moveTimer;
  ZUtils::Timer moveStepTimer;
  // roll() as a command: the same turn about the view axis, snapping to
  // level within rollSnapDeg of 0 or 360.
  void rollCamera(float deltaDeg) { roll(deltaDeg); }
  // Whether a world point lies in the view rectangle in front of the
  // camera, and its viewport pixel (y down).
  bool projectToView(const ZUtils::Vector& point, float& pixelX, float& pixelY) const;
  // --- end of first-person input ---
};

}  // namespace zvdx
