#pragma once
// A scatter object the user added: instances distributed over surfaces.
#include "zvdx/options/movable_object.h"

namespace zvdx {

class Scene;

class MorvaScatterEx : public MovableObject {
 public:
  MorvaScatterEx(Scene* owner, MovableUID id) : MovableObject(kObjectScatter, id), scene(owner) {}
  // A new scatter object starts generating from its defaults.
  void onCreated() override { initialised = true; }

  Scene* scene;
  bool enabled = true;
  bool initialised = false;
};

}  // namespace zvdx
