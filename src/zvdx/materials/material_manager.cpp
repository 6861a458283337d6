#include "zvdx/materials/material_manager.h"

#include <cmath>

#include "zvdx/accel/scene_material_word.h"

namespace zvdx {

MaterialManager::MaterialManager(const ZUtils::Table<Device*, 100>& devices,
                                 ZUtils::InternedStringTable* names, TextureManager* textureManager,
                                 ShadingGraphManager* shadingGraphManager)
    : names(names), textureManager(textureManager), shadingGraphManager(shadingGraphManager) {
  this->devices.copyFrom(devices);
}

MaterialManager::Material* MaterialManager::ensureDefaultMaterial() {
  if (!defaultMaterial) {
    defaultMaterial = std::make_unique<Material>();
    dirty = true;
    ++changeCounter;
  }
  return defaultMaterial.get();
}

bool MaterialManager::uploadMaterials(const ZUtils::HashSet<MovableUID>&) {
  // No material records live on the devices yet: nothing can fail.
  dirty = false;
  return true;
}


// Live-link material changes.

int32_t MaterialManager::getMaterialIndex(Plugin*) { return kInvalidMaterialIndex; }

void MaterialManager::updateMaterial(int32_t, Plugin*) {
  dirty = true;
  ++changeCounter;
}

void MaterialManager::removeMaterial(int32_t) {
  ++removalsPending;
  dirty = true;
  ++changeCounter;
}

void MaterialManager::finishMaterialRemoval(int32_t) {
  if (removalsPending > 0) --removalsPending;
}

int32_t animatedTextureFrame(double frameRate, double time) {
  return int32_t(std::floor(frameRate * time + 0.5));
}

bool MaterialManager::updateAnimatedTextures(double time, const AssetMap& assets) {
  bool changed = false;
  for (AnimatedTexture& texture : animatedTextures) {
    const auto it = assets.find(texture.assetId);
    if (it == assets.end()) continue;
    const int32_t frame = animatedTextureFrame(it->second, time);
    if (frame == texture.frame) continue;
    texture.frame = frame;
    changed = true;
  }
  return changed;
}

void MaterialManager::updateTexture(int32_t textureIndex, Plugin*, int32_t) {
  if (textureIndex < 0 || textureIndex >= textureCount) return;
  dirty = true;
}

}  // namespace zvdx
