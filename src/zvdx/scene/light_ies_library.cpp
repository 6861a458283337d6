/*
 * Counts references to IES profile entries and forwards each request to the hub's profile cache.
 * Copying a handle adds a reference and release drops one, while load returns an index whose
 * reference is already counted, for a LightIESHandle built from it to take over.
 */
#include "zvdx/scene/light_ies_library.h"

#include "zvdx/materials/advanced_path_resolver.h"
#include "zvdx/materials/ies_manager.h"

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
  // The library pointer stays set; the index of -1 alone makes a second release do nothing.
  index = -1;
}

int32_t HubIESLibrary::load(const char* path, const AdvancedPathResolver* resolver) {
  if (!cache || !path || !*path) return -1;
  const ZUtils::CharString resolved = resolver ? resolver->resolvePath(path, 0) : ZUtils::CharString(path);
  IESHandle handle = cache->load(resolved.ptr(), nullptr);
  // The handle's reference passes to the caller.
  const int32_t index = handle.index;
  // A null manager keeps the local handle from dropping that reference when it goes out of scope.
  handle.manager = nullptr;
  return index;
}

void HubIESLibrary::addReference(int32_t index) {
  if (cache) cache->addReference(index);
}

void HubIESLibrary::release(int32_t index) {
  if (cache) cache->release(index);
}

bool HubIESLibrary::isValid(int32_t index) const { return cache && cache->isValid(IESHandle(nullptr, index, false)); }

LightIESInfo HubIESLibrary::getInfo(int32_t index) const {
  if (!cache) return {};
  const IESProfileInfo* i = cache->getInfo(IESHandle(nullptr, index, false));
  return {i->shape, i->width, i->length, i->height, i->diameter, i->prescribedFlux, i->integratedFlux, i->maxIntensity};
}

}  // namespace zvdx
