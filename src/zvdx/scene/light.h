#pragma once
// A light of the scene as the scene's object operations see it: its slot in
// the light table, its placement and the mesh that makes it visible. The
// light records the shaders read come with the lights subsystem.
#include <cstdint>

#include "utils/transform.h"
#include "utils/vector.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class BLASWrapper;

class Light : public MovableObject {
 public:
  explicit Light(int32_t index) : MovableObject(kObjectLight, kInvalidMovableUID), lightIndex(index) {}

  int32_t lightIndex;  // slot in the scene's light table; -1 = none
  bool deleted = false;
  ZUtils::Transform placement;
  BLASWrapper* mesh = nullptr;  // the light's mesh structure, when it has one
  int32_t meshInstance = -1;
  bool meshDirty = false;
  bool gpuRecordDirty[2] = {false, false};
  // The path tracer's parallelogram of a rectangle light: corner, edges
  // (it emits along edgeU x edgeV) and radiance; none for other lights.
  bool hasPathRecord = false;
  bool pathDoubleSided = false;
  ZUtils::Vector pathCorner, pathEdgeU, pathEdgeV;
  float pathRadiance[3] = {0.0f, 0.0f, 0.0f};
};

}  // namespace zvdx
