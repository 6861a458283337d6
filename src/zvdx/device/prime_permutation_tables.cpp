#include "zvdx/device/prime_permutation_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvdx {

namespace {

constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;

uint32_t highWord(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return uint32_t(bits >> 32);
}

// pi/2 as the sum of four doubles, each the rounding of what the ones before
// leave (about 210 bits in all).
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
constexpr double kHalfPi4 = 0x1.4cf98e804177dp-164;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// s + e == a + b exactly, s the rounded sum.
void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

}  // namespace

uint32_t permutationSineHighWord(double x) {
  // The library's sine reduces arguments this large by a slow multi-word
  // method; whole numbers below 2^47 reduce exactly with a few fused
  // multiply-adds instead.
  if (!(std::fabs(x) >= 0x1p26 && std::fabs(x) < 0x1p47) || x != std::trunc(x)) return highWord(std::sin(x));
  const double k = std::nearbyint(x * kTwoOverPi);
  // x - k * kHalfPi1 is a multiple of 2^-52 below 2 in size: exact.
  const double head = std::fma(-k, kHalfPi1, x);
  const double p2 = k * kHalfPi2;
  const double p2Error = std::fma(k, kHalfPi2, -p2);
  double sum, sumError;
  twoSum(head, -p2, sum, sumError);
  double r, rTail;
  twoSum(sum, sumError - p2Error - k * kHalfPi3 - k * kHalfPi4, r, rTail);
  // sin or cos of r + rTail to first order in rTail (|r| <= pi/4), the
  // factor of rTail from a short series.
  const double r2 = r * r;
  const int64_t quadrant = int64_t(k) & 3;
  double value;
  if (quadrant % 2 == 0)
    value = std::fma(1.0 - r2 * 0.5 + r2 * r2 * (1.0 / 24.0), rTail, std::sin(r));
  else
    value = std::fma(-r * (1.0 - r2 * (1.0 / 6.0)), rTail, std::cos(r));
  if (quadrant >= 2) value = -value;
  return highWord(value);
}

double PermutationRandom::next() {
  uint64_t s = m_state * 0x5DEECE66DULL + 11;
  s += permutationSineHighWord(double(int64_t(s) >> 16));
  m_state = s & kMask48;
  return double(m_state >> 18) * 0x1p-30;
}

double PermutationRandom::nextArgument() const { return double(int64_t(m_state * 0x5DEECE66DULL + 11) >> 16); }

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
