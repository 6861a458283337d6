#pragma once
// A fur object the user added: generated hair on a source mesh.
#include "zvdx/options/movable_object.h"

namespace zvdx {

class BLASWrapper;
class Scene;

class ZorvFurEx : public MovableObject {
 public:
  ZorvFurEx(Scene* owner, MovableUID id) : MovableObject(kObjectFur, id), scene(owner) {}

  Scene* scene;
  bool enabled = true;
  BLASWrapper* generatedBLAS = nullptr;  // released with the object
};

}  // namespace zvdx
