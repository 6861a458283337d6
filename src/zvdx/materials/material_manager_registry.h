#pragma once
// The material-name registry of one scene: registration ids and scene names
// of the materials of the scene's main file.
#include <cstdint>

#include "zvdx/materials/material_manager.h"

namespace zvdx {

#pragma pack(push, 1)
struct MaterialNameKey {
  ZUtils::InternedString sceneName;
  int32_t sceneId = -1;
  int32_t assetIndex = -1;
  bool operator==(const MaterialNameKey& o) const {
    return sceneName.table() == o.sceneName.table() && sceneName.id() == o.sceneName.id() &&
           sceneId == o.sceneId && assetIndex == o.assetIndex;
  }
};
#pragma pack(pop)
static_assert(sizeof(MaterialNameKey) == 21);

struct MaterialManager::NameKeyHash {
  uint32_t operator()(const MaterialNameKey& k) const { return ZUtils::hashlittle(&k, sizeof(k), 0); }
};

struct MaterialManager::SceneNameRegistry {
  int32_t nextId = 0;
  ZUtils::HashMap<int32_t, MaterialEx*> byId;
  ZUtils::HashMap<MaterialNameKey, MaterialEx*, NameKeyHash> byName;

  // The id entry goes; the name entry only when it names this material.
  void unregister(MaterialManager& manager, MaterialEx* material);
};

}  // namespace zvdx
