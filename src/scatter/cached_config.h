#pragma once
// The settings of a run, read once from the user's configuration and the
// scene's dependent configuration. A group the mode does not use stays
// disengaged.
#include <variant>

#include "scatter/scatter_records.h"

namespace Ostrel::Scatter {

struct CameraClippingCachedConfig {
  float extendView = 10.0f;
  // max(nearDistance - extendView, 0) and farDistance + extendView.
  float near = 0, far = 0;
  bool hasNearFar = false;
};

struct SplineScatteringCachedConfig {
  float spacing = 0, jitter = 0, offset = 0, followAmount = 0;
};

// An instance count, or a density in instances per square or cubic unit.
using InstanceCountOrDensity = std::variant<int32_t, float>;

struct UvScatteringCachedConfig {
  int32_t pattern = 0;
  int32_t channel = 0;
  Vector2 spacing, jitter, offset;
};

struct SlopeLimitationCachedConfig {
  int32_t upMode = 0;
  // The cosines of the larger and the smaller angle.
  float lowerCosine = 0, upperCosine = 0;
  bool enabled = false;
};

struct AltitudeLimitationCachedConfig {
  bool enabled = false;
  int32_t limitMode = 0;
  float lower = 0, upper = 0;
  Curve falloffCurve;
};

struct TransformTypeCachedConfig {
  Float4 from;
  Float4 range;  // to - from
  float stepSize = 0;
  // All bits set for a set axis.
  StaticArray<uint32_t, 3> stepAxes{};
  StaticArray<uint32_t, 3> mapAxes{};
  int32_t mapMode = 0;
};

struct LookAtCachedConfig {
  Curve falloffCurve;
  // A world point for BoundVector, a world direction for FreeVector.
  Float4 focus;
  Float4 orientation;
  Float4 horizontalAxis;
  float falloffDistance = 0;
  int32_t directionType = 0;
  bool active = false;
  bool horizontal = false;
};

struct TransformsCachedConfig {
  TransformTypeCachedConfig translation;
  TransformTypeCachedConfig rotation;
  float normalAlignment = 0;
  LookAtCachedConfig lookAt;
  TransformTypeCachedConfig scale;
  bool uniformScale = false;
};

struct CachedConfig {
  int32_t instanceCountLimit = 0;
  int32_t seed = 0;
  ScatteringMode mode = ScatteringMode::Spline;
  float collisionStrictness = 0;  // read only when avoidCollisions is set
  bool avoidCollisions = false;
  Optional<CameraClippingCachedConfig> cameraClipping;
  Optional<SplineScatteringCachedConfig> spline;
  Optional<InstanceCountOrDensity> countOrDensity;
  Optional<UvScatteringCachedConfig> uvScattering;
  Optional<SlopeLimitationCachedConfig> slopeLimitation;
  Optional<AltitudeLimitationCachedConfig> altitudeLimitation;
  bool edgeTrimmingPerformed = false;
  TransformsCachedConfig transforms;
};

OSTREL_SCATTER_API CachedConfig makeCachedConfig(const UserConfigData& config,
                                                 const DependentConfig& dependent);
OSTREL_SCATTER_API SharedPtr<TransformsCachedConfig> getTransformsCachedConfig(
    const TransformsData& transforms);
// Modes 1 and 2 with both edge-trimming switches of `dependent` set.
OSTREL_SCATTER_API bool isEdgeTrimmingPerformed(const UserConfigData& config,
                                                const DependentConfig& dependent);

}  // namespace Ostrel::Scatter
