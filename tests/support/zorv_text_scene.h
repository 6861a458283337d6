#pragma once
// Runtime plug-ins from scene text: a process manager whose types are rows
// (the catalogue's or a test's own) made by the runtime's host, and a scene
// parsed from a text on a local manager over it.
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/temp_folder.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"

namespace testsupport {

class RowsManager {
 public:
  explicit RowsManager(std::span<const zorv::TypeRow> rows) : manager(ZUtils::newDefaultPluginManager()) {
    for (const zorv::TypeRow& row : rows) {
      m_descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      manager->registerPluginDesc(m_descs.back().get(), zorv::runtimeHost());
    }
  }
  ~RowsManager() { ZUtils::deletePluginManager(manager); }
  RowsManager(const RowsManager&) = delete;
  RowsManager& operator=(const RowsManager&) = delete;

  DefaultPluginManager* manager;

 private:
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> m_descs;
};

class TextScene {
 public:
  TextScene(RowsManager& rows, const std::string& text)
      : local(ZUtils::newLocalPluginManager(rows.manager)),
        scene(std::make_unique<ZUtils::ZorvScene>(local)) {
    if (!text.empty()) parse(text);
  }
  ~TextScene() {
    scene.reset();
    ZUtils::deletePluginManager(local);
  }
  TextScene(const TextScene&) = delete;
  TextScene& operator=(const TextScene&) = delete;

  // Parses one more file holding the text.
  void parse(const std::string& text) {
    const std::string path = m_folder / ("scene" + std::to_string(m_files++) + ".zvscene");
    std::ofstream(path, std::ios::binary) << text;
    error = scene->parse(path.c_str(), nullptr, 1, 0);
  }
  ZUtils::ZorvPlugin* find(const char* name) const { return scene->findPlugin(name); }
  std::string path(const std::string& name) const { return m_folder / name; }

  LocalPluginManager* local;
  std::unique_ptr<ZUtils::ZorvScene> scene;
  ZUtils::ErrorCode error;

 private:
  TempFolder m_folder;
  int m_files = 0;
};

}  // namespace testsupport
