#pragma once
// Which parameter of a texture plug-in stands for the texture's result, so
// that texture types the GPU cannot evaluate pass the value of that input
// through instead; and the per-type plug-in counts of a parsed scene that
// the plug-in statistics print.
#include "utils/core/string_hash_map.h"

namespace zvdx {

class ZorvPluginMap;

struct TexturePassThrough {
  const char* input = nullptr;     // null: the type has no such input
  const char* input2 = nullptr;    // a second input averaged with the first, or null
  int listIndex = -1;              // -1: input is one value; else the list element that stands for it
  const char* fallback = nullptr;  // used when the list element is missing, or null
};

// Fills the process-wide table on the first call; later calls return at once.
// Not locked: it runs while the hub is built, on the hub's thread.
void initTexturePassThroughTable();

// The record of `typeName`, or the empty record for an unknown type (or
// before the table is filled).
TexturePassThrough lookupTexturePassThrough(const char* typeName);

// Adds the plug-ins of the map to `counts` by type name ("Settings..." types
// left out), with the keys of the parameter-specialised cases of
// "UVWGenChannel", "UVWGenObject", "TexOutput" and "TexBezierCurve" (for
// example "UVWGenChannel_fast" for the plain case). Keys are created with
// the count they get.
void countPluginVariants(const ZorvPluginMap& pluginMap, ZUtils::StringHashMap<int>& counts);

}  // namespace zvdx
