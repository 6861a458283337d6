// Importing a .zvmat material asset from the asset library into the scene.
#include <string_view>

#include "utils/error_code.h"
#include "utils/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

void Scene::loadZvmatAsset(ZUtils::ErrorCode& error, const ZvmatAssetParams& assetParams,
                           const char* importerArgs, const ZUtils::CharString& materialName,
                           const char* searchFolders, const LoadParams& params, LoadResult& result) {
  error.reset();
  // The host owns the scene's materials while it streams them.
  if (liveLink && liveLink->distributedRenderer && liveLink->distributedRenderer->active) {
    error =
        ZUtils::ErrorCode("zvdx::Scene::loadZvmatAsset", 1, "Can't import zvmat asset while in Live Link");
    return;
  }

  // The asset's folders are searched only while it loads.
  const int32_t ownFolders = pathResolver.searchFolders.count;
  for (std::string_view rest = searchFolders ? searchFolders : ""; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view folder = rest.substr(0, end);
    if (!folder.empty()) pathResolver.searchFolders.append(ZUtils::CharString(std::string(folder).c_str()));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  const ZUtils::Timer timer;
  const char* path = assetParams.path.ptr() ? assetParams.path.ptr() : "";
  std::shared_ptr<LoadedAsset> asset;
  if (auto it = assetsByPath.find(path); it != assetsByPath.end()) {
    asset = it->second;
  } else {
    // Registered only once the import succeeded.
    asset = std::make_shared<LoadedAsset>();
    asset->hub = hub;
    asset->path = path;
    asset->assetId = nextAssetId++;
    asset->sceneId = sceneId;
    asset->liveLink = nullptr;
    asset->local = !liveLinkSceneLoaded;
    asset->pathResolver = &pathResolver;
  }

  LoadTempData temp;
  temp.partsMask = assetParams.import ? 4 : 30;
  temp.asset = asset;
  temp.name = params.name;
  temp.liveLink = asset->liveLink;
  temp.importFlag = 1;
  error = importZvmatAsset(temp, importerArgs, materialName, assetParams);
  result.rootObjectId = temp.rootObjectId;
  if (assetParams.import && !temp.createdRecords.empty()) result.created = temp.createdRecords.back();

  for (int32_t i = ownFolders; i < pathResolver.searchFolders.count; ++i)
    pathResolver.searchFolders[i] = ZUtils::CharString();
  pathResolver.searchFolders.setCount(ownFolders);
  logInfo(&logHandler, "Loading asset took %.3f seconds !",
          double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
  if (error) return;

  assetsById[asset->assetId] = asset;
  assetsByPath[path] = asset;
  if (assetParams.import) {
    result.assetId = asset->assetId;
    return;
  }
  prepareGPUData(error, path, temp, result, params.batch);
}

}  // namespace zvdx
