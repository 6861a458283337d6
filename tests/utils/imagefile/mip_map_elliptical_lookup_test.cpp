// The elliptical Gaussian filter: level choice and set-up, the in-memory
// sampler against a brute-force reference, the tiled sampler against the
// in-memory one and through the residency manager's calls, the lazy weight
// table and parameters from scene data that must not hang a lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/image/ewa_filter.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/image/residency_manager.h"
#include "utils/image/texture_pixel_formats.h"

namespace {

using namespace ZUtils;
using mipmaplookup::CallLogManager;
using mipmaplookup::sameBits;

// Compares the bits of alpha alone, so a NaN alpha would match itself, which == would not allow.
// The colour channels are not looked at.
bool ewaMissing(const AColor& c) {
  return std::bit_cast<uint32_t>(c.alpha) == std::bit_cast<uint32_t>(kMissingTextureColor.alpha);
}

// w x h of colour c, with its mip chain and the elliptical filter selected.
template <class P>
std::unique_ptr<MipMapBmpBuf<P>> ewaConstant(int w, int h, const AColor& c) {
  // Fills level 0 before prepareFiltering, so that coarser levels are derived from the finished
  // pixels. Callers may read numLevels afterwards.
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, nullptr, 0);
  b->resize(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->setPixel(x, y, c);
  b->setFilterType(1);
  b->prepareFiltering(1);
  return b;
}

// Every texel of level l set to (l, l, l, 1).
std::unique_ptr<MipMapBmpBuf<AColorBmp>> ewaLevelsBuffer(int w, int h) {
  auto b = ewaConstant<AColorBmp>(w, h, AColor(0.0f, 0.0f, 0.0f, 1.0f));
  // Coarser levels are built on demand, so the whole chain is requested first. The loops below
  // then overwrite finished levels, and no later build can replace the marker values.
  b->buildLevels(b->numLevels - 1);
  for (int l = 0; l < b->numLevels; ++l)
    for (int y = 0; y < b->levelHeights[l]; ++y)
      for (int x = 0; x < b->levelWidths[l]; ++x)
        b->levels[l]->setPixel(x, y, AColor(float(l), float(l), float(l), 1.0f));
  return b;
}

// Packs the scalars into the arrays derivativeLookup expects. Derivatives are fractions of the
// image, not texels: 1/256 is one texel on a 256 wide level. With wrap 0 a point outside the image
// gives (0, 0, 0, 0).
AColor ewaLookup(MipMapBmpFloatBuf& b, float u, float v, float d1u, float d1v, float d2u, float d2v,
                 int wrap = 1) {
  const float uv[2] = {u, v}, d1[2] = {d1u, d1v}, d2[2] = {d2u, d2v};
  AColor out;
  b.derivativeLookup(out, uv, d1, d2, wrap);
  return out;
}

// Sets up a filter by hand so that a test can call selectLevel and setup directly. The weights are
// filled first because setup needs their radius. params is a copy, so changing it leaves the
// buffer alone, while buffer and weights point into b, which must outlive the result. The caller
// still has to set levelIndex before setup.
template <class P, int T>
EWAFilter ewaState(MipMapBuffer<P, T>& b) {
  b.ensureEllipticWeights();
  EWAFilter f;
  f.params = b.filterParams;
  f.buffer = &b;
  f.weights = &b.ellipticWeights;
  return f;
}

// Normalised weights must return a constant unchanged, whatever the footprint. The footprints run
// from a bare point to twice the image size, and the points include corners where the ellipse
// crosses the edge.
template <class P>
void ewaCheckConstant(const AColor& c) {
  SCOPED_TRACE(P::kName);
  // Halving levels: RGBE keeps a constant only through the 2 x 2 means.
  auto b = ewaConstant<P>(64, 32, c);
  AColor expected;
  // Reads the expected colour back from level 0, so rounding done by the pixel format on storing c
  // does not count as a filter error.
  b->getLevelTexel(expected, 0, 0, 0);
  const float points[][2] = {{0.5f, 0.5f}, {0.0f, 0.0f}, {0.999f, 0.01f}, {0.02f, 0.98f}, {0.31f, 0.77f}};
  const float feet[][4] = {{0, 0, 0, 0},           {0.01f, 0, 0, 0.01f},      {0.1f, 0.02f, -0.03f, 0.1f},
                           {0.5f, 0, 0, 0.5f},     {0.3f, 0.01f, 0, 0.02f},   {2.0f, 0, 0, 2.0f}};
  for (const auto& p : points)
    for (const auto& d : feet) {
      // The points lie inside the image, so wrap 0 must not change the result even where the
      // ellipse reaches past the edge.
      const AColor got = ewaLookup(*b, p[0], p[1], d[0], d[1], d[2], d[3], 0);
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(got[k], expected[k], 1e-6f * std::max(1.0f, std::fabs(expected[k])))
            << "channel " << k << " at " << p[0] << ", " << p[1] << " footprint " << d[0];
    }
}

// The tuple pointer serves only to deduce the pack P. It is not dereferenced, so callers can pass
// null.
template <class... P>
void ewaCheckConstantAll(std::tuple<P...>*) {
  for (const AColor& c : {AColor(0.25f, 0.5f, 0.75f, 0.5f), AColor(1.0f, 0.0f, 0.125f, 1.0f)})
    (ewaCheckConstant<P>(c), ...);
}

TEST(MipMapEllipticalLookup, ConstantImageGivesItsColourInEveryFormat) {
  ewaCheckConstantAll(static_cast<TexturePixelFormats*>(nullptr));
  // Signed 8-bit -1 keeps its value in every level.
  ewaCheckConstant<MonoS8Bmp>(AColor(-1.0f, -1.0f, -1.0f, 1.0f));
  ewaCheckConstant<RGB24BmpSigned>(AColor(-1.0f, 0.5f, -0.25f, 1.0f));
}

// With zero derivatives the ellipse is the plain disc of the filter radius, here sqrt(9.2103405 /
// 2) = 2.145966. The centre is 256 * 0.5 - 0.5 = 127.5, so the box runs from floor(125.35) = 125
// to ceil(129.65) = 130 in both directions.
TEST(MipMapEllipticalLookup, ZeroDerivativesVisitTheDiscAroundThePointAtLevelZero) {
  auto b = ewaConstant<AColorBmp>(256, 256, AColor(1, 1, 1, 1));
  EWAFilter f = ewaState(*b);
  const float uv[2] = {0.5f, 0.5f}, z[2] = {0.0f, 0.0f};
  ASSERT_EQ(f.selectLevel(uv, z, z), 1);
  EXPECT_EQ(f.level, 0.0f);
  f.levelIndex = 0;
  ASSERT_EQ(f.setup(uv, z, z), 1);
  EXPECT_NEAR(f.radius, 2.145966f, 1e-5f);
  EXPECT_EQ(f.firstColumn, 125);
  EXPECT_EQ(f.lastColumn, 130);
  EXPECT_EQ(f.firstRow, 125);
  EXPECT_EQ(f.lastRow, 130);
  // cutoffScale turns a squared distance into a weight table index. The cutoff itself maps to
  // 3000, one past index 2999, the last entry checked in the table test below.
  EXPECT_NEAR(f.cutoffScale * f.radius * f.radius, 3000.0f, 0.01f);
}

// The expected level is log2 of the minor axis in texels, after raising that axis to at least
// major / maxAnisotropy, then clamped to the chain. For 64 x 1 texels and ratio 16 the minor axis
// becomes 4, so level 2. For 8 x 1 and ratio 4 it becomes 2, so level 1. For 1024 texels log2
// gives 10, clamped to 8, the coarsest level of a 256 wide image.
TEST(MipMapEllipticalLookup, LevelChoice) {
  auto b = ewaConstant<AColorBmp>(256, 256, AColor(1, 1, 1, 1));
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float d1u, d1v, d2u, d2v, maxAnisotropy;
    // What selectLevel must return: 0 for derivatives that are not finite, in which case the level
    // below is not checked.
    int selected;
    float level;
  } cases[] = {
      {"64 x 1 texels, ratio limited to 16", 64.0f / 256, 0, 0, 1.0f / 256, 16, 1, 2.0f},
      {"one texel", 1.0f / 256, 0, 0, 1.0f / 256, 16, 1, 0.0f},
      {"8 x 1 within the ratio", 8.0f / 256, 0, 0, 1.0f / 256, 16, 1, 0.0f},
      {"8 x 1 beyond ratio 4", 8.0f / 256, 0, 0, 1.0f / 256, 4, 1, 1.0f},
      {"a minor axis of 0 counts as 0.01", 1.0f / 256, 0, 0, 0, 1e6f, 1, 0.0f},
      {"4 x 4 texels", 4.0f / 256, 0, 0, 4.0f / 256, 16, 1, 2.0f},
      {"beyond the chain", 4.0f, 0, 0, 4.0f, 16, 1, 8.0f},
      {"infinite", inf, 0, 0, 0.01f, 16, 0, 0.0f},
      {"not a number", nan, 0, 0, 0.01f, 16, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EWAFilter f = ewaState(*b);
    // Changes the filter's own copy of the parameters, so the cases do not affect one another.
    f.params.maxAnisotropy = c.maxAnisotropy;
    const float uv[2] = {0.5f, 0.5f}, d1[2] = {c.d1u, c.d1v}, d2[2] = {c.d2u, c.d2v};
    ASSERT_EQ(f.selectLevel(uv, d1, d2), c.selected);
    if (c.selected) EXPECT_NEAR(f.level, c.level, 1e-5f);
  }
  // Not finite: texel (0, 0) of the coarsest level.
  b->buildLevels(b->numLevels - 1);
  // Gives the coarsest level a colour found nowhere else in the white image, so a match proves
  // which texel was read.
  b->levels[b->numLevels - 1]->setPixel(0, 0, AColor(0.25f, 0.5f, 0.75f, 1.0f));
  for (float bad : {inf, nan})
    EXPECT_TRUE(sameBits(ewaLookup(*b, 0.5f, 0.5f, bad, 0, 0, 0.01f), AColor(0.25f, 0.5f, 0.75f, 1.0f)));
}

// A 2 x 2 level is refused and a 4 x 4 one accepted. On the 16 x 16 level the centre is 0.02 * 16
// - 0.5 = -0.18, so the box starts at floor(-0.18 - 2.146) = -3, which wraps to 13.
TEST(MipMapEllipticalLookup, SetupRefusesTinyLevelsAndWrapsTheBoxStart) {
  auto b = ewaConstant<AColorBmp>(256, 256, AColor(1, 1, 1, 1));
  EWAFilter f = ewaState(*b);
  const float z[2] = {0.0f, 0.0f}, uv[2] = {0.02f, 0.5f};
  f.levelIndex = 7;  // 2 x 2
  // A marker value: a refused setup must return before it writes the box.
  f.firstColumn = 99;
  EXPECT_EQ(f.setup(uv, z, z), 0);
  EXPECT_EQ(f.firstColumn, 99);
  f.levelIndex = 6;  // 4 x 4
  EXPECT_EQ(f.setup(uv, z, z), 1);
  f.levelIndex = 4;  // 16 x 16
  ASSERT_EQ(f.setup(uv, z, z), 1);
  EXPECT_EQ(f.firstColumn, -3);
  EXPECT_EQ(f.startColumn, 13);
  // A huge blur: the box stays within twice the level either side.
  f.params.blur = 1e30f;
  // A derivative of 1 is 16 texels here. Times the blur of 1e30 and squared, it is beyond the
  // range of a float, so the box limits must hold without a finite ellipse size.
  const float d[2] = {1.0f, 0.0f};
  ASSERT_EQ(f.setup(uv, d, d), 1);
  EXPECT_GE(f.firstColumn, -2 * 16 - 1);
  EXPECT_LE(f.lastColumn, 3 * 16 + 1);
}

TEST(MipMapEllipticalLookup, BlendsTwoLevelsUnlessSingleLevel) {
  auto b = ewaLevelsBuffer(256, 256);
  // A round footprint of 2^1.5 texels selects level 1.5. Since texels hold their level number, the
  // blend reads 0.5 * 1 + 0.5 * 2 = 1.5, while a single level rounds down to 1.
  const float a = std::exp2(1.5f) / 256;
  EXPECT_NEAR(ewaLookup(*b, 0.4f, 0.6f, a, 0, 0, a).color.r, 1.5f, 1e-4f);
  FilterParams p = b->filterParams;
  p.singleLevel = 1;
  b->setFilterParams(p);
  EXPECT_FLOAT_EQ(ewaLookup(*b, 0.4f, 0.6f, a, 0, 0, a).color.r, 1.0f);
  // Swapping the vectors changes nothing.
  p.singleLevel = 0;
  b->setFilterParams(p);
  EXPECT_TRUE(sameBits(ewaLookup(*b, 0.4f, 0.6f, 0.01f, 0.02f, -0.03f, 0.005f),
                       ewaLookup(*b, 0.4f, 0.6f, -0.03f, 0.005f, 0.01f, 0.02f)));
  // Outside without wrapping.
  EXPECT_TRUE(sameBits(ewaLookup(*b, 1.5f, 0.5f, a, 0, 0, a, 0), AColor(0, 0, 0, 0)));
}

// Sum of exp(-alpha m) texel / sum of exp(-alpha m) in double over the box of
// the set-up, with the same widened ellipse and wrapped indices.
AColor ewaBruteForce(MipMapBuffer<AColorBmp, 0>& b, const EWAFilter& f, const float uv[2], const float d1[2],
                     const float d2[2]) {
  const int w = f.levelWidth, h = f.levelHeight;
  const double s = f.params.blur, alpha = f.params.gaussAlpha, r = f.radius;
  // Derivatives in texels of the chosen level, scaled by blur.
  const double a1 = w * double(d1[0]) * s, b1 = h * double(d1[1]) * s, a2 = w * double(d2[0]) * s,
               b2 = h * double(d2[1]) * s;
  // The + 1 terms widen the ellipse by a unit disc, so zero derivatives give U = V = 1, S = 0 and
  // m = ox * ox + oy * oy. They also keep det at 1 or more, so the division by it below is always
  // defined.
  const double U = a1 * a1 + a2 * a2 + 1, V = b1 * b1 + b2 * b2 + 1, S = -2 * (a1 * b1 + a2 * b2);
  const double det = U * V - S * S / 4;
  // Texel centres lie at half units, so texel c has its centre at (c + 0.5) / w. The subtraction
  // makes whole numbers fall on centres.
  const double cu = w * double(uv[0]) - 0.5, cv = h * double(uv[1]) - 0.5;
  double total[4] = {}, weights = 0;
  for (int t = f.firstRow; t <= f.lastRow; ++t)
    for (int c = f.firstColumn; c <= f.lastColumn; ++c) {
      const double ox = c - cu, oy = t - cv;
      const double m = (V * ox * ox + S * ox * oy + U * oy * oy) / det;
      // The cutoff is strict: a texel exactly on the ellipse gets no weight.
      if (m >= r * r) continue;
      const double wt = std::exp(-alpha * m);
      AColor texel;
      // % keeps the sign of its left operand, hence the second step: for c = -3 and w = 16, -3 +
      // 16 = 13.
      b.getLevelTexel(texel, ((c % w) + w) % w, ((t % h) + h) % h, f.levelIndex);
      for (int k = 0; k < 4; ++k) total[k] += wt * texel[k];
      weights += wt;
    }
  AColor out;
  // The nearest texel has m of at most 0.5, because widening never lets m exceed the plain squared
  // distance. The weight sum is therefore above zero whenever the squared radius exceeds 0.5.
  for (int k = 0; k < 4; ++k) out[k] = float(total[k] / weights);
  return out;
}

// Compares random rotated ellipses with the double precision reference. singleLevel is set so that
// one level, the floor of the chosen one, has to be reproduced. The seed is fixed, so a failing
// point can be repeated.
TEST(MipMapEllipticalLookup, AgreesWithABruteForceGaussianOnTheLogo) {
  auto b = mipmaplookup::logoInMemory<AColorBmp>();
  ASSERT_TRUE(b);
  b->setFilterType(1);
  FilterParams p = b->filterParams;
  p.singleLevel = 1;
  std::mt19937 rng(52);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), angle(0.0f, 6.2831853f);
  // Counts lookups per level, so the test cannot pass with a level left out. A minor axis of at
  // most 12 texels gives log2 below 3.6, hence levels 0 to 3.
  int levelsSeen[4] = {};
  for (float blur : {1.0f, 2.0f}) {
    p.blur = blur;
    b->setFilterParams(p);
    for (int i = 0; i < 500; ++i) {
      const float uv[2] = {unit(rng), unit(rng)};
      // Major axis 1 to 12 texels, minor 1 to the major.
      const float major = 1.0f + 11.0f * unit(rng), minor = 1.0f + (major - 1.0f) * unit(rng);
      const float phi = angle(rng), W = float(b->width), H = float(b->height);
      // The two axes are perpendicular in texels. Dividing by W and H separately keeps them so on
      // an image that is not square.
      const float d1[2] = {major * std::cos(phi) / W, major * std::sin(phi) / H};
      const float d2[2] = {-minor * std::sin(phi) / W, minor * std::cos(phi) / H};
      AColor got;
      b->derivativeLookup(got, uv, d1, d2, 1);
      EWAFilter f = ewaState(*b);
      // The lookup's own mapping: v flipped, and the derivatives' v with it.
      const float mapped[2] = {uv[0], 1.0f - uv[1]}, n1[2] = {d1[0], -d1[1]}, n2[2] = {d2[0], -d2[1]};
      ASSERT_EQ(f.selectLevel(mapped, n1, n2), 1);
      // setup works on levelIndex, not on the fractional level, so this must come between
      // selectLevel and setup.
      f.levelIndex = int(std::floor(f.level));
      // Has to precede the count below, which indexes an array of four.
      ASSERT_LE(f.levelIndex, 3);
      ++levelsSeen[f.levelIndex];
      ASSERT_EQ(f.setup(mapped, n1, n2), 1);
      const AColor want = ewaBruteForce(*b, f, mapped, n1, n2);
      // The results cannot agree exactly: the lookup takes its weights from a table with 3000
      // steps up to the cutoff, the reference calls exp for each texel.
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 0.004f) << "point " << i << " blur " << blur;
    }
  }
  for (int l = 0; l < 4; ++l) EXPECT_GT(levelsSeen[l], 0) << "level " << l;
  // blur does not enter the level choice.
  EWAFilter one = ewaState(*b), two = ewaState(*b);
  one.params.blur = 1.0f;
  two.params.blur = 2.0f;
  const float uv[2] = {0.3f, 0.3f}, d1[2] = {0.02f, 0.001f}, d2[2] = {0.0f, 0.01f};
  one.selectLevel(uv, d1, d2);
  two.selectLevel(uv, d1, d2);
  EXPECT_EQ(one.level, two.level);
}

// Counts table fills to show when one happens: not when equal parameters are set, not at once when
// gaussAlpha changes, but on the next lookup. The radius is sqrt(9.2103405 / gaussAlpha), so this
// alpha gives exactly 1.
TEST(MipMapEllipticalLookup, NewGaussAlphaRebuildsTheTableOnTheNextLookup) {
  auto b = ewaConstant<AColorBmp>(64, 64, AColor(1, 1, 1, 1));
  ewaLookup(*b, 0.5f, 0.5f, 0, 0, 0, 0);
  EXPECT_NEAR(b->ellipticWeights.radius, 2.145966f, 1e-5f);
  const int fills = b->ellipticWeightFills.load();
  FilterParams p = b->filterParams;
  b->setFilterParams(p);
  ewaLookup(*b, 0.5f, 0.5f, 0, 0, 0, 0);
  EXPECT_EQ(b->ellipticWeightFills.load(), fills);
  p.gaussAlpha = 9.2103405f;
  b->setFilterParams(p);
  EXPECT_EQ(b->ellipticWeightFills.load(), fills);
  ewaLookup(*b, 0.5f, 0.5f, 0, 0, 0, 0);
  EXPECT_EQ(b->ellipticWeightFills.load(), fills + 1);
  EXPECT_NEAR(b->ellipticWeights.radius, 1.0f, 1e-6f);
  // Entry i is exp(-9.2103405 * i / 3000). The last is about 1.003e-4, and the tolerance is tight
  // enough to tell it from the 1e-4 at the cutoff itself.
  EXPECT_NEAR(b->ellipticWeights.table.items[2999], std::exp(-9.2103405f * 2999.0f / 3000.0f), 1e-7f);
}

// A new gaussAlpha leaves the table out of date, so the sixteen threads all meet the refill on
// their first lookup. Exactly one fill may be counted, and no thread may see a partly filled
// table.
TEST(MipMapEllipticalLookup, SixteenThreadsFillTheWeightsOnceAndAgree) {
  auto b = mipmaplookup::logoInMemory<AColorBmp>();
  ASSERT_TRUE(b);
  b->setFilterType(1);
  FilterParams p = b->filterParams;
  p.gaussAlpha = 1.5f;
  b->setFilterParams(p);
  const int fills = b->ellipticWeightFills.load();
  auto run = [&](std::vector<AColor>& out) {
    for (int i = 0; i < 200; ++i) {
      const float t = float(i) / 200.0f;
      out.push_back(ewaLookup(*b, t, 1.0f - t, 0.004f + 0.01f * t, 0.001f, -0.002f, 0.006f));
    }
  };
  // Sized before the threads start, so each thread appends to its own vector and the outer one
  // never moves.
  std::vector<std::vector<AColor>> results(16);
  // Holds the threads back until all exist, so that their first lookups overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      run(results[i]);
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(b->ellipticWeightFills.load(), fills + 1);
  std::vector<AColor> single;
  // The reference run comes after the join. Run earlier, it would fill the table itself and leave
  // nothing for the threads to compete for.
  run(single);
  for (const auto& r : results)
    for (size_t i = 0; i < single.size(); ++i) ASSERT_TRUE(sameBits(r[i], single[i]));
}

// Tries zero, negative, tiny, huge and NaN values with all four filter types, since the parameters
// are set on the buffer whichever type is selected. The colour must stay finite.
TEST(MipMapEllipticalLookup, ParametersFromSceneDataNeverHangALookup) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto b = mipmaplookup::logoInMemory<AColorBmp>();
  ASSERT_TRUE(b);
  struct Case {
    float blur, gaussAlpha, maxAnisotropy;
  } cases[] = {{1, 0, 16},   {1, -1, 16},    {1, 1e-30f, 16}, {1, nan, 16},   {1, 2, 0},     {1, 2, -1},
               {1, 2, 0.5f}, {1, 2, nan},    {1, 2, 1e30f},   {nan, 2, 16},   {inf, 2, 16},  {1e6f, 2, 16},
               {1e30f, 2, 16}, {1, 1000, 16}};
  auto all = std::async(std::launch::async, [&] {
    for (const Case& c : cases)
      for (int type = 0; type < 4; ++type) {
        b->setFilterType(type);
        b->setFilterParams({c.blur, c.gaussAlpha, c.maxAnisotropy, 0});
        // The last footprint is so large that its square overflows a float.
        for (float d : {0.0f, 0.003f, 1e30f})
          for (float u : {0.1f, 0.5f, 0.97f}) {
            const AColor got = ewaLookup(*b, u, 0.4f, d, 0.001f, 0.0f, d * 0.3f);
            // An ASSERT needs a function returning void, so the lambda reports a bad channel
            // through its result.
            for (int k = 0; k < 4; ++k)
              if (!std::isfinite(got[k])) return false;
          }
      }
    return true;
  });
  ASSERT_EQ(all.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a lookup hangs";
  EXPECT_TRUE(all.get());
  // In range, used as given.
  b->setFilterType(1);
  b->setFilterParams({1, 0.5f, 16, 0});
  ewaLookup(*b, 0.5f, 0.5f, 0, 0, 0, 0);
  EXPECT_NEAR(b->ellipticWeights.radius, std::sqrt(9.2103405f / 0.5f), 1e-5f);
}

// With alpha 1000 the radius would be sqrt(0.0092) = 0.096 texels. The point lies 0.45 below row
// 20, so no texel centre falls inside the disc and the nearest texel must be returned instead. A
// column offset of 0.5 is expected to go to column 11.
TEST(MipMapEllipticalLookup, HugeGaussAlphaGivesTheTexelNearestTheCentre) {
  auto b = mipmaplookup::logoInMemory<AColorBmp>();
  ASSERT_TRUE(b);
  b->setFilterType(1);
  b->setFilterParams({1, 1000, 16, 0});
  const float W = float(b->width), H = float(b->height);
  for (float fx : {0.0f, 0.4f, 0.5f, 0.6f}) {
    // Column 10 + fx in texel units, between rows 20 and 21 (v flipped).
    const float u = (10.5f + fx) / W, v = 1.0f - (20.5f + 0.45f) / H;
    const AColor got = ewaLookup(*b, u, v, 0, 0, 0, 0);
    AColor want;
    b->getLevelTexel(want, int(std::floor(10.0f + fx + 0.5f)), 20, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << fx;
  }
}

TEST(MipMapEllipticalLookup, LevelsThatCannotBeReadGiveTheMissingColour) {
  // A level whose on-demand build fails.
  auto b = ewaConstant<AColorBmp>(256, 256, AColor(1, 1, 1, 1));
  // The footprint of 0.1 is 25.6 texels, level 4.68, so the lookup needs levels not yet built. The
  // limit belongs to the allocator, not to this buffer, and is lifted before the next part.
  zorv::failAllocationsAbove(1000);
  const AColor got = ewaLookup(*b, 0.5f, 0.5f, 0.1f, 0, 0, 0.1f);
  zorv::clearAllocationFailures();
  EXPECT_TRUE(ewaMissing(got));
  // No level tables at all.
  MipMapBmpBuf<AColorBmp> empty(nullptr, nullptr, 0);
  empty.setFilterType(1);
  EXPECT_TRUE(ewaMissing(ewaLookup(empty, 0.5f, 0.5f, 0.01f, 0, 0, 0.01f)));
}

// ---------------------------------------------------------------- tiled

struct EwaTiledFixture {
  std::unique_ptr<MipMapBmpBuf<AColorBmp>> memory = mipmaplookup::logoInMemory<AColorBmp>();
  CallLogManager manager;
  mipmaplookup::IndexThreadManager threads;
  // Declared last so that it is destroyed first: it holds pointers to manager and threads.
  std::unique_ptr<mipmaplookup::TIFTestBuf<AColorBmp>> tiled;

  explicit EwaTiledFixture(int tile, bool withThreads = true) {
    memory->setFilterType(1);
    tiled = mipmaplookup::tiledFromMemory(*memory, tile, &manager, nullptr, withThreads ? &threads : nullptr,
                                          nullptr);
    tiled->setFilterType(1);
  }
  // Calls of one lookup at texel (x, y) of level 0 with a footprint of fu x fv texels.
  std::vector<CallLogManager::Call> callsOf(float x, float y, float fu, float fv) {
    const float W = float(tiled->width), H = float(tiled->height);
    // The first lookup does the one-time work, such as creating the tile grid. Its calls are then
    // cleared, so the log holds what a repeated lookup does. The + 0.5 aims at the texel centre,
    // and v is flipped as in the lookup.
    ewaLookup(*tiled, (x + 0.5f) / W, 1.0f - (y + 0.5f) / H, fu / W, 0, 0, fv / H);
    manager.clearCalls();
    ewaLookup(*tiled, (x + 0.5f) / W, 1.0f - (y + 0.5f) / H, fu / W, 0, 0, fv / H);
    return manager.calls();
  }
};

TEST(MipMapEllipticalTiled, SameBitsAsTheInMemoryLevels) {
  EwaTiledFixture f(16);
  ASSERT_TRUE(f.tiled);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 400; ++i) {
    // The scale runs from 1/1024 to 1/4 of the image, evenly in its logarithm, so fine and coarse
    // levels both get a share of the points.
    const float u = unit(rng), v = unit(rng), s = std::exp2(8.0f * unit(rng)) / 1024.0f;
    const float d1u = s * (unit(rng) - 0.5f), d1v = s * unit(rng), d2u = s * unit(rng), d2v = s * (unit(rng) - 0.5f);
    ASSERT_TRUE(sameBits(ewaLookup(*f.tiled, u, v, d1u, d1v, d2u, d2v),
                         ewaLookup(*f.memory, u, v, d1u, d1v, d2u, d2v)))
        << i;
  }
  EXPECT_EQ(f.manager.counters().locks, f.manager.counters().unlocks);
}

// For a footprint of 1 x 1 texels the box reaches 2.146 * sqrt(2) = 3.03 texels from the centre.
// Around 24 that is columns 20 to 28, inside tile 1 (16 to 31). Around 31.5 it crosses into tile
// 2, and as the walk goes row by row, it returns to tile 1 for the next row.
TEST(MipMapEllipticalTiled, HoldsLevelAndOneTileAtATime) {
  EwaTiledFixture f(16);
  // The index that must appear as the thread in the logged calls. It is static, so the end of the
  // test sets it back to -1.
  mipmaplookup::IndexThreadManager::currentIndex = 3;
  ManagedResource* level0 = f.tiled->levels[0];
  f.callsOf(24, 24, 1, 1);
  ASSERT_NE(f.tiled->levels[0]->tiles, nullptr);
  // Looks the grid up on each call instead of keeping a pointer to it. Tiles are stored row by
  // row.
  auto tileAt = [&](int col, int row) -> ManagedResource* {
    return f.tiled->levels[0]->tiles[row * f.tiled->levels[0]->tilesAcross + col];
  };
  using C = CallLogManager::Call;
  // Inside tile (1, 1): the level and the tile once each.
  EXPECT_EQ(f.callsOf(24, 24, 1, 1), (std::vector<C>{{'B', 3, nullptr}, {'L', 3, level0}, {'L', 3, tileAt(1, 1)},
                                                     {'U', 3, tileAt(1, 1)}, {'U', 3, level0}, {'E', 3, nullptr}}));
  // Across the border of tile columns 1 and 2: left, right, left again.
  auto calls = f.callsOf(31.5f, 24, 1, 1);
  std::vector<ManagedResource*> locked;
  // held counts tile locks not yet released and most its peak. A peak of 1 means a tile is
  // released before the next is locked.
  int held = 0, most = 0;
  for (const C& c : calls) {
    if (c.op == 'L' && c.resource != level0) locked.push_back(c.resource), most = std::max(most, ++held);
    if (c.op == 'U' && c.resource != level0) --held;
  }
  ASSERT_GE(locked.size(), 3u);
  EXPECT_EQ(locked[0], tileAt(1, 1));
  EXPECT_EQ(locked[1], tileAt(2, 1));
  EXPECT_EQ(locked[2], tileAt(1, 1));
  EXPECT_EQ(most, 1);
  // Wrapping at the right edge goes on in tile column 0.
  const int W = f.tiled->width;
  calls = f.callsOf(float(W) - 1.0f, 24, 1, 1);
  bool column0 = false;
  for (const C& c : calls) column0 = column0 || (c.op == 'L' && c.resource == tileAt(0, 1));
  EXPECT_TRUE(column0);
  // A blend releases every hold of its first level before the second.
  calls = f.callsOf(24, 24, 1.4f, 1.4f);
  ManagedResource* level1 = f.tiled->levels[1];
  // 0 can stand for not found, because the first logged call is the opening 'B'. A footprint of
  // 1.4 texels gives level 0.49, so levels 0 and 1 are both read.
  size_t firstRelease = 0, secondLock = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == 'E' && !firstRelease) firstRelease = i;
    if (calls[i].op == 'L' && calls[i].resource == level1) secondLock = i;
  }
  ASSERT_GT(secondLock, 0u);
  EXPECT_LT(firstRelease, secondLock);
  // Resident records: only the access bracket.
  for (int l = 0; l < f.tiled->numLevels; ++l) {
    f.tiled->levels[l]->owner->state.store(501);
    for (int t = 0; f.tiled->levels[l]->tiles && t < f.tiled->levels[l]->tileCount; ++t)
      if (f.tiled->levels[l]->tiles[t]->owner) f.tiled->levels[l]->tiles[t]->owner->state.store(501);
  }
  EXPECT_EQ(f.callsOf(24, 24, 1, 1), (std::vector<C>{{'B', 3, nullptr}, {'E', 3, nullptr}}));
  // Always locking with a stamp source: every tile switch, the level once.
  int stampSource = 0;
  // The records still carry the resident state set above, so locks reappearing here come from
  // alwaysLock.
  f.manager.alwaysLock = 1;
  f.manager.stampSource = &stampSource;
  calls = f.callsOf(31.5f, 24, 1, 1);
  int levelLocks = 0, tileLocks = 0, tileUnlocks = 0;
  for (const C& c : calls) {
    if (c.op == 'L') (c.resource == level0 ? levelLocks : tileLocks)++;
    if (c.op == 'U' && c.resource != level0) ++tileUnlocks;
  }
  EXPECT_EQ(levelLocks, 1);
  EXPECT_GE(tileLocks, 3);
  EXPECT_EQ(tileLocks, tileUnlocks);
  f.manager.alwaysLock = 0;
  // stampSource is a local declared after the fixture and dies before it, so the manager must not
  // keep its address.
  f.manager.stampSource = nullptr;
  mipmaplookup::IndexThreadManager::currentIndex = -1;
}

TEST(MipMapEllipticalTiled, WithoutThreadManagerNoAccessBracket) {
  EwaTiledFixture f(16, false);
  for (const auto& c : f.callsOf(24, 24, 1, 1)) {
    EXPECT_NE(c.op, 'B');
    EXPECT_NE(c.op, 'E');
    EXPECT_EQ(c.thread, -1);
  }
}

// The footprint is 2^0.5 texels across, between levels 0 and 1. Both are finer than firstLevel,
// yet both must be used.
TEST(MipMapEllipticalTiled, FirstLevelDoesNotLimitTheLevelChoice) {
  EwaTiledFixture f(16);
  f.tiled->firstLevel = 2;
  const float W = float(f.tiled->width), a = std::exp2(0.5f) / W;
  f.manager.clearCalls();
  ewaLookup(*f.tiled, 0.3f, 0.3f, a, 0, 0, a);
  bool level0 = false, level1 = false;
  for (const auto& c : f.manager.calls()) {
    level0 = level0 || c.resource == f.tiled->levels[0];
    level1 = level1 || c.resource == f.tiled->levels[1];
  }
  EXPECT_TRUE(level0);
  EXPECT_TRUE(level1);
}

TEST(MipMapEllipticalTiled, TileWithoutPixelsEndsTheWalkWithEveryHoldReleased) {
  EwaTiledFixture f(16);
  // The level stays locked, so that its grid exists; the tile blocks cannot be had.
  f.manager.lockResource(-1, f.tiled->levels[0]);
  f.manager.lockResource(-1, f.tiled->levels[1]);
  // One byte less than a full 16 x 16 tile: tile blocks fail while smaller allocations still
  // succeed. The levels are locked before this, while memory is available.
  zorv::failAllocationsAbove(16 * 16 * sizeof(AColorBmp) - 1);
  const float a = std::exp2(0.5f) / float(f.tiled->width);
  const AColor single = ewaLookup(*f.tiled, 0.3f, 0.3f, 0, 0, 0, 0);
  // The blend also reads level 1, which is why both levels were locked above.
  const AColor blend = ewaLookup(*f.tiled, 0.3f, 0.3f, a, 0, 0, a);
  zorv::clearAllocationFailures();
  f.manager.unlockResource(-1, f.tiled->levels[1], 0);
  f.manager.unlockResource(-1, f.tiled->levels[0], 0);
  EXPECT_TRUE(ewaMissing(single));
  EXPECT_TRUE(ewaMissing(blend));
  // Taken after the test has released its own two locks, so any difference is a hold that a failed
  // lookup left behind.
  const ResidencyCounters c = f.manager.counters();
  EXPECT_EQ(c.locks, c.unlocks);
}

}  // namespace
