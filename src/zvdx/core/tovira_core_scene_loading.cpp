// The core's scene loading: the scene's load with the core as progress sink,
// the closing batch step and the report of a ready scene.
#include <algorithm>

#include "utils/core/error_code.h"
#include "utils/core/file_system.h"
#include "utils/core/timer.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

int forwardProgress(ToviraCore* core, const char* text, int64_t done, int64_t total) {
  return core ? core->onLoadProgress(text, done, total) : 0;
}

void logLoadError(const ZUtils::ErrorCode& error) {
  const ZUtils::CharString text = error.toString();
  logError(&logHandler, "Error loading scene: %s", text.ptr() ? text.ptr() : "");
}

}  // namespace

bool ToviraCore::loadScene(const char* path, int mode, const Scene::LoadParams& params,
                           Scene::LoadResult& result) {
  if (mode == 0 || !scene) return false;
  const bool liveLinkLoad = params.kind == 2 || params.kind == 3;
  if (!liveLinkLoad && path && !ZUtils::fileExists(path)) {
    // Nothing was touched: the current scene stays as it is.
    logLoadError(ZUtils::ErrorCode("zvdx::ToviraCore::loadScene", 1, "File not found: %s", path));
    return false;
  }
  waitForAllDevices();
  ZUtils::Timer timer;
  const RendererOptionsImpl& o = *rendererOptions;
  scene->displacementEmulate2d = o.displacement_emulate_2d && o.displacement_emulate_2d->value.boolValue();
  const bool compact = !o.load_compact_blases || o.load_compact_blases->value.boolValue();

  ZUtils::ErrorCode error;
  scene->load(error, path, mode, compact, forwardProgress, this, params, result);
  if (error) {
    if (mode == -1) {
      // Never leave a half-loaded main scene: fall back to a complete empty one.
      Scene::LoadParams empty;
      empty.addDefaultSun = params.addDefaultSun;
      Scene::LoadResult ignored;
      ZUtils::ErrorCode second;
      scene->load(second, nullptr, -1, compact, nullptr, nullptr, empty, ignored);
      if (!second) finishSceneLoading(0, false);
    }
    logLoadError(error);
    return false;
  }

  float extent = 0.0f;
  for (int i = 0; i < 3; ++i) extent = std::max(extent, scene->boundsMax[i] - scene->boundsMin[i]);
  // An empty scene has no extent; the option keeps its value.
  if (extent > 0.0f && rendererOptions->max_scene_depth)
    rendererOptions->max_scene_depth->setValue(Variant(extent));

  if (params.batch) return true;
  const bool ready = finishSceneLoading(0, true);
  onLoadProgress("Scene ready.", 1, 1);
  lastLoadSeconds = float(double(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0);
  return ready;
}

bool ToviraCore::finishSceneLoading(int mode, bool reportProgress) {
  if (!scene) return false;
  ++finishedSceneLoads;
  lastFinishMode = mode;
  ZUtils::ErrorCode error;
  scene->finalizeBatchLoading(error, mode == 4, reportProgress ? forwardProgress : nullptr, this);
  if (error) {
    logLoadError(error);
    return false;
  }
  rebuildLightCacheBuffers();
  updateMemoryStats(0);
  return true;
}

}  // namespace zvdx
