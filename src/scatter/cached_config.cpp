/*
 * Turns the user's scattering settings into one flat record for a run, with derived values worked
 * out ahead: cosines for angles, ranges for from/to pairs, bit masks for axis flags.
 * makeCachedConfig copies the common settings, fills the group that belongs to the scattering
 * mode, adds slope and altitude limits for the two surface modes, and ends with edge trimming and
 * the transforms. getTransformsCachedConfig runs the same transform conversion on its own, so both
 * entry points agree for equal input.
 */
#include "scatter/cached_config.h"

#include <algorithm>
#include <cmath>

namespace Ostrel::Scatter {

namespace {

// All ones keep a lane under a bitwise AND and zero clears it, which a plain 1 would not do.
uint32_t laneMask(bool set) { return set ? ~uint32_t(0) : 0; }

bool nearZero(const Dir& d) {
  return std::abs(d.x) <= 1e-6f && std::abs(d.y) <= 1e-6f && std::abs(d.z) <= 1e-6f;
}

// Only the axis flags and the map mode are read from `data`. Storing to - from lets a fraction t
// map to from + t * range: from 2 to 5 gives range 3, and t = 0.5 lands on 3.5.
TransformTypeCachedConfig transformType(const TransformTypeData& data, const Dir& from, const Dir& to,
                                        float stepSize) {
  TransformTypeCachedConfig c;
  c.from = toFloat4(from);
  c.range = toFloat4(to - from);
  c.stepSize = stepSize;
  c.stepAxes = {laneMask(data.stepAxes.x), laneMask(data.stepAxes.y), laneMask(data.stepAxes.z)};
  c.mapAxes = {laneMask(data.mapAxes.x), laneMask(data.mapAxes.y), laneMask(data.mapAxes.z)};
  c.mapMode = int32_t(data.mapMode);
  return c;
}

// Flattens the orientation onto the XY plane at unit length: (3, 4, 5) gives (0.6, 0.8, 0). An
// almost vertical orientation has too little XY part to normalize, so it yields plus or minus Z,
// and a near-zero one yields the zero vector.
Dir horizontalAxisOf(const Dir& orientation) {
  if (nearZero(orientation)) return Dir(0, 0, 0);
  const Dir o = normalize(orientation);
  if (o.z > 0.999999f) return Dir(0, 0, 1);
  if (o.z < -0.999999f) return Dir(0, 0, -1);
  return normalize(Dir(orientation.x, orientation.y, 0));
}

LookAtCachedConfig lookAt(const LookAtRotationData& data) {
  LookAtCachedConfig c;
  c.falloffCurve = data.falloffCurve;
  c.focus = toFloat4(data.focusDirection);
  c.orientation = toFloat4(data.orientation);
  c.horizontalAxis = toFloat4(horizontalAxisOf(data.orientation));
  c.falloffDistance = data.falloffDistance;
  c.directionType = int32_t(data.directionType);
  // A zero focus switches look-at off only for FreeVector, where it would be a direction without
  // length; as a bound point it is simply the world origin.
  c.active = data.enabled && !nearZero(data.orientation) &&
             (data.directionType != LookAtDirectionType::FreeVector || !nearZero(data.focusDirection));
  c.horizontal = data.horizontal;
  return c;
}

TransformsCachedConfig transformsOf(const TransformsData& t) {
  TransformsCachedConfig c;
  c.translation = transformType(t.translation, t.translation.from, t.translation.to, t.translation.stepSize);
  c.rotation = transformType(t.rotation, t.rotation.from, t.rotation.to, t.rotation.stepSize);
  c.normalAlignment = t.rotation.normalAlignment;
  c.lookAt = lookAt(t.rotation.lookAt);
  c.scale = transformType(t.scale, t.scale.from, t.scale.to, t.scale.stepSize);
  c.uniformScale = t.scale.uniform;
  return c;
}

InstanceCountOrDensity countOrDensity(const RandomScatteringData& random, int power) {
  if (!random.useDensity) return random.instanceCount;
  // `power` is the dimension: 50 instances with an edge of 10 give 50 / 100 = 0.5 for an area and
  // 50 / 1000 = 0.05 for a volume. The floor keeps a zero edge from dividing by zero.
  const float area = std::max(std::pow(random.edgeSize, float(power)), 1e-6f);
  return float(random.instanceCount) / area;
}

Vector2 uv(float u, float v, bool lock) { return Vector2(u, lock ? u : v); }

}  // namespace

CachedConfig makeCachedConfig(const UserConfigData& config, const DependentConfig& dependent) {
  const CommonData& common = config.common;
  const SurfaceScatteringData& surface = config.surfaceScattering;
  CachedConfig c;
  c.instanceCountLimit = common.instanceCountLimit;
  c.seed = common.seed;
  c.mode = config.getScatteringMode();
  c.avoidCollisions = common.collisionDetection.avoidCollisions;
  if (c.avoidCollisions) c.collisionStrictness = common.collisionDetection.strictness;

  if (common.cameraClipping.enabled) {
    CameraClippingCachedConfig& camera = c.cameraClipping.emplace();
    const NearFarClippingData& nearFar = common.cameraClipping.nearFarClipping;
    camera.extendView = common.cameraClipping.extendView;
    if (nearFar.enabled) {
      // The extension widens both ends: near 25 and far 100 with 10 become 15 and 110, while near
      // 5 stops at 0.
      camera.near = std::max(nearFar.nearDistance - camera.extendView, 0.0f);
      camera.far = nearFar.farDistance + camera.extendView;
      camera.hasNearFar = true;
    }
  }

  const bool onSurface = c.mode == ScatteringMode::SurfaceRandom || c.mode == ScatteringMode::SurfaceUv;
  switch (c.mode) {
    case ScatteringMode::Spline: {
      const SplineScatteringData& s = config.splineScattering;
      c.spline.emplace(SplineScatteringCachedConfig{s.spacing, s.jitter, s.offset, s.followAmount});
      break;
    }
    case ScatteringMode::SurfaceRandom:
      c.countOrDensity.emplace(countOrDensity(surface.randomScattering, 2));
      break;
    case ScatteringMode::VolumeRandom:
      c.countOrDensity.emplace(countOrDensity(config.volumeRandomScattering, 3));
      break;
    case ScatteringMode::SurfaceUv: {
      const SurfaceUvScatteringData& g = surface.uvScattering;
      UvScatteringCachedConfig& u = c.uvScattering.emplace();
      u.pattern = int32_t(g.pattern);
      u.channel = g.planarMapping ? 0 : g.mapChannel;
      u.spacing = uv(g.spacing.u, g.spacing.v, g.uvLock);
      u.jitter = uv(g.jitter.u, g.jitter.v, g.uvLock);
      u.offset = uv(g.offset.u, g.offset.v, g.uvLock);
      break;
    }
    default:
      Ostrel::Detail::throwStopException("ScatterCore/ScatterMisc", 102);
  }

  // Both groups are engaged for either surface mode even when switched off, so readers must check
  // `enabled` and not just presence.
  if (onSurface) {
    const SlopeLimitationData& slope = surface.slopeLimitation;
    const float from = slope.upToNormalAngleFrom, to = slope.upToNormalAngleTo;
    // Cosine falls as an angle grows from 0 to pi, so the larger angle gives the lower bound,
    // whichever order the user entered them in.
    c.slopeLimitation.emplace(SlopeLimitationCachedConfig{int32_t(slope.upMode), std::cos(std::max(from, to)),
                                                          std::cos(std::min(from, to)), slope.enabled});
    const AltitudeLimitationData& altitude = surface.altitudeLimitation;
    c.altitudeLimitation.emplace(AltitudeLimitationCachedConfig{
        altitude.enabled, int32_t(altitude.limitMode), std::min(altitude.from, altitude.to),
        std::max(altitude.from, altitude.to), altitude.falloffCurve});
  }
  c.edgeTrimmingPerformed = isEdgeTrimmingPerformed(config, dependent);
  c.transforms = transformsOf(config.transforms);
  return c;
}

SharedPtr<TransformsCachedConfig> getTransformsCachedConfig(const TransformsData& transforms) {
  return makeShared<TransformsCachedConfig>(transformsOf(transforms));
}

bool isEdgeTrimmingPerformed(const UserConfigData& config, const DependentConfig& dependent) {
  const ScatteringMode mode = config.getScatteringMode();
  return (mode == ScatteringMode::SurfaceRandom || mode == ScatteringMode::SurfaceUv) &&
         dependent.edgeTrimming && dependent.edgeTrimmingEnabled;
}

// Keeps the low 32 bits and reads them as signed: 0x100000005 becomes 5, and 0x80000000 becomes
// -2147483648.
int32_t narrowToInt(uint64_t value) { return int32_t(uint32_t(value & 0xffffffffu)); }

}  // namespace Ostrel::Scatter
