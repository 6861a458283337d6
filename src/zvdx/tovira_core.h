#pragma once
// The per-view renderer. For now only the names of the debug channels,
// which also label the debug-texture post-process options.
#include "utils/char_string.h"

namespace zvdx {

class ToviraCore {
 public:
  static constexpr int kDebugTextureCount = 29;  // ids 0 to 28

  // "DBG_TEX_NONE" for 0 and for every id outside 1 to 28.
  static ZUtils::CharString debugTextureName(int id);
};

}  // namespace zvdx
