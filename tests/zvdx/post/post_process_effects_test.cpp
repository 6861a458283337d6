// The stages between denoising and the composite on small images: the
// resolve's blend, temporal antialiasing, motion blur and bloom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "support/resident_bytes.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

double effectsPsnr(const std::vector<float>& a, const std::vector<float>& b) {
  double e = 0.0;
  for (size_t i = 0; i < a.size(); ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  e /= double(a.size());
  return 10.0 * std::log10(1.0 / std::max(e, 1e-12));
}

class PostEffectsTest : public PostProcessTest {
 protected:
  // A chain whose own denoiser passes the beauty through unfiltered, over
  // one flat surface at depth 2; every optional stage off, the firefly filter too.
  void plainChain(int w, int h) {
    makeChain(w, h);
    bindInputs();
    for (int p = 0; p < w * h; ++p) {
      setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
      setHalf4(PostProcess::kAlbedo, p, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    settings.temporal_filter_on = settings.spatial_filter_on = 0;
    settings.rawBlendAmount = 0.0f;
    settings.temporal_aa_on = settings.bloom_on = settings.motion_blur_on = 0;
    settings.firefly_filter = false;  // the lone bright pixels here are the point
  }
  void setImage(const std::function<float(int x, int y)>& value) {
    for (int y = 0; y < chain->renderHeight; ++y)
      for (int x = 0; x < chain->renderWidth; ++x) {
        const float v = value(x, y);
        setHalf4(PostProcess::kBeauty, y * chain->renderWidth + x, v, v, v, 1.0f);
      }
  }
  void setVelocity(const std::function<std::pair<float, float>(int x, int y)>& v) {
    for (int y = 0; y < chain->renderHeight; ++y)
      for (int x = 0; x < chain->renderWidth; ++x) {
        const auto [vx, vy] = v(x, y);
        setFloats(PostProcess::kVelocity, y * chain->renderWidth + x, {vx, vy});
      }
  }
  // The red channel of a texture, row by row.
  static std::vector<float> redOf(const Texture& t) {
    std::vector<float> out;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) out.push_back(texel(t, x, y, 0));
    return out;
  }
  // The slot the last frame wrote.
  Texture& lastOutput() { return chain->texTAAOutput[chain->frameSlot ^ 1]; }
};

TEST_F(PostEffectsTest, Resolve_RawBlendGivesDenoisedRawAndTheirMean) {
  makeChain(16, 8);
  bindInputs();
  for (int p = 0; p < 128; ++p) {
    const float noise = float((p * 2654435761u) >> 24) / 255.0f;
    setHalf4(PostProcess::kBeauty, p, 0.2f + noise, 0.5f, 0.1f * noise, 1.0f);
    setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
    setHalf4(PostProcess::kAlbedo, p, 0.7f, 0.7f, 0.7f, 1.0f);
  }
  settings.temporal_aa_on = settings.bloom_on = 0;
  settings.rawBlendAmount = 0.0f;
  frame(1);
  // With nothing between the resolve and the antialiasing, the slot holds the resolve.
  const std::vector<float> denoised = rgbOf(lastOutput());
  EXPECT_EQ(denoised, rgbOf(chain->rgbDenoiser.result(0)));  // 0: the denoised image as it is
  std::vector<float> raw;
  for (int p = 0; p < 128; ++p)
    for (int c = 0; c < 3; ++c)
      raw.push_back(
          d3d12::engine::halfToFloat(reinterpret_cast<const uint16_t*>(host(inputBuffers[4]))[4 * p + c]));
  ASSERT_GT(effectsPsnr(denoised, raw), 0.0);
  ASSERT_NE(denoised, raw);

  for (float t : {1.0f, 0.5f}) {
    settings.rawBlendAmount = t;
    frame(2);  // above 1e-6 the denoiser keeps its last result
    const std::vector<float> r = rgbOf(lastOutput());
    for (size_t i = 0; i < r.size(); ++i) {
      const float expected = (1.0f - t) * denoised[i] + t * raw[i];
      if (t == 1.0f)
        ASSERT_EQ(r[i], expected) << "blend " << t << " at " << i << " denoised " << denoised[i];
      else
        ASSERT_NEAR(r[i], expected, 1e-3f * std::max(1.0f, expected)) << i;
    }
  }

  // Shown raw, halves the target cannot hold as they are: an infinity is
  // clamped to the largest half, a subnormal becomes zero, like the rest of
  // the row they sit in.
  struct Special {
    int pixel;
    uint16_t bits;
    float shown;
  };
  const Special specials[] = {{5, 0x7C00, 65504.0f}, {21, 0x0001, 0.0f}, {37, 0x03FF, 0.0f}};
  auto* beauty = reinterpret_cast<uint16_t*>(host(inputBuffers[4]));
  for (const Special& c : specials) beauty[4 * c.pixel] = c.bits;
  settings.rawBlendAmount = 1.0f;
  settings.firefly_filter = false;  // it would take the infinity out first
  frame(2);
  const std::vector<float> shown = rgbOf(lastOutput());
  for (const Special& c : specials) EXPECT_EQ(shown[3 * size_t(c.pixel)], c.shown) << c.pixel;
  EXPECT_EQ(shown[3 * 6], raw[3 * 6]);
}

// A still frame (no motion blur, no temporal antialiasing) resolves straight
// into the slot: the full-size temporary, one more image of memory, is never
// touched, and the slot holds the image as before. So does a job's frame
// with the antialiasing on: a job composes each frame afresh, where the
// antialiasing would copy the resolve's image.
TEST_F(PostEffectsTest, Resolve_WithNothingBetweenItDrawsIntoTheSlotAndLeavesTheTemporaryUntouched) {
  const struct {
    const char* name;
    bool job;
    int32_t antialiasing;
  } cases[] = {{"a still frame", false, 0}, {"a job's frame, antialiasing on", true, 1}};
  const int w = 256, h = 128;
  for (const auto& c : cases) {
    plainChain(w, h);
    if (c.job) {
      ASSERT_TRUE(recreate(w, h, SOLVANE, true)) << c.name;
      bindInputs();
      for (int p = 0; p < w * h; ++p) {
        setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, 2.0f);
        setHalf4(PostProcess::kAlbedo, p, 1.0f, 1.0f, 1.0f, 1.0f);
      }
    }
    settings.temporal_aa_on = c.antialiasing;
    // Values a half holds exactly.
    const auto value = [](int x, int y) { return 0.25f + 0.5f * float((x * 7 + y * 3) % 16) / 16.0f; };
    setImage(value);
    std::vector<float> beauty;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) beauty.push_back(value(x, y));
    for (int samples : {1, 2, 3}) {
      frame(samples);
      EXPECT_EQ(redOf(lastOutput()), beauty) << c.name << ", " << samples;
    }
    const uint64_t bytes = uint64_t(chain->texPostTemp.width) * uint64_t(chain->texPostTemp.height) * 8;
    EXPECT_EQ(testsupport::writtenPages(host(chain->texPostTemp), bytes), 0) << c.name;
  }
}

TEST_F(PostEffectsTest, TemporalAA_AJitteredEdgeConvergesToTheSixteenSampleImage) {
  const int w = 32, h = 16;
  plainChain(w, h);
  settings.temporal_aa_on = 1;
  // A slanted hard edge, one jittered sample per pixel and frame.
  const auto edge = [](float x, float y) { return x < 12.3f + 0.37f * y ? 1.0f : 0.0f; };
  const auto jitter = [](int k, int base) {
    float f = 1.0f, r = 0.0f;
    for (int i = k + 1; i > 0; i /= base) {
      f /= float(base);
      r += f * float(i % base);
    }
    return r;
  };
  std::vector<float> reference(size_t(w) * h, 0.0f);
  for (int k = 0; k < 16; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        reference[size_t(y) * w + x] += edge(x + jitter(k, 2), y + jitter(k, 3)) / 16.0f;

  std::vector<float> single;
  for (int frameIndex = 0; frameIndex < 48; ++frameIndex) {
    const int k = frameIndex % 16;
    setImage([&](int x, int y) { return edge(x + jitter(k, 2), y + jitter(k, 3)); });
    frame(1, {}, false);  // single samples of a continued view: no reset
    if (frameIndex == 0) single = redOf(lastOutput());
  }
  const double before = effectsPsnr(single, reference), after = effectsPsnr(redOf(lastOutput()), reference);
  RecordProperty("one_sample_psnr_db", std::to_string(before));
  RecordProperty("antialiased_psnr_db", std::to_string(after));
  EXPECT_GE(after, before + 6.0) << "one sample " << before << " dB, antialiased " << after << " dB";
  // A new accumulation drops the history: the frame is shown as it is; so
  // does an accumulation of several samples, which averages them already.
  frame(1);
  EXPECT_EQ(redOf(lastOutput()), redOf(chain->texPostTemp));
  setImage([&](int x, int y) { return edge(x + 0.5f, y + 0.5f); });
  frame(2);
  EXPECT_EQ(redOf(lastOutput()), redOf(chain->texPostTemp));
}

TEST_F(PostEffectsTest, TemporalAA_AMovingSquareLeavesNoTrail) {
  const int w = 64, h = 16;
  plainChain(w, h);
  settings.temporal_aa_on = 1;
  const int step = 3, size = 4, frames = 16;
  for (int f = 0; f < frames; ++f) {
    const int x0 = 2 + f * step;
    setImage([&](int x, int y) { return x >= x0 && x < x0 + size && y >= 6 && y < 6 + size ? 8.0f : 0.05f; });
    setVelocity([&](int x, int y) {
      return x >= x0 && x < x0 + size && y >= 6 && y < 6 + size ? std::pair{float(step), 0.0f}
                                                                : std::pair{0.0f, 0.0f};
    });
    frame(1, {}, false);
  }
  // Where the square was 8 frames ago and earlier: the background again.
  const Texture& out = lastOutput();
  const int passedEnd = 2 + (frames - 1 - 8) * step + size;
  for (int y = 6; y < 6 + size; ++y)
    for (int x = 2; x < passedEnd; ++x) EXPECT_NEAR(texel(out, x, y, 0), 0.05f, 0.01f) << x << ", " << y;
  EXPECT_NEAR(texel(out, 2 + (frames - 1) * step + 1, 7, 0), 8.0f, 1.0f);  // and it is where it is now
}

TEST_F(PostEffectsTest, MotionBlur_SpreadsASquareAlongItsMotionOnly) {
  const int w = 96, h = 32;
  plainChain(w, h);
  settings.motion_blur_on = 1;
  settings.motion_blur_exposure_time = 1.0f / 30.0f;  // the fixture's frame rate: one whole frame
  const auto inSquare = [](int x, int y) { return x >= 40 && x < 48 && y >= 12 && y < 20; };
  setImage([&](int x, int y) { return inSquare(x, y) ? 1.0f : 0.0f; });
  setVelocity([&](int x, int y) { return inSquare(x, y) ? std::pair{20.0f, 0.0f} : std::pair{0.0f, 0.0f}; });
  for (int p = 0; p < w * h; ++p)
    setHalf4(PostProcess::kNormalDepth, p, 0.0f, 0.0f, 1.0f, inSquare(p % w, p / w) ? 1.0f : 5.0f);
  frame(1);
  const Texture& out = lastOutput();
  double sum = 0.0;
  int first = w, last = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = texel(out, x, y, 0);
      sum += v;
      if (y < 11 || y > 20) {
        EXPECT_LT(v, 1e-3f) << "across the motion at " << x << ", " << y;
      }
      if (y == 15 && v > 0.02f) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  const int spread = last - first + 1 - 8;  // beyond the square's own width
  EXPECT_GE(spread, 16) << first << " to " << last;
  EXPECT_LE(spread, 24) << first << " to " << last;
  EXPECT_NEAR(sum / (w * h), 64.0 / (w * h), 0.01 * 64.0 / (w * h));
}

TEST_F(PostEffectsTest, Bloom_CappedChainIntensityAndThreshold) {
  const int n = 64;
  plainChain(n, n);
  settings.bloom_on = 1;
  settings.bloom_threshold = 1.0f;
  settings.bloom_intensity = 0.5f;
  const auto glowWith = [&](int iterations) {
    settings.bloom_iterations = iterations;
    frame(1);
    return redOf(chain->texBloomUpscale[0]);
  };
  setImage([](int x, int y) { return x == 31 && y == 31 ? 40.0f : 0.0f; });
  // 64, 32, 16, 8, 4: four downsample passes at most.
  const std::vector<float> ten = glowWith(10), four = glowWith(4), three = glowWith(3);
  EXPECT_EQ(ten, four);
  EXPECT_NE(four, three);

  // A glow around the pixel that is the same in every direction.
  const Texture& up = chain->texBloomUpscale[0];
  for (int d : {2, 4, 8}) {
    const float right = texel(up, 31 + d, 31), below = texel(up, 31, 31 + d);
    const float left = texel(up, 31 - d, 31), above = texel(up, 31, 31 - d);
    EXPECT_GT(right, 0.0f) << d;
    EXPECT_NEAR(right, below, 1e-3f * right) << d;
    EXPECT_NEAR(left, above, 1e-3f * left) << d;
    EXPECT_NEAR(left, right, 0.2f * right) << d;
    EXPECT_NEAR(texel(up, 31 + d, 31 + d), texel(up, 31 - d, 31 - d), 0.3f * texel(up, 31 + d, 31 + d)) << d;
  }
  EXPECT_GT(texel(up, 33, 31), texel(up, 35, 31));
  EXPECT_GT(texel(up, 35, 31), texel(up, 39, 31));

  // No intensity, or nothing above the threshold: the TAA output as it is.
  settings.bloom_intensity = 0.0f;
  const std::vector<float> none = glowWith(5);
  EXPECT_EQ(none, redOf(lastOutput()));
  settings.bloom_intensity = 0.5f;
  setImage([](int x, int y) { return 0.3f + 0.6f * float((x * 7 + y * 3) % 10) / 10.0f; });  // all below 1
  const std::vector<float> below = glowWith(5);
  EXPECT_EQ(below, redOf(lastOutput()));
}

}  // namespace
}  // namespace zvdx::testing
