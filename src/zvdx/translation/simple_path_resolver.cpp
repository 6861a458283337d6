#include "zvdx/translation/simple_path_resolver.h"

#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "utils/core/text_helpers.h"
#include "utils/imagefile/default_bmp_manager.h"
#include "utils/imagefile/image_file_list.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace zvdx {
namespace {

constexpr const char* kStandardSubfolders[] = {"assets", "maps", "proxy", "textures", "zorv_proxy"};

// A path from another system is absolute with a drive letter or a share; a
// single leading backslash ("\maps\wood.png") stays inside the scene folder.
bool isAbsoluteAssetPath(const char* path) {
  return path[0] == '/' || (path[0] == '\\' && path[1] == '\\') || (path[0] && path[1] == ':');
}

// The folder of the scene file as an absolute path: a scene named relative
// to the working folder keeps its textures beside it, and ".." in their
// names climbs from the scene's folder, not from the text of its path.
ZUtils::CharString absoluteSceneFolder(const char* sceneFile) {
  ZUtils::CharString folder = ZUtils::getDirectoryName(sceneFile);
  if (!sceneFile || !*sceneFile || (folder.ptr() && ZUtils::isAbsolutePath(folder.ptr()))) return folder;
  std::vector<char> cwd(4096);
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return folder;
    cwd.resize(cwd.size() * 2);
  }
  return ZUtils::makeFullPath(cwd.data(), folder.ptr());
}

// Files made on Windows may name a file in another case than it has here:
// the one file of the folder whose name differs only in case, if there is
// exactly one.
ZUtils::CharString sameNameInAnyCase(const ZUtils::CharString& path) {
  namespace fs = std::filesystem;
  if (!path.ptr()) return {};
  const fs::path wanted(path.ptr());
  const std::string name = wanted.filename().string();
  if (name.empty()) return {};
  std::error_code error;
  fs::directory_iterator it(wanted.parent_path(), error);
  std::string match;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != name.size() || strcasecmp(entry.c_str(), name.c_str()) != 0) continue;
    if (!match.empty()) return {};
    match = it->path().string();
  }
  if (match.empty() || !ZUtils::fileExists(match.c_str())) return {};
  return ZUtils::CharString(match.c_str());
}

}  // namespace

SimplePathResolver::SimplePathResolver()
    : bmpManager(std::make_unique<ZUtils::DefaultBmpManager>(nullptr, 0, this)) {}

SimplePathResolver::~SimplePathResolver() {
  deleteImageFileLists();
  bmpManager.reset();
}

void SimplePathResolver::deleteImageFileLists() {
  for (auto it = imageFileLists.begin(); it != imageFileLists.end(); ++it) delete it.value();
  imageFileLists.clear();
}

void SimplePathResolver::setSceneFile(const char* sceneFile) {
  ZUtils::ScopedCriticalSection guard(lock);
  baseFolder = absoluteSceneFolder(sceneFile);
  bmpManager->setSceneBasePath(baseFolder);
  searchFolders.freeMem();
  pathCache.clear();
  deleteImageFileLists();
  for (const char* name : kStandardSubfolders) addSubfolder(name);
}

void SimplePathResolver::addSubfolder(const char* name) {
  searchFolders.append(ZUtils::makeFullPath(baseFolder.ptr(), name));
}

void SimplePathResolver::remember(const char* path, const ZUtils::CharString& answer) {
  ZUtils::ScopedCriticalSection guard(lock);
  pathCache.findOrInsert(path, answer);
}

ZUtils::CharString SimplePathResolver::resolvePath(const char* path, bool* found) {
  if (found) *found = false;
  if (!path || !*path) return ZUtils::CharString(path);

  ZUtils::CharString candidate;
  if (isAbsoluteAssetPath(path))
    candidate = path;
  else
    candidate = ZUtils::makeFullPath(baseFolder.ptr(), path[0] == '\\' ? path + 1 : path);
  if (!ZUtils::fileExists(candidate.ptr())) {
    if (ZUtils::CharString other = sameNameInAnyCase(candidate); !other.isEmpty()) {
      remember(path, other);
      if (found) *found = true;
      return other;
    }
    // A path ending in a separator has no name; joined, it would name the
    // folder itself.
    const ZUtils::CharString name = ZUtils::getFileName(path);
    if (name.isEmpty()) return ZUtils::CharString(path);
    candidate = ZUtils::makeFullPath(baseFolder.ptr(), name.ptr());
    bool exists = ZUtils::fileExists(candidate.ptr());
    for (int32_t i = 0; !exists && i < searchFolders.count; ++i) {
      candidate = ZUtils::makeFullPath(searchFolders[i].ptr(), name.ptr());
      exists = ZUtils::fileExists(candidate.ptr());
    }
    if (!exists) return ZUtils::CharString(path);
  }
  remember(path, candidate);
  if (found) *found = true;
  return candidate;
}

}  // namespace zvdx
