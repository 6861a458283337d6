#include "zvdx/materials/texture_handle.h"

#include "zvdx/materials/texture_manager.h"

namespace zvdx {

TextureHandle::TextureHandle(TextureManager* manager, int32_t index, bool used)
    : manager(manager), index(index), used(used) {}

TextureHandle::TextureHandle(const TextureHandle& other)
    : manager(other.manager), index(other.index), used(other.used) {
  if (empty()) return;
  manager->addReference(index);
  if (used) manager->addUse(index, 1);
}

TextureHandle& TextureHandle::operator=(const TextureHandle& other) {
  if (!other.empty()) {
    other.manager->addReference(other.index);
    if (other.used) other.manager->addUse(other.index, 1);
  }
  release();
  manager = other.manager;
  index = other.index;
  used = other.used;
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
