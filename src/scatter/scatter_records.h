#pragma once
// The records that cross the engine's interface: what a caller hands to a
// run (InputData with the scene's DependentConfig and the models), and what
// the engine keeps and gives back per model and per instance.
#include <cstdint>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/opaque_handle.h"
#include "platform/ostrel/shared_ptr.h"
#include "scatter/config/user_config_data.h"

namespace Ostrel::Scatter {

// The targets and areas of a run, described where their distributions are.
struct SplineObjectInput;
struct DistributionObjectInput;
struct SplineModifier;
struct MeshModifier;

// Settings that come from the scene rather than from the user.
struct DependentConfig {
  // The camera that camera clipping tests against.
  struct CameraClipping {
    Pos position;
    Dir direction;
    // 0 view pyramid, 1 view box, 2 view cone, 3 no view volume.
    int32_t shape = 0;
    StaticArray<Pos, 4> corners{};
    float fieldOfView = 0;  // radians, the full opening angle
  };

  // Edge trimming runs only with both switches set.
  bool edgeTrimming = false;
  Optional<int32_t> restPoseTime;
  Float4 shadingOffset;
  CameraClipping cameraClipping;
  bool hasCamera = false;
  bool edgeTrimmingEnabled = false;
  Optional<ColorOrMap> translationMap, rotationMap, scaleMap;
  // Instances with an override survive collision avoidance.
  bool keepOverriddenInCollisionAvoidance = false;
};

// One model to scatter.
struct ModelData {
  // Per triangle of the model's mesh its element (polygon), and per element
  // its model-space point.
  struct EdgeTrimmingData {
    Stack<int32_t> triangleElements;
    Stack<Pos> elementPoints;
  };

  OpaqueHandle handle;  // the first 32 bits are the host's object id
  BoundingBox<Pos> boundingBox;
  Optional<EdgeTrimmingData> edgeTrimming;
  AffineTm modelTransform;        // applied last in every instance transform
  AffineTm orientationTransform;  // the model's own axes
  float frequency = 1.0f;
  float cumulativeFrequency = 0;
  AffineTm placement;
  // The parent model of a linked model; empty for a root model.
  Optional<int32_t> parent;
  bool instanceable = true;
  BoundingBox<Pos> collisionBox;
};

// A model without a parent (-1 counts as none).
inline bool isRootModel(const ModelData& model) { return !model.parent || *model.parent == -1; }

struct InstanceData {
  // A map's value at the instance, when the map exists.
  struct MapValue {
    Float4 value;
    bool hasValue = false;
  };

  uint64_t id = 0;
  int32_t modelIndex = 0;
  int32_t targetIndex = 0;
  // The target triangle and the barycentric weights of its vertices 1 and
  // 2, valid when onSurface is set.
  int32_t triangle = 0;
  float b = 0, c = 0;
  bool onSurface = false;
  Pos position;
  Float4 normal, tangent;
  // One byte per element of the model, 0 where it was trimmed away; empty
  // when nothing was trimmed.
  Stack<uint8_t> trimmedTriangles;
  MapValue translationMap, rotationMap, scaleMap;
  Float4 scaleMultiplier{1, 1, 1, 1};
  // Components in [0, 1).
  Float4 translationRandom, rotationRandom, scaleRandom;
  int32_t firstLinked = -1;
  int32_t root = -1;
};

struct InstanceInfo {
  uint64_t id = 0;
  int32_t modelIndex = -1;
  AffineTm transform;
  bool overridden = false;
};

struct TrianglePoint {
  int32_t triangle = 0;
  float b = 0, c = 0;
};

struct InstanceSurfaceLocation {
  int32_t targetIndex = 0;
  int32_t triangle = 0;  // local to the target
  float b = 0, c = 0;
};

// Everything one run consumes.
struct InputData {
  UserConfigData config;
  // A default record when empty.
  Optional<DependentConfig> dependentConfig;
  Stack<SharedPtr<ModelData>> models;
  Stack<SharedPtr<SplineObjectInput>> splines;
  Stack<SharedPtr<DistributionObjectInput>> distributionObjects;
  Stack<SharedPtr<SplineModifier>> splineModifiers;
  Stack<SharedPtr<MeshModifier>> meshModifiers;
};

// A direction with w 0.
inline Float4 toFloat4(const Dir& d) { return Float4(d.x, d.y, d.z, 0); }

// The low 32 bits as int.
OSTREL_SCATTER_API int32_t narrowToInt(uint64_t value);

}  // namespace Ostrel::Scatter
