// The own interactive denoiser inside the chain: its passes, their
// constants, the ping-pong result, the previous-frame guides and the
// records the frame end returns.
#include "zvdx/post/interactive_denoiser.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "zvdx/kernels/records/denoiser_constants.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

// About uniform in [-0.5, 0.5): the fits' synthetic normals and noise.
float hashed(uint32_t v) {
  v = (v ^ 61u) ^ (v >> 16);
  v *= 9u;
  v ^= v >> 4;
  v *= 0x27d4eb2du;
  v ^= v >> 15;
  return float(v >> 8) / float(1u << 24) - 0.5f;
}

class InteractiveDenoiserTest : public PostProcessTest {
 protected:
  static constexpr int kW = 16, kH = 8;

  // The feature fit's output of a job's frame at 16 samples, the raw image
  // not blended in.
  const Texture* fittedFrame(InteractiveDenoiser& d) {
    const Texture* fit = nullptr;
    d.passHook = [&](InteractiveDenoiserPass pass, const RasterPass& r) {
      if (pass == InteractiveDenoiserPass::RegressionBlend) fit = r.renderTargets[0];
    };
    settings.rawBlendAmount = 0.0f;
    frame(16);
    d.passHook = nullptr;
    return fit;
  }

  // Pixel p of a surface of albedo kAlbedo at depth 2: its radiance, its
  // normal (not unit) and the variance of its mean.
  void setGreyPixel(int p, float value, const std::array<float, 3>& normal, float variance) {
    setHalf4(PostProcess::kBeauty, p, value, value, value, 1.0f);
    setHalf4(PostProcess::kNormalDepth, p, normal[0], normal[1], normal[2], 2.0f);
    setHalf4(PostProcess::kAlbedo, p, kAlbedo, kAlbedo, kAlbedo, 1.0f);
    setFloats(PostProcess::kNoiseLevel, p, {variance});
  }
  // One instance and no additional radiance over a w x h image.
  void clearIdsAndAdditional(int w, int h) {
    std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, size_t(w) * h * 4);
    std::memset(host(inputBuffers[PostProcess::kAdditional]), 0, size_t(w) * h * 16);
  }

  // The shading of a 40 x 20 image of one instance of even albedo, with
  // uniform noise of kFitSigma, fitted at 16 samples: the fit's RMS error
  // over the raw image's, over rows [3, 17) and columns [x0, x1), where
  // the 7 x 7 windows are whole.
  static constexpr int kFitW = 40, kFitH = 20;
  static constexpr float kFitSigma = 0.04f, kAlbedo = 0.5f;
  double fitErrorRatio(const std::function<std::array<float, 3>(int p)>& normal,  // not unit
                       const std::function<float(int p)>& shading, int x0, int x1) {
    makeChain(kFitW, kFitH);
    EXPECT_TRUE(recreate(kFitW, kFitH, SOLVANE, true));  // a job's chain fits
    InteractiveDenoiser& d = chain->rgbDenoiser;
    EXPECT_TRUE(d.regressionEnabled);
    bindInputs();
    std::vector<float> truth(size_t(kFitW) * kFitH), noisy(truth.size());
    for (int p = 0; p < kFitW * kFitH; ++p) {
      const std::array<float, 3> n = normal(p);
      truth[size_t(p)] = shading(p);
      noisy[size_t(p)] = truth[size_t(p)] + kFitSigma * std::sqrt(12.0f) * hashed(uint32_t(p) + 104729u);
      setGreyPixel(p, noisy[size_t(p)], n, kFitSigma * kFitSigma);
    }
    clearIdsAndAdditional(kFitW, kFitH);
    const Texture* fit = fittedFrame(d);
    EXPECT_NE(fit, nullptr);
    if (!fit) return 1e9;
    double raw = 0.0, fitted = 0.0;
    for (int y = 3; y < kFitH - 3; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t p = size_t(y) * kFitW + x;
        const double e = texel(*fit, x, y, 1) - truth[p], r = noisy[p] - truth[p];
        raw += r * r;
        fitted += e * e;
      }
    return std::sqrt(fitted / raw);
  }

  // A flat lit surface with noise, one instance, no motion.
  void noisySurface() {
    makeChain(kW, kH);
    bindInputs();
    for (int p = 0; p < kW * kH; ++p) {
      const float noise = float((p * 2654435761u) >> 24) / 255.0f;
      setHalf4(PostProcess::kBeauty, p, 0.2f + noise, 0.3f + 0.5f * noise, 0.1f, 1.0f);
      setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
      setHalf4(PostProcess::kAlbedo, p, 0.8f, 0.8f, 0.8f, 1.0f);
    }
    std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, kW * kH * 4);
  }

  // One frame of the own denoiser alone (no antialiasing); the passes the
  // rgb instance drew, with their root constants.
  struct Drawn {
    InteractiveDenoiserPass pass;
    std::vector<int> constants;
    const Texture* target;
    const Texture* input;
  };
  std::vector<Drawn> denoiseFrame(int iterations, bool spatial, InteractiveDenoiser& d) {
    std::vector<Drawn> drawn;
    d.passHook = [&](InteractiveDenoiserPass pass, const RasterPass& r) {
      drawn.push_back({pass, std::vector<int>(r.rootConstants.items, r.rootConstants.items + r.rootConstants.count),
                       r.renderTargets[0], r.textures[0]});
    };
    settings.rawBlendAmount = 0.0f;
    settings.iterations = iterations;
    settings.spatial_filter_on = spatial ? 1 : 0;
    frame(1);
    d.passHook = nullptr;
    return drawn;
  }
};

TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_IterationsPingPongAndTheFirstPassFeedsTheHistory) {
  noisySurface();
  InteractiveDenoiser& d = chain->rgbDenoiser;
  // One iteration: its result is what the history must hold after five.
  denoiseFrame(1, true, d);
  const std::vector<float> once = rgbOf(d.texColorVar[1]);
  chain->rgbDenoiser.resetHistory(0);
  chain->rgbDenoiser.resetHistory(1);
  run();

  // The next frame, in the other slot: an empty history starts afresh.
  const int slot = chain->frameSlot;
  ASSERT_EQ(slot, 1);
  const std::vector<Drawn> five = denoiseFrame(5, true, d);
  ASSERT_EQ(five.size(), 6u);
  EXPECT_EQ(five[0].pass, InteractiveDenoiserPass::Temporal);
  for (int i = 0; i < 5; ++i) {
    const Drawn& w = five[size_t(i) + 1];
    EXPECT_EQ(w.pass, InteractiveDenoiserPass::Wavelet);
    EXPECT_EQ(w.constants[0], 1) << "enabled";
    EXPECT_EQ(w.constants[1], i) << "waveletIteration";
    EXPECT_EQ(w.constants[2], 5) << "numIterations";
    EXPECT_EQ(w.target, &d.texColorVar[i % 2 == 1 ? 0 : 1]) << i;
    EXPECT_EQ(w.input, i == 0 ? &d.texColorHistory[slot] : &d.texColorVar[i % 2]) << i;
  }
  EXPECT_EQ(&d.result(slot), &d.texColorVar[1]);
  EXPECT_EQ(rgbOf(d.texColorHistory[slot]), once);
  EXPECT_NE(rgbOf(d.texColorVar[1]), once);  // four more passes filtered further

  d.iterations = 4;
  EXPECT_EQ(&d.result(slot), &d.texColorVar[0]);
}

TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_SpatialOffRunsOnePassThatLeavesTheHistory) {
  noisySurface();
  InteractiveDenoiser& d = chain->rgbDenoiser;
  const std::vector<Drawn> drawn = denoiseFrame(5, false, d);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1].constants[0], 0);  // enabled
  EXPECT_EQ(drawn[1].target, &d.texColorVar[1]);
  EXPECT_EQ(&d.result(0), &d.texColorVar[1]);
  // The unfiltered pass-through: history and result hold this frame's beauty.
  const std::vector<float> history = rgbOf(d.texColorHistory[0]);
  EXPECT_EQ(rgbOf(d.texColorVar[1]), history);
  EXPECT_NEAR(history[0], d3d12::engine::halfToFloat(reinterpret_cast<const uint16_t*>(
                              host(inputBuffers[PostProcess::kBeauty]))[0]),
              1e-3f);
}

// The mend: no wavelet pass ran, so the result is the colour history, not
// the stale (here zero) ping-pong texture.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_ZeroIterationsGiveTheColourHistory) {
  noisySurface();
  InteractiveDenoiser& d = chain->rgbDenoiser;
  const std::vector<Drawn> drawn = denoiseFrame(0, true, d);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(&d.result(0), &d.texColorHistory[0]);
  // What the resolve made of it: the beauty, not black.
  EXPECT_GT(texel(chain->texPostTemp, 3, 2, 0), 0.1f);
  EXPECT_NEAR(texel(chain->texPostTemp, 3, 2, 0), texel(d.texColorHistory[0], 3, 2, 0), 1e-3f);
}

TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheCheckerInstanceIsToldInBothPasses) {
  noisySurface();
  for (InteractiveDenoiser* d : {&chain->rgbDenoiser, &chain->checkerDenoiser}) {
    const std::vector<Drawn> drawn = denoiseFrame(2, true, *d);
    ASSERT_EQ(drawn.size(), 3u);
    const int expected = d == &chain->checkerDenoiser ? 1 : 0;
    EXPECT_EQ(drawn[0].constants[1], expected) << d->name << " temporal isCheckerboard";
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].constants[4], expected) << d->name;
  }
}

// The path tracer traces no checkerboard: a job's chain makes nothing for
// the checkerboard instance, and its image is what it was with one.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_AJobsChainHoldsNoCheckerboardInstance) {
  const auto resolved = [&](bool withChecker) {
    makeChain(kW, kH);
    InteractiveDenoiser& c = chain->checkerDenoiser;
    EXPECT_NE(c.texColorHistory[0].resource, nullptr) << "a viewport's chain has one";
    EXPECT_TRUE(recreate(kW, kH, SOLVANE, true));
    for (const Texture* t : {&c.texNormDepthPrev, &c.texSvgfIDPrev, &c.texColorHistory[0], &c.texColorHistory[1],
                             &c.texMomentsHistory[0], &c.texHistoryCounter[1], &c.texColorVar[0], &c.texColorVar[1]})
      EXPECT_EQ(t->resource, nullptr);
    if (withChecker) {
      unsigned slot = 60;
      EXPECT_TRUE(c.createResources(false, kW, kH, &slot));
    }
    bindInputs();
    for (int p = 0; p < kW * kH; ++p) {
      const float noise = float((p * 2654435761u) >> 24) / 255.0f;
      setHalf4(PostProcess::kBeauty, p, 0.2f + noise, 0.3f + 0.5f * noise, 0.1f, 1.0f);
      setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
      setHalf4(PostProcess::kAlbedo, p, 0.8f, 0.8f, 0.8f, 1.0f);
      setFloats(PostProcess::kNoiseLevel, p, {0.01f});
    }
    std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, kW * kH * 4);
    settings.rawBlendAmount = 0.0f;
    frame(16);
    EXPECT_EQ(validationMessages(), 0u);
    return rgbOf(chain->texTAAOutput[chain->frameSlot ^ 1]);  // a job's resolve draws into the slot
  };
  const std::vector<float> without = resolved(false), with = resolved(true);
  ASSERT_EQ(without.size(), size_t(kW) * kH * 3);
  EXPECT_EQ(without, with);
}

// A job clears the own denoiser's histories before every compose, so
// nothing the temporal pass would carry from frame to frame (the previous
// frame's guides, the colour, moments and counter histories) counts: a
// job's chain keeps none of it, and each compose (the one before it behind
// it, had it kept them) gives the image it gave with them, one sample or
// many.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_AJobsChainKeepsNoTemporalHistory) {
  const auto resolved = [&](bool withHistory, int samples) {
    makeChain(kW, kH);
    InteractiveDenoiser& d = chain->rgbDenoiser;
    const Texture* const carried[] = {&d.texNormDepthPrev,     &d.texSvgfIDPrev,        &d.texColorHistory[0],
                                      &d.texColorHistory[1],   &d.texMomentsHistory[0], &d.texMomentsHistory[1],
                                      &d.texHistoryCounter[0], &d.texHistoryCounter[1]};
    for (const Texture* t : carried) EXPECT_NE(t->resource, nullptr) << "a viewport's chain keeps them";
    EXPECT_TRUE(recreate(kW, kH, SOLVANE, true));
    for (const Texture* t : carried) EXPECT_EQ(t->resource, nullptr);
    for (const Texture* t : {&d.texColorVar[0], &d.texColorVar[1]}) EXPECT_NE(t->resource, nullptr);
    if (withHistory) {
      d.temporalHistory = true;
      unsigned slot = 60;
      EXPECT_TRUE(d.createResources(false, kW, kH, &slot));
    }
    bindInputs();
    for (int p = 0; p < kW * kH; ++p) {
      const float noise = float((p * 2654435761u) >> 24) / 255.0f;
      setHalf4(PostProcess::kBeauty, p, 0.2f + noise, 0.3f + 0.5f * noise, 0.1f, 1.0f);
      setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
      setHalf4(PostProcess::kAlbedo, p, 0.8f, 0.8f, 0.8f, 1.0f);
      setFloats(PostProcess::kNoiseLevel, p, {0.01f});
    }
    std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, kW * kH * 4);
    std::memset(host(inputBuffers[PostProcess::kVelocity]), 0, kW * kH * 8);
    settings.rawBlendAmount = 0.0f;
    std::vector<float> images;
    for (int compose = 0; compose < 2; ++compose) {
      // As the core does before every compose of a job.
      for (int slot = 0; slot < 2; ++slot) d.resetHistory(slot);
      const int slot = chain->frameSlot;
      frame(samples * (compose + 1));
      if (withHistory && compose == 0)
        EXPECT_EQ(std::memcmp(host(d.texNormDepthPrev), host(inputBuffers[PostProcess::kNormalDepth]), kW * kH * 8),
                  0)
            << "the first compose's guides are behind the second";
      const std::vector<float> denoised = rgbOf(d.result(slot));
      double mean = 0.0;
      for (float v : denoised) mean += v;
      EXPECT_GT(mean / double(denoised.size()), 0.1) << "not black: compose " << compose;
      // A job's resolve draws straight into the antialiasing slot.
      const std::vector<float> image = rgbOf(chain->texTAAOutput[slot]);
      images.insert(images.end(), image.begin(), image.end());
    }
    EXPECT_EQ(validationMessages(), 0u);
    return images;
  };
  for (int samples : {1, 16}) {
    const std::vector<float> without = resolved(false, samples), with = resolved(true, samples);
    ASSERT_EQ(without.size(), size_t(kW) * kH * 3 * 2);
    EXPECT_EQ(without, with) << samples << " samples";
  }
}

// The accumulation's snapshot is the luminance of each pixel of the beauty,
// a float a pixel (what the fit and the resolve compare the mean with),
// taken when none is kept or the count has doubled since, and kept from the
// frame's end on.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheSnapshotKeepsTheBeautysLuminanceAsTheCountDoubles) {
  makeChain(kW, kH);
  bindInputs();
  InteractiveDenoiser& d = chain->rgbDenoiser;
  ASSERT_NE(d.texBeautySnapshot.resource, nullptr);
  const struct {
    int samples;
    bool taken;
  } cases[] = {{1, true}, {2, true}, {3, false}, {4, true}, {7, false}};
  for (const auto& c : cases) {
    std::vector<float> expected(size_t(kW) * kH);
    for (int p = 0; p < kW * kH; ++p) {
      const float r = 0.1f * float(c.samples) + 0.01f * float(p % 7), g = 0.5f - 0.003f * float(p), b = 2.0f;
      setHalf4(PostProcess::kBeauty, p, r, g, b, 1.0f);
      const auto* h = reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty])) + 4 * p;
      expected[size_t(p)] = 0.2126f * d3d12::engine::halfToFloat(h[0]) + 0.7152f * d3d12::engine::halfToFloat(h[1]) +
                            0.0722f * d3d12::engine::halfToFloat(h[2]);
    }
    const std::vector<float> before(reinterpret_cast<const float*>(host(d.texBeautySnapshot)),
                                    reinterpret_cast<const float*>(host(d.texBeautySnapshot)) + kW * kH);
    const int kept = d.snapshotSamples;
    chain->keepAccumulationSnapshot(inputBuffers[PostProcess::kBeauty], c.samples);
    run();
    chain->adoptAccumulationSnapshot();
    const std::vector<float> after(reinterpret_cast<const float*>(host(d.texBeautySnapshot)),
                                   reinterpret_cast<const float*>(host(d.texBeautySnapshot)) + kW * kH);
    EXPECT_EQ(d.snapshotSamples, c.taken ? c.samples : kept) << c.samples;
    EXPECT_EQ(after, c.taken ? expected : before) << c.samples;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

// The feature fit over an accumulation. A bumpy surface whose shading is a
// known plane in the normal, times an albedo with a step, plus noise: the
// fit must come closer to the shading than the wavelet alone, which blurs
// the bumps, and keep the albedo step and a crease of the normal sharp.
// Averaging the planes of all the windows over a pixel must do no worse
// than the plane of the window centred on it alone, and the resolve's
// guard must keep what the fit gained.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheFeatureFitFollowsTheNormalsAndKeepsEdges) {
  constexpr int kFw = 40, kFh = 20, kStep = 12, kCrease = 27;
  constexpr float kSigma = 0.06f;
  makeChain(kFw, kFh);
  InteractiveDenoiser& d = chain->rgbDenoiser;
  EXPECT_FALSE(d.regressionEnabled) << "a viewport chain";
  EXPECT_EQ(d.texFit[0].resource, nullptr) << "a viewport chain keeps no fit coefficients";
  ASSERT_TRUE(recreate(kFw, kFh, SOLVANE, true));  // as a job's chain
  ASSERT_TRUE(d.regressionEnabled);
  for (const Texture& t : d.texFit) ASSERT_EQ(t.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(chain->checkerDenoiser.texFit[0].resource, nullptr);
  bindInputs();
  std::vector<float> truth(size_t(kFw) * kFh);
  for (int y = 0; y < kFh; ++y)
    for (int x = 0; x < kFw; ++x) {
      const int p = y * kFw + x;
      float n[3] = {0.5f * hashed(uint32_t(3 * p)), 0.5f * hashed(uint32_t(3 * p + 1)), 1.0f};
      if (x >= kCrease) n[0] += 1.7f;  // a crease of about 60 degrees
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float& c : n) c /= length;
      const float shade = 0.4f + 0.5f * n[0] + 0.3f * n[1];
      const float albedo = x < kStep ? 0.8f : 0.3f;
      truth[size_t(p)] = albedo * shade;
      // Noise of standard deviation kSigma (of the radiance), uniform.
      const float noisy = truth[size_t(p)] + kSigma * std::sqrt(12.0f) * hashed(uint32_t(p) + 7919u);
      setHalf4(PostProcess::kBeauty, p, noisy, noisy, noisy, 1.0f);
      setHalf4(PostProcess::kNormalDepth, p, n[0], n[1], n[2], 2.0f);
      setHalf4(PostProcess::kAlbedo, p, albedo, albedo, albedo, 1.0f);
      setFloats(PostProcess::kNoiseLevel, p, {kSigma * kSigma});
    }
  std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, size_t(kFw) * kFh * 4);
  std::memset(host(inputBuffers[PostProcess::kAdditional]), 0, size_t(kFw) * kFh * 16);

  const Texture *wavelet = nullptr, *fit = nullptr, *centred = nullptr;
  d.passHook = [&](InteractiveDenoiserPass pass, const RasterPass& r) {
    if (pass == InteractiveDenoiserPass::Wavelet) wavelet = r.renderTargets[0];
    if (pass == InteractiveDenoiserPass::Regression) centred = r.renderTargets[0];
    if (pass == InteractiveDenoiserPass::RegressionBlend) fit = r.renderTargets[0];
  };
  settings.rawBlendAmount = 0.0f;
  const int fitSlot = chain->frameSlot;
  frame(16);
  d.passHook = nullptr;
  ASSERT_NE(wavelet, nullptr);
  ASSERT_NE(fit, nullptr);
  ASSERT_EQ(centred, &d.texFit[0]);
  ASSERT_NE(fit, wavelet);
  EXPECT_EQ(&d.result(fitSlot), fit) << "the resolve reads the fit";

  // Root mean squared error against the shading over columns [x0, x1).
  const auto rms = [&](const std::function<float(int, int)>& image, int x0, int x1) {
    double sum = 0.0;
    for (int y = 0; y < kFh; ++y)
      for (int x = x0; x < x1; ++x) {
        const double e = image(x, y) - truth[size_t(y * kFw + x)];
        sum += e * e;
      }
    return std::sqrt(sum / (kFh * (x1 - x0)));
  };
  const auto raw = [&](int x, int y) {
    return d3d12::engine::halfToFloat(
        reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty]))[4 * (y * kFw + x)]);
  };
  const auto of = [&](const Texture* t) { return [t](int x, int y) { return texel(*t, x, y, 1); }; };
  const double rawError = rms(raw, 0, kFw), waveletError = rms(of(wavelet), 0, kFw),
               fitError = rms(of(fit), 0, kFw);
  EXPECT_LT(fitError, 0.6 * rawError) << "raw " << rawError;
  EXPECT_LT(fitError, 0.8 * waveletError) << "raw " << rawError;
  // The centred window's plane alone (its constant, remodulated), taken by
  // the window's share as the blend takes each window's.
  const auto centredFit = [&](int x, int y) {
    const float* c = row<float>(*centred, y) + 4 * x;
    const float share = c[3], plane = std::max(c[1], 0.0f) * (x < kStep ? 0.8f : 0.3f);
    return share * plane + (1.0f - share) * texel(*wavelet, x, y, 1);
  };
  const double centredError = rms(centredFit, 0, kFw);
  EXPECT_LT(fitError, 1.02 * centredError) << "raw " << rawError;
  // The resolve's guard keeps the gain: a pixel's move that its own noise
  // explains is not pulled back towards the raw value.
  // A job's resolve draws straight into the antialiasing slot.
  const double resolvedError = rms(of(&chain->texTAAOutput[chain->frameSlot ^ 1]), 0, kFw);
  EXPECT_LT(resolvedError, 1.1 * fitError) << "raw " << rawError;
  // The columns on both sides of each edge: the fit keeps their level, and
  // it is taken there too (the taps are demodulated by their own albedo, and
  // the crease's far side weighs nothing).
  struct Edge {
    const char* name;
    int column;
  };
  for (const Edge& e : {Edge{"albedo step", kStep}, Edge{"crease", kCrease}})
    for (int x : {e.column - 1, e.column}) {
      double bias = 0.0;
      for (int y = 0; y < kFh; ++y) bias += texel(*fit, x, y, 1) - truth[size_t(y * kFw + x)];
      EXPECT_LT(std::fabs(bias / kFh), 0.5 * kSigma) << e.name << " column " << x;
      EXPECT_LT(rms(of(fit), x, x + 1), 0.9 * rms(of(wavelet), x, x + 1)) << e.name << " column " << x;
    }
  // No fit on a one-sample frame: the wavelet's output is the result.
  const int slot = chain->frameSlot;
  frame(1);
  EXPECT_FALSE(d.fitted[slot & 1]);
  EXPECT_NE(&d.result(slot), fit);
}

// The fit on surfaces whose shading the noise of 16 samples hides:
// shading linear in the normal, with noise of the same size.
// - Facets smaller than a pixel, two orientations 30 degrees apart in a
//   random share per pixel (a rough or finely ridged part): each pixel's
//   mean normal and radiance are the share-weighted means of the facets',
//   so the shading is linear in the mean normal as it stands, not in its
//   unit direction (which gives 0.30 of the raw error here).
// - Fine bumps that turn the normal by a few hundredths, under light that
//   makes them show (a bump map at grazing light): a ridge as large as the
//   normal changes' spread flattens the shading to the window's mean (0.50
//   of the raw error with 1e-3 per unit of weight).
// - A shadow's edge across a flat surface, which no feature explains: the
//   7 x 7 windows within three pixels of it do not fit, the 5 x 5 ones
//   beside it do (0.426 of the raw error near the edge without them).
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheFeatureFitHoldsOnMixedPixelsFineBumpsAndShadowEdges) {
  struct Case {
    const char* name;
    std::function<std::array<float, 3>(int p)> normal;  // not unit
    float slope;                                          // of the shading in the normal's x
    double bound;                                         // of the fit's error over the raw error
    int x0 = 3, x1 = kFitW - 3;                             // the columns judged
    float step = 0.0f;                                    // of the shading, on the right half
  };
  const Case cases[] = {
      {"two facets",
       [](int p) {
         const float share = 0.5f + hashed(uint32_t(p) * 3u + 1u);  // of the first facet
         return std::array<float, 3>{(2.0f * share - 1.0f) * 0.5f, 0.0f, 0.8660254f};
       },
       0.6f, 0.265},
      {"fine bumps",
       [](int p) {
         const float nx = 0.05f * hashed(uint32_t(p) * 3u + 1u), ny = 0.05f * hashed(uint32_t(p) * 3u + 2u);
         return std::array<float, 3>{nx, ny, std::sqrt(1.0f - nx * nx - ny * ny)};
       },
       3.0f, 0.35},
      {"shadow edge", [](int) { return std::array<float, 3>{0.0f, 0.0f, 1.0f}; }, 0.0f, 0.415, kFitW / 2 - 5,
       kFitW / 2 + 5, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto truth = [&](int p) {
      return kAlbedo * (0.3f + c.slope * c.normal(p)[0] + (p % kFitW >= kFitW / 2 ? c.step : 0.0f));
    };
    const double ratio = fitErrorRatio(c.normal, truth, c.x0, c.x1);
    EXPECT_LT(ratio, c.bound);
  }
}

// The radiance the image had stays, over the whole and about its
// brightest part: a slightly bumpy checker of two albedos under light that
// grows across it, with a small highlight, at 16 samples whose noise is a
// path tracer's (most samples dark, one in twenty twenty times the mean).
// Weights that differ between the fit and the blend, or a fallback that
// weighs samples by how far they lie from their neighbours, move such an
// image's radiance (3 % over the whole, 7 % about the highlight here).
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheFitKeepsTheRadianceOfTheImageAndOfItsHighlight) {
  constexpr int kW = 48, kH = 24, kSamples = 16, kBlobX = 30, kBlobY = 12;
  makeChain(kW, kH);
  ASSERT_TRUE(recreate(kW, kH, SOLVANE, true));
  InteractiveDenoiser& d = chain->rgbDenoiser;
  bindInputs();
  std::vector<float> raw(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int p = y * kW + x;
      const bool blob = std::abs(x - kBlobX) <= 1 && std::abs(y - kBlobY) <= 1;
      const float albedo = (x / 4 + y / 4) % 2 ? 0.8f : 0.1f;  // a checker of 4-pixel squares
      const float mean = albedo * 0.25f * (1.0f + 0.5f * float(x) / kW) * (blob ? 4.0f : 1.0f);
      int bright = 0;
      for (int k = 0; k < kSamples; ++k) bright += hashed(uint32_t(p * kSamples + k) + 5381u) + 0.5f < 0.05f;
      raw[size_t(p)] = mean * 20.0f * float(bright) / kSamples;
      setHalf4(PostProcess::kBeauty, p, raw[size_t(p)], raw[size_t(p)], raw[size_t(p)], 1.0f);
      setHalf4(PostProcess::kNormalDepth, p, 0.02f * hashed(uint32_t(p) * 3u),
               0.02f * hashed(uint32_t(p) * 3u + 1u), 1.0f, 2.0f);
      setHalf4(PostProcess::kAlbedo, p, albedo, albedo, albedo, 1.0f);
      // The variance of the mean of 16 such samples.
      setFloats(PostProcess::kNoiseLevel, p, {mean * mean * 400.0f * 0.05f * 0.95f / kSamples});
    }
  std::memset(host(inputBuffers[PostProcess::kSvgfId]), 0, size_t(kW) * kH * 4);
  std::memset(host(inputBuffers[PostProcess::kAdditional]), 0, size_t(kW) * kH * 16);
  const Texture* fit = fittedFrame(d);
  ASSERT_NE(fit, nullptr);
  // What the denoiser was given: the firefly filter before it may have moved some.
  const auto* given = reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty]));
  for (size_t p = 0; p < raw.size(); ++p) raw[p] = d3d12::engine::halfToFloat(given[4 * p]);
  const auto sums = [&](int x0, int y0, int x1, int y1) {
    double before = 0.0, after = 0.0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        before += raw[size_t(y * kW + x)];
        after += texel(*fit, x, y, 1);
      }
    return after / before;
  };
  EXPECT_NEAR(sums(0, 0, kW, kH), 1.0, 0.005) << "the whole image";
  // The highlight's own 3 x 3 pixels are as noisy as it is bright at 16
  // such samples: the fit may spread it, not lose it.
  EXPECT_NEAR(sums(kBlobX - 4, kBlobY - 4, kBlobX + 5, kBlobY + 5), 1.0, 0.02) << "around the highlight";
}

// A glossy reflection of a light: a bright patch with sharp edges on a
// sphere, which no feature explains, at 16 samples of which a quarter
// carry the light. Windows that straddle its edge fit it badly, and where
// the noise hides how badly, their planes (whose slopes in the normal
// reach into the patch) hand its pixels the surround's radiance: 3.7 % of
// its light went with a fit taken in part up to four times the noise, 2.1 %
// with one taken up to twice the noise (most of it the wavelet's output
// that stands in for such windows, which spreads the edge).
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_ABrightPatchTheFeaturesDoNotExplainKeepsItsLight) {
  constexpr int kW = 40, kH = 20, kX0 = 14, kX1 = 26, kY0 = 6, kY1 = 13;
  constexpr int kSamples = 16;
  constexpr float kBase = 0.3f, kPatch = 3.0f, kShare = 0.25f;  // of the samples that carry the light
  constexpr float kRadius = 25.0f;                                // of the sphere, in pixels
  makeChain(kW, kH);
  ASSERT_TRUE(recreate(kW, kH, SOLVANE, true));
  InteractiveDenoiser& d = chain->rgbDenoiser;
  bindInputs();
  const auto inPatch = [&](int x, int y) { return x >= kX0 && x < kX1 && y >= kY0 && y < kY1; };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int p = y * kW + x;
      const float truth = kAlbedo * (inPatch(x, y) ? kPatch : kBase);
      int bright = 0;
      for (int k = 0; k < kSamples; ++k) bright += hashed(uint32_t(p * kSamples + k) + 7919u) + 0.5f < kShare;
      const float value = truth / kShare * float(bright) / kSamples;
      const float sigma = truth * std::sqrt((1.0f - kShare) / kShare / kSamples);
      const float nx = (float(x) - kW / 2) / kRadius, ny = (float(y) - kH / 2) / kRadius;
      setGreyPixel(p, value, {nx, ny, std::sqrt(1.0f - nx * nx - ny * ny)}, sigma * sigma);
    }
  clearIdsAndAdditional(kW, kH);
  const Texture* fit = fittedFrame(d);
  ASSERT_NE(fit, nullptr);
  const auto* given = reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty]));
  double sum = 0.0, before = 0.0;
  for (int y = kY0; y < kY1; ++y)
    for (int x = kX0; x < kX1; ++x) {
      sum += texel(*fit, x, y, 1);
      before += d3d12::engine::halfToFloat(given[4 * size_t(y * kW + x)]);
    }
  EXPECT_NEAR(sum / before, 1.0, 0.029);
}

// The fit's windows on a flat surface under the noise of 16 samples:
// - even shading: the 9 x 9 window, taken where its centre agrees with the
//   7 x 7 one's, averages more of the noise away (0.224 of the raw error
//   with the 7 x 7 window alone);
// - dappled light, shading that bends within a window and that no feature
//   explains: where a window's centre parts from its inner 5 x 5 one's by
//   more than their noise, the 5 x 5 fit is taken (0.265 without), and the
//   blend weighs the windows whose planes reach the pixel from farther, and
//   miss the bend more, less (0.259 with even weights; 0.218 on even
//   shading, where the far windows' slopes add their noise).
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheFitsWindowWidensOnEvenShadingAndNarrowsWhereItBends) {
  struct Case {
    const char* name;
    std::function<float(int x, int y)> shading;
    double bound;  // of the fit's error over the raw error
  };
  const Case cases[] = {
      {"even shading", [](int, int) { return 0.4f; }, 0.215},
      {"dappled light",
       [](int x, int y) {
         constexpr float kWavelength = 16.0f;
         return 0.4f + 0.1f * std::sin(6.2831853f * float(x) / kWavelength) *
                           std::sin(6.2831853f * float(y) / kWavelength);
       },
       0.256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double ratio = fitErrorRatio([](int) { return std::array<float, 3>{0.0f, 0.0f, 1.0f}; },
                                       [&](int p) { return kAlbedo * c.shading(p % kFitW, p / kFitW); }, 3,
                                       kFitW - 3);
    EXPECT_LT(ratio, c.bound);
  }
}

// Depth and instance are the first sample's: a pixel along a silhouette
// whose first sample saw the sky has none, though later samples covered
// it. Only a pixel no sample hit is background; the rest join their
// neighbours' fit (left raw, they kept all of their error).
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_PixelsWhoseFirstSampleMissedAreFitted) {
  constexpr int kFw = 40, kFh = 20, kEdge = kFw / 2;  // the sky right of the edge column
  constexpr float kSigma = 0.04f, kAlbedo = 0.5f, kCoverage = 0.5f;
  makeChain(kFw, kFh);
  ASSERT_TRUE(recreate(kFw, kFh, SOLVANE, true));
  InteractiveDenoiser& d = chain->rgbDenoiser;
  bindInputs();
  std::vector<float> truth(size_t(kFw) * kFh), noisy(truth.size());
  auto* ids = reinterpret_cast<int32_t*>(host(inputBuffers[PostProcess::kSvgfId]));
  for (int p = 0; p < kFw * kFh; ++p) {
    const int x = p % kFw;
    // A black sky: the edge's radiance and mean albedo are the covered share's.
    const float coverage = x < kEdge ? 1.0f : x == kEdge ? kCoverage : 0.0f;
    const float sigma = coverage > 0.0f ? kSigma : 0.0f;
    truth[size_t(p)] = coverage * kAlbedo * 0.6f;
    noisy[size_t(p)] = truth[size_t(p)] + sigma * std::sqrt(12.0f) * hashed(uint32_t(p) + 104729u);
    setHalf4(PostProcess::kBeauty, p, noisy[size_t(p)], noisy[size_t(p)], noisy[size_t(p)], coverage);
    setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, coverage, x < kEdge ? 2.0f : 0.0f);
    setHalf4(PostProcess::kAlbedo, p, coverage * kAlbedo, coverage * kAlbedo, coverage * kAlbedo, coverage);
    setFloats(PostProcess::kNoiseLevel, p, {sigma * sigma});
    setFloats(PostProcess::kAdditional, p, {0.0f, 0.0f, 0.0f, coverage});
    ids[p] = x < kEdge ? 0 : -1;  // the edge's is the sky's, its first sample's
  }
  const Texture* fit = fittedFrame(d);
  ASSERT_NE(fit, nullptr);
  double raw = 0.0, fitted = 0.0;
  for (int y = 3; y < kFh - 3; ++y) {
    const size_t p = size_t(y) * kFw + kEdge;
    const double e = texel(*fit, kEdge, y, 1) - truth[p], r = noisy[p] - truth[p];
    raw += r * r;
    fitted += e * e;
  }
  EXPECT_LT(fitted, 0.25 * raw) << "fitted " << fitted << " raw " << raw;
  EXPECT_EQ(texel(*fit, kEdge + 2, kFh / 2, 1), 0.0);  // the sky stays
}

// The fit is drawn tile by tile into targets of one tile and the blend's
// reach around it: whatever the tile, every pixel gets the same bits as from
// the fit of the whole image at once, tiles smaller than the reach and
// tiles cut by the image's edge included.
TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_TheTiledFitGivesTheWholeImagesBits) {
  constexpr int kFw = 40, kFh = 20;
  const auto fitted = [&](int tile, int* fits, int* targetW, int* targetH) {
    makeChain(kFw, kFh);
    InteractiveDenoiser& d = chain->rgbDenoiser;
    d.fitTile = tile;
    EXPECT_TRUE(recreate(kFw, kFh, SOLVANE, true));
    bindInputs();
    auto* ids = reinterpret_cast<int32_t*>(host(inputBuffers[PostProcess::kSvgfId]));
    for (int y = 0; y < kFh; ++y)
      for (int x = 0; x < kFw; ++x) {
        const int p = y * kFw + x;
        const float n[3] = {0.4f * hashed(uint32_t(3 * p)) + (x > 25 ? 0.6f : 0.0f), 0.4f * hashed(uint32_t(3 * p + 1)),
                            1.0f};
        const float albedo = x < 11 ? 0.8f : 0.3f, shade = 0.3f + 0.4f * n[0] + 0.2f * n[1] + 0.01f * float(y);
        const float noisy = albedo * shade + 0.1f * hashed(uint32_t(p) + 7919u);
        setHalf4(PostProcess::kBeauty, p, noisy, 0.9f * noisy, 1.1f * noisy, 1.0f);
        // A hole of background, a second object.
        const bool sky = x >= 30 && x < 34 && y >= 5 && y < 9;
        setHalf4(PostProcess::kNormalDepth, p, n[0], n[1], n[2], sky ? 0.0f : 2.0f + 0.05f * float(x % 7));
        setHalf4(PostProcess::kAlbedo, p, albedo, albedo, albedo, sky ? 0.0f : 1.0f);
        setFloats(PostProcess::kNoiseLevel, p, {0.004f});
        ids[p] = y > 14 && x < 20 ? 1 : 0;
      }
    std::memset(host(inputBuffers[PostProcess::kAdditional]), 0, size_t(kFw) * kFh * 16);
    *fits = 0;
    const Texture* fit = nullptr;
    d.passHook = [&](InteractiveDenoiserPass pass, const RasterPass& r) {
      if (pass == InteractiveDenoiserPass::Regression) ++*fits;
      if (pass == InteractiveDenoiserPass::RegressionBlend) fit = r.renderTargets[0];
    };
    settings.rawBlendAmount = 0.0f;
    frame(16);
    d.passHook = nullptr;
    *targetW = d.texFit[0].width;
    *targetH = d.texFit[0].height;
    EXPECT_EQ(validationMessages(), 0u);
    return fit ? rgbOf(*fit) : std::vector<float>();
  };
  int fits = 0, targetW = 0, targetH = 0;
  const std::vector<float> whole = fitted(InteractiveDenoiser::kFitTile, &fits, &targetW, &targetH);
  ASSERT_EQ(whole.size(), size_t(kFw) * kFh * 3);
  EXPECT_EQ(fits, 1);
  EXPECT_EQ(targetW, kFw);
  EXPECT_EQ(targetH, kFh);
  struct Case {
    int tile, fits, targetW, targetH;
  };
  for (const Case& c : {Case{1, 800, 9, 9}, Case{3, 14 * 7, 11, 11}, Case{8, 5 * 3, 16, 16},
                        Case{13, 4, 21, 20}, Case{32, 1, 40, 20}}) {
    const std::vector<float> tiled = fitted(c.tile, &fits, &targetW, &targetH);
    EXPECT_EQ(fits, c.fits) << "tile " << c.tile;
    EXPECT_EQ(targetW, c.targetW) << "tile " << c.tile;
    EXPECT_EQ(targetH, c.targetH) << "tile " << c.tile;
    ASSERT_EQ(tiled.size(), whole.size());
    EXPECT_EQ(std::memcmp(tiled.data(), whole.data(), whole.size() * sizeof(float)), 0) << "tile " << c.tile;
  }
}

TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_DisabledResourcesKeepTheSizesOnly) {
  makeChain(kW, kH);
  InteractiveDenoiser& d = chain->rgbDenoiser;
  ASSERT_NE(d.texColorHistory[0].resource, nullptr);
  unsigned slot = 40;
  EXPECT_TRUE(d.createResources(true, 24, 12, &slot));
  EXPECT_EQ(slot, 40u);
  EXPECT_EQ(d.width, 24);
  EXPECT_EQ(d.height, 12);
  EXPECT_EQ(d.normDepthPrevBytes, 24 * 12 * 8);
  EXPECT_EQ(d.svgfIdPrevBytes, 24 * 12 * 4);
  for (const Texture* t : {&d.texNormDepthPrev, &d.texSvgfIDPrev, &d.texColorHistory[0], &d.texColorHistory[1],
                           &d.texMomentsHistory[1], &d.texHistoryCounter[0], &d.texColorVar[0], &d.texColorVar[1]})
    EXPECT_EQ(t->resource, nullptr);
  // Made again: eight render-target slots from the counter on.
  EXPECT_TRUE(d.createResources(false, 24, 12, &slot));
  EXPECT_EQ(slot, 48u);
  EXPECT_EQ(d.texColorVar[1].viewSlot, 47);
  EXPECT_EQ(d.texMomentsHistory[0].format, DXGI_FORMAT_R16G16_FLOAT);
  EXPECT_EQ(d.texHistoryCounter[0].format, DXGI_FORMAT_R16_FLOAT);
}

TEST_F(InteractiveDenoiserTest, InteractiveDenoiser_FrameEndCopiesTheGuidesAndReturnsTwentyRecords) {
  noisySurface();
  auto* ids = reinterpret_cast<int32_t*>(host(inputBuffers[PostProcess::kSvgfId]));
  for (int p = 0; p < kW * kH; ++p) ids[p] = p % 3 - 1;
  setHalf4(PostProcess::kNormalDepth, 5, 1.0f, 0.0f, 0.0f, 7.0f);
  frame(1);
  EXPECT_EQ(std::memcmp(host(chain->rgbDenoiser.texNormDepthPrev), host(inputBuffers[PostProcess::kNormalDepth]),
                        kW * kH * 8),
            0);
  EXPECT_EQ(std::memcmp(host(chain->rgbDenoiser.texSvgfIDPrev), ids, kW * kH * 4), 0);

  // Everything the frame end owns starts elsewhere.
  std::vector<Texture*> owned;
  for (int k = 0; k < PostProcess::kInputCount; ++k)
    if (k < 13 || k >= 22) owned.push_back(k == PostProcess::kOverlay ? &chain->overlay : &chain->inputs[k]);
  for (InteractiveDenoiser* d : {&chain->rgbDenoiser, &chain->checkerDenoiser}) {
    owned.push_back(&d->texNormDepthPrev);
    owned.push_back(&d->texSvgfIDPrev);
  }
  ASSERT_EQ(owned.size(), 20u);
  for (Texture* t : owned) context->transition(*t, D3D12_RESOURCE_STATE_COPY_SOURCE);
  chain->finishFrame();
  for (size_t i = 0; i < owned.size(); ++i) EXPECT_EQ(owned[i]->state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS) << i;
  run();
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx::testing
