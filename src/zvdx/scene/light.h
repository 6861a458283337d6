#pragma once
// A light of the scene as the scene's object operations see it: its slot in
// the light table, its placement and the mesh that makes it visible. The
// light records the shaders read come with the lights subsystem.
#include <cstdint>

#include "utils/transform.h"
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
};

}  // namespace zvdx
