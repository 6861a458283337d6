#pragma once
// A counted reference to a texture slot of the texture manager. A used handle
// also counts as a use: its texture must be on the GPU.
#include <cstdint>

namespace zvdx {

class TextureManager;

class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(TextureManager* manager, int32_t index, bool used);  // takes over one reference
  TextureHandle(const TextureHandle& other);
  TextureHandle& operator=(const TextureHandle& other);
  ~TextureHandle() { release(); }

  bool empty() const { return !manager || index == -1; }
  // One more reference (and use, when used) of the slot; the first use raises
  // the manager's textures-changed flag. An index beyond the manager's slots
  // is never counted.
  void addRef() const;
  // Drops the reference; the handle becomes empty.
  void release();
  // Switches between used and unused, moving the slot's use count; called
  // only when the value changes.
  void setUsed(bool value);

  TextureManager* manager = nullptr;
  int32_t index = -1;
  bool used = true;
};

}  // namespace zvdx
