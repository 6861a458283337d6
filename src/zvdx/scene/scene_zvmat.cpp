// .zvmat materials in the scene: "MtlZVmat" plug-ins of a scene file and
// material assets imported from the asset library. The file's plug-ins are
// created in a local plug-in manager and translated by the driver.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/error_code.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/paths.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/timer.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zvmat_import.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

// The interface that marks a plug-in as a material when importZvmatFile looks for the one to wrap.
constexpr uint64_t kMaterialInterfaceId = 0x77770002;

// The file as given when it exists, else beside the loading file, else in
// the resolver's search folders; as given when nothing has it.
std::string resolveMaterialFile(const char* file, const Scene::LoadedAsset* asset) {
  // A null name becomes the empty string and is returned at once, so an empty result means that no
  // file was named.
  const std::string given = file ? file : "";
  std::error_code error;
  // The error_code overload keeps a file system failure from throwing; a path that cannot be
  // examined counts as not found.
  if (given.empty() || std::filesystem::exists(given, error)) return given;
  std::vector<std::string> folders;
  // The order of this list is the search priority: the loading file's own folder wins over the
  // resolver's folders when both hold a file of that name.
  if (asset && asset->path.ptr()) {
    const ZUtils::CharString folder = ZUtils::getDirectoryName(asset->path.ptr());
    if (folder.ptr() && folder.ptr()[0]) folders.emplace_back(folder.ptr());
  }
  // The resolver's list also holds the folders that loadZvmatAsset appends for the duration of its
  // import.
  if (asset && asset->pathResolver)
    for (const ZUtils::CharString& folder : asset->pathResolver->searchFolders)
      if (folder.ptr()) folders.emplace_back(folder.ptr());
  for (const std::string& folder : folders) {
    const ZUtils::CharString candidate = ZUtils::makeFullPath(folder.c_str(), given.c_str());
    if (candidate.ptr() && std::filesystem::exists(candidate.ptr(), error)) return candidate.ptr();
  }
  return given;
}

// The whole file as text, read in chunks of at most 4095 bytes; empty when
// it cannot be read.
std::string readMaterialFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[4095];
  // The last, short read puts the stream in a failed state but still delivers bytes, so gcount
  // decides and not the stream. A file of 5000 bytes gives 4095, then 905, and then the loop ends.
  // A stream that did not open skips the loop, so a missing file and an empty one both give an
  // empty string.
  while (in) {
    in.read(chunk, sizeof chunk);
    if (in.gcount() <= 0) break;
    text.append(chunk, size_t(in.gcount()));
  }
  return text;
}

}  // namespace

// Turns one material plug-in into a material index. It reads the file name and the optional
// material name from the plug-in, resolves and reads the file, and runs importZvmatFile with load
// data of its own, so that materialsFound holds what this file brought and not the finds of the
// outer load.
int32_t Scene::loadZvmatMaterial(Plugin* material, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(material);
  int32_t result = kInvalidMaterialIndex;
  const char* fileName = getParamString(z, getParamIndex(z, "filename"));
  const std::string file = fileName ? fileName : "";
  // A missing parameter and an empty one are different cases. Without "mtlname" the key stays
  // empty and the first material found is taken; with it the material is looked up by name. A
  // value of "Gold" gives the key "/Gold", and a present but null string gives "/".
  const bool hasKey = z && z->getParameter("mtlname");
  const char* mtlname = hasKey ? getParamString(z, getParamIndex(z, "mtlname")) : nullptr;
  const std::string key = hasKey ? "/" + std::string(mtlname ? mtlname : "") : "";
  const std::string path = resolveMaterialFile(file.c_str(), load.asset.get());
  const std::string text = path.empty() ? std::string() : readMaterialFile(path);
  if (!text.empty()) {
    // The nested load has its own asset for the material file but shares the progress and core of
    // the outer load.
    LoadTempData materials(4);
    materials.asset = createLoadedAsset(path.c_str());
    materials.name = z && z->getName() ? z->getName() : "";
    materials.liveLink = materials.asset->liveLink;
    materials.progress = load.progress;
    materials.core = load.core;
    materials.quiet = true;
    const int32_t assetIndex = materials.asset->assetId;
    // A name already known under this asset id saves the import. Without a key there is nothing to
    // look up, and the file is imported.
    if (hasKey && materialManager) result = materialManager->findNamedMaterial(sceneId, assetIndex, key.c_str());
    if (result == kInvalidMaterialIndex) {
      // Null options switch off the tri-planar wrapping, so materials that come from scene
      // plug-ins are translated as the file has them.
      const ZUtils::ErrorCode error = importZvmatFile(materials, ZUtils::CharString(key.c_str()), text.c_str(), nullptr);
      if (!error && materials.materialsFound.count > 0) {
        // With a key the lookup is repeated now that the import has run; the first material found
        // could be a different one from the same file.
        if (hasKey)
          result = materialManager ? materialManager->findNamedMaterial(sceneId, assetIndex, key.c_str())
                                   : kInvalidMaterialIndex;
        else
          result = materials.materialsFound[0];
      }
    }
  }
  // An unresolved or empty file, a failed import and an unknown name all end here. The message
  // shows the file as the plug-in gave it, not the resolved path.
  if (result == kInvalidMaterialIndex)
    logWarning(&logHandler, "Failed to read ZVmat material '%s' from file '%s' (plugin '%s')", key.c_str(),
               file.c_str(), z && z->getName() ? z->getName() : "");
  return result;
}

// Parses the text into a temporary plug-in manager, wraps the material for tri-planar mapping if
// asked, and lets loadZVScene translate the plug-ins into `load`. The plug-ins live only inside
// this call, so nothing may keep a pointer to them afterwards.
ZUtils::ErrorCode Scene::importZvmatFile(LoadTempData& load, const ZUtils::CharString& name, const char* text,
                                         const AssetImportOptions* options) {
  Factory factory;
  PluginManager* parent = hub && hub->pluginManager ? hub->pluginManager : nullptr;
  PluginManager* manager = parent ? ZUtils::newLocalPluginManager(parent) : nullptr;
  if (!manager)
    return ZUtils::ErrorCode("zvdx::Scene::importZvmatFile", 2, "Error parsing asset zvmat: %s", "no plug-in types");
  // `options` may be null, so it is tested first; the later uses of options->realWorldSize rely on
  // this flag.
  const bool triplanar = options && options->materialAsset && options->triplanar;
  ZUtils::ZorvScene* scene = nullptr;
  uint64_t firstId = 0;
  if (triplanar) {
    scene = new ZUtils::ZorvScene(manager);
    // The probe is created and deleted only to learn where the ids stand. With a probe id of 7 the
    // scan below starts at 8, the first id expected for the parsed plug-ins. This must come before
    // the parse; if no probe can be made, the scan starts at 0.
    if (Plugin* probe = manager->newPlugin("RenderChannelColor", nullptr, 0)) {
      firstId = probe->pluginID + 1;
      manager->deletePlugin(probe);
    }
  }
  ZUtils::ErrorCode error = importZvmatPlugins(factory, text, manager);
  if (error) {
    const ZUtils::CharString message = error.toString();
    logError(&logHandler, "Error parsing asset zvmat: %s", message.ptr() ? message.ptr() : "");
    // The text was copied into `message` beforehand, because the old error is moved into the new
    // one here.
    error = ZUtils::ErrorCode(std::move(error), "zvdx::Scene::importZvmatFile", 2, "Error parsing asset zvmat: %s",
                              message.ptr() ? message.ptr() : "");
  } else {
    if (triplanar) {
      const CameraParams* camera = currentCameraParams();
      const float unit = camera && camera->metersPerUnit > 0.0f ? camera->metersPerUnit : 1.0f;
      // The size is taken as centimetres and turned into scene units. A size of 50 gives 0.5 at
      // one metre per unit and 50 at 0.01 metres per unit. Without a camera or a positive scale,
      // one unit counts as one metre.
      const float size = 0.01f / unit * options->realWorldSize;
      // Walks consecutive ids until one has no plug-in. Plug-ins without the material interface
      // are passed over, and the walk stops at the first that has it, so at most one material is
      // wrapped. This has to precede loadZVScene, which translates the plug-ins as they are then.
      for (uint64_t id = firstId;; ++id) {
        Plugin* plugin = manager->getPlugin(id);
        if (!plugin) break;
        if (!plugin->newInterface(kMaterialInterfaceId)) continue;
        if (ZUtils::ZorvPlugin* material = ZUtils::ZorvPlugin::fromObject(plugin)) {
          wrapTopLevelTexturesInTexTriPlanar(*scene, factory, *material, size);
          appendTriplanarToSceneName(material, factory);
        }
        break;
      }
    }
    loadZVScene(load, *manager, name.ptr() ? name.ptr() : "", nullptr, nullptr);
  }
  // The manager leaves its plug-ins to its owner.
  delete scene;
  // Reached after a failed parse as well as after a translation. The scene was built on the
  // manager and therefore goes first, then the plug-ins, then the manager itself.
  manager->deleteAllPlugins();
  ZUtils::deletePluginManager(manager);
  factory.clear();
  return error;
}

// The asset's file; a material asset is imported as materials only.
ZUtils::ErrorCode Scene::importZvmatAsset(LoadTempData& temp, const char*, const ZUtils::CharString& materialName,
                                          const ZvmatAssetParams& assetParams) {
  // Text that is given takes precedence over the path. A non-null but empty text does not fall
  // back to the file; it ends in the error below.
  const std::string text = assetParams.text ? std::string(assetParams.text)
                                            : readMaterialFile(assetParams.path.ptr() ? assetParams.path.ptr() : "");
  if (text.empty())
    return ZUtils::ErrorCode("zvdx::Scene::importZvmatAsset", 2, "Error parsing asset zvmat: %s",
                             "the file cannot be read");
  AssetImportOptions options;
  options.assetName = materialName;
  // importZvmatFile honours the tri-planar flag only together with this one, so it has no effect
  // on an asset that is not imported as a material.
  options.materialAsset = assetParams.import ? 1 : 0;
  options.triplanar = assetParams.triplanar ? 1 : 0;
  options.realWorldScale = assetParams.realWorldScale ? 1 : 0;
  return importZvmatFile(temp, materialName, text.c_str(), &options);
}

// Imports one asset from start to end: it refuses while a live-link host is active, adds the
// search folders, finds or creates the asset record, imports, takes the folders away again and
// registers the asset on success. A material import then ends with the asset id, while other
// assets go on to prepareGPUData.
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
  // Splits at semicolons and skips empty parts, so "a;;b" adds "a" and "b". A null list adds
  // nothing.
  for (std::string_view rest = searchFolders ? searchFolders : ""; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view folder = rest.substr(0, end);
    // A string_view into the list has no terminator of its own, hence the copy into a std::string.
    if (!folder.empty()) pathResolver.searchFolders.append(ZUtils::CharString(std::string(folder).c_str()));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  const ZUtils::Timer timer;
  const char* path = assetParams.path.ptr() ? assetParams.path.ptr() : "";
  // Variants of one file (a package with and without tri-planar mapping) are
  // assets of their own: the asset library's key tells them apart.
  const char* registryKey = assetParams.key.ptr() && assetParams.key.ptr()[0] ? assetParams.key.ptr() : path;
  std::shared_ptr<LoadedAsset> asset;
  // A key seen before reuses its record and asset id instead of taking a new one.
  if (auto it = assetsByPath.find(registryKey); it != assetsByPath.end()) {
    asset = it->second;
  } else {
    // Registered only once the import succeeded.
    asset = std::make_shared<LoadedAsset>();
    asset->hub = hub;
    asset->path = path;
    // The id is used up even when the import fails, so ids are not necessarily consecutive.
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

  // Runs before the error check, so a failed import gives its folders back too. The slots are
  // emptied while the count still covers them.
  for (int32_t i = ownFolders; i < pathResolver.searchFolders.count; ++i)
    pathResolver.searchFolders[i] = ZUtils::CharString();
  pathResolver.searchFolders.setCount(ownFolders);
  logInfo(&logHandler, "Loading asset took %.3f seconds !",
          double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
  // On failure neither map is touched, so a new record is not found under this key later.
  if (error) return;

  assetsById[asset->assetId] = asset;
  assetsByPath[registryKey] = asset;
  if (assetParams.import) {
    result.assetId = asset->assetId;
    return;
  }
  prepareGPUData(error, path, temp, result, params.batch);
}

}  // namespace zvdx
