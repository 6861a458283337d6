#pragma once
// The read-only noise and sampling tables that every device uploads for its
// shaders, built on the CPU once per hub. Each table is the 32-bit words to
// upload, in order.
#include <cstdint>

#include "utils/core/table.h"

namespace zvdx {

struct SharedShaderTables {
  ZUtils::Table<int> perlin;   // 1024 words: permutation of 0-255, then 256 unit gradients as float triples
  ZUtils::Table<int> pairs;    // {base, word offset of its digits} per base
  ZUtils::Table<int> digits;   // scrambled digits, 16-bit values two to a word
  ZUtils::Table<int> inverse;  // inverse permutations of the first two bases
};

inline constexpr int32_t kSharedTableBaseCount = 500;

// The Perlin table: words 0-255 a fixed permutation of 0-255, words 256-1023
// 256 fixed unit gradients (x, y, z floats). The same on every run.
void buildPerlinNoiseTable(ZUtils::Table<int>& out);

// The first `count` primes in increasing order (sieve of Eratosthenes).
void firstPrimes(int32_t count, ZUtils::Table<int>& out);

// All four tables, the permutations over the first 500 primes.
void buildSharedShaderTables(SharedShaderTables& out);

}  // namespace zvdx
