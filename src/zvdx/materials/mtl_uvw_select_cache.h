#pragma once
// The coordinate sub-graphs of the UVW generators that MtlUVWSelect
// materials name: one entry per (generator plug-in, scene, asset), shared
// by every material listing it and counted by handles, with two graph
// variants (0 for ordinary graphs, 1 built for normal-map graphs).
#include <cstdint>

#include "utils/core/hash_map.h"
#include "utils/core/interned_string.h"
#include "utils/core/table.h"

namespace ZUtils {
class InternedStringTable;
class ZorvPlugin;
}  // namespace ZUtils

namespace zvdx {

class MaterialLiveLinkBinding;
class MtlUVWSelectCache;
class ShadingGraph;
class ShadingGraphManager;
struct AnimBindContext;
struct MaterialContext;

// One reference on a cache entry; the empty handle has no cache and index -1.
class MtlUVWSelectHandle {
 public:
  MtlUVWSelectHandle() = default;
  MtlUVWSelectHandle(MtlUVWSelectCache* cache, int32_t index) : m_cache(cache), m_index(index) {}
  MtlUVWSelectHandle(const MtlUVWSelectHandle& other);
  MtlUVWSelectHandle(MtlUVWSelectHandle&& other) noexcept
      : m_cache(other.m_cache), m_index(other.m_index), m_flag(other.m_flag) {
    other.m_cache = nullptr;
    other.m_index = -1;
  }
  MtlUVWSelectHandle& operator=(const MtlUVWSelectHandle& other);
  MtlUVWSelectHandle& operator=(MtlUVWSelectHandle&& other) noexcept;
  ~MtlUVWSelectHandle() { reset(); }
  void reset();

  MtlUVWSelectCache* cache() const { return m_cache; }
  int32_t index() const { return m_index; }

 private:
  MtlUVWSelectCache* m_cache = nullptr;
  int32_t m_index = -1;
  uint8_t m_flag = 1;
};

class MtlUVWSelectCache {
 public:
  // Entries hold more than 12 result slots of a sub-graph only as a fault.
  static constexpr int32_t kMaxSlots = 12;

#pragma pack(push, 1)
  struct Key {
    ZUtils::InternedString name;
    int32_t sceneId = -1;
    int32_t assetIndex = -1;
    bool operator==(const Key& o) const {
      return name.table() == o.name.table() && name.id() == o.name.id() && sceneId == o.sceneId &&
             assetIndex == o.assetIndex;
    }
  };
#pragma pack(pop)
  static_assert(sizeof(Key) == 21);
  struct KeyHash {
    uint32_t operator()(const Key& k) const;
  };

  struct Entry {
    Key key;
    int32_t references = 0;
    ShadingGraph* graphs[2] = {nullptr, nullptr};
    MaterialLiveLinkBinding* liveLink = nullptr;
  };

  MtlUVWSelectCache(ZUtils::InternedStringTable* names, ZUtils::InternedStringTable* uvwgenIds,
                    ShadingGraphManager* graphManager);
  ~MtlUVWSelectCache();
  MtlUVWSelectCache(const MtlUVWSelectCache&) = delete;
  MtlUVWSelectCache& operator=(const MtlUVWSelectCache&) = delete;

  // The entry of the generator, made with both variants on first use; the
  // empty handle for a null plug-in.
  MtlUVWSelectHandle acquire(ZUtils::ZorvPlugin* generator, const MaterialContext& context,
                             const AnimBindContext& animContext);
  void addReference(int32_t index);
  // Drops one reference; the last one destroys the entry and frees its index.
  void release(int32_t index);
  // Builds the variant's graph again; textures shared with the old graph
  // stay loaded through the rebuild.
  void rebuild(int32_t index, ZUtils::ZorvPlugin* generator, const MaterialContext& context,
               const AnimBindContext& animContext, int32_t variant);
  void clear();

  ShadingGraph* graph(int32_t index, int32_t variant) const;
  const Entry* entry(int32_t index) const;
  int32_t liveCount() const { return m_live; }
  int32_t highestIndex() const { return m_highest; }

  ZUtils::InternedStringTable* names;
  ZUtils::InternedStringTable* uvwgenIds;
  ShadingGraphManager* graphManager;

 private:
  void destroyGraph(ShadingGraph*& graph);

  ZUtils::Table<int32_t> m_free;
  int32_t m_live = 0;
  int32_t m_highest = -1;
  ZUtils::HashMap<Key, int32_t, KeyHash> m_map;
  ZUtils::Table<Entry, -1> m_entries;
  int32_t m_next = 0;
};

}  // namespace zvdx
