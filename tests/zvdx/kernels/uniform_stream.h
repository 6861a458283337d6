#pragma once
// Independent uniform numbers for the tests that sample one function many
// times (a BSDF, a light, an environment) outside a path: a counter-based
// hash of (a, b, c) and the position in the stream.
#include <cstdint>

#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

class UniformStream {
 public:
  UniformStream(uint32_t a, uint32_t b, uint32_t c)
      : m_key(mix(mix(a * 0x9E3779B9u + 0x7F4A7C15u) ^ (b * 0x85EBCA6Bu) ^ mix(c))) {}

  // Uniform in [0, 1).
  float next() { return float(mix(m_key + (m_position++) * 0x9E3779B9u) >> 8) * 0x1.0p-24f; }

 private:
  static uint32_t mix(uint32_t h) { return mixBits32(h); }

  uint32_t m_key;
  uint32_t m_position = 0;
};

}  // namespace zvdx::kernels
