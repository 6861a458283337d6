/*
 * Frees parsed scenes through one path, DeleteSceneThread::run, called on a pool thread or
 * directly on the caller's thread as a fallback.
 */
#include "zvdx/device/hub_context.h"

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

void DeleteSceneThread::run(uint64_t param) {
  const ZUtils::Timer timer;
  auto* scene = reinterpret_cast<ZUtils::ZorvScene*>(param);
  if (scene) {
    // Fetched first because the scene is gone by the time its manager is deleted.
    PluginManager* manager = scene->getPluginManager();
    delete scene;
    ZUtils::deletePluginManager(manager);
  }
  logDebug(&logHandler, "Zorv scene deleted in %.2f seconds.",
           double(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0);
  // Comes last, and also for a null scene, so each raise of the counter is matched.
  pending->fetch_sub(1);
}

void HubContext::deleteSceneInBackground(ZUtils::ZorvScene* scene) {
  // Raised before the hand-over, so a fast worker cannot decrement it first.
  pendingSceneDeletions.fetch_add(1);
  const uint64_t param = reinterpret_cast<uint64_t>(scene);
  if (!deleteSceneThread) {
    // A context without its hub's thread (tests, early shutdown) deletes in place.
    DeleteSceneThread(&pendingSceneDeletions).run(param);
    return;
  }
  if (!threadManager || threadManager->runProcedure(deleteSceneThread, param) < 0)
    deleteSceneThread->run(param);
}

}  // namespace zvdx
