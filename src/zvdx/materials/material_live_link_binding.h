#pragma once
// What the material code needs of the live-link services, which sit above
// it: recording a converted plug-in in the live-link plug-in map.
#include <cstdint>

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class MaterialLiveLinkBinding {
 public:
  virtual ~MaterialLiveLinkBinding() = default;
  // kind 4: a material or BRDF plug-in and its material index.
  virtual void recordPlugin(ZUtils::ZorvPlugin* plugin, int32_t kind, int32_t index) = 0;
  // Drops the record of (kind, index); kind 8: a texture slot of a
  // RawBitmapBuffer plug-in, whose slot was freed.
  virtual void forgetPlugin(int32_t kind, int32_t index) {
    (void)kind;
    (void)index;
  }
  // The live-link scene's plug-in of that id, null when it has none.
  virtual ZUtils::ZorvPlugin* pluginOf(uint64_t id) {
    (void)id;
    return nullptr;
  }
};

}  // namespace zvdx
