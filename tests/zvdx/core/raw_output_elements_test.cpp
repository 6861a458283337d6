// The channels of an element save and the host conversions of their pixels:
// the channel table, the beauty's reduction to the render size, the colour
// conversions, multimattes and the raw beauty's re-modulation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "utils/image/half_float.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/core/output_pixels.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

TEST(RawOutputChannels, TableNamesTypesAliasesAndFlagsInChannelOrder) {
  ZUtils::RenderRegionData region;
  ZUtils::Table<ZUtils::CharString, 100> names;
  names.append(ZUtils::CharString("Hero"));
  names.append(ZUtils::CharString(""));
  const RawOutputLayout layout = layoutRawOutputChannels(region, 4, 2, 0xFFFF, true, true, 2, &names);
  const struct {
    const char* name;
    int type, alias, flags;
  } expected[] = {{"", 6, 1000, 0},
                  {"Alpha", 1, 1001, 0},
                  {"Z", 1, 1002, 0},
                  {"Bumped Normals", 5, 1003, 64},
                  {"Velocity", 3, 1005, 64},
                  {"Self-Illumination", 2, 1006, 0},
                  {"Background", 2, 1007, 0},
                  {"Lighting", 2, 1008, 0},
                  {"GI", 2, 1009, 0},
                  {"Reflection", 2, 1010, 0},
                  {"Specular", 2, 1011, 0},
                  {"Refraction", 2, 1012, 0},
                  {"Atmosphere", 2, 1013, 0},
                  {"Diffuse Filter", 2, 1014, 0},
                  {"Object Mask", 2, 1015, 0},
                  {"Material Mask", 2, 1016, 0},
                  {"Raw RGBA", 6, 1018, 0},
                  {"Albedo", 2, 1004, 0},
                  {"Hero", 6, 1019, 0},
                  {"MultiMatte #2", 6, 1019, 0}};
  ASSERT_EQ(region.channels.count, int(std::size(expected)));
  EXPECT_EQ(layout.channelCount, region.channels.count);
  for (int i = 0; i < region.channels.count; ++i) {
    const ZUtils::RegionChannel& c = region.channels[i];
    EXPECT_STREQ(c.name.ptr() ? c.name.ptr() : "", expected[i].name) << i;
    EXPECT_EQ(c.type, expected[i].type) << expected[i].name;
    EXPECT_EQ(c.id, expected[i].alias) << expected[i].name;
    EXPECT_EQ(c.flags & 0xFFFF, expected[i].flags) << expected[i].name;
  }
  EXPECT_EQ(layout.alpha, 1);
  EXPECT_EQ(layout.channelOf(kElementLighting), 7);
  EXPECT_EQ(layout.albedo, 17);
  EXPECT_EQ(layout.firstMatte, 18);
  // Bit 0x4000 adds nothing; without anything else only the beauty remains.
  ZUtils::RenderRegionData plain;
  const RawOutputLayout one = layoutRawOutputChannels(plain, 4, 2, 0x4000, false, false, 0, nullptr);
  EXPECT_EQ(plain.channels.count, 1);
  EXPECT_EQ(one.alpha, -1);
  EXPECT_EQ(one.channelOf(kElementZ), -1);
}

TEST(ElementMultiplier, WhiteBalanceIsNormalisedAndExposureScalesIt) {
  CameraParams camera;
  // A white-balance transform of (2, 1, 1): the camera's white colour (0.5, 1, 1).
  camera.whiteBalance[0] = 0.5f;
  const struct {
    const CameraParams* camera;
    bool apply;
    float ev, autoEv;
    float expected[3];
  } cases[] = {
      {&camera, false, 3.0f, 0.0f, {1.5f, 0.75f, 0.75f}},
      {&camera, true, 1.0f, 1.0f, {6.0f, 3.0f, 3.0f}},
      {nullptr, true, -1.0f, 0.0f, {0.5f, 0.5f, 0.5f}},
      {nullptr, false, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    float m[3];
    ToviraCore::elementMultiplierFor(c.camera, 1.0f, c.apply, c.ev, c.autoEv, m);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(m[i], c.expected[i]) << c.ev << " " << i;
  }
}

// An RGBA float image whose pixel (x, y) holds (x + 10 y, 1000 + x, y / 8, 0.5 + x / 64).
std::vector<float> reduceTestImage(int w, int h) {
  std::vector<float> image(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &image[(size_t(y) * w + x) * 4];
      p[0] = float(x + 10 * y) + 0.123f;
      p[1] = 1000.0f + x;
      p[2] = y / 8.0f;
      p[3] = 0.5f + x / 64.0f;
    }
  return image;
}

TEST(ReduceBeauty, RatioTwoIsTheBoxMeanWithHalfRoundedSumsInExrSaves) {
  constexpr int RW = 5, RH = 3;
  const std::vector<float> output = reduceTestImage(2 * RW, 2 * RH);
  const float multiplier[3] = {2.0f, 0.5f, 3.0f};
  for (const bool half : {false, true}) {
    std::vector<float> render(RW * RH * 4, -1.0f);
    reduceBeauty(output.data(), 2 * RW, 2 * RH, render.data(), RW, RH, half, half ? multiplier : nullptr);
    for (int y = 0; y < RH; ++y)
      for (int x = 0; x < RW; ++x)
        for (int c = 0; c < 4; ++c) {
          const auto at = [&](int ox, int oy) { return output[(size_t(oy) * 2 * RW + ox) * 4 + c]; };
          const float sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          float expected = (half ? roundToHalf(sum) : sum) * 0.25f;
          if (half && c < 3) expected *= multiplier[c];
          ASSERT_EQ(render[(size_t(y) * RW + x) * 4 + c], expected) << x << "," << y << " c" << c << " half " << half;
        }
  }
}

TEST(ReduceBeauty, OtherRatiosTakeTheAreaWeightedMeanInsideTheImage) {
  // 1.5: render pixel 0 covers output pixel 0 whole and half of pixel 1.
  const struct {
    int ow, oh, rw, rh;
  } cases[] = {{3, 3, 2, 2}, {15, 9, 10, 6}, {1920, 4, 1114, 2}, {9, 6, 3, 2}};
  for (const auto& c : cases) {
    // The output image exactly as large as it is: a read past it would show up under ASan.
    const std::vector<float> output = reduceTestImage(c.ow, c.oh);
    std::vector<float> render(size_t(c.rw) * c.rh * 4);
    reduceBeauty(output.data(), c.ow, c.oh, render.data(), c.rw, c.rh, false, nullptr);
    // Pixel o holds o over [o, o + 1): the mean over [a, b) is (F(b) - F(a)) / (b - a)
    // with F the integral of floor.
    const auto F = [](double t) {
      const double f = std::floor(t);
      return f * (f - 1) / 2 + f * (t - f);
    };
    const auto mean = [&](int i, double scale) { return (F((i + 1) * scale) - F(i * scale)) / scale; };
    const double sx = double(c.ow) / c.rw, sy = double(c.oh) / c.rh;
    for (int y = 0; y < c.rh; ++y)
      for (int x = 0; x < c.rw; x += std::max(1, c.rw / 7)) {
        const double mx = mean(x, sx), my = mean(y, sy);
        const float* p = &render[(size_t(y) * c.rw + x) * 4];
        EXPECT_NEAR(p[0], mx + 10 * my + 0.123, 1e-4 * (1 + mx + 10 * my)) << c.ow << " " << x << "," << y;
        EXPECT_NEAR(p[1], 1000.0 + mx, 1e-3) << c.ow << " " << x;
        EXPECT_NEAR(p[3], 0.5 + mx / 64.0, 1e-5) << c.ow << " " << x;
      }
  }
  // 1.5 exactly: (1 x p0 + 0.5 x p1) / 1.5 along a row.
  const std::vector<float> row = reduceTestImage(3, 1);
  std::vector<float> two(2 * 4);
  reduceBeauty(row.data(), 3, 1, two.data(), 2, 1, false, nullptr);
  EXPECT_FLOAT_EQ(two[4 * 1 + 1], (0.5f * 1001.0f + 1.0f * 1002.0f) / 1.5f);
}

TEST(ConvertColorElement, MasksPartitionAdditionalAndMultiplierComesBeforeSrgb) {
  // "Additional": four floats, the fourth deciding self-illumination (> 0) or background.
  const float additional[] = {0.2f, 0.4f, 0.6f, 1.0f,  0.3f, 0.3f, 0.3f, 0.0f,
                              0.5f, 0.1f, 0.0f, -2.0f, 0.9f, 0.8f, 0.7f, 1e-6f};
  const float multiplier[3] = {2.0f, 1.0f, 0.5f};
  std::vector<float> self(12), background(12);
  convertColorElement(additional, false, 4, 4, kElementSelfIllumination, false, multiplier, self.data());
  convertColorElement(additional, false, 4, 4, kElementBackground, false, multiplier, background.data());
  for (int p = 0; p < 4; ++p) {
    const bool emissive = additional[p * 4 + 3] > 0;
    for (int c = 0; c < 3; ++c) {
      const float v = additional[p * 4 + c] * multiplier[c];
      EXPECT_EQ(self[p * 3 + c], emissive ? v : 0.0f) << p;
      EXPECT_EQ(background[p * 3 + c], emissive ? 0.0f : v) << p;
      // Every pixel is in exactly one of them.
      EXPECT_EQ(self[p * 3 + c] + background[p * 3 + c], v) << p;
    }
  }
  // sRGB after the multiplier.
  std::vector<float> encoded(12);
  convertColorElement(additional, false, 4, 4, kElementLighting, true, multiplier, encoded.data());
  EXPECT_FLOAT_EQ(encoded[0], linearToSrgb(0.4f));
  EXPECT_FLOAT_EQ(encoded[2], linearToSrgb(0.3f));
}

TEST(ConvertColorElement, NormalsAreWrittenAtUnitLengthAndNoneStaysZero) {
  // "Normal & Depth" halves: a whole pixel, a silhouette's mean of two
  // normals, one barely covered, the background; the depth is left out.
  const float normals[][4] = {{0.0f, 0.0f, 1.0f, 4.0f},
                              {0.5f, 0.0f, 0.5f, 3.5f},
                              {0.0f, -0.003f, 0.004f, 9.0f},
                              {0.0f, 0.0f, 0.0f, 0.0f}};
  std::vector<uint16_t> halves;
  for (const auto& n : normals)
    for (float c : n) halves.push_back(ZUtils::floatToHalf(c));
  std::vector<float> out(12);
  convertColorElement(halves.data(), true, 4, 4, kElementBumpedNormals, false, nullptr, out.data());
  for (int p = 0; p < 3; ++p) {
    const float* n = &out[size_t(p) * 3];
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-6f) << p;
    // The direction of the mean.
    const float* in = normals[p];
    const float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], in[c] / length, 2e-3f) << p << ", " << c;
  }
  EXPECT_EQ(out[9] * out[9] + out[10] * out[10] + out[11] * out[11], 0.0f);
}

TEST(ConvertMultiMatte, DividesByTheCountAndAZeroCountGivesZero) {
  const uint8_t rgba[] = {4, 2, 0, 8, 255, 255, 255, 255, 9, 9, 9, 9, 3, 0, 1, 6};
  const uint8_t counts[] = {8, 255, 0, 2};
  std::vector<float> out(16, -1.0f);
  convertMultiMatte(rgba, counts, 4, out.data());
  const float expected[] = {0.5f, 0.25f, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.5f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(RemodulateRaw, MultipliesByAlbedoAndAddsEmissionComponentwise) {
  std::vector<float> raw = {0.5f, 1.0f, 2.0f, 0.25f};
  const float albedo[] = {0.5f, 0.2f, 0.0f};
  const float emission[] = {0.1f, 0.0f, 3.0f};
  remodulateRaw(raw.data(), albedo, emission, 1);
  EXPECT_FLOAT_EQ(raw[0], 0.35f);
  EXPECT_FLOAT_EQ(raw[1], 0.2f);
  EXPECT_FLOAT_EQ(raw[2], 3.0f);
  EXPECT_FLOAT_EQ(raw[3], 0.25f);  // alpha untouched
}

// A resolved element's band comes back exactly, kept as runs only where
// they take less room than the pixels.
TEST(ResolvedElementBand, RoundTripsAndKeepsRunsOnlyWhereSmaller) {
  const auto pixelsOf = [](int64_t n, auto value) {
    std::vector<uint16_t> h(size_t(n) * 3);
    for (int64_t p = 0; p < n; ++p)
      for (int c = 0; c < 3; ++c) h[size_t(p * 3 + c)] = value(p, c);
    return h;
  };
  const struct {
    const char* name;
    std::vector<uint16_t> halves;
    bool runs;
  } cases[] = {
      {"unlit", pixelsOf(4096, [](int64_t, int) { return uint16_t(0); }), true},
      // Longer than one run can count.
      {"one colour", pixelsOf(70000, [](int64_t, int c) { return uint16_t(0x3C00 + c); }), true},
      {"two objects", pixelsOf(3840, [](int64_t p, int c) { return uint16_t(p < 1000 ? 0x3800 + c : 0x3400); }), true},
      {"noise", pixelsOf(3840, [](int64_t p, int c) { return uint16_t((p * 2654435761u + c) >> 7); }), false},
      // Runs of one pixel cost more than the pixels.
      {"alternating", pixelsOf(3840, [](int64_t p, int) { return uint16_t(p & 1); }), false},
      {"one pixel", pixelsOf(1, [](int64_t, int c) { return uint16_t(7 + c); }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t pixels = int64_t(c.halves.size() / 3);
    const ResolvedElementBand band = packElementBand(c.halves.data(), pixels);
    EXPECT_EQ(band.runs, c.runs);
    EXPECT_LE(band.data.size(), c.halves.size());
    std::vector<uint16_t> back(c.halves.size(), 0xFFFF);
    unpackElementBand(band, pixels, back.data());
    EXPECT_EQ(back, c.halves);
  }
}

TEST(RoundToHalf, NearestAndFlushedBelowTheSmallestNormal) {
  EXPECT_EQ(roundToHalf(1.0f), 1.0f);
  EXPECT_EQ(roundToHalf(1.0f + 1.0f / 4096.0f), 1.0f);                  // a quarter step: down
  EXPECT_EQ(roundToHalf(1.0f + 3.0f / 4096.0f), 1.0f + 1.0f / 1024.0f);  // three quarters: up
  EXPECT_EQ(roundToHalf(65504.0f), 65504.0f);
  EXPECT_EQ(roundToHalf(6.103515625e-05f), 6.103515625e-05f);  // the smallest normal half
  EXPECT_EQ(roundToHalf(5e-5f), 0.0f);
  EXPECT_EQ(roundToHalf(-5e-5f), 0.0f);
}

}  // namespace
}  // namespace zvdx
