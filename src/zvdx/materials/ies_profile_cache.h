#pragma once
// Loaded IES light profiles, shared by every scene: one entry per profile
// with its texture, released by index and freed when no light uses it.
#include <cstdint>

#include "utils/char_string.h"
#include "utils/string_hash_map.h"
#include "utils/table.h"
#include "zvdx/materials/texture_handle.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class TextureManager;

class IESProfileCache {
 public:
  struct Entry {
    ZUtils::CharString name;
    TextureHandle texture;
    int32_t refCount = 0;
    uint32_t flags = 0;
  };

  IESProfileCache(ZUtils::ThreadManager* threadManager, TextureManager* textureManager);
  // Frees the entries left (tables, map, texture handle).
  ~IESProfileCache();
  IESProfileCache(const IESProfileCache&) = delete;
  IESProfileCache& operator=(const IESProfileCache&) = delete;

  // The entry of `name`, added with one reference or given one more.
  int32_t acquire(const char* name);
  // Drops one reference; the entry is freed at 0. Unknown indices are ignored.
  void release(int32_t index);

  ZUtils::ThreadManager* threadManager;
  TextureManager* textureManager;
  TextureHandle texture;  // empty: no manager, index -1
  ZUtils::StringHashMap<int32_t> byName{10, 0.8f, 0.25f};
  ZUtils::Table<Entry*> entries;  // null where an entry was freed
};

}  // namespace zvdx
