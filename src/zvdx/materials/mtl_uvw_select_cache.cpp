// The MtlUVWSelect generator cache.
#include "zvdx/materials/mtl_uvw_select_cache.h"

#include <utility>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/lookup3.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

// A copy counts as a further reference on the entry; copying an empty handle counts nothing.
MtlUVWSelectHandle::MtlUVWSelectHandle(const MtlUVWSelectHandle& other)
    : m_cache(other.m_cache), m_index(other.m_index), m_flag(other.m_flag) {
  if (m_cache && m_index >= 0) m_cache->addReference(m_index);
}

MtlUVWSelectHandle& MtlUVWSelectHandle::operator=(const MtlUVWSelectHandle& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped. With both handles on one entry the
  // count goes 2, 3, 2 and does not pass through a lower value.
  if (other.m_cache && other.m_index >= 0) other.m_cache->addReference(other.m_index);
  reset();
  m_cache = other.m_cache;
  m_index = other.m_index;
  m_flag = other.m_flag;
  return *this;
}

MtlUVWSelectHandle& MtlUVWSelectHandle::operator=(MtlUVWSelectHandle&& other) noexcept {
  if (this == &other) return *this;
  reset();
  // The reference moves without touching the count; the emptied source then releases nothing in
  // its destructor.
  m_cache = std::exchange(other.m_cache, nullptr);
  m_index = std::exchange(other.m_index, -1);
  m_flag = other.m_flag;
  return *this;
}

void MtlUVWSelectHandle::reset() {
  if (m_cache && m_index >= 0) m_cache->release(m_index);
  m_cache = nullptr;
  m_index = -1;
}

// Hashes the raw bytes, so Key has to stay packed at 21 bytes: padding could differ between equal
// keys and make lookups miss.
uint32_t MtlUVWSelectCache::KeyHash::operator()(const Key& k) const { return ZUtils::hashlittle(&k, sizeof(Key), 0); }

MtlUVWSelectCache::MtlUVWSelectCache(ZUtils::InternedStringTable* names, ZUtils::InternedStringTable* uvwgenIds,
                                     ShadingGraphManager* graphManager)
    : names(names), uvwgenIds(uvwgenIds), graphManager(graphManager), m_map(10, 0.8f, 0.25f) {}

MtlUVWSelectCache::~MtlUVWSelectCache() { clear(); }

// Checks the range only. A released index still yields its entry, with null graphs and no
// references.
const MtlUVWSelectCache::Entry* MtlUVWSelectCache::entry(int32_t index) const {
  return index >= 0 && index < m_entries.count ? &m_entries[index] : nullptr;
}

ShadingGraph* MtlUVWSelectCache::graph(int32_t index, int32_t variant) const {
  const Entry* e = entry(index);
  return e && (variant == 0 || variant == 1) ? e->graphs[variant] : nullptr;
}

MtlUVWSelectHandle MtlUVWSelectCache::acquire(ZUtils::ZorvPlugin* generator, const MaterialContext& context,
                                              const AnimBindContext& animContext) {
  if (!generator || !names) return MtlUVWSelectHandle();
  Key key;
  key.name = names->intern(generator->getName());
  key.sceneId = context.sceneId;
  key.assetIndex = context.assetIndex;
  // A hit only adds a reference; the graphs stay as they were built with the first caller's
  // contexts.
  if (auto it = m_map.find(key); it != m_map.end()) {
    const int32_t index = it.value();
    ++m_entries[index].references;
    return MtlUVWSelectHandle(this, index);
  }
  ++m_live;
  int32_t index;
  // The index freed last is reused first, and m_next grows only when none is free.
  if (m_free.count > 0) {
    index = m_free[m_free.count - 1];
    m_free.removeLast();
    if (index > m_highest) m_highest = index;
  } else {
    index = m_next++;
    m_highest = index;
  }
  // Growing the table can move the entries, so the reference e is taken only afterwards.
  if (index >= m_entries.count) m_entries.setCount(index + 1);
  m_map.findOrInsert(key, index);
  Entry& e = m_entries[index];
  e.key = key;
  e.references = 0;
  e.graphs[0] = e.graphs[1] = nullptr;
  e.liveLink = context.liveLink;
  // A live change of the generator reaches the update pass through its node.
  if (e.liveLink) e.liveLink->recordPlugin(generator, 7, index);
  rebuild(index, generator, context, animContext, 0);
  rebuild(index, generator, context, animContext, 1);
  // Counted after both builds, and looked up by index again so that nothing relies on e outliving
  // them. The entry is kept even if both variants failed.
  ++m_entries[index].references;
  return MtlUVWSelectHandle(this, index);
}

void MtlUVWSelectCache::addReference(int32_t index) {
  if (index >= 0 && index < m_entries.count) ++m_entries[index].references;
}

void MtlUVWSelectCache::destroyGraph(ShadingGraph*& graph) {
  if (graph && graphManager) graphManager->deleteGraph(graph);
  graph = nullptr;
}

void MtlUVWSelectCache::release(int32_t index) {
  if (index < 0 || index >= m_entries.count) return;
  Entry& e = m_entries[index];
  // A release at count zero is ignored, which keeps an index from entering the free list twice.
  if (e.references <= 0 || --e.references > 0) return;
  // The map entry has to go while the key is intact, because the lookup hashes and compares the
  // name released below.
  m_map.erase(e.key);
  if (e.liveLink) e.liveLink->forgetPlugin(7, index);
  destroyGraph(e.graphs[0]);
  destroyGraph(e.graphs[1]);
  e.key.name.release();
  e.liveLink = nullptr;
  m_free.append(index);
  --m_live;
}

void MtlUVWSelectCache::rebuild(int32_t index, ZUtils::ZorvPlugin* generator, const MaterialContext& context,
                                const AnimBindContext& animContext, int32_t variant) {
  if (index < 0 || index >= m_entries.count || (variant != 0 && variant != 1)) return;
  ShadingGraph*& slot = m_entries[index].graphs[variant];
  // Shared textures stay loaded while the graph is built again.
  std::vector<ShadingTextureRef> kept;
  if (slot) {
    // The references are moved out before the graph is destroyed; otherwise a texture held only by
    // the old graph could be unloaded and loaded again.
    kept = std::move(slot->textures);
    for (ShadingTextureRef& ref : slot->animatedTextures) kept.push_back(std::move(ref));
    slot->textures.clear();
    slot->animatedTextures.clear();
    destroyGraph(slot);
  }
  if (!graphManager || !generator) return;
  ShadingGraph* graph = graphManager->createGraph();
  if (!graph) return;
  ShadingGraphBuildContext build;
  // The build context takes non-const pointers, hence the casts; both contexts have to outlive the
  // build.
  build.materialContext = const_cast<MaterialContext*>(&context);
  build.animContext = const_cast<AnimBindContext*>(&animContext);
  build.normalMap = variant == 1;
  build.uvwgenIds = uvwgenIds;
  graph->addTexture(generator, nullptr, 11, true, &build);
  graph->finalize(generator->getName() ? generator->getName() : "", true);
  const char* problem = nullptr;
  // These properties are read after finalize(). Exactly 12 slots pass and 13 are refused, and only
  // the first problem found is logged.
  if (graph->totalSlots > kMaxSlots)
    problem = "Found UVWGen* inside MtlUVWSelect that requires an unexpectedly large number of slots !";
  else if (graph->hasCycle || graph->slotsExhausted || graph->nodes.count == 0)
    problem = "Found MtlUVWSelect with unsupported UVWGen plug-in inside it !";
  else if (!graph->usableAsInput)
    problem = "Unexpected state of UVW shading graph - some required sub-graph properties are not present !";
  if (problem) {
    logWarning(&logHandler, "%s", problem);
    graphManager->deleteGraph(graph);
    graph = nullptr;
  }
  // A refused graph is stored as null, so graph() returns null for this variant until a later
  // rebuild succeeds.
  m_entries[index].graphs[variant] = graph;
  // `kept` releases the old references only now.
}

// Drops every entry whatever its count and restarts numbering at 0. Entries already released are
// visited too, harmlessly, as their graphs are null.
void MtlUVWSelectCache::clear() {
  for (Entry& e : m_entries) {
    destroyGraph(e.graphs[0]);
    destroyGraph(e.graphs[1]);
    e.key.name.release();
    e.references = 0;
    e.liveLink = nullptr;
  }
  m_entries.freeMem();
  m_free.freeMem();
  m_live = 0;
  m_highest = -1;
  m_next = 0;
  m_map = decltype(m_map)(10, 0.8f, 0.25f);
}

}  // namespace zvdx
