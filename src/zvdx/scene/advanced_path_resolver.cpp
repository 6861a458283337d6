/*
 * Turns a scene file's path into a base folder and an ordered list of subfolder paths below it;
 * init empties that list before filling it again.
 */
#include "zvdx/scene/advanced_path_resolver.h"

#include "utils/paths.h"

namespace zvdx {

void AdvancedPathResolver::init(const char* sceneFile, void* assets) {
  baseFolder = (sceneFile && sceneFile[0]) ? ZUtils::getDirectoryName(sceneFile) : ZUtils::CharString();
  searchFolders.setCount(0);
  for (const char* name : {"assets", "maps", "proxy", "textures", "zorv_proxy"}) addSubfolder(name);
  remoteAssets = assets;
}

void AdvancedPathResolver::addSubfolder(const char* name) {
  searchFolders.append(ZUtils::makeFullPath(baseFolder.ptr(), name));
}

}  // namespace zvdx
