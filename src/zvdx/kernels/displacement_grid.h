#pragma once
// What the displacement and subdivision kernels share: the triangular grid
// one base triangle becomes, the normal packed into one 32-bit word of an
// output vertex, and buffers seen as 32-bit words.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3d12/engine/binding_context.h"

namespace zvdx::kernels {

// Point (i, j) of a grid of s segments per edge, i + j <= s; corner 0 is
// (0, 0), corner 1 (s, 0), corner 2 (0, s). Rows of constant j follow each
// other, so a grid holds (s + 1)(s + 2) / 2 points.
constexpr uint64_t gridIndex(uint64_t s, uint64_t i, uint64_t j) { return j * (s + 1) - j * (j - 1) / 2 + i; }
constexpr uint64_t gridPoints(uint64_t s) { return (s + 1) * (s + 2) / 2; }

// The s^2 triangles of a grid, in the base triangle's winding: per row j
// the upward triangles (i, j), (i+1, j), (i, j+1) each followed by its
// downward neighbour (i+1, j), (i+1, j+1), (i, j+1).
template <class F>
void forEachGridTriangle(uint64_t s, F&& emit) {
  for (uint64_t j = 0; j < s; ++j)
    for (uint64_t i = 0; i + j < s; ++i) {
      emit(gridIndex(s, i, j), gridIndex(s, i + 1, j), gridIndex(s, i, j + 1));
      if (i + j + 1 < s) emit(gridIndex(s, i + 1, j), gridIndex(s, i + 1, j + 1), gridIndex(s, i, j + 1));
    }
}

// Octahedral encoding, 16 bits per coordinate.
inline uint32_t packNormal(float x, float y, float z) {
  const float l1 = std::fabs(x) + std::fabs(y) + std::fabs(z);
  if (!(l1 > 0.0f)) return 0x80008000u;  // (0, 0, 1) for a zero or broken normal
  float u = x / l1, v = y / l1;
  if (z < 0.0f) {
    const float pu = (1.0f - std::fabs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
    const float pv = (1.0f - std::fabs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
    u = pu;
    v = pv;
  }
  const auto q = [](float f) {
    return uint32_t(std::lround((std::clamp(f, -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f));
  };
  return q(u) | (q(v) << 16);
}

inline void unpackNormal(uint32_t bits, float& x, float& y, float& z) {
  float u = float(bits & 0xFFFF) / 65535.0f * 2.0f - 1.0f;
  float v = float(bits >> 16) / 65535.0f * 2.0f - 1.0f;
  z = 1.0f - std::fabs(u) - std::fabs(v);
  if (z < 0.0f) {
    const float pu = (1.0f - std::fabs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
    const float pv = (1.0f - std::fabs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
    u = pu;
    v = pv;
  }
  const float l = std::sqrt(u * u + v * v + z * z);
  x = u / l;
  y = v / l;
  z /= l;
}

inline uint32_t floatBits(float f) { return std::bit_cast<uint32_t>(f); }
inline float bitsFloat(uint32_t u) { return std::bit_cast<float>(u); }

// A buffer as 32-bit words; reads outside give 0, writes outside are
// dropped, as GPU views do.
struct Words {
  std::byte* data = nullptr;
  uint64_t count = 0;

  uint32_t get(uint64_t i) const {
    uint32_t v = 0;
    if (i < count) std::memcpy(&v, data + i * 4, 4);
    return v;
  }
  float getFloat(uint64_t i) const { return std::bit_cast<float>(get(i)); }
  void set(uint64_t i, uint32_t v) const {
    if (i < count) std::memcpy(data + i * 4, &v, 4);
  }
};

// Every word of a buffer view; empty for anything else.
inline Words bufferWords(const d3d12::engine::ResourceView& view) {
  if (!view.bound() || view.kind != d3d12::engine::ViewKind::Buffer) return {};
  return {view.data, view.size / 4};
}

// The elements of a 32-bit typed buffer view; empty for any other view.
inline Words typedWords(const d3d12::engine::ResourceView& view) {
  if (!view.bound() || view.kind != d3d12::engine::ViewKind::Buffer || view.stride != 4) return {};
  return {view.data, std::min<uint64_t>(view.numElements, view.size / 4)};
}

}  // namespace zvdx::kernels
