#pragma once
// Shared set-up of the scene-translation benchmarks: a generated scene file
// parsed through the catalogue's plug-in types (outside every timing), and
// one translation of it timed on a fresh scene.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace benchsupport {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void quietLog(void*, const char*, int, int) {}

class ParsedSceneFile {
 public:
  ParsedSceneFile() : m_manager(ZUtils::newDefaultPluginManager()) {
    for (const zorv::TypeRow& row : zorv::catalogue::types()) {
      m_descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      m_manager->registerPluginDesc(m_descs.back().get(), zorv::runtimeHost());
    }
    m_local = ZUtils::newLocalPluginManager(m_manager);
  }
  ~ParsedSceneFile() {
    map.clear();
    delete m_parsed;
    ZUtils::deletePluginManager(m_local);
    ZUtils::deletePluginManager(m_manager);
  }
  ParsedSceneFile(const ParsedSceneFile&) = delete;
  ParsedSceneFile& operator=(const ParsedSceneFile&) = delete;

  // Fills `map` from the file; prints the parser's message and answers false when it fails.
  bool parse(const std::string& path) {
    m_parsed = new ZUtils::ZorvScene(m_local);
    const double start = now();
    if (m_parsed->parse(path.c_str(), nullptr, 1, 0)) {
      std::fprintf(stderr, "parse failed: %s\n", m_parsed->getParser()->getLastErrorMessage());
      return false;
    }
    parseSeconds = now() - start;
    map.fillFromPlugman(m_local);
    return true;
  }

  zvdx::ZorvPluginMap map;
  double parseSeconds = 0;

 private:
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> m_descs;
  DefaultPluginManager* m_manager = nullptr;
  LocalPluginManager* m_local = nullptr;
  ZUtils::ZorvScene* m_parsed = nullptr;
};

// Seconds `translate(scene, load)` takes on a fresh scene loading `path`, or
// −1 (with a message) when it does not end with `instances` instances.
template <class Translate>
double timeTranslation(const std::string& path, int instances, Translate translate) {
  zvdx::HubContext hub;
  zvdx::Scene scene(&hub);
  zvdx::Scene::LoadTempData load(30);
  load.asset = scene.createLoadedAsset(path.c_str());
  scene.createMainTLAS();
  const double start = now();
  translate(scene, load);
  const double seconds = now() - start;
  if (scene.tlas->instanceCount() != instances) {
    std::fprintf(stderr, "expected %d instances, got %d\n", instances, scene.tlas->instanceCount());
    return -1;
  }
  return seconds;
}

}  // namespace benchsupport
