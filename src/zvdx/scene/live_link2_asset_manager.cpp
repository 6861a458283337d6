/*
 * Passes a file the path resolver could not find to the session's manager, which may rewrite the
 * path; the other two callbacks leave their input alone.
 */
#include "zvdx/scene/live_link2_asset_manager.h"

#include "zvdx/device/log_handler.h"
#include "zvdx/scene/live_link_services.h"

namespace zvdx {

bool LiveLink2AssetManager::resolveMissingAsset(ZUtils::CharString& path, int, int,
                                                ZUtils::PreTransferAssetCallback*) {
  return transferAsset(path);
}

bool LiveLink2AssetManager::assetFound(const char*, ZUtils::PreTransferAssetCallback*) { return true; }

void LiveLink2AssetManager::preprocessName(ZUtils::CharString&) {}

bool LiveLink2AssetManager::transferAsset(ZUtils::CharString& path) {
  if (!manager || !manager->isActive()) return false;
  // The request may alter `path`, so this copy restores it after a failure. It also owns the
  // characters `text` points to, so it must outlive the last log line.
  const ZUtils::CharString requested = path;
  const char* text = requested.ptr() ? requested.ptr() : "";
  logInfo(&logHandler, "Transferring asset: %s", text);
  if (manager->requestAsset(path)) {
    logInfo(&logHandler, "Asset %s received", path.ptr() ? path.ptr() : "");
    return true;
  }
  path = requested;
  logWarning(&logHandler, "Asset %s not found by the host", text);
  return false;
}

}  // namespace zvdx
