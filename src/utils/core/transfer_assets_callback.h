#pragma once
// What the bitmap manager asks of the application's asset path resolver, and
// what a cache entry offers it back: a resolver may make an entry drop its
// file before it replaces the file.
#include "utils/core/char_string.h"
#include "utils/core/plugin_base.h"

namespace ZUtils {

class PreTransferAssetCallback : public PluginBase {
 public:
  // Drops the loaded buffer.
  virtual void preTransferAsset() = 0;
};

class TransferAssetsCallback {
 public:
  virtual ~TransferAssetsCallback() = default;
  // A name the search did not find: true when the resolver found a path and
  // stored it in `name`. `entry` may be null.
  virtual bool resolveMissingAsset(CharString& name, int flags, int reload, PreTransferAssetCallback* entry) = 0;
  // The search found `name`; the answer replaces the search's.
  virtual bool assetFound(const char* name, PreTransferAssetCallback* entry) { return true; }
  // Applied to every name before it is searched.
  virtual void preprocessName(CharString& name) {}
};

}  // namespace ZUtils
