#pragma once
// The asset files of a version 2 live-link session: a file that no search
// finds here is fetched from the host into the session's cache folder,
// which the live-link library keeps; this is what the path resolver asks.
#include "utils/core/char_string.h"
#include "utils/core/plugin_base.h"
#include "utils/core/transfer_assets_callback.h"

namespace zvdx {

class ILiveLink2Manager;

class LiveLink2AssetManager : public PluginBase, public ZUtils::TransferAssetsCallback {
 public:
  // A file the path resolver could not find: transferAsset.
  bool resolveMissingAsset(ZUtils::CharString& path, int flags, int reload,
                           ZUtils::PreTransferAssetCallback* entry) override;
  bool assetFound(const char* name, ZUtils::PreTransferAssetCallback* entry) override;
  void preprocessName(ZUtils::CharString& name) override;

  // Asks the host of the active session for the file; on success `path`
  // names the local copy. False without an active session.
  bool transferAsset(ZUtils::CharString& path);

  ILiveLink2Manager* manager = nullptr;  // the session's manager, not owned
};

}  // namespace zvdx
