#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "utils/image/half_float.h"

namespace ZUtils {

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

}  // namespace ZUtils
