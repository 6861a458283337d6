#pragma once
// The 32-bit material word of a scene instance: low 24 bits an index, the
// bits above say what the index names. Shared by the object table, the
// top-level structure and the shaders.
#include <cstdint>

namespace zvdx {

namespace MaterialWord {
constexpr uint32_t kIndexMask = 0xFFFFFF;
constexpr uint32_t kNoIndex = 0x1000000;
constexpr uint32_t kTextureOnly = 0x2000000;
constexpr uint32_t kTableMaterial = 0x4000000;
constexpr uint32_t kLight = 0x8000000;
constexpr uint32_t kSelected = 0x20000000;
constexpr uint32_t kInvalidTable = kTableMaterial | kNoIndex;      // 0x5000000
constexpr uint32_t kInvalidTextureOnly = kTextureOnly | kNoIndex;  // 0x3000000
}  // namespace MaterialWord

// The material index that stands for "no material".
constexpr int32_t kInvalidMaterialIndex = 2147483647;

// A material index m >= 0 names entry m of the material table; a negative one
// names texture-only material ~m.
constexpr uint32_t encodeMaterialWord(int32_t m) {
  if (m >= 0) {
    if (m == kInvalidMaterialIndex || uint32_t(m) > MaterialWord::kIndexMask)
      return MaterialWord::kInvalidTable;
    return uint32_t(m) | MaterialWord::kTableMaterial;
  }
  const int32_t d = ~m;
  if (d == kInvalidMaterialIndex || uint32_t(d) > MaterialWord::kIndexMask)
    return MaterialWord::kInvalidTextureOnly;
  return uint32_t(d) | MaterialWord::kTextureOnly;
}

// The instance material word of an id under the name the post-processing
// and scene translation call it by.
inline int* makeTaggedId(int* out, int id) {
  *out = int(encodeMaterialWord(id));
  return out;
}

// The material index of a word; kInvalidMaterialIndex when it names none
// (light words included).
constexpr int32_t decodeMaterialWord(uint32_t w) {
  if (w & MaterialWord::kLight) return kInvalidMaterialIndex;
  const int32_t i = int32_t(w & MaterialWord::kIndexMask);
  if (w & MaterialWord::kTextureOnly) {
    if ((w & MaterialWord::kNoIndex) || i == kInvalidMaterialIndex) return kInvalidMaterialIndex;
    return ~i;
  }
  if ((w & MaterialWord::kNoIndex) || !(w & MaterialWord::kTableMaterial)) return kInvalidMaterialIndex;
  return i;
}

}  // namespace zvdx
