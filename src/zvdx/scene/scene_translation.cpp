// The least of scene translation that loading needs: a scene file is parsed
// by the runtime (a broken one fails the load) and nothing is translated yet,
// model import and .zvmat import answer "not available", mesh caches go to
// the installed reader, and a scene is exported for a shared session through
// the runtime's writer. The full translation replaces these.
#include <cfloat>
#include <cstdio>

#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/default_plugin_manager.h"
#include "utils/error_code.h"
#include "utils/local_plugin_manager.h"
#include "utils/plugin_manager.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/object_table.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

ZUtils::ErrorCode Scene::parseZVSceneFile(LoadTempData& temp, const char* path, const LoadParams&) {
  // Parsed through the runtime, so a broken file fails the load with the
  // parser's fault; nothing is translated yet.
  ZUtils::ErrorCode error;
  ZUtils::ZorvScene* parsed = parseDLLScene(path, error);
  auto drop = [&] {
    if (hub) {
      hub->deleteSceneInBackground(parsed);
    } else {
      PluginManager* manager = parsed->getPluginManager();
      delete parsed;
      ZUtils::deletePluginManager(manager);
    }
  };
  if (error) {
    drop();
    return ZUtils::ErrorCode(std::move(error), "zvdx::Scene::parseZVSceneFile", 2,
                             "Error parsing scene file %s", path ? path : "");
  }
  drop();
  if (temp.partsMask == -1 && temp.asset) {
    temp.asset->isMain = true;
    mainAsset = temp.asset;
    createMultiMattesNode();
  }
  return {};
}

ZUtils::ErrorCode Scene::importModel(LoadTempData&, const char* path) {
  return ZUtils::ErrorCode("zvdx::Scene::importModel", 2, "Model import is not available (%s)",
                           path ? path : "");
}

BLASWrapper* Scene::loadZVMesh(const char* path, const MeshFileParams& meshParams, bool convert) {
  return meshCacheReader ? meshCacheReader(*this, path, meshParams, convert, meshCacheReaderData) : nullptr;
}

ZUtils::ErrorCode Scene::importZvmatAsset(LoadTempData&, const char*, const ZUtils::CharString&,
                                          const ZvmatAssetParams&) {
  return ZUtils::ErrorCode("zvdx::Scene::importZvmatAsset", 2, "Error parsing asset zvmat: %s",
                           "material import is not available");
}

namespace {

// A hub without a plug-in manager (tests that build a bare context) parses
// over one that knows no type: the syntax is checked, every block warns.
PluginManager* noTypesManager() {
  static DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  return manager;
}

}  // namespace

ZUtils::ZorvScene* Scene::parseDLLScene(const char* path, ZUtils::ErrorCode& error) {
  PluginManager* parent = hub && hub->pluginManager ? hub->pluginManager : noTypesManager();
  auto* parsed = new ZUtils::ZorvScene(ZUtils::newLocalPluginManager(parent));
  error = parsed->parse(path, nullptr, 1, 0);
  return parsed;
}

bool Scene::exportScene(ZUtils::ZorvScene&, const ZUtils::CharString&,
                        ZUtils::Table<BrenaCreateSessionRequest::File>&) {
  // Without translated plug-ins no referenced file is known.
  return true;
}

bool Scene::exportSceneToFile(ZUtils::ZorvScene& dllScene, const char* outputPath,
                              ZUtils::ProgressCallback* progress) {
  if (!outputPath || !outputPath[0] || !dllScene.getPluginManager()) return false;
  ZUtils::ZorvSettingsHolder holder(&ZUtils::getZVSceneTitleString, &ZUtils::getVersionString);
  holder.mode = 3;
  ZUtils::ZorvParams params;
  params.setDefaults();
  ZUtils::SceneInfoWithPlugMan info(dllScene.getPluginManager(), &params, &holder);
  info.flags[0] &= uint8_t(~2u);
  ZUtils::ZorvPluginsExporterBase* exporter =
      ZUtils::ZorvPluginsExporterBaseExt::newZorvPluginsExporter(&info, outputPath, 1, progress);
  if (!exporter) return false;
  const int ok = exporter->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
  ZUtils::ZorvPluginsExporterBase::deleteZorvPluginsExporter(exporter);
  return ok != 0;
}

MovableUID Scene::createMultiMattesNode() {
  multiMattesNode =
      objects.addObject(ZUtils::Transform(), "Multi Mattes", "Multi Mattes", kInvalidMovableUID, 0, -1);
  return multiMattesNode;
}

}  // namespace zvdx
