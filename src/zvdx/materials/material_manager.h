#pragma once
// Turns the material plug-ins of loaded scenes into GPU material data for
// the lifetime of the hub. This build keeps what the hub wires up: the
// devices, the shared names and the two managers it works with.
#include <atomic>
#include <cstdint>
#include <memory>

#include "utils/hash_set.h"
#include <unordered_map>

#include "utils/table.h"
#include "zvdx/options/movable_object.h"

namespace ZUtils {
class InternedStringTable;
}

class Plugin;

namespace zvdx {

class Device;
class TextureManager;
class ShadingGraphManager;

// The frame of an image sequence shown at `time` seconds.
int32_t animatedTextureFrame(double frameRate, double time);

class MaterialManager {
 public:
  MaterialManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::InternedStringTable* names,
                  TextureManager* textureManager, ShadingGraphManager* shadingGraphManager);
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  ZUtils::Table<Device*, 100> devices;
  ZUtils::InternedStringTable* names;
  TextureManager* textureManager;
  ShadingGraphManager* shadingGraphManager;

  // --- Default material and uploads ---
  // The material of meshes loaded without one.
  struct Material {
    int32_t index = 0;  // encoded into instance material words
    float diffuse[3] = {0, 0, 0};
    float reflection[3] = {0, 0, 0};
    float refraction[3] = {0, 0, 0};
    float emission[3] = {0, 0, 0};
  };
  // Creates the default slot (index 0) when missing and flags the manager dirty.
  Material* ensureDefaultMaterial();
  // Brings the device records up to date; false on failure.
  bool uploadMaterials(const ZUtils::HashSet<MovableUID>& changedObjects);
  std::unique_ptr<Material> defaultMaterial;
  bool dirty = false;
  std::atomic<uint64_t> changeCounter{0};

  // --- Live-link material changes ---
  // Materials are not translated from plug-ins yet: every plug-in names no
  // material, and a change or removal only marks the manager changed.
  int32_t getMaterialIndex(Plugin* material);
  void updateMaterial(int32_t index, Plugin* material);
  void removeMaterial(int32_t index);
  void finishMaterialRemoval(int32_t index);
  // variant 0 or 1; indices at or above textureCount do nothing.
  void updateTexture(int32_t textureIndex, Plugin* plugin, int32_t variant);
  int32_t textureCount = 0;
  int32_t removalsPending = 0;

  // --- Image sequences: textures whose file follows the animation frame ---
  struct AnimatedTexture {
    int32_t textureSlot = -1;
    int32_t assetId = -1;  // the asset whose frame rate drives it
    int32_t frame = -1;    // the frame shown now; -1 before the first update
  };
  // Frame rate of each loaded asset, by asset id.
  using AssetMap = std::unordered_map<int32_t, float>;
  // Evaluates every image sequence at `time` seconds; true when one moved to
  // another frame. Sequences whose asset is not in `assets` stay as they are.
  bool updateAnimatedTextures(double time, const AssetMap& assets);
  int32_t animatedTextureCount() const { return animatedTextures.count; }
  ZUtils::Table<AnimatedTexture> animatedTextures;
};

}  // namespace zvdx
