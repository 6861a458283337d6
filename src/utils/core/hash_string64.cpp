/*
 * Maps a byte range to a 64-bit hash that depends only on the bytes and their count. Inputs below
 * 512 bytes go straight to farmhashxo::Hash64. Longer ones go through hash64Long, which folds
 * blocks of 256 bytes into twelve 128-bit vectors, then uses Hash64 again for the leftover tail
 * and for reducing the final vectors to one number.
 */
#include "utils/core/hash_string64.h"

#include <cstddef>
#include <utility>

// Below 512 bytes the SSE4.1 variant is farmhashxo's Hash64, which the system
// library exports correctly. Its SSE4.1 long-input path is built as a stub by
// the distribution, so that path is ours.
namespace farmhashxo {
uint64_t Hash64(const char* s, size_t len);
}

#include <immintrin.h>

namespace ZUtils {

namespace {

// The long-input path uses SSE4.1 whatever the rest of the build targets.
#define SOLVANE_SSE41 __attribute__((target("sse4.1")))

// Both constants serve as seeds of the long path, so changing either changes the hashes of inputs
// from 512 bytes up.
constexpr uint64_t kK1 = 0xb492b66fbe98f273ull;
constexpr uint64_t kK2 = 0x9ae16a3b2f90404full;

inline uint64_t rotate64(uint64_t v, int shift) {
  // A shift of 0 is answered separately because v << 64 would be undefined.
  return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}

SOLVANE_SSE41 inline __m128i add(__m128i x, __m128i y) { return _mm_add_epi64(x, y); }
SOLVANE_SSE41 inline __m128i xorv(__m128i x, __m128i y) { return _mm_xor_si128(x, y); }
// Multiplies four 32-bit lanes and keeps the low halves, whereas add works on two 64-bit lanes;
// the two widths are not interchangeable.
SOLVANE_SSE41 inline __m128i mul(__m128i x, __m128i y) { return _mm_mullo_epi32(x, y); }
// Takes the control first, the reverse of the intrinsic's order.
SOLVANE_SSE41 inline __m128i shuf(__m128i control, __m128i v) { return _mm_shuffle_epi8(v, control); }
SOLVANE_SSE41 inline __m128i fetch128(const char* s) {
  // The unaligned load lets the input start at any address.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// FarmHash's Hash64Long of its SSE4.1 variant; n >= 256.
SOLVANE_SSE41 uint64_t hash64Long(const char* s, size_t n, uint64_t seed0, uint64_t seed1) {
  // Holds each index from 0 to 15 once, so a shuffle moves bytes around without losing one.
  const __m128i kShuf = _mm_set_epi8(4, 11, 10, 5, 8, 15, 6, 9, 12, 2, 14, 13, 0, 7, 3, 1);
  const __m128i kMult = _mm_set_epi8(char(0xbd), char(0xd6), 0x33, 0x39, 0x45, 0x54, char(0xfa), 0x03, 0x34,
                                     0x3e, 0x33, char(0xed), char(0xcc), char(0x9e), 0x2d, 0x51);
  const uint64_t seed2 = (seed0 + 113) * (seed1 + 9);
  const uint64_t seed3 = (rotate64(seed0, 23) + 27) * (rotate64(seed1, 30) + 111);
  __m128i d0 = _mm_cvtsi64_si128(static_cast<long long>(seed0));
  __m128i d1 = _mm_cvtsi64_si128(static_cast<long long>(seed1));
  __m128i d2 = shuf(kShuf, d0);
  __m128i d3 = shuf(kShuf, d1);
  __m128i d4 = xorv(d0, d1);
  __m128i d5 = xorv(d1, d2);
  __m128i d6 = xorv(d2, d4);
  __m128i d7 = _mm_set1_epi32(static_cast<int>(seed2 >> 32));
  __m128i d8 = mul(kMult, d2);
  __m128i d9 = _mm_set1_epi32(static_cast<int>(seed3 >> 32));
  __m128i d10 = _mm_set1_epi32(static_cast<int>(seed3));
  __m128i d11 = add(d2, _mm_set1_epi32(static_cast<int>(seed2)));
  // Rounds the length down to whole blocks: 600 bytes give 512, two rounds and a tail of 88. Below
  // 256 end would equal s, and the first round would step past it without ever meeting it.
  const char* end = s + (n & ~size_t(255));
  do {
    // Sixteen loads of 16 bytes consume the block. The sequence of adds, shuffles and swaps
    // defines the hash, so reordering dependent steps changes results.
    __m128i z = fetch128(s);
    d0 = add(d0, z);
    d1 = shuf(kShuf, d1);
    d2 = xorv(d2, d0);
    d4 = xorv(xorv(d4, z), d1);
    std::swap(d0, d6);
    z = fetch128(s + 16);
    d5 = add(d5, z);
    d6 = shuf(kShuf, d6);
    d8 = shuf(kShuf, d8);
    d7 = xorv(d7, d5);
    d0 = xorv(xorv(d0, z), d6);
    std::swap(d5, d11);
    z = fetch128(s + 32);
    d1 = add(d1, z);
    d2 = shuf(kShuf, d2);
    d4 = shuf(kShuf, d4);
    d5 = xorv(xorv(d5, z), d2);
    std::swap(d10, d4);
    z = fetch128(s + 48);
    d6 = add(d6, z);
    d7 = shuf(kShuf, d7);
    d0 = shuf(kShuf, d0);
    d8 = xorv(d8, d6);
    d1 = add(xorv(d1, z), d7);
    z = fetch128(s + 64);
    d2 = add(d2, z);
    d5 = shuf(kShuf, d5);
    d4 = add(d4, d2);
    d6 = xorv(xorv(d6, z), d11);
    std::swap(d8, d2);
    z = fetch128(s + 80);
    d7 = xorv(d7, z);
    d8 = shuf(kShuf, d8);
    d1 = shuf(kShuf, d1);
    d0 = add(d0, d7);
    d2 = add(add(d2, z), d8);
    std::swap(d1, d7);
    z = fetch128(s + 96);
    d4 = shuf(kShuf, d4);
    d6 = shuf(kShuf, d6);
    d8 = mul(kMult, d8);
    d5 = xorv(d5, d11);
    d7 = add(xorv(d7, z), d4);
    std::swap(d6, d0);
    z = fetch128(s + 112);
    d8 = add(d8, z);
    d0 = shuf(kShuf, d0);
    d2 = shuf(kShuf, d2);
    d1 = xorv(d1, d8);
    d10 = xorv(xorv(d10, z), d0);
    std::swap(d11, d5);
    z = fetch128(s + 128);
    d4 = add(d4, z);
    d5 = shuf(kShuf, d5);
    d7 = shuf(kShuf, d7);
    d6 = add(d6, d4);
    d8 = xorv(xorv(d8, z), d5);
    std::swap(d4, d10);
    z = fetch128(s + 144);
    d0 = add(d0, z);
    d1 = shuf(kShuf, d1);
    d2 = add(d2, d0);
    d4 = xorv(xorv(d4, z), d1);
    z = fetch128(s + 160);
    d5 = add(d5, z);
    d6 = shuf(kShuf, d6);
    d8 = shuf(kShuf, d8);
    d7 = xorv(d7, d5);
    d0 = xorv(xorv(d0, z), d6);
    std::swap(d2, d8);
    z = fetch128(s + 176);
    d1 = add(d1, z);
    d2 = shuf(kShuf, d2);
    d4 = shuf(kShuf, d4);
    d5 = mul(kMult, d5);
    d5 = xorv(xorv(d5, z), d2);
    std::swap(d7, d1);
    z = fetch128(s + 192);
    d6 = add(d6, z);
    d7 = shuf(kShuf, d7);
    d0 = shuf(kShuf, d0);
    d8 = add(d8, d6);
    d1 = xorv(xorv(d1, z), d7);
    std::swap(d0, d6);
    z = fetch128(s + 208);
    d2 = add(d2, z);
    d5 = shuf(kShuf, d5);
    d4 = xorv(d4, d2);
    d6 = xorv(xorv(d6, z), d9);
    std::swap(d5, d11);
    z = fetch128(s + 224);
    d7 = add(d7, z);
    d8 = shuf(kShuf, d8);
    d1 = shuf(kShuf, d1);
    d0 = xorv(d0, d7);
    d2 = xorv(xorv(d2, z), d8);
    std::swap(d10, d4);
    z = fetch128(s + 240);
    d3 = add(d3, z);
    d4 = shuf(kShuf, d4);
    d6 = shuf(kShuf, d6);
    d7 = mul(kMult, d7);
    d5 = add(d5, d3);
    d7 = xorv(xorv(d7, z), d4);
    // The two vectors trade roles each round: what this chunk added to d3 is read as d9 in the
    // next round's 208-byte step.
    std::swap(d3, d9);
    s += 256;
  } while (s != end);

  // Mixes the total length into the low half of d6.
  d6 = add(mul(kMult, d6), _mm_cvtsi64_si128(static_cast<long long>(n)));
  if (n % 256 != 0) {
    // Rotates d8 by one 32-bit lane into d7. It must come before the next line, which overwrites
    // d8 with the tail's hash.
    d7 = add(_mm_shuffle_epi32(d8, (0 << 6) + (3 << 4) + (2 << 2) + (1 << 0)), d7);
    d8 = add(mul(kMult, d8), _mm_cvtsi64_si128(static_cast<long long>(farmhashxo::Hash64(s, n % 256))));
  }
  // A low-half multiplication carries influence only upward within a lane; the shuffle moves bytes
  // between lanes before the second one.
  d0 = mul(kMult, shuf(kShuf, mul(kMult, d0)));
  d3 = mul(kMult, shuf(kShuf, mul(kMult, d3)));
  d9 = mul(kMult, shuf(kShuf, mul(kMult, d9)));
  d1 = mul(kMult, shuf(kShuf, mul(kMult, d1)));
  // Folds in d11, d7, d8 and d10, which are not stored below. The four lines after these use their
  // results, so the order matters.
  d0 = add(d11, d0);
  d3 = xorv(d7, d3);
  d9 = add(d8, d9);
  d1 = add(d10, d1);
  d4 = add(d3, d4);
  d5 = add(d9, d5);
  d6 = xorv(d1, d6);
  d2 = add(d0, d2);
  // The order of the vectors is part of the hash, since Hash64 reads them as 128 consecutive
  // bytes.
  const __m128i t[8] = {d0, d3, d9, d1, d4, d5, d6, d2};
  return farmhashxo::Hash64(reinterpret_cast<const char*>(t), sizeof(t));
}

}  // namespace

uint64_t hashString64(const void* data, uint64_t length) {
  const char* s = static_cast<const char*>(data);
  // The threshold also meets hash64Long's need for at least one full block: 511 bytes go to the
  // library, 512 make two rounds with no tail.
  if (length >= 512) return hash64Long(s, static_cast<size_t>(length), kK2, kK1);
  return farmhashxo::Hash64(s, static_cast<size_t>(length));
}

}  // namespace ZUtils
