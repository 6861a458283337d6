#include "zvdx/device/lobe_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace zvdx {
namespace {

using Lobe = LobeTable::Lobe;

struct Shape {
  Lobe lobe;
  int d0, d1, d2, d3;
};

constexpr Shape kDeviceShapes[] = {
    {Lobe::Reflection, 50, 50, 1, 50}, {Lobe::Forward, 50, 50, 50, 50}, {Lobe::Diffuse, 1, 1, 1, 50}};

TEST(LobeTable, LobeTable_EveryCellIsAMonotoneCdfEndingAtOneOrZero) {
  for (const Shape& s : kDeviceShapes) {
    SCOPED_TRACE(int(s.lobe));
    LobeTable t;
    t.build(s.lobe, s.d0, s.d1, s.d2, s.d3);
    ASSERT_EQ(t.zeroCount(), int64_t(s.d0) * s.d1 * s.d2);
    for (int64_t i = 0; i < t.zeroCount(); ++i) ASSERT_EQ(t.zeros[size_t(i)], 0.0f);
    int zeroCells = 0;
    for (int i = 0; i < s.d0; ++i)
      for (int j = 0; j < s.d1; ++j) {
        const float* cell = t.cdf.get() + s.d3 * (j + i * s.d1);
        ASSERT_EQ(cell[0], 0.0f);
        for (int k = 1; k < s.d3; ++k) ASSERT_GE(cell[k], cell[k - 1]) << i << " " << j << " " << k;
        if (cell[s.d3 - 1] == 0.0f) {
          ++zeroCells;
        } else {
          ASSERT_FLOAT_EQ(cell[s.d3 - 1], 1.0f) << i << " " << j;
        }
      }
    // Only the zero-roughness row of the reflection lobe vanishes entirely.
    if (s.lobe == Lobe::Reflection) {
      for (int j = 0; j < s.d1; ++j)
        for (int k = 0; k < s.d3; ++k) EXPECT_EQ(t.cdf[size_t(s.d3 * j + k)], 0.0f);
      EXPECT_GE(zeroCells, s.d1);
    } else if (s.lobe == Lobe::Diffuse) {
      EXPECT_EQ(zeroCells, 0);
    }
  }
}

// The diffuse lobe over r in [-1, 1] is the semicircle (2/π)√(1 − r²),
// whose distribution is 1/2 + (r√(1 − r²) + asin r)/π.
TEST(LobeTable, LobeTable_DiffuseCdfFollowsTheSemicircle) {
  LobeTable t;
  t.build(Lobe::Diffuse, 1, 1, 1, 50);
  for (int k = 0; k < 50; ++k) {
    const double r = 2.0 * k / 49.0 - 1.0;
    const double exact = 0.5 + (r * std::sqrt(1.0 - r * r) + std::asin(r)) / std::numbers::pi;
    EXPECT_NEAR(t.cdf[size_t(k)], exact, 4e-3) << k;
  }
}

TEST(LobeTable, LobeTable_ValuesAtTheMirrorDirection) {
  // Fixed direction at the horizon opposite the sample: the azimuths agree,
  // both elevations are 0 and only the roughness term is left.
  const double a[3] = {1, 0, 0}, b[3] = {-1, 0, 0}, t[3] = {0, 0, 1};
  const double g0 = 0.3989423 / 0.25;
  EXPECT_NEAR(LobeTable::value(Lobe::Reflection, a, b, t, 0.25), g0, 1e-9);
  EXPECT_NEAR(LobeTable::value(Lobe::Forward, a, b, t, 0.25),
              std::exp(-std::numbers::pi * std::numbers::pi / 2) * 0.3989423 * g0, 1e-9);
  EXPECT_NEAR(LobeTable::value(Lobe::Diffuse, a, b, t, 0.25), 2 / std::numbers::pi, 1e-12);
  // Below the smallest roughness the lobe is 0; along the axis too.
  EXPECT_EQ(LobeTable::value(Lobe::Reflection, a, b, t, 0.0000005), 0.0);
  EXPECT_EQ(LobeTable::value(Lobe::Reflection, t, b, t, 0.25), 0.0);
}

// Pinned, so that a faster build that changes a single bit of what the
// devices upload is caught.
TEST(LobeTable, LobeTable_TheTablesKeepTheirBytes) {
  struct Pinned {
    Shape shape;
    uint64_t digest;
  };
  const Pinned cases[] = {
      {kDeviceShapes[0], 0x764b726fe945ed0bull},
      {kDeviceShapes[1], 0xb1b800e5b67324b0ull},
      {kDeviceShapes[2], 0xbd5bc59ab14e446full},
      {{Lobe::Forward, 3, 4, 5, 6}, 0x8e3e4ccd3bf65b26ull},
      {{Lobe::Reflection, 1, 7, 2, 9}, 0x2fba1332b14beb55ull},
  };
  for (const Pinned& c : cases) {
    LobeTable t;
    t.build(c.shape.lobe, c.shape.d0, c.shape.d1, c.shape.d2, c.shape.d3);
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a over the cdf's bytes
    const auto* bytes = reinterpret_cast<const unsigned char*>(t.cdf.get());
    for (size_t i = 0; i < size_t(t.cdfCount()) * sizeof(float); ++i) digest = (digest ^ bytes[i]) * 0x100000001b3ull;
    EXPECT_EQ(digest, c.digest) << std::hex << digest << " for lobe " << int(c.shape.lobe) << " " << c.shape.d0;
  }
}

TEST(LobeTable, LobeTable_FreeEmptiesEverything) {
  LobeTable t;
  t.build(Lobe::Forward, 3, 4, 5, 6);
  EXPECT_EQ(t.cdfCount(), 72);
  t.free();
  EXPECT_EQ(t.d0 + t.d1 + t.d2 + t.d3, 0);
  EXPECT_FALSE(t.zeros);
  EXPECT_FALSE(t.cdf);
  // One sample per cell: only its zero start.
  t.build(Lobe::Diffuse, 2, 2, 1, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.cdf[size_t(i)], 0.0f);
}

}  // namespace
}  // namespace zvdx
