#pragma once
// The seven fixed textures the volumetric clouds and the atmosphere read: the
// 3D cloud-shape noise, the curl, weather and cirrus images and the
// transmittance, scattering and irradiance tables. The application names
// where its built-in resources come from at start-up; they are read the
// first time the environment is the sun and sky (about 40 MB a job without
// it never reads), and the scene then holds the textures for its whole life.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "zvdx/materials/texture_handle.h"

namespace zvdx {

class Scene;
class TextureManager;

// One built-in resource in memory; empty when the resource is missing.
struct CloudResource {
  const void* data = nullptr;
  size_t size = 0;
};

// In the order the application reads them.
struct CloudResources {
  CloudResource texHighResNoise;   // 128^3 bytes, x fastest, then y, then z
  CloudResource texCurl;           // PNG
  CloudResource texWeather;        // PNG
  CloudResource texCirrus;         // PNG
  CloudResource texTransmittance;  // 256 x 64 texels of four little-endian floats
  CloudResource texScattering;     // 256 x 128 x 32 texels of four floats
  CloudResource texIrradiance;     // 64 x 16 texels of four floats
};

class CloudManager {
 public:
  // The textures, in the order of the scene heap's cloud slots.
  enum Texture : int32_t {
    kNoise,
    kCurl,
    kWeather,
    kCirrus,
    kTransmittance,
    kScattering,
    kIrradiance,
    kTextureCount
  };
  static constexpr int32_t NOISE_RES_HIGH = 128;

  CloudManager() = default;
  // Releases the textures, irradiance first, noise last.
  ~CloudManager();
  CloudManager(const CloudManager&) = delete;
  CloudManager& operator=(const CloudManager&) = delete;

  // (Re)creates all seven textures in the scene's texture manager, each new
  // one replacing (and releasing) the texture before it. A raw resource of
  // the wrong size is logged as an error and its texture gets no data.
  void loadResources(Scene* scene, const CloudResources& resources);

  // Hands the resources to `use` while they are alive.
  using ResourceSource = std::function<void(const std::function<void(const CloudResources&)>& use)>;
  // Where ensureLoaded reads the resources from; none leaves it a no-op.
  void setResourceSource(ResourceSource source) { m_source = std::move(source); }
  // Loads the textures from the source unless they were made already; true
  // once they were.
  bool ensureLoaded(Scene* scene);
  bool loaded() const { return m_loaded; }

  const TextureHandle& texture(Texture which) const { return m_textures[which]; }

 private:
  TextureHandle m_textures[kTextureCount];
  ResourceSource m_source;
  bool m_loaded = false;
};

}  // namespace zvdx
