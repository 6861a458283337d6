/*
 * Turns held keys and elapsed time into one camera step per call of update, leaving all geometry
 * questions to the probes. The stages run in a fixed order: horizontal move with up to three
 * sweeps, turning, ground check, fall. The position, headroom and ground distance pass from stage
 * to stage, while the falling state, last direction and ground history carry over between calls.
 * The free functions pack probe requests into records and reduce the result buffer to the
 * distances update compares. Positions and lengths are in scene units, speeds in metres per
 * second.
 */
#include "zvdx/scene/walk_navigation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

constexpr float kEpsilon = 0.000001f;
constexpr float kMaxFallSpeed = 54.0f;

void putFloat(CollisionData& r, int byteOffset, float v) { r.words[byteOffset / 4] = std::bit_cast<uint32_t>(v); }
void putPoint(CollisionData& r, int byteOffset, const ZUtils::Vector& v) {
  putFloat(r, byteOffset, v.x);
  putFloat(r, byteOffset + 4, v.y);
  putFloat(r, byteOffset + 8, v.z);
  putFloat(r, byteOffset + 12, 1.0f);
}

// The slots at 96, 100 and 104 depend on the mode: r, g and 0 for mode 2, but step, r and g for
// mode 0. Words not written here stay zero from the memset.
CollisionData probeRecord(uint32_t mode, const ZUtils::Vector& a, const ZUtils::Vector& b,
                          const ZUtils::Vector& up, const ZUtils::Vector& down, const ZUtils::Vector& direction,
                          float w96, float w100, float w104, float fallSpeed) {
  CollisionData r;
  std::memset(&r, 0, sizeof(r));
  r.words[0] = mode;
  putPoint(r, 16, a);
  putPoint(r, 32, b);
  putPoint(r, 48, up);
  putPoint(r, 64, down);
  putPoint(r, 80, direction);
  putFloat(r, 96, w96);
  putFloat(r, 100, w100);
  putFloat(r, 104, w104);
  putFloat(r, 108, std::max(1.0f, fallSpeed + kEpsilon));
  return r;
}

const float* record(const float* results, int row, int column) {
  return results + 4 * (kCollisionColumns * row + column);
}

float columnMinimum(const float* results, int column) {
  float m = 1e27f;
  for (int row = 0; row < kCollisionRows; ++row) m = std::min(m, record(results, row, column)[3]);
  return m;
}

// Position, the two capsule points and the probe sizes of one call.
struct Capsule {
  ZUtils::Vector up;
  float g, r, u, s;
  bool lowered = false;
  ZUtils::Vector head, low;

  // With g = 1.8, u is 0.1 and s is 0.54, so low normally lies 1.16 below the eye, 0.64 above the
  // feet, and low steps pass beneath it. Lowered, it lies about 1.7 below the eye and meets them.
  // Call again after changing the position or lowered, or the sweeps use old points.
  void set(const ZUtils::Vector& x) {
    const float k = lowered ? g - u - kEpsilon : g - u - s;
    head = x + up * u;
    low = x - up * k;
  }
};

void placeCamera(CameraParams& camera, const ZUtils::Vector& p) {
  camera.transform.offset = p;
  camera.changed = 1;
}

float axisSign(uint32_t keys, uint32_t plus, uint32_t minus) {
  const bool p = keys & plus, m = keys & minus;
  return p == m ? 0.0f : (p ? 1.0f : -1.0f);
}

// Zeroes the component along the up axis (Z or Y).
ZUtils::Vector horizontal(ZUtils::Vector v, int32_t upAxis) {
  (upAxis == 1 ? v.z : v.y) = 0.0f;
  return v;
}

}  // namespace

CollisionData makeStandProbeRecord(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                                   const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g,
                                   float fallSpeed) {
  return probeRecord(2, position, {}, up, down, direction, r + kEpsilon, std::max(1.0f, g + kEpsilon), 0.0f,
                     fallSpeed);
}

CollisionData makeSweepProbeRecord(const ZUtils::Vector& head, const ZUtils::Vector& low,
                                   const ZUtils::Vector& direction, const ZUtils::Vector& up,
                                   const ZUtils::Vector& down, float step, float r, float g, float fallSpeed) {
  return probeRecord(0, head, low, up, down, direction, step + kEpsilon, std::max(1.0f, r + kEpsilon), g,
                     fallSpeed);
}

StandProbeResult reduceStandProbe(const float* results, float u) {
  return {columnMinimum(results, 0) - u, columnMinimum(results, 1) + u};
}

// Columns 0 to 31 hold contacts, of which the nearest gives both distance and normal, the first
// one found winning a tie. Columns 32 to 34 are read for their distance alone.
SweepProbeResult reduceSweepProbe(const float* results) {
  SweepProbeResult s;
  for (int column = 0; column < 32; ++column) {
    for (int row = 0; row < kCollisionRows; ++row) {
      const float* rec = record(results, row, column);
      if (rec[3] < s.d) {
        s.d = rec[3];
        s.normal = {rec[0], rec[1], rec[2]};
      }
    }
  }
  s.headroom = columnMinimum(results, 32);
  s.ground = columnMinimum(results, 33);
  s.clearance = columnMinimum(results, 34);
  return s;
}

// The test fails for a zero vector, so nothing is divided by zero and zero stays zero;
// walkDirection relies on this when an axis has no key held.
ZUtils::Vector normalizeOrKeep(const ZUtils::Vector& v) {
  const float len = v.length();
  const float longest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  return len * 1e18f > longest && len > 0.0f ? v * (1.0f / len) : v;
}

ZUtils::Vector walkRight(const CameraParams& camera) {
  const ZUtils::Vector view = -camera.transform.m.c[2];
  return normalizeOrKeep(ZUtils::cross(view, camera.worldUp()));
}

// Crossing up with right gives the view without its vertical part, so forward stays horizontal at
// any usable pitch. The last normalisation keeps diagonals from being faster: right and forward
// together give about 0.707 of each. With useLastDirection the keys are ignored.
ZUtils::Vector WalkNavigation::walkDirection(const CameraParams& camera, bool useLastDirection, bool& moving) {
  const ZUtils::Vector right = walkRight(camera);
  const ZUtils::Vector lateral = right * axisSign(walkKeys, kWalkRight, kWalkLeft);
  const ZUtils::Vector forward =
      normalizeOrKeep(ZUtils::cross(camera.worldUp(), right)) * axisSign(walkKeys, kWalkForward, kWalkBack);
  if (useLastDirection) {
    if (lastMoveDirection == ZUtils::Vector()) moving = false;
    return lastMoveDirection;
  }
  return normalizeOrKeep(normalizeOrKeep(lateral) + normalizeOrKeep(forward));
}

// The newest value goes in front, so 1.6, 1.7, 1.8 from items[0] onwards means a shrinking
// distance and gives true; a repeated value gives false. Values of 0 or less are not stored, but
// the existing history is still judged.
bool WalkNavigation::recordGroundDistance(float value) {
  if (value > 0.0f) {
    groundHistory.setCount(groundHistory.count + 1);
    std::memmove(groundHistory.items + 1, groundHistory.items, sizeof(float) * size_t(groundHistory.count - 1));
    groundHistory.items[0] = value;
  }
  if (groundHistory.count > 32) groundHistory.count = 32;
  if (groundHistory.count < 2) return false;
  for (int32_t i = 0; i + 1 < groundHistory.count; ++i)
    if (!(groundHistory.items[i] < groundHistory.items[i + 1])) return false;
  return true;
}

// Reading the laps discards the time before navigation began, so the first step does not cover it.
void WalkNavigation::resetKeys() {
  walkKeys = 0;
  lap(moveTimer, ZUtils::Timer::kMicroseconds);
  lap(turnTimer, ZUtils::Timer::kMilliseconds);
}

bool WalkNavigation::update(CameraParams& camera, WalkProbes& probes) {
  ZUtils::Vector p = camera.position();
  const ZUtils::Vector up = camera.worldUp();
  const ZUtils::Vector down = -up;
  const float metres = camera.metersPerUnit;

  Capsule capsule;
  capsule.up = up;
  capsule.g = eyeHeight / metres;
  capsule.r = 0.05f * capsule.g;
  capsule.u = capsule.g / 18.0f;
  capsule.s = capsule.g * stepHeightRatio;
  capsule.set(p);
  const float g = capsule.g, r = capsule.r, u = capsule.u, s = capsule.s;

  const bool active = collisionsEnabled && !(walkKeys & kWalkIgnoreCollisions);
  if (!active) {
    falling = false;
    lap(fallTimer, ZUtils::Timer::kMilliseconds);
    lap(settleTimer, ZUtils::Timer::kMilliseconds);
  }
  const float run = (walkKeys & kWalkRun) ? 2.5f : 1.0f;
  // At 2 m/s, 0.01 metres per unit and a 16 ms lap this is 3.2 units, or 8 when running. The timer
  // is read before the early return, so idle time does not build up into a long step.
  const float stepLength =
      moveSpeed / metres * (float(lap(moveTimer, ZUtils::Timer::kMicroseconds)) / 1e6f) * run;

  bool moving = walkKeys != 0 || falling;
  const bool groundCheck = active && !falling;
  const bool keepFalling = active && falling;
  if (!moving && !groundCheck && !keepFalling && turnKeys == 0) return false;

  bool result = false;
  bool committed = false;
  float headroom = 1e27f, ground = 1e27f;
  // Besides moving the camera, this marks headroom and ground as already filled by the last sweep,
  // so the stand probe further down is skipped.
  auto commit = [&] {
    placeCamera(camera, p);
    safePosition = p;
    result = true;
    committed = true;
  };
  auto sweep = [&] {
    const SweepProbeResult sw =
        probes.sweepProbe(capsule.head, capsule.low, lastMoveDirection, up, down, stepLength, r, g, fallSpeed);
    headroom = sw.headroom;
    ground = sw.ground;
    return sw;
  };

  if (moving) {
    const ZUtils::Vector d = walkDirection(camera, keepFalling, moving);
    if (!active) {
      const ZUtils::Vector vertical = up * axisSign(walkKeys, kWalkUp, kWalkDown);
      p += (d + vertical) * stepLength;
      placeCamera(camera, p);
      // Without a last direction, a later fall drops straight down unless a new move has set one.
      lastMoveDirection = {};
      result = true;
    } else if (moving && (canMove || d.x != lastMoveDirection.x || d.y != lastMoveDirection.y)) {
      // After a blocked move this is reached only once the direction's x or y changes, so pushing
      // on against the same wall runs no sweeps.
      canMove = true;
      lastMoveDirection = d;  // the sweeps below probe along it
      const float reach = std::clamp(probes.findDistance(p, capsule.low, d, 16), 0.0f, stepLength);
      // Looks at the ground where the step would end. With s = 0.54, a rise of 0.3 can be stepped
      // onto if headroom exceeds 0.3; a rise of 0.6 cannot, and lowers the capsule.
      const StandProbeResult stand = probes.standProbe(p + d * reach, d, up, down, r, g, u, fallSpeed);
      const bool canStand =
          stand.ground > g || (g - stand.ground < s && g - stand.ground < stand.headroom);
      if (!canStand) capsule.lowered = true;
      capsule.set(p);

      const SweepProbeResult sweep1 = sweep();
      if (r + stepLength + kEpsilon <= sweep1.d) {
        p += d * stepLength;
        commit();
      } else {
        if (sweep1.clearance >= stepLength) {
          p += d * stepLength;
        } else {
          // The normal is used as pointing towards the obstacle: adding it closes the gap,
          // subtracting it after sweep2 backs out. With r = 0.09 and d = 0.12 the gap closed is
          // 0.03 less kEpsilon.
          const ZUtils::Vector n = normalizeOrKeep(sweep1.normal);
          if (r < sweep1.d) p += n * (std::fabs(sweep1.d - r) - kEpsilon);
          ZUtils::Vector slide = horizontal(d * sweep1.clearance - n * sweep1.d, camera.upAxis);
          const float slideLength = std::max(0.0f, slide.length());
          slide = normalizeOrKeep(slide);
          capsule.set(p);
          const float free = probes.findDistance(capsule.head, capsule.low, slide, 8) - r;
          const ZUtils::Vector before = p;
          p += slide * std::min(free, slideLength);
          // The slide stays on the avatar's level whatever the up axis.
          if (camera.upAxis == 1) p.z = before.z; else p.y = before.y;
        }
        capsule.set(p);
        // This sweep measures the overlap at the new place, which is then pushed out by that
        // depth. sweep3 checks the outcome with a 5 percent margin on r; failing it gives up the
        // whole move.
        const SweepProbeResult sweep2 = sweep();
        if (sweep2.d < r) p -= normalizeOrKeep(sweep2.normal) * (r - sweep2.d);
        capsule.set(p);
        const SweepProbeResult sweep3 = sweep();
        canMove = true;
        if (sweep3.d >= 0.95f * r) {
          commit();
        } else {
          canMove = false;
          p = camera.position();
        }
      }
    }
  }

  if (turnKeys != 0) {
    const float t = float(lap(turnTimer, ZUtils::Timer::kMilliseconds));
    const float yaw = axisSign(turnKeys, kTurnYawPlus, kTurnYawMinus) * t;
    const float pitch = -axisSign(turnKeys, kTurnPitchMinus, kTurnPitchPlus) * t;
    if (yaw != 0.0f || pitch != 0.0f) {
      const float rate = std::min(0.05f, camera.fov / 1000.0f);
      const ZUtils::Vector keep = camera.position();
      camera.rotateAroundPivot(rate * yaw, rate * pitch);
      camera.transform.offset = keep;
      result = true;
    }
    p = camera.position();
  }

  // A rejected move leaves headroom and ground measured at the abandoned place, so without a
  // commit they are probed again at p.
  if (active && !committed) {
    const StandProbeResult stand = probes.standProbe(p, {1, 0, 0}, up, down, r, g, u, fallSpeed);
    headroom = stand.headroom;
    ground = stand.ground;
  }
  const bool steady = recordGroundDistance(ground);

  bool fall = keepFalling;
  if (groundCheck) {
    const float t = float(lap(settleTimer, ZUtils::Timer::kMilliseconds));
    bool stepped = false;
    const float rise = g - ground;
    if (ground < g && rise <= std::max(0.0f, headroom - kEpsilon)) {
      // A steady approach applies the whole rise at once. Otherwise rises up to heightTolerance *
      // g are left alone, and larger ones are eased: 16 ms at 2 m/s gives 0.016 * 10 * 2 = 0.32 of
      // the rise per call.
      if (rise > (steady ? 0.0f : heightTolerance * g)) {
        const float runSpeed = moveSpeed * run;
        const float f = steady ? 1.0f : std::min(1.0f, t / 1000.0f * 10.0f * runSpeed);
        p += up * (f * rise);
        stepped = true;
      }
      falling = false;
      fall = false;
    } else if (ground > g && !falling) {
      falling = true;
      fallSpeed = 0.0f;
      fall = true;
    }
    // Inside geometry: back to where the last clear move ended.
    const bool trapped = headroom <= 0.0f;
    if (trapped) p = safePosition;
    if (stepped || trapped) {
      placeCamera(camera, p);
      result = true;
    }
  } else {
    lap(settleTimer, ZUtils::Timer::kMilliseconds);
  }

  if (fall) {
    const float t = float(lap(fallTimer, ZUtils::Timer::kMilliseconds));
    const float gap = std::max(0.0f, ground - g);
    // Uses the speed reached in the previous call, so a fall's first call drops by 0 and only
    // gains speed. At 5 m/s, 16 ms drops 0.08 m; with a gap of 0.05 m the fall ends after 0.05.
    float drop = fallSpeed * t / 1000.0f / metres;
    if (gap < drop || (g < drop && ground < 2.0f * g)) {
      falling = false;
      drop = gap;  // lands exactly at eye height
    }
    fallSpeed = std::clamp(fallSpeed + gravity * t / 1000.0f, -kMaxFallSpeed, kMaxFallSpeed);
    placeCamera(camera, p - up * drop);
    result = true;
  }
  if (!falling) {
    // Read while not falling, so the next fall's first lap does not include the time spent
    // walking.
    lap(fallTimer, ZUtils::Timer::kMilliseconds);
    fallSpeed = 0.0f;
  }
  return result;
}

}  // namespace zvdx
