// Exporting the main scene for a shared session: the scene file is read
// again on its own plug-in manager and written with the files it refers to.
#include <memory>

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/progress_callback.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

bool Scene::exportForSession(BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress) {
  // Runs on the core's task thread: it reads only the main asset and the hub.
  const std::shared_ptr<LoadedAsset> asset = mainAsset;
  if (!asset || asset->kind != 0) {
    logError(&logHandler, "Scene missing or asset type is not zvscene.");
    return false;
  }
  if (progress) progress->setText("exporting");

  const ZUtils::CharString path = asset->path;
  const char* pathText = path.ptr() ? path.ptr() : "";
  ZUtils::ErrorCode error;
  ZUtils::ZorvScene* dllScene = parseDLLScene(pathText, error);
  bool exported = false;
  if (error) {
    logError(&logHandler, "Reading scene %s failed.", pathText);
  } else {
    auto files = std::make_shared<ZUtils::Table<BrenaCreateSessionRequest::File>>();
    request.assets = files;
    if (!request.scene.path.ptr() || !request.scene.path.ptr()[0])
      request.scene.path = createUniqueExportFile(pathText);
    exported = exportScene(*dllScene, path, *files);
    if (exported) {
      exported = exportSceneToFile(*dllScene, request.scene.path.ptr(), progress);
      logInfo(&logHandler, "Scene export %s. Output location: %s", exported ? "success" : "failed",
              request.scene.path.ptr() ? request.scene.path.ptr() : "");
    }
    if (exported)
      request.scene.name = path;
    else
      logError(&logHandler, "Reading scene %s failed.", pathText);
  }

  // Freeing a parsed scene is slow: the hub's deletion thread does it.
  if (hub) {
    hub->deleteSceneInBackground(dllScene);
  } else {
    PluginManager* manager = dllScene->getPluginManager();
    delete dllScene;
    ZUtils::deletePluginManager(manager);
  }
  return exported;
}

}  // namespace zvdx
