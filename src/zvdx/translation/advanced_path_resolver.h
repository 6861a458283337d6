#pragma once
// The scene's asset path resolver. After the simple search it keeps every
// answer, scans the folder tree under the scene file's folder once (for at
// most about ten seconds) and picks, among the files of the requested name,
// the one whose folders match the requested path's best; last, during a
// live-link session, it asks the host. May be used from any thread.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvdx/translation/simple_path_resolver.h"

namespace zvdx {

class AdvancedPathResolver : public SimplePathResolver {
 public:
  // A scan stops after the first folder that ends past this many ms.
  static constexpr int64_t kScanTimeLimitMs = 10000;

  AdvancedPathResolver();
  ~AdvancedPathResolver() override;

  // The bitmap manager's questions: a missing name is resolved in place, a
  // found one is taken as found, and names are searched as they are.
  bool resolveMissingAsset(ZUtils::CharString& name, int flags, int reload,
                           ZUtils::PreTransferAssetCallback* entry) override;
  bool assetFound(const char* name, ZUtils::PreTransferAssetCallback* entry) override;
  void preprocessName(ZUtils::CharString& name) override;

  // As setSceneFile, and the file index starts again empty (the next name
  // the simple search misses scans the new tree). `liveLinkAssetManager`,
  // asked last for a file no search finds, may be null.
  void init(const char* sceneFile, ZUtils::TransferAssetsCallback* liveLinkAssetManager);

  // The cached answer; else the simple search; else the best of the files of
  // that name under the base folder (cached only when there is one such
  // file); else what the live-link asset manager fetches. A path nothing
  // finds is cached as unresolvable and comes back unchanged.
  ZUtils::CharString resolvePath(const char* path, bool* found) override;
  // resolvePath under the lock, the answer replacing `path`; true when found.
  bool resolveInPlace(ZUtils::CharString& path);

  // Among the indexed files named `lowerName` (scanning first when the index
  // is empty), the one whose folder shares the longest tail with the folder
  // of `requested`; `unique` tells whether it was the only one. False when
  // no file has the name.
  bool chooseBestMatch(const std::u16string& requested, const std::u16string& lowerName,
                       std::u16string& chosen, bool& unique);
  // Replaces the file index by the files under the base folder, folders and
  // files whose names begin with '.' left out, links and folders whose names
  // hold a backslash not entered, and a copy of a file (same lower-case name,
  // size and write time as the first one) counted once.
  void scanSubfolders();

  // Lower-case file name -> full paths of the files of that name, in the
  // order the scan found them. After a scan it holds "." -> "." as well, so
  // that it is never empty again until init.
  using FileIndex = std::unordered_map<std::u16string, std::vector<std::u16string>>;
  FileIndex fileIndex;
  ZUtils::TransferAssetsCallback* liveLinkAssetManager = nullptr;  // not owned
  int32_t scanCount = 0;                                           // scans run, for tests and diagnostics
};

}  // namespace zvdx
