// The least of scene translation that loading needs: a scene file must be
// readable, model import and mesh-cache reading answer "not available".
// The full translation replaces these.
#include <cstdio>

#include "utils/error_code.h"
#include "zvdx/object_table.h"
#include "zvdx/scene.h"

namespace zvdx {

ZUtils::ErrorCode Scene::parseZVSceneFile(LoadTempData& temp, const char* path, const LoadParams&) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return ZUtils::ErrorCode("zvdx::Scene::parseZVSceneFile", 2, "Can't read scene file %s", path ? path : "");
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
  return ZUtils::ErrorCode("zvdx::Scene::importModel", 2, "Model import is not available (%s)", path ? path : "");
}

BLASWrapper* Scene::loadZVMesh(const char*, float, int32_t, bool) { return nullptr; }

MovableUID Scene::createMultiMattesNode() {
  multiMattesNode =
      objects.addObject(ZUtils::Transform(), "Multi Mattes", "Multi Mattes", kInvalidMovableUID, 0, -1);
  return multiMattesNode;
}

}  // namespace zvdx
