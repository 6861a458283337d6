#include "zvdx/device/shared_shader_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zvdx/device/prime_permutation_tables.h"

namespace zvdx {

namespace {

constexpr int kPerlinSize = 256;
constexpr int kPerlinWords = 4 * kPerlinSize;

constexpr int kPermutationStart[] = {160, 255, 147, 103, 61, 86, 90, 116};
constexpr float kGradientStart[][3] = {
    {-0.21515f, -0.946627f, -0.240017f},
    {-0.779977f, -0.409386f, -0.473328f},
    {0.498366f, -0.800667f, 0.332512f},
};

// Integer-only generator for the rest of the Perlin data, so the table does
// not depend on the maths library.
class TableRandom {
 public:
  uint32_t next() {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return uint32_t(m_state >> 33);
  }
  // Uniform in [-1, 1).
  float signedUnit() { return float(int32_t(next() & 0xFFFFFFu) - 0x800000) * 0x1p-23f; }

 private:
  uint64_t m_state = 0x5EED0F0E1A11ULL;
};

int floatBits(float f) {
  int bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

void buildPerlinNoiseTable(ZUtils::Table<int>& out) {
  out.setCount(kPerlinWords, true);
  TableRandom random;

  // Fixed head, then the remaining values shuffled behind it.
  bool used[kPerlinSize] = {};
  int n = 0;
  for (int v : kPermutationStart) {
    out[n++] = v;
    used[v] = true;
  }
  for (int v = 0; v < kPerlinSize; ++v)
    if (!used[v]) out[n++] = v;
  constexpr int head = int(std::size(kPermutationStart));
  for (int i = kPerlinSize - 1; i > head; --i) {
    const int j = head + int(random.next() % uint32_t(i - head + 1));
    std::swap(out[i], out[j]);
  }

  // Gradients: directions uniform on the sphere (rejection from the cube),
  // normalised in double so every one has unit length in float.
  int* g = out.items + kPerlinSize;
  for (const auto& v : kGradientStart) {
    for (float c : v) *g++ = floatBits(c);
  }
  for (int i = int(std::size(kGradientStart)); i < kPerlinSize; ++i) {
    double x, y, z, lengthSquared;
    do {
      x = random.signedUnit();
      y = random.signedUnit();
      z = random.signedUnit();
      lengthSquared = x * x + y * y + z * z;
    } while (lengthSquared > 1.0 || lengthSquared < 1e-4);
    const double scale = 1.0 / std::sqrt(lengthSquared);
    *g++ = floatBits(float(x * scale));
    *g++ = floatBits(float(y * scale));
    *g++ = floatBits(float(z * scale));
  }
}

void firstPrimes(int32_t count, ZUtils::Table<int>& out) {
  out.setCount(0);
  if (count <= 0) return;
  // The n-th prime lies below n (ln n + ln ln n) for n >= 6.
  const double n = count;
  int64_t limit = count >= 6 ? int64_t(std::floor(n * std::log(std::log(n)) + n * std::log(n))) + 100 : 100;
  for (;;) {
    std::vector<bool> composite(size_t(limit), false);
    out.setCount(0);
    for (int64_t i = 2; i < limit && out.count < count; ++i) {
      if (composite[size_t(i)]) continue;
      out.append(int(i));
      for (int64_t m = i * i; m < limit; m += i) composite[size_t(m)] = true;
    }
    if (out.count == count) return;
    limit *= 2;
  }
}

void buildSharedShaderTables(SharedShaderTables& out) {
  buildPerlinNoiseTable(out.perlin);
  ZUtils::Table<int> bases;
  firstPrimes(kSharedTableBaseCount, bases);
  const PrimePermutationTables permutations(bases);
  permutations.pack(out.pairs, out.digits, out.inverse);
}

}  // namespace zvdx
