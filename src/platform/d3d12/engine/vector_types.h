#pragma once
// The small value types kernels and the engine exchange: four floats (a texel,
// a clip-space position, a pixel's colour), four 32-bit integers and three ids.
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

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

// A Float4 travels in two SSE registers (x, y and z, w); these join and
// split them without a round trip through memory, which would stall.
inline __m128 toVector(Float4 v) {
  uint64_t lo, hi;
  std::memcpy(&lo, &v.x, 8);
  std::memcpy(&hi, &v.z, 8);
  return _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_cvtsi64_si128(int64_t(lo)), _mm_cvtsi64_si128(int64_t(hi))));
}
inline Float4 fromVector(__m128 v) {
  const uint64_t lo = uint64_t(_mm_cvtsi128_si64(_mm_castps_si128(v)));
  const uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_castps_si128(_mm_movehl_ps(v, v))));
  Float4 r;
  std::memcpy(&r.x, &lo, 8);
  std::memcpy(&r.z, &hi, 8);
  return r;
}

}  // namespace d3d12::engine
