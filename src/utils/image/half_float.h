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

// floatToHalf of four floats at once, bit for bit the same (for per-sample stores).
inline void floatToHalf4(__m128 f, uint16_t* h) {
  const __m128i bits = _mm_castps_si128(f);
  const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));
  __m128i mag = _mm_and_si128(bits, _mm_set1_epi32(0x7fffffff));
  const __m128i rounded = _mm_add_epi32(_mm_and_si128(mag, _mm_set1_epi32(~0xfff)), _mm_set1_epi32(0x1000));
  const __m128i roundBit = _mm_cmpeq_epi32(_mm_and_si128(mag, _mm_set1_epi32(0x1000)), _mm_set1_epi32(0x1000));
  // Rounding that would reach the sign bit (NaNs only) is not applied.
  const __m128i round = _mm_and_si128(roundBit, _mm_cmpgt_epi32(rounded, _mm_set1_epi32(-1)));
  mag = _mm_or_si128(_mm_and_si128(round, rounded), _mm_andnot_si128(round, mag));
  const __m128i e = _mm_srli_epi32(mag, 23);
  const __m128i shifted = _mm_srli_epi32(mag, 13);
  const __m128i normal = _mm_sub_epi32(shifted, _mm_set1_epi32(112 << 10));
  const __m128i infinity = _mm_set1_epi32(0x7c00);
  const __m128i payload = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(mag, _mm_set1_epi32(0x1fff)), _mm_setzero_si128()),
                                           _mm_set1_epi32(1));
  const __m128i nan = _mm_or_si128(_mm_or_si128(infinity, _mm_and_si128(shifted, _mm_set1_epi32(0x3ff))), payload);
  const __m128i isNormal = _mm_cmpgt_epi32(_mm_set1_epi32(143), e);
  const __m128i isFinite = _mm_cmpgt_epi32(_mm_set1_epi32(255), e);
  const __m128i isZero = _mm_cmpgt_epi32(_mm_set1_epi32(113), e);
  __m128i v = _mm_or_si128(_mm_and_si128(isFinite, infinity), _mm_andnot_si128(isFinite, nan));
  v = _mm_or_si128(_mm_and_si128(isNormal, normal), _mm_andnot_si128(isNormal, v));
  v = _mm_or_si128(_mm_andnot_si128(isZero, v), sign);
  // Sign-extend each 16-bit value so the saturating pack keeps its bits.
  v = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(h), _mm_packs_epi32(v, v));
}
inline void floatToHalf4(const float* f, uint16_t* h) { floatToHalf4(_mm_loadu_ps(f), h); }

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
