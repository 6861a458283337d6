#pragma once
// Finds the asset files of the scene being translated (IES profiles,
// bitmaps) and keeps what their lookup caches: the image file lists read for
// bitmap sequences, and the object that resolves frame tags to the numbered
// files on disk.
#include <memory>
#include <string>
#include <unordered_map>

#include "utils/core/char_string.h"

namespace ZUtils {
class BmpManager;
class DefaultBmpManager;
struct ImageFileList;
}  // namespace ZUtils

namespace zvdx {

struct BitmapFrameSequence;

class SimplePathResolver {
 public:
  SimplePathResolver();
  ~SimplePathResolver();
  SimplePathResolver(const SimplePathResolver&) = delete;
  SimplePathResolver& operator=(const SimplePathResolver&) = delete;

  // Assets are looked for beside this scene file from now on; the caches
  // are cleared.
  void setSceneFile(const char* sceneFile);
  void setSceneFolder(const char* folder);
  void clearCaches();

  // The first existing file of: the path as given, the path inside the
  // scene folder, its file name inside the scene folder; made absolute and
  // canonical, so that two spellings of one file give one result. Without
  // one, out is the path unchanged and the answer false. `flags` is
  // reserved (0).
  bool resolvePath(ZUtils::CharString& out, const char* path, int flags) const;

  // The list at `path` for the sequence's start frame, rate and end
  // condition, read on first use; null when it cannot be read, which is
  // remembered too.
  ZUtils::ImageFileList* getImageFileList(const ZUtils::CharString& path, const BitmapFrameSequence& seq);
  // "path:start:rate:end", the rate printed with "%f".
  static std::string imageFileListKey(const char* path, const BitmapFrameSequence& seq);

  // Resolves "<frameNum>" to the padding of the file on disk.
  ZUtils::BmpManager* assetNames() const;

  ZUtils::CharString sceneFolder;
  std::unordered_map<std::string, std::unique_ptr<ZUtils::ImageFileList>> imageFileLists;
  int imageFileListLoads = 0;  // reads attempted, for the cache's users to check

 private:
  std::unique_ptr<ZUtils::DefaultBmpManager> m_assetNames;
};

}  // namespace zvdx
