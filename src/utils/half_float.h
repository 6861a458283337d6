#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace ZUtils
