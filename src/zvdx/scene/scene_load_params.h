#pragma once
// What a caller asks of a scene load and what it gets back; apart from the
// scene so that the core's interface can name them without the whole scene.
#include <cstdint>

#include "utils/core/char_string.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

struct SceneLoadParams {
  uint32_t kind = 0;   // 0 a file, 2 the live-link scene (read-only), 3 streaming (editable)
  bool batch = false;  // the caller finishes the batch itself
  bool addDefaultSun = false;
  ZUtils::CharString name;
  bool loopAnimation = false;
};

struct SceneLoadResult {
  MovableUID rootObjectId = kInvalidMovableUID;
  float bounds[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  int32_t assetId = -1;
  void* created = nullptr;  // the last record a .zvmat import made
};

}  // namespace zvdx
