#include "zvdx/materials/texture_handle.h"

#include "zvdx/materials/texture_manager.h"

namespace zvdx {

TextureHandle::TextureHandle(TextureManager* manager, int32_t index, bool used)
    : manager(manager), index(index), used(used) {}

TextureHandle::TextureHandle(const TextureHandle& other)
    : manager(other.manager), index(other.index), used(other.used) {
  addRef();
}

void TextureHandle::addRef() const {
  if (empty() || index >= manager->slotCount()) return;
  manager->addReference(index);
  // addUse raises the changed flag when the count leaves 0 (or -1).
  if (used) manager->addUse(index, 1);
}

// Adding before releasing keeps self-assignment and two handles of one slot
// from freeing the slot in between.
TextureHandle& TextureHandle::operator=(const TextureHandle& other) {
  other.addRef();
  TextureManager* const otherManager = other.manager;  // `other` may be this handle
  const int32_t otherIndex = other.index;
  const bool otherUsed = other.used;
  release();
  manager = otherManager;
  index = otherIndex;
  used = otherUsed;
  return *this;
}

void TextureHandle::setUsed(bool value) {
  if (!empty()) manager->addUse(index, value ? 1 : -1);
  used = value;
}

void TextureHandle::release() {
  if (!empty()) manager->releaseTexture(index, used);
  manager = nullptr;
  index = -1;
}

}  // namespace zvdx
