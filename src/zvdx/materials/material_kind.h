#pragma once
// The family of renderer plug-in a converted material came from, as the
// material browser shows it next to each material.
#include <cstdint>

namespace zvdx {

using MaterialKind = int32_t;

// The kind's name; 17 and values outside 0 to 28 give "".
const char* materialKindName(MaterialKind kind);
// The kind of a plug-in type name (exact, case-sensitive); 0 when unknown.
MaterialKind materialKindOfPluginType(const char* typeName);
// Fills the process-wide type map once; later calls return at once.
void initMaterialKindMap();
// How many times the map was filled (1 after the first lookup).
int32_t materialKindMapFills();

}  // namespace zvdx
