#pragma once
// First-person walking: the camera moves with held keys, once per frame.
// With collisions it behaves like an avatar of a given eye height that stops
// at walls, slides along them, steps up low obstacles, keeps its eye height
// above the ground and falls when the ground drops away. Collision questions
// go to small ray probes (WalkProbes), answered on the GPU by the scene.
#include <cstdint>
#include <functional>

#include "utils/core/table.h"
#include "utils/core/timer.h"
#include "utils/core/vector.h"
#include "zvdx/kernels/records/collision_data.h"

namespace zvdx {

struct CameraParams;

// Held movement keys (walkKeys).
enum WalkKey : uint32_t {
  kWalkRight = 1u << 0,
  kWalkLeft = 1u << 1,
  kWalkForward = 1u << 2,
  kWalkBack = 1u << 3,
  kWalkUp = 1u << 4,
  kWalkDown = 1u << 5,
  kWalkRun = 1u << 6,
  kWalkIgnoreCollisions = 1u << 7,
};

// Held turn keys (turnKeys).
enum TurnKey : uint32_t {
  kTurnYawPlus = 1u << 0,
  kTurnYawMinus = 1u << 1,
  kTurnPitchMinus = 1u << 2,
  kTurnPitchPlus = 1u << 3,
};

struct StandProbeResult {
  float headroom = 1e27f;  // free space above the head point
  float ground = 1e27f;    // distance from the eye down to the ground
};

struct SweepProbeResult {
  ZUtils::Vector normal;  // contact normal of the nearest hit ahead
  float d = 1e27f;        // its distance along the direction from the capsule axis
  float headroom = 1e27f;
  float ground = 1e27f;
  float clearance = 1e27f;  // free distance of the capsule's centre line along the direction
};

// The collision result buffer: 32 rows of 37 records (x, y, z, distance).
constexpr int kCollisionRows = 32;
constexpr int kCollisionColumns = 37;
constexpr int kCollisionResultBytes = kCollisionRows * kCollisionColumns * 16;
static_assert(kCollisionResultBytes == 18944);

// Probe records as uploaded for the collision-sampling pass.
CollisionData makeStandProbeRecord(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                                   const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g,
                                   float fallSpeed);
CollisionData makeSweepProbeRecord(const ZUtils::Vector& head, const ZUtils::Vector& low,
                                   const ZUtils::Vector& direction, const ZUtils::Vector& up,
                                   const ZUtils::Vector& down, float step, float r, float g, float fallSpeed);
// Reductions of the read-back result buffer (kCollisionResultBytes / 4 floats).
StandProbeResult reduceStandProbe(const float* results, float u);
SweepProbeResult reduceSweepProbe(const float* results);

// The three probes the walk needs; the scene answers them on its primary device.
class WalkProbes {
 public:
  virtual ~WalkProbes() = default;
  // Smallest hit distance of the 32-ray distance probe, 1e27 when nothing is hit.
  virtual float findDistance(const ZUtils::Vector& pointA, const ZUtils::Vector& pointB,
                             const ZUtils::Vector& direction, int32_t count) = 0;
  virtual StandProbeResult standProbe(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                                      const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g,
                                      float u, float fallSpeed) = 0;
  virtual SweepProbeResult sweepProbe(const ZUtils::Vector& head, const ZUtils::Vector& low,
                                      const ZUtils::Vector& direction, const ZUtils::Vector& up,
                                      const ZUtils::Vector& down, float step, float r, float g,
                                      float fallSpeed) = 0;
};

// v / |v|, or v unchanged when it is too short to normalise.
ZUtils::Vector normalizeOrKeep(const ZUtils::Vector& v);

class WalkNavigation {
 public:
  uint32_t walkKeys = 0;
  uint32_t turnKeys = 0;
  bool collisionsEnabled = false;
  bool canMove = true;
  bool falling = false;
  float moveSpeed = 2.0f;  // metres per second
  float fallSpeed = 0.0f;  // metres per second, kept in [-54, 54]
  float gravity = 9.81f;
  ZUtils::Timer moveTimer, turnTimer, fallTimer, settleTimer;
  float eyeHeight = 1.8f;  // metres
  float stepHeightRatio = 0.3f;
  float heightTolerance = 0.1f;
  ZUtils::Vector lastMoveDirection;
  ZUtils::Vector safePosition;
  ZUtils::Table<float> groundHistory;  // newest first, at most 32

  // Reads a timer's lap in a unit (Timer::kMilliseconds or kMicroseconds);
  // replaceable so a test can drive the walk with exact times.
  std::function<int64_t(ZUtils::Timer&, int unit)> lap = [](ZUtils::Timer& t, int unit) { return t.lap(unit); };

  // One navigation step; true when the camera was moved, turned or dropped.
  bool update(CameraParams& camera, WalkProbes& probes);
  // The horizontal unit direction of the held keys.
  ZUtils::Vector walkDirection(const CameraParams& camera, bool useLastDirection, bool& moving);
  // True when the ground distance shrank at every recorded step.
  bool recordGroundDistance(float value);
  // Starting or ending first-person navigation.
  void resetKeys();
};

// normalize(v x U), v the camera's viewing direction.
ZUtils::Vector walkRight(const CameraParams& camera);

}  // namespace zvdx
