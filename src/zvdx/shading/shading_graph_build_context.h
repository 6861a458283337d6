#pragma once
// What one conversion hands to every graph-building call: its material and
// animation contexts, how the graph is evaluated (bump offsets, normal
// maps), the content options of bitmaps read directly, the uvwgen ids and
// UV channels of the material, and what building reports back.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "zvdx/shading/shading_graph_services.h"

namespace ZUtils {
class InternedStringTable;
}

namespace zvdx {

struct AnimBindContext;
struct MaterialContext;
struct UVChannelList;

struct ShadingGraphBuildContext {
  MaterialContext* materialContext = nullptr;
  AnimBindContext* animContext = nullptr;
  bool bumpGraph = false;
  int32_t bumpDirection = 0;  // 0 plain, 1 the U offset of a bump, 2 the V offset
  bool normalMap = false;
  ShadingTextureKeyOptions keyOptions;               // for bitmaps read at input depth 0
  ZUtils::InternedStringTable* uvwgenIds = nullptr;  // may be null
  UVChannelList* uvChannels = nullptr;
  bool triPlanarUsed = false;  // out
  bool selectRotated = false;  // out
  int32_t inputDepth = 0;      // texture inputs being read that do not pass through

  // Building keys whose node is being built: reaching one again is a
  // network that feeds itself.
  std::unordered_set<std::string> keysInProgress;
};

}  // namespace zvdx
