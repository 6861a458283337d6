#pragma once
// .zvmat material files turned into plug-ins of a plug-in manager, with
// parameter objects of the program's own parameter classes, so that the
// translation driver translates them like the plug-ins of a scene file.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/zvmat_data_container.h"

class PluginManager;

namespace ZUtils {
class ZorvPlugin;
class ZorvPluginParameter;
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

// Owns the parameter objects made for imported plug-ins; a plug-in never
// deletes the parameters it is given, so the factory is cleared only after
// the plug-in manager that uses them is gone.
class Factory {
 public:
  Factory() = default;
  ~Factory() { clear(); }
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  template <class T, class... Args>
  T* make(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    m_objects.push_back(std::move(object));
    return raw;
  }
  void clear() { m_objects.clear(); }
  size_t size() const { return m_objects.size(); }

 private:
  std::vector<std::unique_ptr<ZUtils::ZorvPluginParameter>> m_objects;
};

// Plug-in name -> plug-in of one import.
using ZvmatPluginNames = ZUtils::StringHashMap<ZUtils::ZorvPlugin*>;

// Parses the text (with its terminating zero) and creates its plug-ins in
// the manager; entries of types the manager cannot create are skipped. A
// parse error is returned.
ZUtils::ErrorCode importZvmatPlugins(Factory& factory, const char* text, PluginManager* manager);

// Gives the plug-in the parameters of its entry; references to names the
// file does not define are logged and skipped.
void applyZvmatParameters(Factory& factory, ZUtils::ZorvPlugin* plugin, const ZvmatPluginNames& names,
                          uint32_t entryId, ZUtils::ZVMatParser::DataContainer& data);

// Wraps the first texture on every path of plug-in references from the
// material in a "TexTriPlanar" of that size; every plug-in is looked at
// once, so reference cycles end. Always 1.
int wrapTopLevelTexturesInTexTriPlanar(ZUtils::ZorvScene& scene, Factory& factory, ZUtils::ZorvPlugin& material,
                                       float size);
// The new wrapper of a texture, or null for a plug-in that is not a texture
// or already a "TexTriPlanar".
ZUtils::ZorvPlugin* createTexTriPlanar(ZUtils::ZorvScene& scene, Factory& factory, ZUtils::ZorvPlugin* texture,
                                       float size);
// " [Triplanar]" after the first two non-empty "scene_name" elements.
void appendTriplanarToSceneName(ZUtils::ZorvPlugin* material, Factory& factory);

}  // namespace zvdx
