#pragma once
// Finds the files a loaded scene refers to. This build keeps what loading
// sets up: the scene file's folder, the folders searched for assets (the
// standard subfolders and those an asset import adds for its duration) and
// the live-link session's remote asset access.
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace zvdx {

class SimplePathResolver;

class AdvancedPathResolver {
 public:
  // The base folder becomes the scene file's folder and the search folders
  // are the standard subfolders of it; `remoteAssets` may be null.
  void init(const char* sceneFile, void* remoteAssets);
  // Appends the base folder joined with `name` to the search folders.
  void addSubfolder(const char* name);
  // The path itself when it names an existing file; else its file name in
  // the base folder, then in the search folders, the first that exists;
  // else the path unchanged. `flags` is reserved (0).
  ZUtils::CharString resolvePath(const char* path, int flags) const;
  // What bitmap sequences keep per scene: the image-file-list cache and the
  // lookup of numbered files on disk; made on first use, dropped by init.
  SimplePathResolver& frameFiles() const;

  ZUtils::CharString baseFolder;
  ZUtils::Table<ZUtils::CharString> searchFolders;
  void* remoteAssets = nullptr;  // the live-link asset access, not owned
 private:
  mutable std::shared_ptr<SimplePathResolver> m_frameFiles;
};

}  // namespace zvdx
