#pragma once
// Turns the asset paths a scene file names (textures, proxies, IES profiles),
// which were valid where the scene was made, into files on this machine: the
// path itself (a relative one beside the scene file), then its file name
// beside the scene file and in the standard subfolders. Keeps the answers
// and the image file lists read for bitmap sequences; may be used from any
// thread.
#include <cstdint>
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/plugin_base.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "utils/core/transfer_assets_callback.h"

namespace ZUtils {
class DefaultBmpManager;
struct ImageFileList;
}  // namespace ZUtils

namespace zvdx {

class SimplePathResolver : public PluginBase, public ZUtils::TransferAssetsCallback {
 public:
  SimplePathResolver();
  ~SimplePathResolver() override;

  // What the bitmap manager asks: the kinds of resolver answer differently.
  bool resolveMissingAsset(ZUtils::CharString& name, int flags, int reload,
                           ZUtils::PreTransferAssetCallback* entry) override = 0;
  bool assetFound(const char* name, ZUtils::PreTransferAssetCallback* entry) override = 0;
  void preprocessName(ZUtils::CharString& name) override = 0;

  // Assets are looked for beside this scene file from now on: the search
  // folders become its standard subfolders, and the answers and image lists
  // kept so far are dropped.
  virtual void setSceneFile(const char* sceneFile);
  // The file the path names here; `found` (may be null) tells whether there
  // is one. Without one the answer is the path unchanged. An absolute path
  // that exists comes back as given, every other answer as ZUtils::makeFullPath
  // writes it.
  virtual ZUtils::CharString resolvePath(const char* path, bool* found);

  // Appends the base folder joined with `name` to the search folders.
  void addSubfolder(const char* name);

  // Resolves the frame tags of bitmap sequences to the files on disk; asks
  // this resolver for the names it cannot find.
  std::unique_ptr<ZUtils::DefaultBmpManager> bmpManager;
  ZUtils::CharString baseFolder;  // the scene file's folder
  ZUtils::Table<ZUtils::CharString, -1> searchFolders;
  // Requested text -> answer; an empty answer marks a path known to be
  // unresolvable. The first answer entered for a text stays.
  ZUtils::StringHashMap<ZUtils::CharString> pathCache{10, 0.8f, 0.25f};
  // Owned lists, keyed as the frame-sequence code builds the key.
  ZUtils::StringHashMap<ZUtils::ImageFileList*> imageFileLists{10, 0.8f, 0.25f};
  int32_t imageFileListLoads = 0;  // reads attempted, for the cache's users to check
  // Guards the path cache and the image lists (and a subclass's index);
  // recursive.
  ZUtils::CriticalSection lock;

 protected:
  // Enters path -> answer unless the path has an entry already.
  void remember(const char* path, const ZUtils::CharString& answer);

 private:
  void deleteImageFileLists();
};

}  // namespace zvdx
