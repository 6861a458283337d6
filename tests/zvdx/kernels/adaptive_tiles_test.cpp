// The adaptive-tiles judgement on made-up pixel sums: a tile goes on while
// one of its pixels is noisier than the threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/records/frame_state.h"

namespace zvdx::kernels {
namespace {

// Sums of a render whose pixels each saw n samples with a mean luminance
// (grey radiance) and a standard deviation of one sample's luminance.
class TileSums {
 public:
  TileSums(uint32_t width, uint32_t height)
      : width_(width), height_(height), sumA_(4 * width * height), sumB_(4 * width * height), counts_(width * height) {}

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
  AdaptiveTileInputs inputs() const { return {sumA_.data(), sumB_.data(), counts_.data(), width_, height_}; }

 private:
  uint32_t width_, height_;
  std::vector<float> sumA_, sumB_;
  std::vector<uint32_t> counts_;
};

// One sample's deviation that gives a pixel of this mean, after n samples,
// the relative error e (2.576 standard errors over the mean).
float deviationFor(float e, float mean, uint32_t n) { return e * mean * std::sqrt(float(n)) / 2.576f; }

TEST(AdaptiveTiles, ATileGoesOnWhileOneOfItsPixelsIsNoisy) {
  constexpr float kThreshold = 0.05f;
  constexpr uint32_t kN = 64;
  struct Case {
    const char* name;
    float error;           // every pixel's relative error
    int oddX, oddY;        // one pixel set apart, or -1
    uint32_t oddN;         // its samples
    float oddMean, oddError;
    bool goesOn;
  };
  const Case cases[] = {
      {"converged", 0.5f * kThreshold, -1, -1, 0, 0, 0, false},
      {"noisy", 2.0f * kThreshold, -1, -1, 0, 0, 0, true},
      {"one noisy pixel among converged ones", 0.5f * kThreshold, 3, 4, kN, 0.5f, 1.5f * kThreshold, true},
      {"a dim pixel judged by its own light", 0.5f * kThreshold, 0, 0, kN, 0.1f, 1.5f * kThreshold, true},
      {"a dark pixel judged against 0.05", 0.5f * kThreshold, 0, 0, kN, 0.01f, 4.0f * kThreshold, false},
      {"one pixel under the minimum of samples", 0.1f * kThreshold, 7, 7, kAdaptiveMinSamples - 1, 0.5f,
       0.1f * kThreshold, true},
  };
  for (const Case& c : cases) {
    TileSums sums(8, 8);
    sums.fill(kN, 0.5f, deviationFor(c.error, 0.5f, kN));
    if (c.oddX >= 0)
      sums.set(uint32_t(c.oddX), uint32_t(c.oddY), c.oddN, c.oddMean, deviationFor(c.oddError, c.oddMean, c.oddN));
    EXPECT_EQ(adaptiveTileGoesOn(sums.inputs(), 0, 0, kThreshold), c.goesOn) << c.name;
  }
}

TEST(AdaptiveTiles, ThresholdZeroMissingSumsAndFaintTiles) {
  TileSums sums(8, 8);
  sums.fill(256, 0.5f, 0.0f);
  EXPECT_TRUE(adaptiveTileGoesOn(sums.inputs(), 0, 0, 0.0f)) << "threshold 0 traces every pixel";
  AdaptiveTileInputs none = sums.inputs();
  none.counts = nullptr;
  EXPECT_TRUE(adaptiveTileGoesOn(none, 0, 0, 0.05f));
  EXPECT_FALSE(adaptiveTileGoesOn(sums.inputs(), 0, 0, 0.05f)) << "no noise at all";

  // A near-black tile is judged against 0.05, not its own faint mean.
  const float faint = 0.001f;
  sums.fill(64, faint, deviationFor(0.5f * 0.05f, 0.05f, 64));
  EXPECT_FALSE(adaptiveTileGoesOn(sums.inputs(), 0, 0, 0.05f));
  sums.fill(64, faint, deviationFor(2.0f * 0.05f, 0.05f, 64));
  EXPECT_TRUE(adaptiveTileGoesOn(sums.inputs(), 0, 0, 0.05f));
}

TEST(AdaptiveTiles, ACutTileIsJudgedByItsOwnPixels) {
  // 12 x 10: the tiles of the last column are 4 wide, those of the last row
  // 2 high.
  TileSums sums(12, 10);
  sums.fill(64, 0.5f, deviationFor(0.5f * 0.05f, 0.5f, 64));
  sums.set(11, 9, 64, 0.5f, deviationFor(1.5f * 0.05f, 0.5f, 64));
  sums.set(3, 9, kAdaptiveMinSamples - 1, 0.5f, 0.0f);
  EXPECT_FALSE(adaptiveTileGoesOn(sums.inputs(), 0, 0, 0.05f));
  EXPECT_FALSE(adaptiveTileGoesOn(sums.inputs(), 1, 0, 0.05f));
  EXPECT_TRUE(adaptiveTileGoesOn(sums.inputs(), 0, 1, 0.05f)) << "a pixel of the cut row has too few samples";
  EXPECT_TRUE(adaptiveTileGoesOn(sums.inputs(), 1, 1, 0.05f)) << "the image's last pixel is noisy";
  EXPECT_FALSE(adaptiveTileGoesOn(sums.inputs(), 2, 0, 0.05f)) << "a tile outside the image";
}

}  // namespace
}  // namespace zvdx::kernels
