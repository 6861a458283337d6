#pragma once
// One descriptions manager with the scatter, fur and multimatte classes for
// the whole test program, as the hub builds them.
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

inline PropertyDescriptionsManager& extensionDescriptions() {
  static PropertyDescriptionsManager manager;
  static const bool registered = [] {
    Scene::createMorvaScatterPropertyDescs(manager);
    Scene::createZorvFurPropertyDescs(manager);
    Scene::createMultiMattePropertyDescs(manager);
    return true;
  }();
  (void)registered;
  return manager;
}

}  // namespace zvdx::testing
