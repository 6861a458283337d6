/*
 * Checks the random number helpers against outside references: the pcg library for stepping and
 * jumping, and a Python script for the radical inverses. The two helpers at the top carry raw
 * states into and out of pcg32 through its stream operators, so both sides can start from the same
 * state and be compared exactly. The later tests pin the float conversion, one draw of the sampler
 * and the seed mixing to fixed expectations.
 */
#include "scatter/scatter_random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <pcg_random.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_data_dir.h"

namespace Ostrel::Scatter {
namespace {

// An independent PCG engine set to a raw state and increment.
pcg32 referenceAt(uint64_t state, uint64_t increment) {
  pcg32 rng;
  std::stringstream in;
  in << kPcgMultiplier << ' ' << increment << ' ' << state;
  in >> rng;
  EXPECT_FALSE(in.fail());
  return rng;
}

// Reads the state from the engine's text form, where it is the third number, after multiplier and
// increment.
uint64_t stateOf(const pcg32& rng) {
  std::stringstream out;
  out << rng;
  uint64_t multiplier = 0, increment = 0, state = 0;
  out >> multiplier >> increment >> state;
  return state;
}

TEST(ScatterRandom, EachOutputIsThePcgOutputOfTheStateAfterTheStep) {
  // Both increments are odd, which a generator modulo a power of two needs for its full period.
  for (const uint64_t increment : {uint64_t(2675), uint64_t(1)}) {
    SCOPED_TRACE(increment);
    const uint64_t start = 0x853c49e6748fea9bull;
    pcg32 reference = referenceAt(start, increment);
    reference();  // pcg32 answers for the state before its step
    uint64_t ours = start;
    for (int k = 0; k < 1000000; ++k) {
      const uint32_t expected = reference();
      const uint32_t got = pcgStep(ours, increment);
      if (got != expected) {
        ADD_FAILURE() << "step " << k << ": " << got << " != " << expected;
        break;
      }
    }
    // A million single steps must end on the same state as one jump of a million.
    EXPECT_EQ(ours, advance(start, 1000000, increment));
  }
}

TEST(ScatterRandom, AdvanceJumpsToThePcgStateAfterThatManySteps) {
  std::mt19937_64 random(7);
  // Zero must leave the state unchanged, and 2^40 is far too many steps to reach by looping.
  const uint64_t counts[] = {0, 1, 1000, uint64_t(1) << 40, random()};
  for (const uint64_t increment : {uint64_t(2675), uint64_t(1)})
    for (const uint64_t n : counts) {
      SCOPED_TRACE(testing::Message() << "n " << n << " increment " << increment);
      const uint64_t start = random();
      pcg32 reference = referenceAt(start, increment);
      reference.advance(n);
      EXPECT_EQ(advance(start, n, increment), stateOf(reference));
    }
}

TEST(ScatterRandom, UnitFloatsLieInTheUnitIntervalWithTwentyThreeBits) {
  // The low nine bits are dropped: 0x1ff >> 9 is 0, 0x200 >> 9 is 1 and gives 2^-23, and the
  // largest word gives 1 - 2^-23, so 1 is not reached.
  const struct {
    uint32_t word;
    float value;
  } cases[] = {
      {0, 0.0f}, {0x1ff, 0.0f}, {0x200, 0x1p-23f}, {0x80000000u, 0.5f}, {0xffffffffu, 1.0f - 0x1p-23f}};
  for (const auto& c : cases) EXPECT_EQ(unitFloat(c.word), c.value) << c.word;
}

TEST(ScatterRandom, TheSamplersRadicalInversesMatchSinglePrecisionNumPy) {
  constexpr int kLast = 100000;
  const std::string cmd = "/usr/bin/python3 '" + std::string(SOLVANE_TEST_DATA_DIR) +
                          "/scatter/radical_inverse.py' " + std::to_string(kLast);
  // The script writes raw floats as four tables of 100001 entries, one after another, for bases 2,
  // 3, 5 and 11.
  std::vector<float> expected(4 * (kLast + 1));
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  const size_t read = fread(expected.data(), sizeof(float), expected.size(), p);
  pclose(p);
  ASSERT_EQ(read, expected.size());
  const auto at = [&](int base, int i) { return expected[size_t(base) * (kLast + 1) + size_t(i)]; };
  int mismatches = 0;
  for (int i = 0; i <= kLast && mismatches < 5; ++i) {
    const float ours[4] = {radicalInverse<2>(uint32_t(i)), radicalInverse<3>(uint32_t(i)),
                           radicalInverse<5>(uint32_t(i)), radicalInverse<11>(uint32_t(i))};
    for (int b = 0; b < 4; ++b)
      if (std::memcmp(&ours[b], &expected[size_t(b) * (kLast + 1) + size_t(i)], sizeof(float)) != 0) {
        ADD_FAILURE() << "index " << i << " base " << b << ": " << ours[b] << " != " << at(b, i);
        ++mismatches;
      }
  }
  // The sampler hands them out clamped below 1, with a PCG number between.
  QuasiRandomSampler sampler{12345, kSamplerIncrement, 77};
  // A second copy of the state is stepped alongside to predict both the sampler's random number
  // and the state it keeps.
  uint64_t state = 12345;
  const QuasiRandomSample s = sampler.next();
  EXPECT_EQ(s.h2, at(0, 77));
  EXPECT_EQ(s.h3, at(1, 77));
  EXPECT_EQ(s.h5, at(2, 77));
  EXPECT_EQ(s.h11, at(3, 77));
  EXPECT_EQ(s.r, unitFloat(pcgStep(state, kSamplerIncrement)));
  EXPECT_EQ(sampler.index, 78);
  EXPECT_EQ(sampler.pcgState, state);
}

TEST(ScatterRandom, SeedStatesDifferPerSeedAndRepeat) {
  EXPECT_EQ(seedState(0), seedState(0));
  EXPECT_NE(seedState(0), seedState(1));
  EXPECT_NE(seedState(-1), seedState(1));
  uint64_t x = 1;
  const uint64_t out = xorshift64Star(x);
  // Starting from 1, the left shift gives 0x2000001; shifting that right by 27 gives 0, so x ends
  // at 0x2000001.
  EXPECT_EQ(x, ((1ull ^ (1ull << 25)) ^ ((1ull ^ (1ull << 25)) >> 27)));
  EXPECT_EQ(out, x * 0x2545F4914F6CDD1Dull);
}

}  // namespace
}  // namespace Ostrel::Scatter
