// The adaptive-tiles judgement on made-up pixel sums: a pixel goes on while
// its error, as the display shows it, is above the threshold, judged by its
// neighbours on the same surface unless its own samples are far noisier.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/records/display_tone.h"
#include "zvdx/kernels/records/frame_state.h"

namespace zvdx::kernels {
namespace {

// Sums of a render whose pixels each saw n samples with a mean luminance
// (grey radiance) and a standard deviation of one sample's luminance, at a
// depth (0: the background).
class TileSums {
 public:
  TileSums(uint32_t width, uint32_t height)
      : width_(width),
        height_(height),
        sumA_(4 * width * height),
        sumB_(4 * width * height),
        counts_(width * height),
        depth_(width * height, 2.0f) {}

  void set(uint32_t x, uint32_t y, uint32_t n, float mean, float deviation) {
    const size_t p = size_t(y) * width_ + x;
    counts_[p] = n;
    for (int c = 0; c < 3; ++c) sumA_[4 * p + c] = mean * float(n);
    sumB_[4 * p] = float(n) * (mean * mean + deviation * deviation * float(n - 1) / float(n));
  }
  void fill(uint32_t n, float mean, float deviation) {
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x) set(x, y, n, mean, deviation);
  }
  void setDepth(uint32_t x, uint32_t y, float depth) { depth_[size_t(y) * width_ + x] = depth; }
  AdaptiveTileInputs inputs() const {
    return {sumA_.data(), sumB_.data(), counts_.data(), depth_.data(), width_, height_};
  }

 private:
  uint32_t width_, height_;
  std::vector<float> sumA_, sumB_;
  std::vector<uint32_t> counts_;
  std::vector<float> depth_;
};

// The display of a plain sRGB image: exposure 1, no burn, no filmic curve.
DisplayTone plainTone(float exposure = 1.0f) { return {{exposure, exposure, exposure, 1.0f}, 1.0f}; }

// One sample's deviation that gives a pixel of this mean, after n samples,
// the displayed error e under the tone.
float deviationFor(float e, float mean, uint32_t n, const DisplayTone& tone = plainTone()) {
  // The error grows with the deviation; bisect for it.
  float lo = 0.0f, hi = 100.0f;
  for (int i = 0; i < 60; ++i) {
    const float mid = 0.5f * (lo + hi);
    (adaptiveDisplayedError(mean, mid / std::sqrt(float(n)), tone) < e ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

bool pixelOn(const uint32_t (&words)[2], uint32_t x, uint32_t y) {
  return (words[(y % 8) / 4] & adaptivePixelBit(x, y)) != 0;
}

uint32_t activeCount(const uint32_t (&words)[2]) {
  return uint32_t(std::popcount(words[0]) + std::popcount(words[1]));
}

TEST(AdaptiveTiles, TheErrorIsTheDisplayedIntervalOfOneStandardErrorEitherSide) {
  const DisplayTone tone = plainTone();
  EXPECT_EQ(adaptiveDisplayedError(0.5f, 0.0f, tone), 0.0f);
  EXPECT_NEAR(adaptiveDisplayedError(0.5f, 0.01f, tone),
              displayedLuminance(0.51f, tone) - displayedLuminance(0.49f, tone), 1e-6f);
  // sRGB shows the same spread larger on a dark pixel than on a bright one.
  EXPECT_GT(adaptiveDisplayedError(0.05f, 0.01f, tone), 2.0f * adaptiveDisplayedError(0.8f, 0.01f, tone));
  // Half the exposure shows the same radiance's spread smaller; a dark pixel's lower end stops at black.
  EXPECT_LT(adaptiveDisplayedError(0.5f, 0.01f, plainTone(0.5f)), adaptiveDisplayedError(0.5f, 0.01f, tone));
  EXPECT_NEAR(adaptiveDisplayedError(0.001f, 0.01f, tone), displayedLuminance(0.011f, tone), 1e-6f);
  // A highlight burn compresses the bright end the way the composite does.
  DisplayTone burnt = tone;
  burnt.hilightBurn = 0.5f;
  EXPECT_NEAR(displayedLuminance(2.0f, burnt), srgbEncode(displayToneCurve(2.0f, burnt)), 1e-6f);
  EXPECT_NEAR(displayToneCurve(2.0f, burnt), 2.0f / 2.0f, 1e-6f);
}

TEST(AdaptiveTiles, APixelGoesOnWhileItsErrorIsAboveTheThreshold) {
  constexpr float kThreshold = 0.05f;
  constexpr uint32_t kN = 64;
  ASSERT_GE(kN, adaptiveMinSamples(kThreshold));
  struct Case {
    const char* name;
    float error;     // every pixel's displayed error
    int oddX, oddY;  // one pixel set apart, or -1
    uint32_t oddN;   // its samples
    float oddError;  // its own error
    bool oddOn, othersOn;
  };
  const Case cases[] = {
      {"converged", 0.5f, -1, -1, 0, 0, false, false},
      {"noisy", 2.0f, -1, -1, 0, 0, true, true},
      // Its neighbours judge it: its own samples agreeing by chance do not stop it.
      {"calm samples among noisy neighbours", 2.0f, 3, 4, kN, 0.1f, true, true},
      // Less than twice its neighbours' spread: they still judge it.
      {"a little noisier than its neighbours", 0.9f, 3, 4, kN, 1.5f, false, false},
      {"far noisier than its neighbours", 0.5f, 3, 4, kN, 3.0f, true, false},
      {"under the minimum of samples", 0.1f, 7, 7, adaptiveMinSamples(kThreshold) - 1, 0.1f, true, false},
  };
  for (const Case& c : cases) {
    TileSums sums(8, 8);
    sums.fill(kN, 0.3f, deviationFor(c.error * kThreshold, 0.3f, kN));
    if (c.oddX >= 0)
      sums.set(uint32_t(c.oddX), uint32_t(c.oddY), c.oddN, 0.3f,
               deviationFor(c.oddError * kThreshold, 0.3f, c.oddN));
    uint32_t words[2];
    adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, kThreshold, words);
    // The odd pixel's neighbours take its spread into theirs: only the pixels beyond them are checked.
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const bool odd = int(x) == c.oddX && int(y) == c.oddY;
        const bool beside = !odd && std::abs(int(x) - c.oddX) <= 1 && std::abs(int(y) - c.oddY) <= 1;
        if (!beside)
          EXPECT_EQ(pixelOn(words, x, y), odd ? c.oddOn : c.othersOn) << c.name << " at " << x << ", " << y;
      }
  }
}

TEST(AdaptiveTiles, NeighboursOnAnotherSurfaceDoNotJudgeAPixel) {
  // A converged surface beside noisy ones: the left half at depth 2, the
  // right half at depth 4, and a column of background between them.
  constexpr float kThreshold = 0.05f;
  TileSums sums(8, 8);
  sums.fill(64, 0.3f, deviationFor(0.5f * kThreshold, 0.3f, 64));
  for (uint32_t y = 0; y < 8; ++y) {
    sums.set(4, y, 64, 0.8f, deviationFor(3.0f * kThreshold, 0.8f, 64));
    sums.setDepth(4, y, 0.0f);
    for (uint32_t x = 5; x < 8; ++x) {
      sums.set(x, y, 64, 0.3f, deviationFor(3.0f * kThreshold, 0.3f, 64));
      sums.setDepth(x, y, 4.0f);
    }
  }
  uint32_t words[2];
  adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, kThreshold, words);
  for (uint32_t y = 0; y < 8; ++y) {
    EXPECT_FALSE(pixelOn(words, 3, y)) << "the converged surface's edge, row " << y;
    EXPECT_TRUE(pixelOn(words, 4, y)) << "the background, row " << y;
    EXPECT_TRUE(pixelOn(words, 5, y)) << "the noisy surface's edge, row " << y;
  }
}

TEST(AdaptiveTiles, ThresholdZeroMissingSumsAndCutTiles) {
  TileSums sums(12, 10);
  sums.fill(256, 0.5f, 0.0f);
  uint32_t words[2];
  adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, 0.0f, words);
  EXPECT_EQ(activeCount(words), 64u) << "threshold 0 traces every pixel";
  AdaptiveTileInputs none = sums.inputs();
  none.counts = nullptr;
  adaptiveTilePixels(none, plainTone(), 0, 0, 0.05f, words);
  EXPECT_EQ(activeCount(words), 64u) << "without sums every pixel is traced";
  adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, 0.05f, words);
  EXPECT_EQ(activeCount(words), 0u) << "no noise at all";

  // The tiles of the last column are 4 wide, those of the last row 2 high:
  // only pixels inside the image have bits.
  sums.fill(1, 0.5f, 0.0f);
  adaptiveTilePixels(sums.inputs(), plainTone(), 1, 1, 0.05f, words);
  EXPECT_EQ(activeCount(words), 4u * 2u);
  for (uint32_t y = 8; y < 10; ++y)
    for (uint32_t x = 8; x < 12; ++x) EXPECT_TRUE(pixelOn(words, x, y));
  adaptiveTilePixels(sums.inputs(), plainTone(), 2, 0, 0.05f, words);
  EXPECT_EQ(activeCount(words), 0u) << "a tile outside the image";
}

TEST(AdaptiveTiles, APixelTheLastJudgementStoppedStaysStoppedUntilTheAccumulationStartsAgain) {
  // Every pixel noisy enough to go on; the last judgement's words stopped
  // some of them.
  constexpr float kThreshold = 0.05f;
  const uint32_t minimum = adaptiveMinSamples(kThreshold);
  struct Case {
    const char* name;
    uint32_t stopped[2];  // the last judgement's words (set: traced)
    uint32_t samples;     // every pixel's
    uint32_t on;          // pixels traced now
  };
  const Case cases[] = {
      {"nothing stopped", {~0u, ~0u}, minimum, 64},
      {"the whole tile stopped", {0u, 0u}, minimum, 0},
      {"the upper half stopped", {0u, ~0u}, 64, 32},
      {"one pixel stopped", {~1u, ~0u}, 64, 63},
      // A restart: the words are of the old accumulation.
      {"stopped, under the minimum of samples", {0u, 0u}, minimum - 1, 64},
  };
  for (const Case& c : cases) {
    TileSums sums(8, 8);
    sums.fill(c.samples, 0.3f, deviationFor(3.0f * kThreshold, 0.3f, c.samples));
    uint32_t words[2];
    adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, kThreshold, words, &c.stopped);
    EXPECT_EQ(activeCount(words), c.on) << c.name;
  }
  // Without the last words (another threshold, a new size) every pixel is judged again.
  TileSums sums(8, 8);
  sums.fill(64, 0.3f, deviationFor(3.0f * kThreshold, 0.3f, 64));
  uint32_t words[2];
  adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, kThreshold, words);
  EXPECT_EQ(activeCount(words), 64u);
}

TEST(AdaptiveTiles, TheMinimumOfSamplesGrowsAsTheThresholdFalls) {
  EXPECT_EQ(adaptiveMinSamples(0.0f), 0u);
  EXPECT_GT(adaptiveMinSamples(0.001f), adaptiveMinSamples(0.01f));
  EXPECT_GE(adaptiveMinSamples(0.001f), 100u);
}

// A tile of a quiet surface (its pixels' error far under the threshold):
// whatever the threshold, it is not stopped on a few samples, whose
// estimate is too often wrong, and at the default threshold it stops long
// before a job's usual sample limit.
TEST(AdaptiveTiles, AQuietSurfaceStopsAfterSixteenSamplesNotBefore) {
  struct Case {
    const char* what;
    float threshold;
    uint32_t samples;
    bool on;
  } cases[] = {
      {"a high threshold, 5 samples", 0.1f, 5, true},
      {"a high threshold, 15 samples", 0.2f, 15, true},
      {"the highest threshold, 8 samples", 1.0f, 8, true},
      {"a high threshold, 16 samples", 0.1f, 16, false},
      {"the default threshold, 16 samples", 0.01f, 16, false},
      {"the default threshold, 15 samples", 0.01f, 15, true},
      {"a low threshold, 16 samples", 0.002f, 16, true},
      {"a low threshold, 64 samples", 0.002f, 64, true},
      {"a low threshold, past its minimum", 0.002f, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TileSums sums(8, 8);
    sums.fill(c.samples, 0.3f, deviationFor(0.1f * c.threshold, 0.3f, c.samples));
    uint32_t words[2];
    adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, c.threshold, words);
    EXPECT_EQ(activeCount(words), c.on ? 64u : 0u);
  }
}

// A quiet pixel stops only once its samples fill a run of the sampler's
// stratified sequence: at a power of two.
TEST(AdaptiveTiles, AQuietPixelStopsOnlyAtAPowerOfTwoSamples) {
  constexpr float kThreshold = 0.01f;
  const struct {
    uint32_t samples;
    bool on;
  } cases[] = {{16, false}, {17, true}, {24, true}, {31, true}, {32, false}, {50, true},
               {64, false}, {96, true}, {255, true}, {256, false}, {1000, true}, {1024, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(adaptiveStopCount(c.samples), !c.on);
    TileSums sums(8, 8);
    sums.fill(c.samples, 0.3f, deviationFor(0.1f * kThreshold, 0.3f, c.samples));
    uint32_t words[2];
    adaptiveTilePixels(sums.inputs(), plainTone(), 0, 0, kThreshold, words);
    EXPECT_EQ(activeCount(words), c.on ? 64u : 0u);
  }
}

TEST(AdaptiveTiles, PixelWordsAndBits) {
  // Two words a tile, rows 0 to 3 in the first.
  EXPECT_EQ(adaptivePixelWord(3, 0, 0), 0u);
  EXPECT_EQ(adaptivePixelWord(3, 7, 3), 0u);
  EXPECT_EQ(adaptivePixelWord(3, 7, 4), 1u);
  EXPECT_EQ(adaptivePixelWord(3, 8, 0), 2u);
  EXPECT_EQ(adaptivePixelWord(3, 0, 8), 6u);
  EXPECT_EQ(adaptivePixelBit(0, 0), 1u);
  EXPECT_EQ(adaptivePixelBit(7, 3), 1u << 31);
  EXPECT_EQ(adaptivePixelBit(9, 5), 1u << 9);
  EXPECT_EQ(frameStateWords(12, 10), kFrameStateHeaderWords + 2u * 2u * 2u);
}

}  // namespace
}  // namespace zvdx::kernels
