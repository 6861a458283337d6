/*
 * Tests the importance map that picks directions from a sky image in proportion to their
 * brightness. First the list of passes is checked: their order, their arguments and the texture
 * each reads and writes. The other tests run the build on the host through a helper and look at
 * the finished table, or draw samples from it and compare them with the source image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/host_importance_map.h"
#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/scene/importance_map_passes.h"

namespace {

using zvdx::kernels::ImportanceMapImage;

TEST(ImportanceMapPlan, RowPassesAndTheTextureHoldingTheResult) {
  struct Case {
    uint32_t width;
    uint32_t rowPasses;
    uint32_t result;
  };
  // Row passes are the base 2 logarithm of the width, rounded up: 512 needs 9 and 1000 needs 10.
  // Each pass swaps textures 0 and 1, so the result is in 1 after an odd number of passes and in 0
  // after an even one.
  for (const Case& c : {Case{1, 0, 0}, Case{2, 1, 1}, Case{512, 9, 1}, Case{1000, 10, 0}, Case{1024, 10, 0},
                        Case{2048, 11, 1}}) {
    const zvdx::ImportanceMapPlan plan = zvdx::planImportanceMap(c.width, c.width, 1);
    EXPECT_EQ(plan.rowPasses, c.rowPasses) << c.width;
    EXPECT_EQ(plan.columnPasses, c.rowPasses) << c.width;
    EXPECT_EQ(plan.result, c.result) << c.width;
    ASSERT_EQ(plan.passes.size(), 4u + plan.rowPasses + plan.columnPasses);
    EXPECT_EQ(plan.passes[0].argument, 1u) << "stage 0 carries the source kind";
    // Follows the swapping: the first row pass reads texture 0 and writes 1, and each later one
    // reads what the one before wrote. Width 1 has no row passes, and the loop does nothing.
    uint32_t input = 0;
    for (uint32_t n = 0; n < plan.rowPasses; ++n) {
      const zvdx::ImportanceMapPass& p = plan.passes[1 + n];
      EXPECT_EQ(p.stage, 1u);
      EXPECT_EQ(p.argument, n);
      EXPECT_EQ(p.input, input);
      EXPECT_EQ(p.output, 1 - input);
      EXPECT_EQ(p.last, n + 1 == plan.rowPasses ? 1u : 0u);
      input = 1 - input;
    }
    // The plan stores this position as an index into its own list of passes.
    const zvdx::ImportanceMapPass& stage4 = plan.passes[plan.totalReadBefore];
    EXPECT_EQ(stage4.stage, 4u);
    EXPECT_EQ(stage4.gridWidth, 1u);
    const zvdx::ImportanceMapPass& stage5 = plan.passes.back();
    EXPECT_EQ(stage5.stage, 5u);
    EXPECT_EQ(stage5.gridWidth, 32u);
    EXPECT_EQ(stage5.gridHeight, c.width + 1);
  }
}

using testsupport::BuiltMap;
using testsupport::buildMap;

// An HDR-like sky: a horizon gradient over four orders of magnitude and a small bright sun.
float sky(float u, float v) {
  // A narrow bell around u 0.3, v 0.25, which tests the distribution with a few texels far
  // brighter than their neighbours.
  const float sun = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.25f) * (v - 0.25f)) / 0.0008f);
  return 0.05f + 20.0f * std::pow(v, 3.0f) * (1.0f + u) + 3000.0f * sun;
}

TEST(ImportanceMap, ThreadOrderDoesNotChangeTheResult) {
  // One texel, a size that is no power of two, and one that is. The maps are compared exactly, so
  // even a rounding difference between the two thread orders fails.
  for (uint32_t size : {1u, 5u, 64u}) {
    BuiltMap forward = buildMap(size, size, 0, sky, false);
    BuiltMap backward = buildMap(size, size, 0, sky, true);
    EXPECT_EQ(forward.map, backward.map) << size;
    EXPECT_GT(forward.total, 0.0f) << size;
    EXPECT_EQ(forward.total, backward.total);
  }
}

TEST(ImportanceMap, TotalAndDistributionsOfAFlatSource) {
  BuiltMap b = buildMap(8, 4, 1, [](float, float) { return 2.0f; }, false);
  // 8 by 4 texels of value 2 add up to 64, with 16 in each row.
  EXPECT_FLOAT_EQ(b.total, 64.0f);
  const ImportanceMapImage m = b.image();
  EXPECT_FLOAT_EQ(m.at(8, 4), 64.0f);
  // Column 8 holds the row sums and row 4 the running share of the rows, with the total in their
  // corner. Inside a row the values are running shares: 1/8 at x 0, up to 1 at x 7.
  for (uint32_t y = 0; y < 4; ++y) {
    EXPECT_FLOAT_EQ(m.at(8, y), 16.0f) << "row sum";
    EXPECT_FLOAT_EQ(m.at(y, 4), float(y + 1) / 4.0f) << "marginal";
    for (uint32_t x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(m.at(x, y), float(x + 1) / 8.0f);
  }
  // A black source still gives a usable (uniform) distribution.
  BuiltMap black = buildMap(4, 4, 1, [](float, float) { return 0.0f; }, false);
  EXPECT_EQ(black.total, 0.0f);
  const auto s = zvdx::kernels::sampleImportanceMap(black.image(), 4, 4, 0.6f, 0.1f);
  // A density of 1 means uniform over the unit square, so a source without light still gives valid
  // samples instead of a division by zero.
  EXPECT_FLOAT_EQ(s.pdf, 1.0f);
}

// Chi-square statistic of observed counts against expected probabilities.
double chiSquare(const std::vector<double>& observed, const std::vector<double>& p, double samples) {
  double chi = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    // Divides by the expected count, so each entry of p has to be above zero. The sky never falls
    // below 0.05, which ensures that here.
    const double e = p[i] * samples;
    chi += (observed[i] - e) * (observed[i] - e) / e;
  }
  return chi;
}

TEST(ImportanceMap, SamplesReproduceTheSourceLuminanceByRowAndColumn) {
  for (uint32_t kind : {0u, 1u}) {
    const uint32_t W = 64, H = 64;
    BuiltMap b = buildMap(W, H, kind, sky, false);
    std::vector<double> rowP(H), colP(W);
    double sum = 0.0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const double v = (y + 0.5) / H;
        // Kind 0 weights each row by the sine of its polar angle, since rows near the poles of a
        // latitude-longitude map cover less of the sphere. Kind 1 takes the value as it is.
        const double weight = sky((x + 0.5f) / W, float(v)) * (kind == 0 ? std::sin(M_PI * v) : 1.0);
        rowP[y] += weight;
        colP[x] += weight;
        sum += weight;
      }
    for (double& p : rowP) p /= sum;
    for (double& p : colP) p /= sum;
    EXPECT_NEAR(b.total, sum, sum * 1e-4);

    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int kSamples = 1000000;
    std::vector<double> rows(H), cols(W);
    double pdfError = 0.0;
    for (int i = 0; i < kSamples; ++i) {
      const auto s = zvdx::kernels::sampleImportanceMap(b.image(), W, H, uniform(rng), uniform(rng));
      // The minimum keeps a coordinate that rounds up to 1 in the last texel instead of one past
      // the end.
      const uint32_t x = std::min(W - 1, uint32_t(s.u * W)), y = std::min(H - 1, uint32_t(s.v * H));
      rows[y] += 1.0;
      cols[x] += 1.0;
      if (i < 1000) {
        const double v = (y + 0.5) / H;
        const double weight = sky((x + 0.5f) / W, float(v)) * (kind == 0 ? std::sin(M_PI * v) : 1.0);
        // The expected density is the texel's share of the sum times the number of texels: a texel
        // with twice the average weight should give 2.
        pdfError = std::max(pdfError, std::fabs(s.pdf / (weight / sum * W * H) - 1.0));
      }
    }
    // 63 degrees of freedom: mean 63, standard deviation ~11.2; 120 is beyond five of them.
    EXPECT_LT(chiSquare(rows, rowP, kSamples), 120.0) << "kind " << kind;
    EXPECT_LT(chiSquare(cols, colP, kSamples), 120.0) << "kind " << kind;
    EXPECT_LT(pdfError, 5e-3) << "the density is the texel share of the total (float differences of the distribution)";
  }
}

}  // namespace
