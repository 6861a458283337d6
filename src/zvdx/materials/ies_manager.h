#pragma once
// The IES profiles of every scene: each distinct resolved file is read once,
// summarised for the light properties and baked into a profile texture of
// intensity / pi, and kept while lights hold handles to it.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "zvdx/materials/texture_handle.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class IESManager;
class IESProfile;
class SimplePathResolver;
class TextureManager;

// Sizes in meters.
struct IESProfileInfo {
  int32_t shape = 0;
  float width = 0.0f;
  float length = 0.0f;
  float height = 0.0f;
  float diameter = 0.0f;
  float prescribedFlux = 0.0f;
  float integratedFlux = 0.0f;
  float maxIntensity = 0.0f;
};

class IESHandle {
 public:
  IESHandle() = default;
  IESHandle(IESManager* manager, int32_t index, bool owning)
      : manager(manager), index(index), owning(owning) {}
  IESHandle(const IESHandle& other);
  IESHandle& operator=(const IESHandle& other);
  ~IESHandle() { release(); }

  // Drops the handle's reference; the handle becomes empty.
  void release();

  IESManager* manager = nullptr;
  int32_t index = -1;
  bool owning = false;
};

// 1024 x 1 texels for rotationally symmetric type C profiles, else 256 x 256.
inline constexpr int kIESTexture1D = 1024;
inline constexpr int kIESTexture2D = 256;

class IESManager {
 public:
  struct Entry {
    ZUtils::CharString path;  // resolved
    IESProfileInfo info;
    bool oneDimensional = false;
    TextureHandle texture;
    int32_t refCount = 0;
    bool failed = false;
  };

  IESManager(ZUtils::ThreadManager* threadManager, TextureManager* textureManager);
  ~IESManager();
  IESManager(const IESManager&) = delete;
  IESManager& operator=(const IESManager&) = delete;

  // A handle with one reference to the entry of the resolved path, read and
  // baked when new. A file that cannot be read gives a failed entry, which
  // later loads of the path return without reading again. `resolver` may
  // be null (the path is the key as given).
  IESHandle load(const char* path, SimplePathResolver* resolver);
  // Drops one reference; the last frees the entry, its texture and index.
  void release(int32_t index);
  void addReference(int32_t index);

  bool isValid(const IESHandle& handle) const;
  // The all-zero info for an index outside the table.
  const IESProfileInfo* getInfo(const IESHandle& handle) const;
  const Entry* entry(int32_t index) const;
  void reserveEntries(int32_t count);

  // The profile's texels: 1024 along the vertical angle for one-dimensional
  // tables, else rows of azimuth by columns of vertical angle; on the pool
  // for two-dimensional ones.
  static void bakeProfile(const IESProfile& profile, bool oneDimensional, float* texels,
                          ZUtils::ThreadManager* threadManager);

  ZUtils::ThreadManager* threadManager;
  TextureManager* textureManager;
  Entry defaultEntry;
  ZUtils::Table<int32_t> freeIndices;  // last freed first
  int32_t liveCount = 0;
  int32_t highestIndex = -1;
  int32_t nextIndex = 0;
  ZUtils::StringHashMap<int32_t> byPath{10, 0.8f, 0.25f};
  ZUtils::Table<Entry*> entries;
};

}  // namespace zvdx
