/*
 * Fills the cloud and atmosphere textures from memory blocks that a callback source lends for the
 * length of one call. ensureLoaded asks the source at most once and passes the blocks to
 * loadResources, which can also be called directly to build the textures again. Three images are
 * decoded from PNG; the other textures are created first and then receive raw bytes, after a size
 * check, through temporary upload arrays. A texture whose data is missing or of the wrong size
 * stays created but unfilled.
 */
#include "zvdx/scene/cloud_manager.h"

#include <cassert>
#include <cstring>

#include "utils/core/table.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

constexpr int32_t kNoiseRowPitch = 256;  // each 128-byte row padded to the upload pitch

// The built-in images: no mip-maps, linear, gamma 1.
constexpr TextureLoadOptions kBuiltInImage{true, 0, 1.0f};

// A resource of the wrong size would be read past its end: checked in every
// build and logged with the condition; a build with assertions stops there.
bool sizeHolds(bool holds, const char* condition) {
  if (!holds) logError(&logHandler, "zvdx::CloudManager::loadResources: failed check \"%s\"", condition);
  assert(holds && "cloud resource of the wrong size");
  return holds;
}
// Passes the condition twice, as a value and as its source text, so the log names the exact check
// that failed.
#define CLOUD_SIZE_CHECK(condition) sizeHolds((condition), #condition)

// A float table's bytes into a new float array handed to its texture.
void setTable(TextureManager& manager, const TextureHandle& texture, const ZUtils::PtrArray<float>& data,
              const CloudResource& resource, int32_t rowPitch) {
  if (texture.index == -1 || !data.data() || !resource.data) return;
  // Copies resource.size bytes whatever the array holds, so a caller must first have checked that
  // both sizes are equal.
  std::memcpy(data.data(), resource.data, resource.size);
  manager.setTexturePixels(texture, data, rowPitch);
}

}  // namespace

CloudManager::~CloudManager() {
  for (int32_t k = kTextureCount - 1; k >= 0; --k) m_textures[k].release();
}

bool CloudManager::ensureLoaded(Scene* scene) {
  // Without a source, scene or texture manager nothing is marked as loaded, so a later call can
  // still succeed.
  if (m_loaded || !m_source || !scene || !scene->textureManager) return m_loaded;
  m_source([&](const CloudResources& resources) { loadResources(scene, resources); });
  // A source that handed nothing over is not asked again.
  m_loaded = true;
  return m_loaded;
}

void CloudManager::loadResources(Scene* scene, const CloudResources& resources) {
  TextureManager* manager = scene ? scene->textureManager : nullptr;
  if (!manager) return;
  // Set before any texture is made: one failed texture does not make ensureLoaded try again.
  m_loaded = true;

  m_textures[kCirrus] =
      manager->getTextureFromMemory(resources.texCirrus.data, int64_t(resources.texCirrus.size), "png", kBuiltInImage);
  m_textures[kWeather] = manager->getTextureFromMemory(resources.texWeather.data, int64_t(resources.texWeather.size),
                                                       "png", kBuiltInImage);
  m_textures[kCurl] =
      manager->getTextureFromMemory(resources.texCurl.data, int64_t(resources.texCurl.size), "png", kBuiltInImage);

  m_textures[kNoise] =
      manager->createTexture(NOISE_RES_HIGH, NOISE_RES_HIGH, 1, 8, false, nullptr, false, true, NOISE_RES_HIGH);
  m_textures[kTransmittance] = manager->createTexture(256, 64, 4, 32, false, nullptr, false, true);
  m_textures[kScattering] = manager->createTexture(256, 128, 4, 32, false, nullptr, false, true, 32);
  m_textures[kIrradiance] = manager->createTexture(64, 16, 4, 32, false, nullptr, false, true);

  // The size check comes first in the condition, so a wrong size is logged even when the texture
  // could not be created.
  if (CLOUD_SIZE_CHECK(resources.texHighResNoise.size == NOISE_RES_HIGH * NOISE_RES_HIGH * NOISE_RES_HIGH) &&
      m_textures[kNoise].index != -1 && resources.texHighResNoise.data) {
    // For y = 2, z = 1 the row is 130: read from byte 16640 of the source and written at byte
    // 33280 of the padded copy.
    constexpr int32_t rows = NOISE_RES_HIGH * NOISE_RES_HIGH;  // row (y, z) is row z * 128 + y
    ZUtils::PtrArray<uint8_t> padded(rows * kNoiseRowPitch);
    if (padded.data()) {
      std::memset(padded.data(), 0, size_t(rows) * kNoiseRowPitch);
      const auto* source = static_cast<const uint8_t*>(resources.texHighResNoise.data);
      for (int32_t row = 0; row < rows; ++row)
        std::memcpy(padded.data() + size_t(row) * kNoiseRowPitch, source + size_t(row) * NOISE_RES_HIGH,
                    NOISE_RES_HIGH);
      manager->setTexturePixels(m_textures[kNoise], padded, kNoiseRowPitch);
    }
  }

  // 256 texels of four floats make a row of 4096 bytes, the pitch passed below; the 64-texel
  // irradiance rows take 1024.
  ZUtils::PtrArray<float> transmittanceData(256 * 64 * 4);
  if (CLOUD_SIZE_CHECK(resources.texTransmittance.size == transmittanceData.count() * sizeof(float)))
    setTable(*manager, m_textures[kTransmittance], transmittanceData, resources.texTransmittance, 4096);
  ZUtils::PtrArray<float> scatteringData(256 * 128 * 32 * 4);
  if (CLOUD_SIZE_CHECK(resources.texScattering.size == scatteringData.count() * sizeof(float)))
    setTable(*manager, m_textures[kScattering], scatteringData, resources.texScattering, 4096);
  ZUtils::PtrArray<float> irradianceData(64 * 16 * 4);
  if (CLOUD_SIZE_CHECK(resources.texIrradiance.size == irradianceData.count() * sizeof(float)))
    setTable(*manager, m_textures[kIrradiance], irradianceData, resources.texIrradiance, 1024);
}

}  // namespace zvdx
