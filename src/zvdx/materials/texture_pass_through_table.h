#pragma once
// Which parameter of a texture plug-in stands for the texture's result, so
// that texture types the GPU cannot evaluate pass the value of that input
// through instead.
namespace zvdx {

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

}  // namespace zvdx
