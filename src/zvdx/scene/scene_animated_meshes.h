#pragma once
// What the scene keeps of everything that is read from files per animation
// frame: the mesh caches whose instances follow the time, with the geometry
// plug-in that reads a frame, and the lights whose textures are image
// sequences. Filled while loading, emptied by the scene's clear.
#include <cstdint>
#include <memory>
#include <string>

#include "utils/core/table.h"

class Plugin;

namespace ZUtils {
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

class BLASWrapper;
class Scene;

// The mesh-file geometry plug-in of an animated mesh cache, as scene
// translation binds it.
class MeshCacheGeometry {
 public:
  virtual ~MeshCacheGeometry() = default;
  // Reads the cache at `frame` (mesh-cache frames) into a new or cached
  // structure of the scene's TLAS, resolving paths through asset `assetId`;
  // structures it creates go to `newBLASes`. Null when nothing was read.
  virtual BLASWrapper* loadFrame(Scene& scene, float frame, int32_t assetId,
                                 ZUtils::Table<BLASWrapper*>& newBLASes) = 0;
  // The renderer scene whose plug-in is read, if any: its parameter caches
  // are dropped once the frame's update is done.
  virtual ZUtils::ZorvScene* sourceScene() { return nullptr; }
};

// A scene's "GeomMeshFile" plug-in (or a wrapper of one) read anew at each
// frame through the scene's own geometry load.
class GeomMeshFileFrames final : public MeshCacheGeometry {
 public:
  explicit GeomMeshFileFrames(Plugin* plugin) : m_plugin(plugin) {}
  BLASWrapper* loadFrame(Scene& scene, float frame, int32_t assetId, ZUtils::Table<BLASWrapper*>& newBLASes) override;

 private:
  Plugin* m_plugin;  // the scene's plug-in; it outlives the scene's animation records
};

// A mesh file opened as the scene, read anew at each frame from its path.
class MeshPathFrames final : public MeshCacheGeometry {
 public:
  MeshPathFrames(std::string path, int primaryUVChannel) : m_path(std::move(path)), m_uvChannel(primaryUVChannel) {}
  BLASWrapper* loadFrame(Scene& scene, float frame, int32_t assetId, ZUtils::Table<BLASWrapper*>& newBLASes) override;

 private:
  std::string m_path;
  int m_uvChannel;
};

// One animated mesh cache, keyed by the TLAS instance that shows it.
struct AnimatedMeshCache {
  std::shared_ptr<MeshCacheGeometry> plugin;
  int32_t assetId = -1;  // -1: a mesh file opened as the scene, which is no asset of it
  bool remapTime = false;  // apply the mesh file's own animation settings
  // The mesh file's time mapping: mode 0 loop, 1 once, 2 ping-pong, 3 still frame.
  float speed = 1.0f;
  int32_t mode = 0;
  float offset = 0.0f;
  int32_t startFrame = 0;
  int32_t length = 0;
};

// A light whose texture is an image sequence, keyed by its light index.
struct AnimatedLightTexture {
  int32_t assetId = -1;  // the asset its texture's frame rate comes from
  int32_t frame = -1;    // the frame read last; -1 before the first read
};

}  // namespace zvdx
