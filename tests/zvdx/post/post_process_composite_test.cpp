// The final composite: the host's constants, and small images through the
// whole chain into "texFinalResult" with reference codes computed in Python
// (sRGB encoding, Hable's curve, PyOpenColorIO on the LUT fixture).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_data_dir.h"
#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/post/color_lut.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

using CompositeCodes = std::vector<std::array<int, 3>>;

// Linear test colours, one per pixel of a 3 x 2 image.
const float kCompositeColours[6][3] = {{0.0f, 0.0f, 0.0f},   {0.05f, 0.1f, 0.2f},   {0.18f, 0.18f, 0.18f},
                                       {0.3f, 0.02f, 0.6f},  {1.0f, 0.5f, 0.25f},   {0.001f, 0.004f, 0.4f}};

TEST(CompositeConstantsTest, WhiteScaleContrastAndExposureSwitch) {
  PostProcessSettings s;
  s.filmic_type = 1;
  EXPECT_NEAR(kernels::hableCurve(2.0f * s.hable_white_point, s.hable_shoulder_strength, s.hable_linear_strength,
                                  s.hable_linear_angle, s.hable_toe_strength),
              0.90365f, 5e-6f);
  // The scale is the reciprocal of the curve at twice the white point, 1 / 0.90365 = 1.10662, so
  // that point lands on 1. Filmic types 0 and 2 must give exactly 1, which leaves the image
  // unscaled.
  EXPECT_NEAR(hableWhiteScale(s), 1.10662f, 5e-6f);
  s.filmic_type = 0;
  EXPECT_EQ(hableWhiteScale(s), 1.0f);
  s.filmic_type = 2;
  EXPECT_EQ(hableWhiteScale(s), 1.0f);

  // In each row the bias equals 1 / slope - 1: a slope of 999 gives 0.001001 - 1 = -0.998999. The
  // last row has full contrast but no exposure, and must come out as the identity.
  const struct {
    float contrast;
    bool applyExposure;
    float slope, bias;
  } cases[] = {
      {1.0f, true, 0.001001f, 998.0f},
      {-1.0f, true, 999.0f, -0.998999f},
      {0.0f, true, 1.0f, 0.0f},
      {1.0f, false, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    float slope = 0, bias = 0;
    contrastConstants(c.contrast, c.applyExposure, slope, bias);
    // The tolerance is relative because slopes run from about 0.001 to 999. The bias adds 1e-7 so
    // that an expected 0 still has some room.
    EXPECT_NEAR(slope, c.slope, std::abs(c.slope) * 1e-4f) << c.contrast;
    EXPECT_NEAR(bias, c.bias, std::abs(c.bias) * 1e-4f + 1e-7f) << c.contrast;
  }

  PostProcess chain(false);
  s.contrast = 0.7f;
  s.hable_toe_strength = 0.0f;
  chain.setSettings(s);
  FrameConstants f{};
  f.applyExposure = 0;
  f.exposure = 3.0f;
  f.hilightBurn = 0.2f;
  // With applyExposure at 0, the burn of 0.2, the exposure of 3 and the contrast of 0.7 must all
  // give way to neutral values. The toe strength of 0 comes out as 0.001.
  CompositeConstants k = chain.compositeConstants(f);
  EXPECT_EQ(k.hilightBurn, 1.0f);
  EXPECT_EQ(k.exposureAndWB[3], 0.0f);
  EXPECT_EQ(k.contrastSlope, 1.0f);
  EXPECT_EQ(k.contrastBias, 0.0f);
  EXPECT_EQ(k.hableToeStr, 0.001f);
  f.applyExposure = 1;
  k = chain.compositeConstants(f);
  EXPECT_EQ(k.hilightBurn, 0.2f);
  EXPECT_EQ(k.exposureAndWB[3], 3.0f);
  EXPECT_NE(k.contrastBias, 0.0f);
}

// Runs a 3 x 2 chain in which each pixel carries one test colour, with the temporal, bloom, motion
// blur and auto exposure steps off so that the expected codes depend on the composite's own maths.
class CompositeTest : public PostProcessTest {
 protected:
  void SetUp() override {
    PostProcessTest::SetUp();
    makeChain(3, 2);
    settings.temporal_aa_on = settings.bloom_on = settings.motion_blur_on = 0;
    settings.auto_exposure = 0;
    settings.filmic_type = 0;
    settings.rawBlendAmount = 1.0f;
    ASSERT_TRUE(recreate(3, 2, SOLVANE));
    bindInputs();
    for (int p = 0; p < 6; ++p) {
      const float* c = kCompositeColours[p];
      setHalf4(PostProcess::kBeauty, p, c[0], c[1], c[2], 1.0f);
      // The fourth channel is a depth ramp from 0 to 0.25, which the debug view test reads back.
      setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 0.25f * float(p) / 5.0f);
    }
  }
  // Pushes the current settings on every call, so a test may change them between images. The
  // texels are read only after run(), and alpha is dropped from the result.
  CompositeCodes composite(const FrameConstants& f, const PostProcessFrameInfo& info = {}) {
    chain->setSettings(settings);
    chain->process(1, true, f, info, 30.0f);
    chain->composeOutput(nullptr, nullptr, nullptr, nullptr);
    chain->readBackTiming(1);
    chain->finishFrame();
    run();
    CompositeCodes out;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const uint8_t* p = row<uint8_t>(chain->texFinalResult, y) + 4 * x;
        out.push_back({p[0], p[1], p[2]});
      }
    return out;
  }
  // The multipliers have to be set to 1, since a zero would turn its channel black.
  static FrameConstants neutral() {
    FrameConstants f{};
    f.applyExposure = 1;
    f.hilightBurn = 1.0f;
    for (float& m : f.cameraMultipliers) m = 1.0f;
    return f;
  }
  static void expectCodes(const CompositeCodes& got, const CompositeCodes& expected) {
    // A size mismatch leaves this helper before the loop can index past the end; the calling test
    // still goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[i][size_t(c)], expected[i][size_t(c)], 1) << i << " " << c;
  }
};

// Exposure counts in stops, so 1 doubles the light. For the 0.18 grey, green becomes 0.18 * 2 *
// 0.8 = 0.288, which encodes to 146. The fourth colour's blue reaches 0.6 * 2 * 1.2 = 1.44 and
// clips to 255.
TEST_F(CompositeTest, ExposureAndCameraMultiplierThenSrgbEncoding) {
  FrameConstants f = neutral();
  f.exposure = 1.0f;
  f.cameraMultipliers[1] = 0.8f;
  f.cameraMultipliers[2] = 1.2f;
  expectCodes(composite(f), {{0, 0, 0}, {89, 111, 184}, {162, 146, 176}, {203, 50, 255}, {255, 231, 203}, {7, 19, 250}});
}

TEST_F(CompositeTest, TheFinalImageKeepsTheBeautysCoverage) {
  // Sky, edges and geometry: saves that keep the alpha read it from here.
  const float alpha[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
  for (int p = 0; p < 6; ++p) {
    const float* c = kCompositeColours[p];
    setHalf4(PostProcess::kBeauty, p, c[0], c[1], c[2], alpha[p]);
  }
  // A non-zero exposure shows that alpha is not scaled with the colour: 0.25 must still read back
  // as 64.
  FrameConstants f = neutral();
  f.exposure = 2.0f;
  (void)composite(f);
  for (int p = 0; p < 6; ++p) {
    const uint8_t* texel = row<uint8_t>(chain->texFinalResult, p / 3) + 4 * (p % 3);
    EXPECT_EQ(int(texel[3]), int(std::lround(alpha[p] * 255.0f))) << p;
  }
}

// The inputs are grey, so checking red is enough. The two ends must match exactly, while the
// values between may be one code off.
TEST_F(CompositeTest, HableMapsZeroToZeroAndTheWhitePointToWhite) {
  const float values[6] = {0.0f, 0.05f, 0.18f, 0.5f, 3.0f, 11.2f};
  for (int p = 0; p < 6; ++p) setHalf4(PostProcess::kBeauty, p, values[p], values[p], values[p], 1.0f);
  settings.filmic_type = 1;
  const CompositeCodes got = composite(neutral());
  const int expected[6] = {0, 52, 125, 190, 245, 255};
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(got[size_t(p)][0], expected[p], 1) << values[p];
  EXPECT_EQ(got[0][0], 0);
  EXPECT_EQ(got[5][0], 255);
}

TEST_F(CompositeTest, LutOnSrgbEncodedValuesAndItsAmount) {
  ColorLut lut;
  ASSERT_TRUE(lut.load((std::string(SOLVANE_TEST_DATA_DIR) + "/lut/slope_iridas.cube").c_str(), ColorLut::kSrgb));
  // Each entry takes 12 bytes, the same stride that info passes on. The info holds a raw resource
  // pointer, so this buffer has to outlive every composite() call that uses it.
  Texture buffer = context->createBuffer(lut.entries.count, 1, 12, false, 0, D3D12_RESOURCE_STATE_GENERIC_READ, "LUT data");
  std::memcpy(host(buffer), lut.entries.items, size_t(lut.entries.count) * 12);
  FrameConstants f = neutral();
  f.applyLut = 1;
  f.lutAmount = 1.0f;
  f.lutIs3d = 1;
  f.lutSize = lut.size;
  for (int c = 0; c < 3; ++c) {
    f.lutDomainMin[c] = lut.domainMin[c];
    f.lutDomainScale[c] = lut.domainScale[c];
  }
  const PostProcessFrameInfo info{buffer.resource.get(), lut.entries.count, 12, 0};
  expectCodes(composite(f, info),
              {{0, 0, 0}, {67, 101, 113}, {133, 126, 106}, {172, 52, 215}, {255, 183, 129}, {3, 21, 170}});
  // Half the amount mixes encoded values, not linear ones: the second pixel is about 63, 89, 124
  // without the LUT and 67, 101, 113 with it, which gives 65, 95, 118.
  f.lutAmount = 0.5f;
  expectCodes(composite(f, info),
              {{0, 0, 0}, {65, 95, 118}, {125, 122, 112}, {161, 45, 209}, {255, 185, 133}, {3, 17, 170}});
  // An empty table with the LUT on leaves the image as it is.
  f.lutSize = 0;
  // The amount returns to 1 and applyLut stays set, so the zero size alone has to turn the lookup
  // off.
  f.lutAmount = 1.0f;
  const CompositeCodes plain = composite(neutral());
  expectCodes(composite(f, info), plain);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(CompositeTest, DebugViewsShowTheirBuffer) {
  const CompositeCodes image = composite(neutral());
  settings.debug_texture_id = 7;
  const CompositeCodes depth = composite(neutral());
  // View 7 shows the depth ramp scaled straight to codes, without sRGB encoding: the last pixel is
  // 0.25 * 255 = 63.75, where encoding would give about 137.
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(depth[size_t(p)][0], 0.25 * p / 5.0 * 255.0, 1) << p;
  // These ids must give the ordinary image again, even right after a debug view was shown.
  for (int id : {0, 29}) {
    settings.debug_texture_id = id;
    expectCodes(composite(neutral()), image);
  }
}

TEST_F(CompositeTest, SourceIsTheTaaOutputUnlessBloomRanThisFrame) {
  // With bloom off, and with bloom on but no bloom pass (no iterations, or an
  // output too small for a level), t0 is the slot's TAA output.
  const struct {
    int w, h, iterations;
    bool bloom, fromBloom;
  } cases[] = {
      {16, 16, 3, false, false}, {16, 16, 3, true, true}, {16, 16, 0, true, false},
      {2, 2, 3, true, false},    {3, 2, 3, true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(recreate(c.w, c.h, SOLVANE));
    bindInputs();
    settings.bloom_on = c.bloom ? 1 : 0;
    settings.bloom_iterations = c.iterations;
    chain->setSettings(settings);
    // The low bit picks one of the two TAA outputs. It is taken before process() so that the check
    // below looks at this frame's slot.
    const int slot = chain->frameSlot & 1;
    chain->process(1, true, neutral(), PostProcessFrameInfo{}, 30.0f);
    EXPECT_EQ(chain->compositeSource(slot) != &chain->texTAAOutput[slot], c.fromBloom)
        << c.w << "x" << c.h << " iterations " << c.iterations;
    // Each case finishes and runs its frame before the next one recreates the chain at another
    // size.
    chain->readBackTiming(1);
    chain->finishFrame();
    run();
  }
}

}  // namespace
}  // namespace zvdx::testing
