#pragma once
// The random tools of the distributions: a PCG stream whose output is taken
// from the state after its step, its logarithmic jump, the seeding of a run,
// the xorshift64* step and the low-discrepancy sampler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Ostrel::Scatter {

inline constexpr uint64_t kPcgMultiplier = 6364136223846793005ull;
inline constexpr uint64_t kSamplerIncrement = 2675;
// The largest float below 1.
inline constexpr float kBelowOne = 0.99999994f;

// Steps the state and returns the XSH-RR output of the new state.
inline uint32_t pcgStep(uint64_t& state, uint64_t increment) {
  state = state * kPcgMultiplier + increment;
  const uint32_t x = uint32_t(((state >> 45) ^ (state >> 27)) & 0xffffffffu);
  const uint32_t r = uint32_t(state >> 59);
  return (x >> r) | (x << ((32 - r) & 31));
}

// In [0, 1) with 23-bit resolution.
inline float unitFloat(uint32_t w) {
  const uint32_t bits = (w >> 9) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

// The state after n steps, in O(log n).
inline uint64_t advance(uint64_t state, uint64_t n, uint64_t increment) {
  uint64_t a = 1, p = 0, m = kPcgMultiplier, q = increment;
  while (n > 0) {
    if (n & 1) {
      a *= m;
      p = p * m + q;
    }
    q *= m + 1;
    m *= m;
    n >>= 1;
  }
  return a * state + p;
}

inline void xorshiftRound(uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
}

// FNV-1a over bytes with each step stirred by a xorshift round: the hash
// of target keys and instance ids.
inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline uint64_t hashStirredByte(uint64_t h, uint64_t byte) {
  h = (h ^ (byte * 0x100000001ull)) * 0x100000001b3ull;
  xorshiftRound(h);
  return h;
}
// The bytes of `n` 32-bit words, lowest byte first.
inline uint64_t hashStirredWords(uint64_t h, const uint32_t* words, size_t n) {
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) h = hashStirredByte(h, (words[i] >> (8 * k)) & 0xffu);
  return h;
}
// Folds x into a.
inline uint64_t combineHash(uint64_t a, uint64_t x) { return a ^ (x + 0x9e3779b9ull + (a << 6) + (a >> 2)); }

// Steps x and returns the output.
inline uint64_t xorshift64Star(uint64_t& x) {
  xorshiftRound(x);
  return x * 0x2545F4914F6CDD1Dull;
}

// A well-mixed 64-bit state from a seed: six rounds of a Feistel mix, then
// four xorshift rounds.
inline uint64_t seedState(int32_t seed) {
  const uint32_t s = uint32_t(seed);
  uint32_t a1 = s ^ (s >> 16) ^ 0x138ADE99u, a0 = s ^ 0x3BFF04FDu, sum = 0;
  for (int round = 0; round < 6; ++round) {
    sum += 0x9E3779B9u;
    a0 += ((a1 << 4) + 0xAB35184Eu) ^ (a1 + sum) ^ ((a1 >> 5) + 0xABCDEF01u);
    a1 += ((a0 << 4) + 0x845CD61Eu) ^ (a0 + sum) ^ ((a0 >> 5) + 0xC20EA964u);
  }
  uint64_t x = (uint64_t(a0) << 32) | a1;
  for (int round = 0; round < 4; ++round) xorshiftRound(x);
  return x;
}

// The radical inverse of i in base b, summed in single precision.
template <uint32_t Base>
float radicalInverse(uint32_t i) {
  constexpr float step = 1.0f / float(Base);
  float f = step, sum = 0;
  while (i != 0) {
    sum += float(i % Base) * f;
    i /= Base;
    f *= step;
  }
  return sum;
}

struct QuasiRandomSample {
  float h2, h3, h5, r, h11;
};

// Halton points in bases 2, 3, 5 and 11 with one PCG number between.
struct QuasiRandomSampler {
  uint64_t pcgState = 0;
  uint64_t pcgIncrement = kSamplerIncrement;
  int32_t index = 0;

  QuasiRandomSample next() {
    const uint32_t i = uint32_t(index);
    QuasiRandomSample s;
    s.h2 = std::min(radicalInverse<2>(i), kBelowOne);
    s.h3 = std::min(radicalInverse<3>(i), kBelowOne);
    s.h5 = std::min(radicalInverse<5>(i), kBelowOne);
    s.r = unitFloat(pcgStep(pcgState, pcgIncrement));
    s.h11 = std::min(radicalInverse<11>(i), kBelowOne);
    ++index;
    return s;
  }
};

}  // namespace Ostrel::Scatter
