/*
 * Looks for a scene's files by bare file name once the given path itself fails. Setup stores the
 * scene folder first, because the search folders are built from it, and the lookup then walks
 * those folders in insertion order.
 */
#include "zvdx/materials/advanced_path_resolver.h"

#include <sys/stat.h>

#include "utils/core/paths.h"
#include "zvdx/translation/simple_path_resolver.h"

namespace zvdx {

void AdvancedPathResolver::init(const char* sceneFile, void* assets) {
  baseFolder = (sceneFile && sceneFile[0]) ? ZUtils::getDirectoryName(sceneFile) : ZUtils::CharString();
  searchFolders.setCount(0);
  for (const char* name : {"assets", "maps", "proxy", "textures", "zorv_proxy"}) addSubfolder(name);
  remoteAssets = assets;
  // The cached frame lookup was created with the previous base folder, so it has to go when the
  // folder changes.
  m_frameFiles.reset();
}

SimplePathResolver& AdvancedPathResolver::frameFiles() const {
  if (!m_frameFiles) {
    m_frameFiles = std::make_shared<SimplePathResolver>();
    m_frameFiles->setSceneFolder(baseFolder.ptr());
  }
  return *m_frameFiles;
}

void AdvancedPathResolver::addSubfolder(const char* name) {
  searchFolders.append(ZUtils::makeFullPath(baseFolder.ptr(), name));
}

namespace {

bool isFile(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ZUtils::CharString AdvancedPathResolver::resolvePath(const char* path, int) const {
  // An empty or already valid path skips the search. Otherwise only the file name counts: a
  // missing "x/wood.png" is tried as "wood.png" in the base folder, then in "assets".
  if (!path || !path[0] || isFile(path)) return ZUtils::CharString(path);
  const ZUtils::CharString name = ZUtils::getFileName(path);
  if (name.isEmpty()) return ZUtils::CharString(path);
  if (!baseFolder.isEmpty()) {
    ZUtils::CharString candidate = ZUtils::makeFullPath(baseFolder.ptr(), name.ptr());
    if (isFile(candidate.ptr())) return candidate;
  }
  for (int32_t i = 0; i < searchFolders.count; ++i) {
    ZUtils::CharString candidate = ZUtils::makeFullPath(searchFolders[i].ptr(), name.ptr());
    if (isFile(candidate.ptr())) return candidate;
  }
  return ZUtils::CharString(path);
}

}  // namespace zvdx
