// Loads of the live-link scene (kinds 2 and 3): the scene the host streams
// replaces the objects, and its lights are registered with the change
// listener, which tells the peer of the viewer's edits.
#include "utils/core/error_code.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

void Scene::loadLiveLinkScene(ZUtils::ErrorCode& error, LoadTempData& temp, const LoadParams& params,
                              LoadResult& result) {
  error.reset();
  ToviraZorvDistributedRenderer* renderer = liveLink ? liveLink->distributedRenderer.get() : nullptr;
  const char* fileName = renderer ? renderer->appendFile.ptr() : nullptr;
  LiveLink2AssetManager* assets = nullptr;
  if (liveLink && liveLink->liveLink2Active()) {
    liveLink->assetManager.manager = liveLink->liveLink2;
    assets = &liveLink->assetManager;
  }
  pathResolver.init(fileName, assets);
  const bool streaming = params.kind == 3;
  objectsEditable = streaming;
  liveLinkReadOnly = !streaming;
  if (objects.recordCount() > 0) objects.clear();
  objects.setDetachedMode(params.kind == 2);
  liveLinkSceneLoaded = true;
  createLiveLinkAsset(fileName);
  // The scene's materials find their files, or fetch them from the host,
  // through this resolver.
  liveLinkAsset->pathResolver = &pathResolver;
  temp.asset = liveLinkAsset;
  temp.name = params.name;
  temp.liveLink = liveLinkAsset->liveLink;
  // Kind 2 shows the host's scene as detached objects, kind 3 as a tree.
  objectTreeMode = params.kind != 2;
  if (renderer && renderer->pluginManager) loadZVScene(temp, *renderer->pluginManager, "", nullptr, nullptr);
  result.rootObjectId = temp.rootObjectId;
  if (renderer) renderer->removeDeletedPluginNodes();
  const double fps = liveLinkAsset->frameRate > 0 ? double(liveLinkAsset->frameRate) : 24.0;
  setAnimationTime(double(renderer ? renderer->currentFrame : 0) / fps, 255, nullptr, nullptr);
}

void Scene::registerLiveLinkLights() {
  ILiveLinkChangeListener* listener =
      liveLink && liveLink->liveLink2 ? liveLink->liveLink2->changeListener() : nullptr;
  if (!listener) return;
  Graph::ConnectionIterator members(graph, {Graph::kLightListNode, 0}, 1);
  while (const Graph::Connection* c = members.next()) {
    const MovableUID id = c->sourceId();
    if (LightEx* light = getLightData(id)) listener->registerNode(id, objects.getOriginalName(id), light);
  }
}

}  // namespace zvdx
