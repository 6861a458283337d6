#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace ZUtils {

// 32-bit float to IEEE 754 binary16 bits, integer operations only (called per texel).
// Rounds half away from zero and flushes magnitudes below 2^-14 to a signed zero; no
// subnormal halves are produced. Not-a-number stays not-a-number.
inline uint16_t floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  uint32_t mag = bits & 0x7fffffffu;

  if (mag & 0x1000u) {
    const uint32_t rounded = (mag & ~0xfffu) + 0x1000u;
    if (rounded < 0x80000000u) mag = rounded;
  }

  const uint32_t e = mag >> 23;
  if (e < 113) return uint16_t(sign);
  if (e <= 142) return uint16_t(sign | ((e - 112) << 10) | ((mag >> 13) & 0x3ffu));
  if (e <= 254) return uint16_t(sign | 0x7c00u);
  return uint16_t(sign | 0x7c00u | ((mag >> 13) & 0x3ffu) | ((mag & 0x1fffu) ? 1u : 0u));
}

// IEEE 754 binary16 bits to a 32-bit float: the exponent is rebased and the
// mantissa kept, but exponent field 0 (zero and the subnormals) gives a signed
// zero, the counterpart of the flush in floatToHalf. Infinities and NaNs keep
// their mantissa bits.
inline float halfToFloatFlushed(uint16_t h) {
  const uint32_t exponent = h & 0x7c00u;
  uint32_t bits = (uint32_t(h & 0x7fffu) << 13) + 0x38000000u;
  if (exponent == 0x7c00u) bits += 0x38000000u;
  if (exponent == 0) bits = 0;
  bits |= uint32_t(h & 0x8000u) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// halfToFloatFlushed over n consecutive halves, four at a time.
inline void halfToFloatFlushedRun(const uint16_t* h, float* out, int n) {
  int i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h + i)), zero);
    const __m128i exponent = _mm_and_si128(v, _mm_set1_epi32(0x7c00));
    __m128i bits = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7fff)), 13),
                                 _mm_set1_epi32(0x38000000));
    const __m128i special = _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7c00));
    bits = _mm_add_epi32(bits, _mm_and_si128(special, _mm_set1_epi32(0x38000000)));
    bits = _mm_andnot_si128(_mm_cmpeq_epi32(exponent, zero), bits);
    bits = _mm_or_si128(bits, _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x8000)), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bits);
  }
  for (; i < n; ++i) out[i] = halfToFloatFlushed(h[i]);
}

}  // namespace ZUtils
