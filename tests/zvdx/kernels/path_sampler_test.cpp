/*
 * Checks the pixel sampler's numbers in three ways: how evenly they fill the unit square, how
 * independent different uses are, and whether exact values stay fixed. Stratification tests hand a
 * function from sample index to point to isBase2Net, which looks for two points sharing an
 * elementary interval. Independence tests hand two functions of a pixel index to correlation and
 * require a result near zero. The remaining tests compare with constants bit for bit, so a change
 * to how the sampler mixes its inputs shows up there even when the statistics still pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "zvdx/kernels/path_math.h"

using namespace zvdx::kernels;

namespace {

// Whether points first..first + n - 1 (n = 2^k) put exactly one point in
// every elementary interval of area 1/n: 2^-a by 2^-(k-a) for every a.
::testing::AssertionResult isBase2Net(const std::function<PtPair(uint32_t)>& point, uint32_t first, int k) {
  const uint32_t n = 1u << k;
  std::vector<PtPair> points(n);
  for (uint32_t i = 0; i < n; ++i) {
    points[i] = point(first + i);
    // This has to pass before the interval loop, because a coordinate of 1.0 would give a cell
    // number past the intended range. Writing the range test positively and negating it also
    // rejects NaN, for which every comparison is false.
    if (!(points[i].u >= 0.0f && points[i].u < 1.0f && points[i].v >= 0.0f && points[i].v < 1.0f))
      return ::testing::AssertionFailure() << "point " << first + i << " is outside the unit square";
  }
  // There are as many cells as points, so finding no cell hit twice proves that each one is hit
  // exactly once; empty cells need no separate search.
  std::vector<uint8_t> seen(n);
  for (int a = 0; a <= k; ++a) {
    std::fill(seen.begin(), seen.end(), 0);
    for (const PtPair& p : points) {
      // Scaling by a power of two in double is exact, so truncation cannot move a point over a
      // cell border. With k = 3 and a = 1, the point (0.6, 0.3) gives cx = 1 and cy = 1, hence
      // cell (1 << 1) | 1 = 3 of 8.
      const uint32_t cx = uint32_t(double(p.u) * double(1u << a));
      const uint32_t cy = uint32_t(double(p.v) * double(1u << (k - a)));
      uint8_t& s = seen[(cy << a) | cx];
      if (s++)
        return ::testing::AssertionFailure()
               << "two of " << n << " points from " << first << " in one interval of shape 2^-" << a << " x 2^-"
               << k - a;
    }
  }
  return ::testing::AssertionSuccess();
}

// Pearson correlation of x(i) and y(i) over i = 0 .. n - 1, from running sums in one pass. A
// constant sequence has zero variance and would normally give NaN, which fails the callers'
// less-than checks instead of passing as uncorrelated.
double correlation(const std::function<double(uint32_t)>& x, const std::function<double(uint32_t)>& y,
                   uint32_t n) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = x(i), b = y(i);
    sx += a;
    sy += b;
    sxx += a * a;
    syy += b * b;
    sxy += a * b;
  }
  // Covariance as the mean of the products minus the product of the means; the variances below use
  // the same identity.
  const double cov = sxy / n - (sx / n) * (sy / n);
  return cov / std::sqrt((sxx / n - (sx / n) * (sx / n)) * (syy / n - (sy / n) * (sy / n)));
}

}  // namespace

TEST(PathSampler, EachPairOfAPixelIsStratifiedAtEveryPowerOfTwo) {
  struct Case {
    const char* name;
    std::function<PtPair(uint32_t)> point;
  };
  const Case cases[] = {
      // Samples after the first (the pixel centre) walk the jitter sequence from its start.
      {"jitter", [](uint32_t i) { return pixelJitter(1234, i + 1, 77); }},
      {"light position", [](uint32_t i) { return PathSampler(1234, i, 77).pair(PathDimension::LightPosition, 0); }},
      {"light position, second light sample",
       [](uint32_t i) { return PathSampler(9, i, 3).pair(PathDimension::LightPosition, 1, 1); }},
      {"bsdf direction", [](uint32_t i) { return PathSampler(1234, i, 77).pair(PathDimension::BsdfDirection, 0); }},
      {"bsdf direction, third bounce",
       [](uint32_t i) { return PathSampler(5, i, 0).pair(PathDimension::BsdfDirection, 2); }},
      {"environment", [](uint32_t i) { return PathSampler(0, i, 1).pair(PathDimension::Environment, 1); }},
      {"lens", [](uint32_t i) { return lensPosition(1234, i + 1, 77); }},
  };
  // Each k tests a longer prefix of the same sequence, from 1 point up to 4096, so stopping a
  // render at any of these powers of two leaves a stratified set.
  for (const Case& c : cases)
    for (int k = 0; k <= 12; ++k) EXPECT_TRUE(isBase2Net(c.point, 0, k)) << c.name << ", 2^" << k << " points";
}

TEST(PathSampler, BlocksFarPastTheStartAreStratifiedToo) {
  // Long and adaptive renders: any aligned block of 2^k samples is a net.
  const auto bsdf = [](uint32_t i) { return PathSampler(42, i, 8).pair(PathDimension::BsdfDirection, 1); };
  // Each start is a multiple of 4096, as an aligned block of 2^12 needs. The last block ends at
  // 0xFFFFFFFF, the highest sample index, without wrapping.
  for (const uint32_t first : {1u << 20, 3u << 24, 0xFFFFF000u}) EXPECT_TRUE(isBase2Net(bsdf, first, 12)) << first;
}

// Pairs k = 0 .. 2^16 - 1 each of another pixel p = k (and sample k mod 64):
// one sequence's consecutive samples come in stratified pairs, so pairs of
// one pixel's samples would only measure that pattern.
TEST(PathSampler, NumbersOfOtherPixelsAndOtherUsesAreUncorrelated) {
  // For independent numbers the correlation scatters by about 1 / sqrt(65536) = 0.004, so the 0.01
  // limit leaves some room. The inputs are fixed, so the outcome does not vary between runs.
  constexpr uint32_t kPairs = 1u << 16, kWidth = 640;
  using D = PathDimension;
  struct Number {
    int32_t pixelOffset;  // from pixel p
    D use;
    uint32_t vertex, repeat;
    bool second;  // the second number of the pair
  };
  // Turns a Number into a function of p. It captures n by value, so the returned function does not
  // depend on the argument's lifetime.
  const auto at = [](const Number& n) {
    return [n](uint32_t p) {
      const PtPair q = PathSampler(uint32_t(int32_t(p) + n.pixelOffset), p % 64, 5).pair(n.use, n.vertex, n.repeat);
      return double(n.second ? q.v : q.u);
    };
  };
  struct Case {
    const char* name;
    Number a, b;
  };
  const Case cases[] = {
      {"neighbouring pixels", {0, D::BsdfDirection, 0, 0, false}, {1, D::BsdfDirection, 0, 0, false}},
      {"pixels a row apart", {0, D::LightPosition, 0, 0, false}, {int32_t(kWidth), D::LightPosition, 0, 0, false}},
      {"light position against bsdf direction", {0, D::LightPosition, 0, 0, false}, {0, D::BsdfDirection, 0, 0, false}},
      {"bsdf lobe against bsdf direction", {0, D::BsdfLobe, 0, 0, false}, {0, D::BsdfDirection, 0, 0, true}},
      {"first and second bounce", {0, D::BsdfDirection, 0, 0, false}, {0, D::BsdfDirection, 1, 0, false}},
      {"first and second light sample", {0, D::LightPosition, 0, 0, false}, {0, D::LightPosition, 0, 1, false}},
      {"opacity against roulette", {0, D::Opacity, 1, 0, false}, {0, D::Roulette, 1, 0, false}},
      {"light pick against light triangle", {0, D::LightPick, 0, 0, false}, {0, D::LightTriangle, 0, 0, false}},
      {"material pick against environment", {0, D::MaterialPick, 0, 0, false}, {0, D::Environment, 0, 0, true}},
      {"the two numbers of a pair", {0, D::Environment, 0, 0, false}, {0, D::Environment, 0, 0, true}},
      {"lens against jitter", {0, D::Lens, 0, 0, false}, {0, D::PixelJitter, 0, 0, false}},
      {"lens against the first bsdf direction", {0, D::Lens, 0, 0, true}, {0, D::BsdfDirection, 0, 0, true}},
  };
  for (const Case& c : cases) EXPECT_LT(std::fabs(correlation(at(c.a), at(c.b), kPairs)), 0.01) << c.name;
  // The jitter index is shifted by one because index 0 returns the constant pixel centre, which
  // would replace one value in 64.
  EXPECT_LT(std::fabs(correlation([](uint32_t p) { return double(pixelJitter(p, p % 64 + 1, 5).u); },
                                  [](uint32_t p) { return double(PathSampler(p, p % 64, 5).number(D::LightPick, 0)); },
                                  kPairs)),
            0.01)
      << "jitter against light pick";
  // Pixel and sample index agree on both sides, so only the neighbouring seeds 5 and 6 can make
  // the numbers differ.
  EXPECT_LT(std::fabs(correlation([](uint32_t p) { return double(PathSampler(p, 3, 5).number(D::BsdfLobe, 0)); },
                                  [](uint32_t p) { return double(PathSampler(p, 3, 6).number(D::BsdfLobe, 0)); },
                                  kPairs)),
            0.01)
      << "two seeds";
}

TEST(PathSampler, TheFirstSampleOfAPixelGoesThroughItsCentre) {
  // Index 0 bypasses the sequence for both functions, which is why the stratification cases for
  // them start at i + 1.
  for (const PtPair c : {pixelJitter(17, 0, 99), lensPosition(17, 0, 99)}) {
    EXPECT_EQ(c.u, 0.5f);
    EXPECT_EQ(c.v, 0.5f);
  }
}

// A number means the same point in every build: renders, resumed passes and
// the determinism checks rely on it. Vertices and repeats on both sides of
// the ones the sampler keeps keys for.
TEST(PathSampler, NumbersStayTheSameForEveryUseVertexAndRepeat) {
  struct Case {
    uint32_t pixel, sample, seed;
    PathDimension use;
    uint32_t vertex, repeat;
    // Hexadecimal literals state the floats exactly, with no decimal rounding, so the comparisons
    // below can demand equality.
    float u, v;
  };
  // The three LightPosition rows share pixel, sample and seed. From vertex 15, repeat 7, one row
  // raises only the vertex and another only the repeat, so a failure tells which limit is
  // involved.
  const Case cases[] = {
      {0, 0, 0u, PathDimension::PixelJitter, 0, 0, 0x1.75f602p-1f, 0x1.3d167cp-1f},
      {307199, 63, 0x12345678u, PathDimension::BsdfDirection, 2, 0, 0x1.a7b46p-3f, 0x1.d91d86p-1f},
      {1234, 5, 7u, PathDimension::LightPosition, 15, 7, 0x1.df39p-7f, 0x1.fc073p-2f},
      {1234, 5, 7u, PathDimension::LightPosition, 16, 7, 0x1.07e8c4p-2f, 0x1.b90fc8p-1f},
      {1234, 5, 7u, PathDimension::LightPosition, 15, 8, 0x1.f92768p-2f, 0x1.509f64p-1f},
      {99, 1u << 20, 3u, PathDimension::LightResample, 1, 1, 0x1.440d9cp-2f, 0x1.6b54cp-5f},
      {42, 17, 0xDEADBEEFu, PathDimension::Roulette, 40, 100, 0x1.bfa828p-1f, 0x1.416efp-2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pixel " << c.pixel << " use " << uint32_t(c.use) << " vertex "
                                      << c.vertex << " repeat " << c.repeat);
    const PathSampler s(c.pixel, c.sample, c.seed);
    const PtPair p = s.pair(c.use, c.vertex, c.repeat);
    EXPECT_EQ(p.u, c.u);
    EXPECT_EQ(p.v, c.v);
    // A single number is the first half of the pair with the same arguments, so drawing both for
    // one use, vertex and repeat yields the same value twice.
    EXPECT_EQ(s.number(c.use, c.vertex, c.repeat), c.u);
    // Ray generation moves one sampler of the pixel between sample indices.
    const PtPair moved =
        PathSampler(c.pixel, c.sample ^ 0x5A5Au, c.seed).atSample(c.sample).pair(c.use, c.vertex, c.repeat);
    // XOR with a nonzero constant always starts the sampler at a different index, for example 5
    // becomes 0x5A5F, so these checks fail if atSample keeps anything from the old index.
    EXPECT_EQ(moved.u, c.u);
    EXPECT_EQ(moved.v, c.v);
  }
}
