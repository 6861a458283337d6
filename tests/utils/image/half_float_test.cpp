#include "utils/image/half_float.h"
#include "utils/image/half_float4.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using ZUtils::floatToHalf;

struct HalfCase {
  uint32_t floatBits;
  uint16_t half;
};

TEST(HalfFloat_FloatToHalf, MatchesReferenceTable) {
  const HalfCase cases[] = {
      {std::bit_cast<uint32_t>(1.0f), 0x3c00},
      {std::bit_cast<uint32_t>(65504.0f), 0x7bff},
      {std::bit_cast<uint32_t>(65519.0f), 0x7bff},
      {std::bit_cast<uint32_t>(65520.0f), 0x7c00},
      {std::bit_cast<uint32_t>(0.00006f), 0x0000},  // below 2^-14: flushed
      {std::bit_cast<uint32_t>(0x1p-14f), 0x0400},
      {std::bit_cast<uint32_t>(1.0f + 0x1p-11f), 0x3c01},  // tie rounds away from zero
      {std::bit_cast<uint32_t>(-1.0f - 0x1p-11f), 0xbc01},
      {std::bit_cast<uint32_t>(-0.0f), 0x8000},
      {std::bit_cast<uint32_t>(0.0f), 0x0000},
      {std::bit_cast<uint32_t>(-2.0f), 0xc000},
      {std::bit_cast<uint32_t>(1e30f), 0x7c00},
      {std::bit_cast<uint32_t>(-1e30f), 0xfc00},
      {0x7f800000u, 0x7c00},  // +infinity
      {0xff800000u, 0xfc00},  // -infinity
      {0x7fc00000u, 0x7e00},  // quiet NaN
      {0x7f800001u, 0x7c01},  // NaN payload only in the dropped bits stays NaN
      {0x7f801000u, 0x7c01},  // NaN whose rounding bit is set
      {0x7ffff000u, 0x7fff},  // rounding would reach the sign bit: not applied
      {0x7f7ff000u, 0x7c00},  // largest floats round to infinity
  };
  for (const HalfCase& c : cases)
    EXPECT_EQ(floatToHalf(std::bit_cast<float>(c.floatBits)), c.half)
        << std::hex << "float bits 0x" << c.floatBits;
}

// Imath rounds to nearest even and keeps subnormals; on normal-range values that are not exact
// ties both must agree bit for bit.
TEST(HalfFloat_FloatToHalf, AgreesWithImathOnNormalRangeNonTies) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> mantissa(0, 0x7fffff);
  std::uniform_int_distribution<uint32_t> exponent(113, 142);
  std::uniform_int_distribution<uint32_t> sign(0, 1);
  int compared = 0;
  while (compared < 1000000) {
    uint32_t bits = (sign(rng) << 31) | (exponent(rng) << 23) | mantissa(rng);
    if ((bits & 0x1fff) == 0x1000) continue;  // exact tie
    const float f = std::bit_cast<float>(bits);
    if (std::fabs(f) >= 65520.0f) continue;  // rounds to infinity in both, checked by the table
    const uint16_t mine = floatToHalf(f);
    const uint16_t ref = half(f).bits();
    if (mine != ref) {
      ADD_FAILURE() << std::hex << "float bits 0x" << bits << ": 0x" << mine << " vs Imath 0x" << ref;
      return;
    }
    ++compared;
  }
}

// At exact ties ours rounds away from zero, Imath to even: they agree when the truncated
// mantissa is odd, and ours is one step larger in magnitude when it is even.
TEST(HalfFloat_FloatToHalf, TiesRoundAwayFromZeroWhereImathRoundsToEven) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<uint32_t> upper(0, 0x3ff);
  for (int i = 0; i < 100000; ++i) {
    const uint32_t exp = 113 + uint32_t(i % 30);
    const uint32_t bits = (uint32_t(i & 1) << 31) | (exp << 23) | (upper(rng) << 13) | 0x1000u;
    const float f = std::bit_cast<float>(bits);
    const uint16_t truncated =
        uint16_t(((bits >> 16) & 0x8000u) | ((exp - 112) << 10) | ((bits >> 13) & 0x3ffu));
    const uint16_t mine = floatToHalf(f);
    const uint16_t ref = half(f).bits();
    ASSERT_EQ(mine, uint16_t(truncated + 1)) << std::hex << bits;
    ASSERT_EQ(ref, (truncated & 1) ? mine : truncated) << std::hex << bits;
  }
}

// Where Imath produces a subnormal half, ours flushes to a signed zero.
TEST(HalfFloat_FloatToHalf, SubnormalHalvesFlushToSignedZero) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<uint32_t> mantissa(0, 0x7fffff);
  int imathNonZero = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t exp = 103 + uint32_t(i % 9);  // 2^-24 .. 2^-15: Imath's subnormal range
    const uint32_t bits = (uint32_t(i & 1) << 31) | (exp << 23) | mantissa(rng);
    const float f = std::bit_cast<float>(bits);
    ASSERT_EQ(floatToHalf(f), (i & 1) ? 0x8000 : 0x0000) << std::hex << bits;
    const uint16_t ref = half(f).bits();
    ASSERT_EQ(ref & 0x7c00, 0) << std::hex << bits;
    imathNonZero += (ref & 0x7fff) != 0;
  }
  EXPECT_GT(imathNonZero, 90000);
}

// Every bit pattern widens as Imath's half does, except exponent field 0 with a
// non-zero mantissa (a subnormal half), which gives zero with the half's sign.
TEST(HalfFloat_HalfToFloatFlushed, MatchesImathExceptSubnormalsBecomeSignedZero) {
  int subnormals = 0;
  for (uint32_t h = 0; h < 65536; ++h) {
    const uint32_t mine = std::bit_cast<uint32_t>(ZUtils::halfToFloatFlushed(uint16_t(h)));
    half ref;
    ref.setBits(uint16_t(h));
    const uint32_t refBits = std::bit_cast<uint32_t>(float(ref));
    if ((h & 0x7c00u) == 0 && (h & 0x3ffu) != 0) {
      ++subnormals;
      ASSERT_EQ(mine, (h & 0x8000u) << 16) << std::hex << "half 0x" << h;
      ASSERT_NE(refBits, mine);
    } else {
      ASSERT_EQ(mine, refBits) << std::hex << "half 0x" << h;
    }
  }
  EXPECT_EQ(subnormals, 2 * 1023);
  EXPECT_EQ(ZUtils::halfToFloatFlushed(0x0001), 0.0f);
  EXPECT_TRUE(std::isinf(ZUtils::halfToFloatFlushed(0x7c00)));
}

TEST(HalfFloat_HalfToFloatFlushed, RunWidensEveryPatternAsTheSingleForm) {
  std::vector<uint16_t> halves(65536 + 3);  // a tail that is not a multiple of four
  for (size_t i = 0; i < halves.size(); ++i) halves[i] = uint16_t(i * 40503u);
  std::vector<float> out(halves.size());
  ZUtils::halfToFloatFlushedRun(halves.data(), out.data(), int(halves.size()));
  for (size_t i = 0; i < halves.size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(ZUtils::halfToFloatFlushed(halves[i])))
        << std::hex << halves[i];
}

// The four-lane form gives the single form's bits for every float class: a
// sweep of each exponent (the flush, normal, infinity and NaN ranges) with
// random mantissas, and the rounding edges, in every lane position.
TEST(HalfFloat_FloatToHalf, FourAtOnceGiveTheSingleFormsBits) {
  std::vector<uint32_t> bits = {0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0x7f800001u,
                                0x7f801000u, 0x7ffff000u, 0xfffff000u, 0x7f7ff000u, 0x477ff000u, 0x477fefffu,
                                0x38800000u, 0x387ff000u, 0x387fefffu, 0x3f801000u, 0xbf801000u};
  std::mt19937 rng(4242);
  std::uniform_int_distribution<uint32_t> mantissa(0, 0x7fffff);
  for (uint32_t e = 0; e < 256; ++e)
    for (int i = 0; i < 400; ++i) bits.push_back((uint32_t(i & 1) << 31) | (e << 23) | mantissa(rng));
  while (bits.size() % 4) bits.push_back(0x3c00u);
  for (int shift = 0; shift < 4; ++shift) {
    std::rotate(bits.begin(), bits.begin() + 1, bits.end());
    for (size_t i = 0; i < bits.size(); i += 4) {
      float f[4];
      uint16_t h[4];
      for (int k = 0; k < 4; ++k) f[k] = std::bit_cast<float>(bits[i + k]);
      ZUtils::floatToHalf4(f, h);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(h[k], floatToHalf(f[k])) << std::hex << "float bits 0x" << bits[i + k];
    }
  }
}

}  // namespace
