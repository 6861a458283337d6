#pragma once
// A scatter object the user added: instances distributed over surfaces.
#include <cstdint>
#include <vector>

#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"

class Plugin;

namespace zvdx {

class Scene;

class MorvaScatterEx : public MovableObject {
 public:
  // The properties come from the scene's descriptions of the "Scatter"
  // class, when it has them.
  MorvaScatterEx(Scene* owner, MovableUID id);
  // A new scatter object starts generating from its defaults.
  void onCreated() override { initialised = true; }

  Scene* scene;
  MorvaScatterProperties block;
  bool enabled = true;
  bool initialised = false;
  // Until scattering lands, reading parameters and links records what it is given.
  void readFromPlugin(Plugin* generator) {
    readPlugin = generator;
    ++readCount;
  }
  void readSplinesAndAreas(bool yUp, Plugin* generator, std::vector<MovableUID> targets,
                           std::vector<MovableUID> models, std::vector<MovableUID> areaModifiers,
                           std::vector<Plugin*> areaModifierPlugins, MovableUID lookAt) {
    linksYUp = yUp;
    linksPlugin = generator;
    targetIds = std::move(targets);
    modelIds = std::move(models);
    areaModifierIds = std::move(areaModifiers);
    this->areaModifierPlugins = std::move(areaModifierPlugins);
    lookAtId = lookAt;
    ++linkReads;
  }
  Plugin* readPlugin = nullptr;
  int32_t readCount = 0;
  bool linksYUp = false;
  Plugin* linksPlugin = nullptr;
  std::vector<MovableUID> targetIds, modelIds, areaModifierIds;
  std::vector<Plugin*> areaModifierPlugins;
  MovableUID lookAtId = kInvalidMovableUID;
  int32_t linkReads = 0;
};

}  // namespace zvdx
