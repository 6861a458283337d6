#include "zvdx/scene/light_ies_library.h"

#include "zvdx/materials/advanced_path_resolver.h"
#include "zvdx/materials/ies_profile_cache.h"

namespace zvdx {

LightIESHandle::LightIESHandle(const LightIESHandle& other) : library(other.library), index(other.index) {
  if (!empty()) library->addReference(index);
}

LightIESHandle& LightIESHandle::operator=(const LightIESHandle& other) {
  // Adding before releasing keeps an entry shared by both handles alive.
  if (!other.empty()) other.library->addReference(other.index);
  release();
  library = other.library;
  index = other.index;
  return *this;
}

void LightIESHandle::release() {
  if (!empty()) library->release(index);
  index = -1;
}

int32_t HubIESLibrary::load(const char* path, const AdvancedPathResolver* resolver) {
  if (!cache || !path || !*path) return -1;
  const ZUtils::CharString resolved = resolver ? resolver->resolvePath(path, 0) : ZUtils::CharString(path);
  return cache->acquire(resolved.ptr());
}

void HubIESLibrary::addReference(int32_t index) {
  if (cache && index >= 0 && index < cache->entries.count && cache->entries[index])
    ++cache->entries[index]->refCount;
}

void HubIESLibrary::release(int32_t index) {
  if (cache) cache->release(index);
}

bool HubIESLibrary::isValid(int32_t index) const {
  return cache && index >= 0 && index < cache->entries.count && cache->entries[index];
}

LightIESInfo HubIESLibrary::getInfo(int32_t) const { return {}; }

}  // namespace zvdx
