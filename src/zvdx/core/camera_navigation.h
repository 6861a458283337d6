#pragma once
// View navigation on one camera block: orbit, dolly, pan, framing and the
// reading of a pick record. The core applies these to its active camera and
// restarts accumulation when they report a change.
#include <cstdint>

#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

struct CameraParams;

// What a point pick under the cursor found.
struct PickPointResult {
  ZUtils::Vector position;
  ZUtils::Vector direction;
  ZUtils::Vector normal;
  float viewDepth = 0.0f;  // distance along the camera's lookForward
  uint8_t noHit = 1;
  MovableUID objectId = kInvalidMovableUID;
  void* liveLinkObject = nullptr;  // the hit instance's live-link object during a session
};

// The first record of a full-record trace of one pixel.
struct PickTraceRecord {
  ZUtils::Vector direction;
  ZUtils::Vector normal;
  float distance = 0.0f;
  int32_t instanceId = -1;  // negative: background
};

// The framing the application's frame-view command applies.
struct FrameView {
  float orthoWidth = 0.0f;  // written for orthographic cameras only
  float distance = 0.0f;
};

class CameraNavigation {
 public:
  // Orbits about the pivot (first replaced by *pivot, which also sets the
  // orbit distance). True when the view turned.
  static bool rotate(CameraParams& camera, float horizontalDeg, float verticalDeg,
                     const ZUtils::Vector* pivot);
  // Moves towards the target (default: the focus point) by (factor - 1) /
  // factor of the distance. False for a factor that is not positive.
  static bool dolly(CameraParams& camera, float factor, const ZUtils::Vector* target);
  // Moves in the view plane by viewport fractions; a perspective camera
  // needs the point that should follow the cursor. False when nothing moved.
  static bool pan(CameraParams& camera, float dx, float dy, float aspect, const ZUtils::Vector* point);
  // The pick result of pixel (x, y) of an output of outputWidth x outputHeight.
  static void readPickRecord(const CameraParams& camera, float x, float y, int outputWidth, int outputHeight,
                             const PickTraceRecord& record, PickPointResult& result);
  // The unit direction of the pinhole ray through output pixel (x, y), as
  // the probes trace it.
  static ZUtils::Vector pixelDirection(CameraParams& camera, int x, int y);
  // The camera as if the orbit that turned it from `startAxes` had turned it
  // about `to` instead of `from`: an orbit keeps its pivot where it is in the
  // camera's frame, so only the position moves.
  static void moveOrbitPivot(CameraParams& camera, const ZUtils::Matrix& startAxes,
                             const ZUtils::Vector& from, const ZUtils::Vector& to);
};

// Looks from the camera at target so that a sphere of radius around it fills
// the view.
void computeFrameView(ZUtils::Transform& outTransform, FrameView& outView, const CameraParams& camera,
                      const ZUtils::Vector& target, float radius);

}  // namespace zvdx
