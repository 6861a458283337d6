#pragma once
// The shipped sample room parsed through the type catalogue library as the
// program loads it: the library is loaded from a "plugins" folder through
// the runtime's host, and the scene lives on a local manager over it.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "zorv_catalogue_path.h"

namespace testsupport {

inline std::string sampleRoomPath() {
  return std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
}

// The process manager with the catalogue library loaded.
class CatalogueManager {
 public:
  CatalogueManager() : manager(ZUtils::newDefaultPluginManager()) {
    std::filesystem::create_directory(m_folder / "plugins");
    std::filesystem::copy_file(SOLVANE_ZORV_CATALOGUE_LIBRARY, m_folder / "plugins/zorv_catalogue.so");
    loaded = manager->loadLibraries((m_folder / "plugins/*.*").c_str(), zorv::runtimeHost(), nullptr) != nullptr;
  }
  ~CatalogueManager() { ZUtils::deletePluginManager(manager); }
  CatalogueManager(const CatalogueManager&) = delete;
  CatalogueManager& operator=(const CatalogueManager&) = delete;

  DefaultPluginManager* manager;
  bool loaded = false;

 private:
  TempFolder m_folder;
};

// One parsed scene file on its own local manager.
class ParsedScene {
 public:
  ParsedScene(CatalogueManager& catalogue, const std::string& path)
      : local(ZUtils::newLocalPluginManager(catalogue.manager)), scene(std::make_unique<ZUtils::ZorvScene>(local)) {
    error = scene->parse(path.c_str(), nullptr, 1, 0);
  }
  ~ParsedScene() {
    scene.reset();
    ZUtils::deletePluginManager(local);
  }
  ParsedScene(const ParsedScene&) = delete;
  ParsedScene& operator=(const ParsedScene&) = delete;

  LocalPluginManager* local;
  std::unique_ptr<ZUtils::ZorvScene> scene;
  ZUtils::ErrorCode error;
};

}  // namespace testsupport
