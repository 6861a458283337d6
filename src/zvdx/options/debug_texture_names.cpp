/*
 * Maps a debug channel id to its name through a fixed table, whose entry 0 also answers for ids
 * outside it.
 */
#include "zvdx/options/debug_texture_names.h"

namespace zvdx {

ZUtils::CharString debugTextureName(int id) {
  // A name's position is its id, so the order matters; a kDebugTextureCount above the number of
  // names would leave null pointers at the end.
  static const char* const kNames[kDebugTextureCount] = {
      "DBG_TEX_NONE",
      "DBG_TEX_RGB_CURR_COLOR",
      "DBG_TEX_RGB_COLOR_HIST",
      "DBG_TEX_RGB_HIST_COUNT",
      "DBG_TEX_RGB_COL_FILTERED",
      "DBG_TEX_RGB_VARIANCE",
      "DBG_TEX_RGB_NORMAL",
      "DBG_TEX_RGB_DEPTH",
      "DBG_TEX_RGB_ID",
      "DBG_TEX_RGB_CHECKER",
      "DBG_TEX_RGB_VELOCITY",
      "DBG_TEX_CHECKER_CURR_COLOR",
      "DBG_TEX_CHECKER_COLOR_HIST",
      "DBG_TEX_CHECKER_HIST_COUNT",
      "DBG_TEX_CHECKER_COL_FILTD",
      "DBG_TEX_CHECKER_VARIANCE",
      "DBG_TEX_CHECKER_NORMAL",
      "DBG_TEX_CHECKER_DEPTH",
      "DBG_TEX_CHECKER_ID",
      "DBG_TEX_CHECKER_CHECKER",
      "DBG_TEX_CHECKER_VELOCITY",
      "DBG_TEX_ALBEDO",
      "DBG_TEX_ADDITIONAL",
      "DBG_TEX_ALPHA",
      "DBG_TEX_NOISE_LEVEL",
      "DBG_TEX_RGB_WORLD_POS",
      "DBG_TEX_MTL_VARS",
      "DBG_TEX_ORIG_NORMAL",
      "DBG_TEX_OPAQUE_DEPTH",
  };
  // The id is signed: without the lower bound a negative one would index before the table.
  return (id >= 1 && id < kDebugTextureCount) ? kNames[id] : kNames[0];
}

}  // namespace zvdx
