#pragma once
// Scene files parsed apart from the loaded scene, for tests that read
// plug-ins into objects themselves: the plug-ins stay until `release`, which
// must come after the objects read from them are gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {

class ParsedScenePlugins {
 public:
  ~ParsedScenePlugins() { release(); }

  // The plug-in named `name`, of one of `types`, of a scene file made of
  // `text` and written into `dir`.
  Plugin* parse(Scene& scene, const std::filesystem::path& dir, const std::string& text, const char* name,
                std::initializer_list<const char*> types) {
    ZUtils::ErrorCode error;
    const std::string path = (dir / ("p" + std::to_string(m_parsed.size()) + ".zvscene")).string();
    std::ofstream(path, std::ios::binary) << text;
    ZUtils::ZorvScene* parsed = scene.parseDLLScene(path.c_str(), error);
    EXPECT_FALSE(error) << text;
    if (!parsed) return nullptr;
    m_parsed.push_back(parsed);
    map.clear();
    map.fillFromPlugman(parsed->getPluginManager());
    for (const char* type : types) {
      ZorvPluginMap::PluginTable plugins;
      map.getPluginsOfType(plugins, type);
      for (Plugin* p : plugins) {
        ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
        if (z && z->getName() && std::string(z->getName()) == name) return p;
      }
    }
    ADD_FAILURE() << "no plug-in " << name;
    return nullptr;
  }

  void release() {
    map.clear();
    for (ZUtils::ZorvScene* parsed : m_parsed) {
      PluginManager* manager = parsed->getPluginManager();
      delete parsed;
      ZUtils::deletePluginManager(manager);
    }
    m_parsed.clear();
  }

  ZorvPluginMap map;  // the plug-ins of the last file parsed

 private:
  std::vector<ZUtils::ZorvScene*> m_parsed;
};

}  // namespace zvdx::testing
