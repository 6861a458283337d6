// Footprint lookups: the trilinear level choice, the box around two
// derivative vectors, and the minor-axis and anisotropic filters with their
// degenerate footprints and corrected parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"

namespace {

using namespace ZUtils;
using mipmaplookup::sameBits;

// Records the coordinates and levels of its level lookups.
class FilteredRecordingBuf : public MipMapBmpBuf<AColorBmp> {
 public:
  FilteredRecordingBuf() : MipMapBmpBuf<AColorBmp>(nullptr, nullptr, 0) {}
  struct Sample {
    float u, v;
    int level;
  };
  // Notes the coordinates as they are handed in, then lets the base class do the real lookup. This
  // relies on the filters reaching levelLookup through virtual dispatch; the samples stand in call
  // order, which the anisotropic test uses to pair them.
  void levelLookup(AColor& out, const float uv[2], int level, int wrap) override {
    if (recording) samples.push_back({uv[0], uv[1], level});
    MipMapBmpBuf<AColorBmp>::levelLookup(out, uv, level, wrap);
  }
  // Off until a test sets it, so earlier lookups leave samples empty.
  bool recording = false;
  std::vector<Sample> samples;
};

// w x h, every level's texels set to (level, level, level, 1), so that a
// lookup shows which levels it blended and how.
std::unique_ptr<FilteredRecordingBuf> filteredLevelsBuffer(int w, int h) {
  std::vector<AColorBmp> pixels(size_t(w) * h);
  for (auto& p : pixels) p.store(AColor(0.0f, 0.0f, 0.0f, 1.0f));
  auto b = std::make_unique<FilteredRecordingBuf>();
  ErrorCode error;
  b->initFromImage(error, pixels.data(), w, h, 0);
  b->prepareFiltering(1);
  // The levels must exist before their texels can be set. Means of a black image would be black at
  // every level, so the loop below overwrites each level with its own number.
  b->buildLevels(b->numLevels - 1);
  for (int l = 0; l < b->numLevels; ++l)
    for (int y = 0; y < b->levelHeights[l]; ++y)
      for (int x = 0; x < b->levelWidths[l]; ++x)
        b->levels[l]->setPixel(x, y, AColor(float(l), float(l), float(l), 1.0f));
  return b;
}

// Red of a filtered lookup, read as a fractional level: levels l and l + 1 hold the constants l
// and l + 1, so a blend with weight t gives l + t wherever uv falls. The default u and the fixed v
// lie inside the texture, so wrap 0 does not produce the outside colour.
float filteredLevelOf(MipMapBuffer<AColorBmp, 0>& b, float fu, float fv, int wrap = 0, float u = 0.3f) {
  const float uv[2] = {u, 0.6f}, size[2] = {fu, fv};
  AColor out;
  b.filteredLookup(out, uv, size, wrap);
  return out.color.r;
}

TEST(MipMapFilteredLookup, FootprintSizeChoosesAndBlendsLevels) {
  auto b = filteredLevelsBuffer(512, 512);
  ASSERT_EQ(b->numLevels, 10);
  // The expected level is log2 of the footprint in texels minus one half: 2 texels give 1 - 0.5 =
  // 0.5, sqrt(2) texels give 0 and 8 texels give 3 - 0.5 = 2.5.
  EXPECT_FLOAT_EQ(filteredLevelOf(*b, 2.0f / 512, 2.0f / 512), 0.5f);
  EXPECT_NEAR(filteredLevelOf(*b, std::sqrt(2.0f) / 512, std::sqrt(2.0f) / 512), 0.0f, 1e-5f);
  // A zero or negative side ends at level 0, even with 4 texels on the other axis.
  EXPECT_EQ(filteredLevelOf(*b, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(filteredLevelOf(*b, -1.0f / 512, 4.0f / 512), 0.0f);
  // A side of 2.0 is 1024 texels, which the rule would put at 9.5; the last of the ten levels
  // bounds it to 9.
  EXPECT_EQ(filteredLevelOf(*b, 2.0f, 2.0f), 9.0f);
  EXPECT_FLOAT_EQ(filteredLevelOf(*b, 8.0f / 512, 8.0f / 512), 2.5f);
}

TEST(MipMapFilteredLookup, OutsideWithoutWrappingAndRepeatedWithIt) {
  auto b = filteredLevelsBuffer(64, 64);
  const float size[2] = {4.0f / 64, 4.0f / 64};
  const float outside[2] = {1.5f, 0.4f}, inside[2] = {0.5f, 0.4f};
  AColor a, c;
  b->filteredLookup(a, outside, size, 0);
  // Alpha 0 identifies the outside colour, since every texel of this buffer has alpha 1.
  EXPECT_TRUE(sameBits(a, AColor(0.0f, 0.0f, 0.0f, 0.0f)));
  b->filteredLookup(a, outside, size, 1);
  // 1.5 and 0.5 are one whole period apart and both exact in binary, so the wrapped results can be
  // compared bit for bit.
  b->filteredLookup(c, inside, size, 1);
  EXPECT_TRUE(sameBits(a, c));
}

TEST(MipMapFilteredLookup, WithoutAMipChainTheMissingColour) {
  std::vector<AColorBmp> pixels(16);
  auto b = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
  ErrorCode error;
  // No prepareFiltering follows, so both lookups must return one fixed colour instead of
  // filtering. Its alpha is compared as a bit pattern, which leaves no room for rounding.
  b->initFromImage(error, pixels.data(), 4, 4, 0);
  const float uv[2] = {0.5f, 0.5f}, size[2] = {0.1f, 0.1f}, d1[2] = {0.1f, 0.0f}, d2[2] = {0.0f, 0.1f};
  AColor a, c;
  b->filteredLookup(a, uv, size, 0);
  b->derivativeLookup(c, uv, d1, d2, 0);
  EXPECT_EQ(std::bit_cast<uint32_t>(a.alpha), 0xDD5E0B6Bu);
  EXPECT_EQ(std::bit_cast<uint32_t>(c.alpha), 0xDD5E0B6Bu);
}

TEST(MipMapFilteredLookup, BoxIsTheBoundingBoxOfBothVectorsWithoutBlur) {
  auto b = filteredLevelsBuffer(512, 512);
  FilterParams params;
  // A blur other than 1 would widen the box if derivativeLookup applied it, and the comparison
  // with the plain size would then fail.
  params.blur = 3.0f;
  b->setFilterParams(params);
  struct Case {
    float d1[2], d2[2], size[2];
  } cases[] = {{{0.01f, 0.0f}, {0.0f, 0.02f}, {0.01f, 0.02f}},
               {{-0.01f, 0.01f}, {0.01f, 0.01f}, {0.02f, 0.01f}}};
  const float uv[2] = {0.4f, 0.7f};
  for (const Case& c : cases) {
    AColor box, expected;
    b->derivativeLookup(box, uv, c.d1, c.d2, 0);
    b->filteredLookup(expected, uv, c.size, 0);
    EXPECT_TRUE(sameBits(box, expected));
  }
}

// Equal bits, not just close values, mean that the order of the arguments may not influence even
// the rounding. The sides differ, so a length in texels is not a fixed multiple of its length in
// uv, and the last pair covers two zero vectors.
TEST(MipMapFilteredLookup, SwappedDerivativesGiveTheSameColour) {
  auto b = filteredLevelsBuffer(256, 128);
  const float pairs[][4] = {
      {0.01f, 0.002f, -0.003f, 0.02f}, {0.1f, 0.05f, 0.0f, 0.001f}, {0.0f, 0.0f, 0.0f, 0.0f}};
  for (int type : {0, 2, 3}) {
    b->setFilterType(type);
    for (const auto& p : pairs) {
      const float uv[2] = {0.37f, 0.61f}, d1[2] = {p[0], p[1]}, d2[2] = {p[2], p[3]};
      AColor a, c;
      b->derivativeLookup(a, uv, d1, d2, 1);
      b->derivativeLookup(c, uv, d2, d1, 1);
      EXPECT_TRUE(sameBits(a, c)) << type;
    }
  }
}

TEST(MipMapFilteredLookup, MinorAxisFilterLimitsTheAnisotropy) {
  auto b = filteredLevelsBuffer(512, 512);
  b->setFilterType(3);
  const float uv[2] = {0.3f, 0.3f};
  // Axes 64 and 1 texels, limit 16: minor 2, level 0.5.
  const float d1[2] = {64.0f / 512, 0.0f}, d2[2] = {0.0f, 1.0f / 512};
  AColor out;
  b->derivativeLookup(out, uv, d1, d2, 0);
  EXPECT_FLOAT_EQ(out.color.r, 0.5f);
  // 64 texels along one axis only: the same level along u as along v.
  const float alongU[2] = {64.0f / 512, 0.0f}, alongV[2] = {0.0f, 64.0f / 512}, zero[2] = {0.0f, 0.0f};
  AColor u, v;
  b->derivativeLookup(u, uv, alongU, zero, 0);
  b->derivativeLookup(v, uv, zero, alongV, 0);
  // With a zero minor axis the limit alone sets the minor length, so the level matches the one
  // found above for a minor axis of 1 texel.
  EXPECT_FLOAT_EQ(u.color.r, 0.5f);
  EXPECT_FLOAT_EQ(v.color.r, 0.5f);
}

TEST(MipMapFilteredLookup, AnisotropicSamplesAlongTheMajorAxis) {
  auto b = filteredLevelsBuffer(512, 512);
  b->setFilterType(2);
  const float uv[2] = {0.5f, 0.5f};
  // Axes 8 and 2 texels along u: 7 samples 2 texels apart, at levels 1 and 2.
  const float d1[2] = {8.0f / 512, 0.0f}, d2[2] = {0.0f, 2.0f / 512};
  b->recording = true;
  AColor out;
  b->derivativeLookup(out, uv, d1, d2, 0);
  b->recording = false;
  // Seven trilinear samples of two level lookups each. The coarser level is read even though its
  // weight turns out to be zero.
  ASSERT_EQ(b->samples.size(), 14u);
  std::vector<float> offsets;
  for (size_t i = 0; i < b->samples.size(); i += 2) {
    EXPECT_EQ(b->samples[i].level, 1);
    EXPECT_EQ(b->samples[i + 1].level, 2);
    EXPECT_NEAR(b->samples[i].v, 0.5f, 1e-6f);
    offsets.push_back(std::round((b->samples[i].u - 0.5f) * 512.0f));
  }
  // The order in which the filter walks the axis is left open; only the set of offsets counts.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<float>{-6, -4, -2, 0, 2, 4, 6}));
  // All seven samples sit at exactly level 1, so their weighted mean stays 1 only if the weights
  // are normalised.
  EXPECT_FLOAT_EQ(out.color.r, 1.0f);

  // On 1024 x 256 the offsets are texels of each axis.
  auto wide = filteredLevelsBuffer(1024, 256);
  wide->setFilterType(2);
  // The axes are again 8 and 2 texels, now along v and u. Measured in uv they would be 0.03125 and
  // about 0.00195, a ratio of 16 instead of 4, so the count of 14 also checks the unit.
  const float e1[2] = {0.0f, 8.0f / 256}, e2[2] = {2.0f / 1024, 0.0f};
  wide->recording = true;
  wide->derivativeLookup(out, uv, e1, e2, 0);
  ASSERT_EQ(wide->samples.size(), 14u);
  for (const auto& s : wide->samples) {
    EXPECT_NEAR(s.u, 0.5f, 1e-6f);
    const float texels = (s.v - 0.5f) * 256.0f;
    EXPECT_NEAR(texels, std::round(texels / 2.0f) * 2.0f, 1e-3f);
  }
}

TEST(MipMapFilteredLookup, AnisotropicNearlyRoundOrBeyondTheChain) {
  auto b = filteredLevelsBuffer(512, 512);
  b->setFilterType(2);
  const float uv[2] = {0.4f, 0.4f};
  // Axes 3 and 2.6 texels: a ratio below 1.25 makes one sample.
  const float d1[2] = {3.0f / 512, 0.0f}, d2[2] = {0.0f, 2.6f / 512};
  AColor round, trilinear;
  b->derivativeLookup(round, uv, d1, d2, 0);
  // The bounding box of the two derivatives, which makes the single sample equal to a trilinear
  // lookup of that size.
  const float size[2] = {3.0f / 512, 2.6f / 512};
  b->filteredLookup(trilinear, uv, size, 0);
  EXPECT_TRUE(sameBits(round, trilinear));
  // Axes of 2048 texels exceed the whole texture, so the coarsest level, 9, is the answer.
  const float huge1[2] = {4.0f, 0.0f}, huge2[2] = {0.0f, 4.0f};
  AColor coarse;
  b->derivativeLookup(coarse, uv, huge1, huge2, 0);
  EXPECT_EQ(coarse.color.r, 9.0f);
}

TEST(MipMapFilteredLookup, DegenerateFootprintsAndParameters) {
  auto b = filteredLevelsBuffer(256, 256);
  const float uv[2] = {0.3f, 0.7f}, zero[2] = {0.0f, 0.0f};
  AColor level0;
  b->levelLookup(level0, uv, 0, 0);
  const float inf = std::numeric_limits<float>::infinity();
  const float infinite[2] = {inf, 0.0f};
  for (int type : {0, 2, 3}) {
    SCOPED_TRACE(type);
    b->setFilterType(type);
    AColor out;
    b->derivativeLookup(out, uv, zero, zero, 0);
    // An empty footprint must give exactly the plain level 0 lookup, without a trace of log2(0) in
    // the colour.
    EXPECT_TRUE(sameBits(out, level0));
    if (type != 0) {
      b->derivativeLookup(out, uv, infinite, zero, 0);
      EXPECT_EQ(out.color.r, float(b->numLevels - 1));
    }
  }
  // Parameters that would hang or break the anisotropic filter.
  const float nan = std::nanf("");
  // The rows spoil the first three parameters in turn with zero, NaN, infinity, a limit below 1 or
  // a huge limit.
  const FilterParams bad[] = {{1.0f, 0.0f, 16.0f, 0}, {1.0f, nan, 16.0f, 0}, {1.0f, 2.0f, 0.5f, 0},
                              {1.0f, 2.0f, nan, 0},   {nan, 2.0f, 16.0f, 0}, {inf, 2.0f, 1e30f, 0}};
  // 64 texels against about 2.6e-28: with such a ratio, the number of samples is bounded by the
  // parameters and not by the footprint.
  const float longAxis[2] = {0.25f, 0.0f}, shortAxis[2] = {0.0f, 1e-30f};
  b->setFilterType(2);
  for (const FilterParams& p : bad) {
    b->setFilterParams(p);
    AColor out;
    b->derivativeLookup(out, uv, longAxis, shortAxis, 0);
    EXPECT_TRUE(std::isfinite(out.color.r) && std::isfinite(out.alpha));
    // The same parameters go through the minor-axis filter too, then type 2 is restored for the
    // next row.
    b->setFilterType(3);
    b->derivativeLookup(out, uv, longAxis, shortAxis, 0);
    EXPECT_TRUE(std::isfinite(out.color.r));
    b->setFilterType(2);
  }
}

}  // namespace
