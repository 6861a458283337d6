#pragma once
// A record of the material table: one per wrapper the kernels resolve
// (multi, two-sided, render stats, UVW select, override, layered, material
// id). Word 0 bits 0-3 give the kind; docs/kernels.md lists each kind's words.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLMaterialData {
  static constexpr uint32_t kKindMask = 0xF;
  static constexpr uint32_t kMaterialFlagsMask = 0xFF070000;

  uint32_t flags;
  int32_t primary;       // a material index, a BRDF position or 0x7FFFFFFF
  int32_t extraOffsetA;  // word offsets into materials_extra_data, -1 for none
  int32_t extraOffsetB;
  int32_t count;
  int32_t words[10];  // kind-specific references and values

  uint32_t kind() const { return flags & kKindMask; }
  // A new or freed slot.
  void setEmpty() {
    flags = 0;
    primary = 0x7FFFFFFF;
    extraOffsetA = extraOffsetB = -1;
    count = -1;
    for (int32_t& w : words) w = 0;
  }
};
static_assert(sizeof(HLSLMaterialData) == 60);
static_assert(offsetof(HLSLMaterialData, primary) == 4);
static_assert(offsetof(HLSLMaterialData, extraOffsetA) == 8);
static_assert(offsetof(HLSLMaterialData, extraOffsetB) == 12);
static_assert(offsetof(HLSLMaterialData, count) == 16);
static_assert(offsetof(HLSLMaterialData, words) == 20);

}  // namespace zvdx
