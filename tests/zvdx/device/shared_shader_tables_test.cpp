/*
 * Checks the integer tables shared by the shaders: the Perlin table, the base and offset pairs,
 * the packed digit permutations and the inverse of the first two bases. The fixture builds them
 * once, and its tests recompute each property by a simpler route, such as trial division or
 * counting the values seen. A pinned digest then holds the exact bytes, while the last tests run
 * the generator's sine shortcut and the packing on their own.
 */
#include "zvdx/device/shared_shader_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zvdx/device/prime_permutation_tables.h"
#include "zvdx/device/sha256.h"

namespace zvdx {
namespace {

// A slow reference that shares no code with firstPrimes. Trying divisors up to the square root is
// enough, and a count of 0 gives an empty list.
std::vector<int> trialDivisionPrimes(int count) {
  std::vector<int> primes;
  for (int n = 2; int(primes.size()) < count; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) primes.push_back(n);
  }
  return primes;
}

std::string sha256Hex(const SharedShaderTables& t) {
  Sha256Context context;
  // Hashes the four tables in this order, four bytes per entry as they lie in memory. The file
  // written for sha256sum must use the same order, or the digests differ.
  for (const ZUtils::Table<int>* table : {&t.perlin, &t.pairs, &t.digits, &t.inverse}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(table->items);
    for (size_t i = 0; i < size_t(table->count) * 4; ++i) sha256AddByte(context, bytes[i]);
  }
  sha256Finish(context);
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", context.h[i]);
  return hex;
}

float wordAsFloat(int word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// The 16-bit digit d of the base at pair index j.
int digitOf(const SharedShaderTables& t, int j, int d) {
  // Two digits share a word, the even one in the low half and the odd one in the high half. For j
  // = 1, base 13 at offset 6, digit 3 is the high half of word 7.
  const uint32_t word = uint32_t(t.digits[t.pairs[2 * j + 1] + d / 2]);
  return int(d % 2 ? word >> 16 : word & 0xFFFFu);
}

class SharedShaderTablesTest : public ::testing::Test {
 protected:
  // Built once for the whole suite, so the tests must only read the tables.
  static void SetUpTestSuite() { buildSharedShaderTables(tables); }
  static SharedShaderTables tables;
};
SharedShaderTables SharedShaderTablesTest::tables;

TEST(FirstPrimes, MatchesTrialDivision) {
  for (int count : {0, 1, 5, 6, 500, 2000}) {
    ZUtils::Table<int> primes;
    firstPrimes(count, primes);
    const std::vector<int> expected = trialDivisionPrimes(count);
    EXPECT_EQ(std::vector<int>(primes.begin(), primes.end()), expected) << count;
  }
  ZUtils::Table<int> primes;
  firstPrimes(500, primes);
  EXPECT_EQ(primes[499], 3571);
}

TEST_F(SharedShaderTablesTest, SharedTables_PairsStartWithElevenAndThirteen) {
  ASSERT_EQ(tables.pairs.count, 1000);
  const int expectedBases[] = {11, 13, 2, 3, 5, 7, 17, 19};
  // A base p takes (p + 1) / 2 words: 11 takes 6, 13 takes 7, 2 takes 1 and 3 takes 2, which gives
  // the offsets 0, 6, 13, 14 and 16.
  const int expectedOffsets[] = {0, 6, 13, 14, 16, 19, 23, 32};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(tables.pairs[2 * j], expectedBases[j]) << j;
    EXPECT_EQ(tables.pairs[2 * j + 1], expectedOffsets[j]) << j;
  }
  // Past the reordered head the bases are the primes in order.
  const std::vector<int> primes = trialDivisionPrimes(500);
  // Moving 11 and 13 to the front rearranges only the first six primes, so from 17 at index 6 on
  // both lists agree.
  for (int j = 6; j < 500; ++j) ASSERT_EQ(tables.pairs[2 * j], primes[j]) << j;
}

TEST_F(SharedShaderTablesTest, SharedTables_DigitsHoldEveryBaseAsAScrambledPermutation) {
  int64_t words = 0;
  for (int p : trialDivisionPrimes(500)) words += (p + 1) / 2;
  ASSERT_EQ(tables.digits.count, words);

  int offset = 0, identities = 0;
  for (int j = 0; j < 500; ++j) {
    const int p = tables.pairs[2 * j];
    ASSERT_EQ(tables.pairs[2 * j + 1], offset) << "base " << p;
    offset += (p + 1) / 2;
    std::vector<bool> seen(size_t(p), false);
    bool identity = true;
    for (int d = 0; d < p; ++d) {
      const int v = digitOf(tables, j, d);
      ASSERT_LT(v, p) << "base " << p;
      // p values below p without a repeat must be a permutation.
      ASSERT_FALSE(seen[size_t(v)]) << "base " << p << " repeats " << v;
      seen[size_t(v)] = true;
      identity = identity && v == d;
    }
    // An odd base leaves the high half of its last word unused. For base 11 that is digit 11, in
    // the sixth word.
    if (p % 2) {
      EXPECT_EQ(digitOf(tables, j, p), 0) << "padding of base " << p;
    }
    identities += identity;
  }
  // Base 2 stays the identity in one word; the others are shuffled.
  EXPECT_EQ(tables.digits[13], 0 | 1 << 16);
  // Base 2 accounts for one identity, and one more is tolerated because a shuffle of a small base
  // can leave the order unchanged.
  EXPECT_LE(identities, 2);
}

TEST_F(SharedShaderTablesTest, SharedTables_InverseTableUndoesBasesElevenAndThirteen) {
  // 11 entries for the first base, then 13 for the second, whose part therefore starts at index
  // 11.
  ASSERT_EQ(tables.inverse.count, 24);
  for (int d = 0; d < 11; ++d) EXPECT_EQ(tables.inverse[digitOf(tables, 0, d)], d);
  for (int d = 0; d < 13; ++d) EXPECT_EQ(tables.inverse[11 + digitOf(tables, 1, d)], d);
}

TEST_F(SharedShaderTablesTest, SharedTables_PerlinTableIsAPermutationAndUnitGradients) {
  // 256 permutation entries followed by 256 gradients of three floats, stored as their bit
  // patterns.
  ASSERT_EQ(tables.perlin.count, 1024);
  const int head[] = {160, 255, 147, 103, 61, 86, 90, 116};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tables.perlin[i], head[i]);
  std::vector<int> seen(256, 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_GE(tables.perlin[i], 0);
    ASSERT_LT(tables.perlin[i], 256);
    ++seen[size_t(tables.perlin[i])];
  }
  EXPECT_EQ(seen, std::vector<int>(256, 1));

  const float firstGradients[] = {-0.21515f,  -0.946627f, -0.240017f, -0.779977f, -0.409386f,
                                  -0.473328f, 0.498366f,  -0.800667f, 0.332512f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(wordAsFloat(tables.perlin[256 + i]), firstGradients[i]);
  // The averaged vector would have length 1 if the gradients all pointed one way, and comes near 0
  // when they are spread evenly.
  double meanX = 0, meanY = 0, meanZ = 0;
  for (int g = 0; g < 256; ++g) {
    const double x = wordAsFloat(tables.perlin[256 + 3 * g]), y = wordAsFloat(tables.perlin[257 + 3 * g]),
                 z = wordAsFloat(tables.perlin[258 + 3 * g]);
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-5) << "gradient " << g;
    meanX += x / 256, meanY += y / 256, meanZ += z / 256;
  }
  // Directions spread over the sphere, not bunched on one side.
  EXPECT_LT(std::sqrt(meanX * meanX + meanY * meanY + meanZ * meanZ), 0.2);
}

TEST_F(SharedShaderTablesTest, SharedTables_SameBytesOnEveryRun) {
  SharedShaderTables again;
  buildSharedShaderTables(again);
  const std::string hash = sha256Hex(tables);
  EXPECT_EQ(sha256Hex(again), hash);
  // Pinned so that a later build or run producing other tables is caught.
  EXPECT_EQ(hash, "72651ba2fa3ecefb44276b81389459ae7b0815721726614b812a864313bb68ac");

  // The same digest from the system's sha256sum over the bytes as uploaded.
  const std::string path = ::testing::TempDir() + "shared_shader_tables.bin";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (const ZUtils::Table<int>* table : {&tables.perlin, &tables.pairs, &tables.digits, &tables.inverse})
    std::fwrite(table->items, 4, size_t(table->count), file);
  std::fclose(file);
  FILE* tool = popen(("sha256sum '" + path + "'").c_str(), "r");
  ASSERT_NE(tool, nullptr);
  // Zeroed and one longer than the 64 digits read, because fread adds no terminator.
  char line[65] = {};
  const size_t read = std::fread(line, 1, 64, tool);
  pclose(tool);
  std::remove(path.c_str());
  EXPECT_EQ(read, 64u);
  EXPECT_EQ(std::string(line), hash);
}

// The generator's sine shortcut must give the library sine's high word for
// every argument the 500-base tables draw, and beyond; the pinned digest
// above holds the tables themselves.
TEST(PrimePermutationTables, TheSineShortcutMatchesTheLibrarySineOnTheGeneratorsStream) {
  ZUtils::Table<int> primes;
  firstPrimes(kSharedTableBaseCount, primes);
  int64_t draws = 0;
  // A base p uses p - 1 draws, one for each step of its shuffle. The loop starts at 1 because the
  // first base is not shuffled.
  for (int32_t i = 1; i < primes.count; ++i) draws += primes[i] - 1;
  PermutationRandom random;
  int64_t mismatches = 0, reduced = 0;
  for (int64_t n = 0; n < draws + 200000; ++n) {
    const double x = random.nextArgument();
    const double sine = std::sin(x);
    // The upper 32 bits of the double hold the sign, the exponent and the top of the mantissa, and
    // these are what the shortcut returns.
    uint64_t bits;
    std::memcpy(&bits, &sine, sizeof bits);
    // Each mismatch is counted, but only the first nine are printed.
    if (permutationSineHighWord(x) != uint32_t(bits >> 32) && ++mismatches < 10)
      ADD_FAILURE() << "draw " << n << " sin(" << x << ")";
    if (std::fabs(x) >= 0x1p26) ++reduced;
    // Moves the stream on only after the argument of this draw has been used.
    random.next();
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(reduced, draws * 9 / 10);  // the shortcut really ran
  // Small, fractional and out-of-range arguments go to the library.
  for (double x : {0.0, -0.0, 1.0, -3.0, 0x1p26 - 1, 0x1p26 + 0.5, -0x1p47, 0x1p47, 0x1p60, 1e300}) {
    const double sine = std::sin(x);
    uint64_t bits;
    std::memcpy(&bits, &sine, sizeof bits);
    EXPECT_EQ(permutationSineHighWord(x), uint32_t(bits >> 32)) << x;
  }
}

TEST(PrimePermutationTables, FewBasesKeepTheirOrder) {
  ZUtils::Table<int> bases;
  for (int p : {2, 3, 5, 0, -3}) bases.append(p);
  const PrimePermutationTables t(bases);
  ZUtils::Table<int> pairs, digits, inverse;
  t.pack(pairs, digits, inverse);
  // Without the 500-base list nothing moves to the front. Bases 2, 3 and 5 take 1, 2 and 3 words,
  // while 0 and -3 take none and both get the end offset 6.
  const std::vector<int> expectedPairs = {2, 0, 3, 1, 5, 3, 0, 6, -3, 6};
  EXPECT_EQ(std::vector<int>(pairs.begin(), pairs.end()), expectedPairs);
  EXPECT_EQ(digits.count, 6);
  EXPECT_EQ(digits[0], 0 | 1 << 16);  // the first base is never shuffled
  // The inverse table holds the first two bases: 2, then 3.
  ASSERT_EQ(inverse.count, 5);
  EXPECT_EQ(inverse[0], 0);
  EXPECT_EQ(inverse[1], 1);
  // Base 3 starts at word 1: digits 0 and 1 share that word, and digit 2 is the low half of word
  // 2.
  const int base3[] = {digits[1] & 0xFFFF, digits[1] >> 16, digits[2] & 0xFFFF};
  for (int d = 0; d < 3; ++d) EXPECT_EQ(inverse[2 + base3[d]], d);
  EXPECT_EQ(digits[2] >> 16, 0);
  EXPECT_EQ(std::vector<int>(t.inputBases.begin(), t.inputBases.end()), (std::vector<int>{2, 3, 5, 0, -3}));
}

}  // namespace
}  // namespace zvdx
