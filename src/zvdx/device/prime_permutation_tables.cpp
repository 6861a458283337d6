#include "zvdx/device/prime_permutation_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvdx {

namespace {

constexpr uint64_t kSeed = 0x2F6B1C9A330EULL;
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;

// 48-bit LCG whose state is stirred with the high word of sin(state) after
// every step; uniform values in [0, 1) with 30 bits.
class PermutationRandom {
 public:
  double next() {
    uint64_t s = m_state * 0x5DEECE66DULL + 11;
    const double sine = std::sin(double(int64_t(s) >> 16));
    uint64_t bits;
    std::memcpy(&bits, &sine, sizeof bits);
    s += bits >> 32;
    m_state = s & kMask48;
    return double(m_state >> 18) * 0x1p-30;
  }

 private:
  uint64_t m_state = kSeed;
};

}  // namespace

PrimePermutationTables::PrimePermutationTables(const ZUtils::Table<int>& input) : count(input.count) {
  inputBases.copyFrom(input);
  bases.copyFrom(input);
  forward.setCount(count, true);
  inverse.setCount(count, true);

  size_t total = 0;
  for (int p : input) total += size_t(std::max(p, 0));
  m_storage = std::make_unique<int[]>(2 * total + 1);

  PermutationRandom random;
  int* next = m_storage.get();
  for (int32_t i = 0; i < count; ++i) {
    const int p = std::max(input[i], 0);
    int* fwd = next;
    int* inv = next + p;
    next += 2 * size_t(p);
    forward[i] = fwd;
    inverse[i] = inv;
    for (int d = 0; d < p; ++d) fwd[d] = d;
    if (i > 0) {
      for (int j = 0; j + 1 < p; ++j) {
        const float u = float(random.next());
        const int k = std::min(j + int(std::trunc(u * float(p - j))), p - 1);
        std::swap(fwd[j], fwd[k]);
      }
    }
    for (int d = 0; d < p; ++d) inv[fwd[d]] = d;
  }

  if (count >= 6) {
    std::rotate(forward.begin(), forward.begin() + 4, forward.begin() + 6);
    std::rotate(inverse.begin(), inverse.begin() + 4, inverse.begin() + 6);
    std::rotate(bases.begin(), bases.begin() + 4, bases.begin() + 6);
    std::rotate(inputBases.begin(), inputBases.begin() + 4, inputBases.begin() + 6);
  }
}

void PrimePermutationTables::pack(ZUtils::Table<int>& pairs, ZUtils::Table<int>& digits,
                                  ZUtils::Table<int>& inverseTable) const {
  int32_t words = 0;
  for (int p : bases) words += (std::max(p, 0) + 1) / 2;
  pairs.setCount(2 * count, true);
  digits.setCount(words, true);

  int32_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int p = std::max(bases[i], 0);
    pairs[2 * i] = bases[i];
    pairs[2 * i + 1] = offset;
    const int* fwd = forward[i];
    for (int d = 0; d < p; d += 2) {
      const uint32_t low = uint32_t(fwd[d]) & 0xFFFFu;
      const uint32_t high = d + 1 < p ? uint32_t(fwd[d + 1]) & 0xFFFFu : 0u;
      digits[offset++] = int(low | high << 16);
    }
  }

  const int32_t kept = std::min(count, 2);
  int32_t values = 0;
  for (int32_t i = 0; i < kept; ++i) values += std::max(bases[i], 0);
  inverseTable.setCount(values, true);
  int* out = inverseTable.items;
  for (int32_t i = 0; i < kept; ++i) {
    const int p = std::max(bases[i], 0);
    std::copy(inverse[i], inverse[i] + p, out);
    out += p;
  }
}

}  // namespace zvdx
