#pragma once
// Scrambled digit permutations, one per base, for the shaders' low-discrepancy
// sampling: built once by the hub, packed into the tables every device uploads.
#include <cstdint>
#include <memory>

#include "utils/core/table.h"

namespace zvdx {

// The high 32 bits of std::sin(x)'s bit pattern, computed faster for the
// whole numbers the generator below feeds it.
uint32_t permutationSineHighWord(double x);

// 48-bit LCG whose state is stirred with the high word of sin(state) after
// every step; uniform values in [0, 1) with 30 bits.
class PermutationRandom {
 public:
  double next();
  // The argument of the sine that next() stirs with.
  double nextArgument() const;

 private:
  uint64_t m_state = 0x2F6B1C9A330EULL;
};

class PrimePermutationTables {
 public:
  int32_t count = 0;            // number of bases
  ZUtils::Table<int*> forward;  // forward[i][d]: scrambled digit d of base i
  ZUtils::Table<int*> inverse;  // inverse[i][forward[i][d]] == d
  ZUtils::Table<int> bases;
  ZUtils::Table<int> inputBases;  // copy of the bases given

  // Shuffles every base's digits except the first base's, from one fixed
  // generator in the order given, so the result is the same on every run.
  // With six or more bases the first six then move to the order 4, 5, 0, 1,
  // 2, 3 (for the primes: 11, 13, 2, 3, 5, 7, 17, ...). A base below 1 gets
  // an empty permutation.
  explicit PrimePermutationTables(const ZUtils::Table<int>& bases);
  PrimePermutationTables(const PrimePermutationTables&) = delete;
  PrimePermutationTables& operator=(const PrimePermutationTables&) = delete;

  // pairs: {base, word offset of its digits} per base; digits: the forward
  // permutations as 16-bit values, two to a word (the first in the low half),
  // each base padded to whole words; inverseTable: the inverse permutations
  // of the first two bases, one int each.
  void pack(ZUtils::Table<int>& pairs, ZUtils::Table<int>& digits, ZUtils::Table<int>& inverseTable) const;

 private:
  std::unique_ptr<int[]> m_storage;  // every forward and inverse permutation, one block
};

}  // namespace zvdx
