#include "zvdx/scene/load_material_context.h"

#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"

namespace zvdx {

MaterialContext materialContextOf(const Scene::LoadTempData& load) {
  MaterialContext context;
  if (load.asset) {
    context.sceneId = load.asset->sceneId;
    context.assetIndex = load.asset->assetId;
    context.pathResolver = load.asset->pathResolver;
    context.rendererMajorVersion = load.asset->rendererMajorVersion;
    // A project file names the materials of every loaded scene file by
    // their names to find them again.
    context.keepNames = true;
  }
  // Live-link loads and changes record the plug-ins they convert.
  LiveLinkServices* services = load.liveLink ? load.liveLink : load.asset ? load.asset->liveLink : nullptr;
  if (services && services->distributedRenderer) context.liveLink = services->distributedRenderer.get();
  return context;
}

AnimBindContext animBindContextOf(Scene& scene, Scene::LoadTempData& load) {
  AnimBindContext context;
  context.trackSet = &scene.animation;
  context.binder = &load.binder;
  context.animationSource = &load.animationSettings;
  context.time = load.evaluationTime;
  return context;
}

}  // namespace zvdx
