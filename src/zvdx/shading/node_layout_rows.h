#pragma once
// How the layout tables spell their rows. Only the layout sources include it.
#include <cstddef>
#include <cstdint>

#include "zvdx/shading/node_layouts.h"

namespace zvdx {

// A row without flag bits.
constexpr ShadingNodeParamTemplate row(const char* name, uint32_t kind, uint32_t word) {
  return {name, kind, word, 0, 0, 0, 0, -1, 0, 0};
}

// A texture input or list with its node bit and, where it has one, its
// is-set bit.
constexpr ShadingNodeParamTemplate texRow(const char* name, uint32_t kind, uint32_t word, uint32_t texWord,
                                          uint32_t texBit, uint32_t isSetWord = 0, uint32_t isSetBit = 0) {
  return {name, kind, word, texWord, texBit, isSetWord, isSetBit, -1, 0, 0};
}

// A texture input or list compiled as a sub-graph of its own.
constexpr ShadingNodeParamTemplate onDemandRow(const char* name, uint32_t kind, uint32_t word,
                                               uint32_t texWord = 0, uint32_t texBit = 0) {
  return {name, kind, word, texWord, texBit, 0, 0, -1, 1, 0};
}

template <size_t P, size_t O>
constexpr ShadingNodeLayout layout(uint32_t id, const char* name, uint32_t nodeWords,
                                   ShadingNodeParamTemplate (&params)[P],
                                   const ShadingNodeOutputTemplate (&outputs)[O]) {
  return {id, name, nodeWords, int32_t(P), params, int32_t(O), outputs};
}

}  // namespace zvdx
