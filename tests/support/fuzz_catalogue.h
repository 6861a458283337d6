#pragma once
// What the fuzz targets over parsed scene files share: one plug-in manager
// that knows every type of the catalogue, kept for the whole process, the
// input parsed into a local manager over it, the first plug-ins of a parsed
// scene, and a check that names its line when it fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zvscene_reader.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace fuzzsupport {

inline DefaultPluginManager* catalogue() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = ZUtils::newDefaultPluginManager();
    static std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
    for (const zorv::TypeRow& row : zorv::catalogue::types()) {
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      made->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
    return made;
  }();
  return m;
}

// The input read as scene text into plug-ins of a local manager over the
// catalogue. Released by release() or at the end of the scope: the parsed
// scene first, then the manager.
class ParsedScene {
 public:
  ParsedScene(const uint8_t* data, size_t size)
      : m_plugins(ZUtils::newLocalPluginManager(catalogue())), m_scene(std::make_unique<ZUtils::ZorvScene>(m_plugins)) {
    m_ok = zorv::readZVSceneText(*m_scene, "fuzz.zvscene", reinterpret_cast<const char*>(data), size, nullptr,
                                 false)
               .isEmpty();
  }
  ~ParsedScene() { release(false); }
  ParsedScene(const ParsedScene&) = delete;
  ParsedScene& operator=(const ParsedScene&) = delete;

  // Whether the whole input parsed.
  bool ok() const { return m_ok; }
  PluginManager* plugins() const { return m_plugins; }
  // With deletePlugins, the manager's plug-ins are deleted before it.
  void release(bool deletePlugins) {
    if (!m_plugins) return;
    m_scene.reset();
    if (deletePlugins) m_plugins->deleteAllPlugins();
    ZUtils::deletePluginManager(m_plugins);
    m_plugins = nullptr;
  }

 private:
  PluginManager* m_plugins;
  std::unique_ptr<ZUtils::ZorvScene> m_scene;
  bool m_ok = false;
};

// `visit` on the first `most` plug-ins of the map that are own plug-ins, type
// by type, so that one input's work stays bounded.
template <class Visit>
void forFirstPlugins(const zvdx::ZorvPluginMap& map, int most, Visit&& visit) {
  int seen = 0;
  for (auto it = map.types().begin(); it != map.types().end() && seen < most; ++it)
    for (Plugin* p : *it.value()) {
      ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
      if (!z || seen++ >= most) continue;
      visit(z);
    }
}

inline void checkAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

}  // namespace fuzzsupport

#define check(ok) fuzzsupport::checkAt(ok, __LINE__)
