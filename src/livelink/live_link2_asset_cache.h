#pragma once
// The files a version 2 host sends: one private cache folder per (port,
// scene) under a cache root, where the scene file, the project file and
// the assets land under the names the host gives them. Every folder made
// here is removed again when the cache goes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/networking/asset_file.h"
#include "utils/core/char_string.h"

namespace Morva::Networking {
struct FileAttachmentNotice;
}

namespace zvdx {

// A name a peer gives for a file in a cache folder: not empty, not "." or
// "..", without '/', '\\' or NUL.
bool isPlainFileName(const std::string& name);

class LiveLink2AssetCache {
 public:
  // `port` answers the version 2 port that folder names carry.
  explicit LiveLink2AssetCache(std::function<int()> port);
  ~LiveLink2AssetCache();
  LiveLink2AssetCache(const LiveLink2AssetCache&) = delete;
  LiveLink2AssetCache& operator=(const LiveLink2AssetCache&) = delete;

  // The registry's MORVA_SOLVANE_ASSET_PATH when it names an existing path,
  // else "solvane_assets_cache" in the temporary folder.
  ZUtils::CharString getCacheRoot() const;
  // The scene's cache folder, created (mode 0700) when absent; a private
  // temporary folder when the root or the folder is not safely the user's;
  // empty, with the error logged, when it cannot be created. `existed` is
  // true only for a folder of the user's that was there before.
  ZUtils::CharString makeSceneCacheFolder(const char* scenePath, bool& existed);
  // 0 the host's own path holds the identical file, 1 an identical copy is
  // in the cache, 2 not available. Sets the scene folder.
  int checkSceneFile(const char* scenePath, uint64_t sizeBytes, uint64_t modifiedTimeNs);
  // The file `name` of the scene folder (a temporary folder when none is
  // known yet); one reference for the caller, null with the error.
  Morva::Networking::AssetFile* newAssetFile(Morva::Err& error, const std::string& name);
  // A new private temporary folder, or the temporary folder itself.
  ZUtils::CharString makeTempFolder();

  // Where the attachment of `notice` lands; false with the error when its
  // name is refused (`refused` set) or it cannot be written. Ignores
  // notices of other messages.
  bool onFileAttachment(Morva::Err& error, Morva::Networking::FileAttachmentNotice& notice, bool& refused);

  // The file `name` in the scene folder; empty when the name is no plain
  // file name or no scene folder is known.
  ZUtils::CharString fileInSceneFolder(const std::string& name) const;

  ZUtils::CharString sceneFolder() const;
  ZUtils::CharString projectFile() const;
  void setProjectFile(const ZUtils::CharString& path);
  // The folders made here, for checks.
  std::set<std::string> createdFolders() const;

 private:
  void enterCreated(const std::string& folder);

  std::function<int()> m_port;
  mutable std::mutex m_lock;  // sceneFolder, projectFile, createdFolders
  ZUtils::CharString m_sceneFolder;
  std::set<std::string> m_createdFolders;
  Morva::Networking::AssetFilePool m_pool;
  ZUtils::CharString m_projectFile;
};

}  // namespace zvdx
