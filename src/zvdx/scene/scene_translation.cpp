// The least of scene translation that loading needs: a scene file must be
// readable, model import and .zvmat import answer "not available", mesh
// caches go to the installed reader, and a scene is exported for a shared
// session as its own file. The full translation replaces these.
#include <cstdio>
#include <vector>

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/error_code.h"
#include "utils/local_plugin_manager.h"
#include "utils/plugin_manager.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/object_table.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

ZUtils::ErrorCode Scene::parseZVSceneFile(LoadTempData& temp, const char* path, const LoadParams&) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file)
    return ZUtils::ErrorCode("zvdx::Scene::parseZVSceneFile", 2, "Can't read scene file %s",
                             path ? path : "");
  // Read it through, so that a file that opens but cannot be read also fails.
  char buffer[65536];
  while (std::fread(buffer, 1, sizeof buffer, file) == sizeof buffer) {
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return ZUtils::ErrorCode("zvdx::Scene::parseZVSceneFile", 2, "Can't read scene file %s", path);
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

// A parsed scene as the renderer runtime would hold it; here, the file's bytes.
class ParsedSceneFile : public ZUtils::ZorvScene {
 public:
  using ZUtils::ZorvScene::ZorvScene;
  std::vector<char> bytes;
};

}  // namespace

ZUtils::ZorvScene* Scene::parseDLLScene(const char* path, ZUtils::ErrorCode& error) {
  auto* parsed = new ParsedSceneFile(ZUtils::newLocalPluginManager(hub ? hub->pluginManager : nullptr));
  error.reset();
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    error = ZUtils::ErrorCode("zvdx::Scene::parseDLLScene", 2, "Can't read scene file %s", path ? path : "");
    return parsed;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    parsed->bytes.insert(parsed->bytes.end(), buffer, buffer + n);
  if (std::ferror(file))
    error = ZUtils::ErrorCode("zvdx::Scene::parseDLLScene", 2, "Can't read scene file %s", path);
  std::fclose(file);
  return parsed;
}

bool Scene::exportScene(ZUtils::ZorvScene&, const ZUtils::CharString&,
                        ZUtils::Table<BrenaCreateSessionRequest::File>&) {
  // Without translated plug-ins no referenced file is known.
  return true;
}

bool Scene::exportSceneToFile(ZUtils::ZorvScene& dllScene, const char* outputPath,
                              ZUtils::ProgressCallback*) {
  const auto* parsed = dynamic_cast<const ParsedSceneFile*>(&dllScene);
  std::FILE* file = (parsed && outputPath && outputPath[0]) ? std::fopen(outputPath, "wb") : nullptr;
  if (!file) return false;
  const bool written =
      std::fwrite(parsed->bytes.data(), 1, parsed->bytes.size(), file) == parsed->bytes.size();
  return std::fclose(file) == 0 && written;
}

MovableUID Scene::createMultiMattesNode() {
  multiMattesNode =
      objects.addObject(ZUtils::Transform(), "Multi Mattes", "Multi Mattes", kInvalidMovableUID, 0, -1);
  return multiMattesNode;
}

}  // namespace zvdx
