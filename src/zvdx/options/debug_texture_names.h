#pragma once
// The names of the core's debug channels, shared by the core and the option
// that picks one.
#include "utils/core/char_string.h"

namespace zvdx {

constexpr int kDebugTextureCount = 29;  // ids 0 to 28

// "DBG_TEX_NONE" for 0 and for every id outside 1 to 28.
ZUtils::CharString debugTextureName(int id);

}  // namespace zvdx
