/*
 * Keeps a reference-counted table of named entries. A name maps to a slot index through a hash
 * map; acquire adds a reference or fills a slot, and release empties the slot at zero, so the
 * indices of the other entries stay valid.
 */
#include "zvdx/materials/ies_profile_cache.h"

namespace zvdx {

IESProfileCache::IESProfileCache(ZUtils::ThreadManager* threadManager, TextureManager* textureManager)
    : threadManager(threadManager), textureManager(textureManager) {}

IESProfileCache::~IESProfileCache() {
  for (Entry* entry : entries) delete entry;
}

int32_t IESProfileCache::acquire(const char* name) {
  auto it = byName.find(name);
  if (it != byName.end()) {
    const int32_t index = it.value();
    ++entries[index]->refCount;
    return index;
  }
  // A freed slot is reused before the table grows, so an index has no meaning after its last
  // release.
  int32_t index = 0;
  while (index < entries.count && entries[index]) ++index;
  if (index == entries.count) entries.append(nullptr);
  auto* entry = new Entry;
  entry->name = name;
  entry->refCount = 1;
  entries[index] = entry;
  byName[name] = index;
  return index;
}

void IESProfileCache::release(int32_t index) {
  if (index < 0 || index >= entries.count || !entries[index]) return;
  Entry* entry = entries[index];
  if (--entry->refCount > 0) return;
  // The map entry goes first because its key is read from the entry about to be deleted.
  byName.erase(entry->name.ptr());
  delete entry;
  entries[index] = nullptr;
}

}  // namespace zvdx
