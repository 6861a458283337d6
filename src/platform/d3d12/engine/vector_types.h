#pragma once
// The small value types kernels and the engine exchange: four floats (a texel,
// a clip-space position, a pixel's colour), four 32-bit integers and three ids.
#include <bit>
#include <cstdint>

namespace d3d12::engine {

struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  friend bool operator==(const Float4&, const Float4&) = default;
};

struct Uint4 {
  uint32_t x = 0, y = 0, z = 0, w = 0;

  uint32_t& operator[](int i) { return (&x)[i]; }
  uint32_t operator[](int i) const { return (&x)[i]; }
  friend bool operator==(const Uint4&, const Uint4&) = default;
};

struct Uint3 {
  uint32_t x = 0, y = 0, z = 0;
  friend bool operator==(const Uint3&, const Uint3&) = default;
};

// Integer channels travel through float slots bit for bit (a pixel kernel's
// output to an R32_SINT target, an R32_UINT vertex attribute).
inline Float4 bitsToFloat4(const Uint4& u) {
  return {std::bit_cast<float>(u.x), std::bit_cast<float>(u.y), std::bit_cast<float>(u.z),
          std::bit_cast<float>(u.w)};
}
inline Uint4 float4ToBits(const Float4& f) {
  return {std::bit_cast<uint32_t>(f.x), std::bit_cast<uint32_t>(f.y), std::bit_cast<uint32_t>(f.z),
          std::bit_cast<uint32_t>(f.w)};
}

}  // namespace d3d12::engine
