// The procedural node callables on records written by graph building:
// defaults and random records stay inside their record and slots with
// finite results, patterns against their closed forms, the noises' range,
// repeatability and band limit over a million points, and the natural
// textures on their derived tables.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/procedural_node_records.h"
#include "zvdx/kernels/shading_noise.h"

namespace zvdx::testing {
namespace {

using Rgba4 = std::array<float, 4>;

// Only the random record test walks this list, so a node type left out of it never meets random
// words there.
const char* const kProceduralTypes[] = {
    "TexChecker",  "TexGrid",    "TexTiles",    "TexGradient", "TexBulge",     "TexSwirl",  "TexCloth",
    "TexNoise",    "TexNoiseMax", "TexSimplexNoise", "TexCellular", "TexSpeckle", "TexSplat", "TexSmoke",
    "TexGranite",  "TexMarble",  "TexMarbleMax", "TexLeather", "TexRock",      "TexSnow",   "TexStucco"};

class ProceduralNodes : public ::testing::Test {
 protected:
  // The device table is empty, so graphs are built with no device behind them. The test framework
  // makes a new fixture, and so a new manager, for each test.
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  ZUtils::Table<int> perlin = perlinTable();
};

// Uses EXPECT, not ASSERT, so one call reports all channels that are off. The tolerance is
// absolute, which suits colours between 0 and 1.
void expectNear4(const Rgba4& got, const Rgba4& want, const char* what) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " channel " << k;
}

// The words a random record gets: small ints (indices, counts, modes), odd
// and extreme floats, or the word kept.
int32_t procRandomWord(std::mt19937& rng, int32_t kept) {
  // Beyond the infinities and NaN, 1e30 overflows to infinity once squared, and 1e-40 is a
  // denormal that may be flushed to zero.
  static const float odd[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e-30f, 1e30f, -1e30f, 1e-40f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 16.0f, 100.0f, 700.0f};
  switch (rng() % 4) {
    case 0:
      return kept;
    case 1:
      // Gives -4 to 43, so a word used as an index, count or mode can be negative or too large as
      // well as valid.
      return int32_t(rng() % 48) - 4;
    case 2:
      return std::bit_cast<int32_t>(odd[rng() % std::size(odd)]);
    default:
      return std::bit_cast<int32_t>(std::uniform_real_distribution<float>(-20.0f, 20.0f)(rng));
  }
}

// Builds one record per type and runs it 1500 times: trial 0 with its default words, the rest with
// random ones. Words 0 to 2 and the last word always keep their built values. Every trial must
// return finite channels and leave all slots but its own as they were.
TEST_F(ProceduralNodes, DefaultAndRandomRecordsStayInTheirRecordAndSlotsWithFiniteResults) {
  // The seed is fixed, but one generator runs through all types, so a change to the list or the
  // trial count also changes the random records of the types after it.
  std::mt19937 rng(71);
  for (const char* type : kProceduralTypes) {
    SCOPED_TRACE(type);
    const ProceduralRecord base = proceduralRecord(manager, type, [](ShadingGraph&, ShadingNodeInstance&) {});
    ASSERT_GT(base.words.size(), 3u);
    for (int trial = 0; trial < 1500; ++trial) {
      // Starts from the built record each time, so a word that procRandomWord keeps is the built
      // one and not a leftover of an earlier trial.
      ProceduralRecord r = base;
      if (trial > 0)
        for (size_t i = 3; i + 1 < r.words.size(); ++i) r.words[i] = procRandomWord(rng, r.words[i]);
      r.words.shrink_to_fit();  // a read past the record is a heap overflow
      // Every third trial passes no Perlin table, so the nodes must also stay finite without one.
      ProceduralRunner run(r, trial % 3 ? perlin.items : nullptr);
      // Trims the slots as well, so an index past the last one leaves the allocation. The sentinel
      // check below can only see stray writes that land inside it.
      run.slots().shrink_to_fit();
      const float u = trial < 20 ? float(trial) * 0.37f : std::uniform_real_distribution<float>(-1e4f, 1e4f)(rng);
      // Footprints run from 1e-6 to 100 in powers of ten, with 0 on every fifth trial. The
      // remainders by 3, 5, 7 and 9 mix the conditions: trial 21 has no table, footprint 1e-3 and
      // a third coordinate of 1e20.
      const float footprint = trial % 5 == 0 ? 0.0f : std::pow(10.0f, float(trial % 9) - 6.0f);
      const Rgba4 out = run.at(u, u * 0.61f + 0.2f, trial % 7 == 0 ? 1e20f : 0.3f, footprint);
      // Only the first `width` channels belong to the node's output, so the others are not
      // checked.
      for (uint32_t k = 0; k < base.width; ++k) ASSERT_TRUE(std::isfinite(out[k])) << "trial " << trial;
      const std::vector<float>& slots = run.slots();
      for (uint32_t s = 0; s < slots.size(); ++s) {
        const bool written = s >= base.outSlot && s < base.outSlot + base.width;
        // The three coordinate slots hold the input of the run, so they differ from the sentinel
        // without the node having written them.
        const bool input = s >= base.uvwSlot && s < base.uvwSlot + 3;
        if (!written && !input) {
          ASSERT_EQ(slots[s], ProceduralRunner::kUntouched) << "slot " << s << ", trial " << trial;
        }
      }
    }
  }
}

// Each node gets fixed colours and widths, and is sampled on both sides of its edges, where the
// expected colour can be worked out by hand.
TEST_F(ProceduralNodes, CheckerGridAndGradientFollowTheirClosedForms) {
  // The two colours differ in every channel, alpha included, so a swapped or dropped channel shows
  // up.
  const Rgba4 white{1.0f, 0.5f, 0.25f, 1.0f}, black{0.0f, 0.1f, 0.2f, 0.5f};
  ProceduralRunner checker(proceduralRecord(manager, "TexChecker",
                                            [&](ShadingGraph& g, ShadingNodeInstance& n) {
                                              feedColor(g, n, "white_color", white);
                                              feedColor(g, n, "black_color", black);
                                              feedFloat(g, n, "contrast", 1.0f);
                                            }),
                           perlin.items);
  // White is where floor(2u) + floor(2v) is even. The negative coordinates tell floor from
  // truncation: (-0.25, 0.25) gives -1 + 0, odd and black, while truncation would give 0 + 0 and
  // white. Likewise (3.25, -1.75) gives 6 - 4 = 2, white.
  const struct {
    float u, v;
    bool white;
  } quarters[] = {{0.25f, 0.25f, true}, {0.75f, 0.25f, false}, {0.25f, 0.75f, false}, {0.75f, 0.75f, true},
                  {-0.25f, 0.25f, false}, {3.25f, -1.75f, true}};
  for (const auto& q : quarters) expectNear4(checker.at(q.u, q.v), q.white ? white : black, "checker");

  const Rgba4 line{1.0f, 0.0f, 0.0f, 1.0f}, fill{0.0f, 0.0f, 1.0f, 1.0f};
  ProceduralRunner grid(proceduralRecord(manager, "TexGrid",
                                         [&](ShadingGraph& g, ShadingNodeInstance& n) {
                                           feedColor(g, n, "line_color", line);
                                           feedColor(g, n, "fill_color", fill);
                                           // The widths differ so that swapped axes are caught:
                                           // 0.055 from a line in u is fill, but would be line
                                           // under the v width.
                                           feedFloat(g, n, "u_width", 0.05f);
                                           feedFloat(g, n, "v_width", 0.1f);
                                         }),
                        perlin.items);
  // Lines lie on whole coordinates and reach the full width to each side, so a u line is 0.1
  // across. The other coordinate stays at 0.5, far from its own lines.
  for (float k : {-2.0f, 0.0f, 1.0f, 3.0f}) {
    expectNear4(grid.at(k + 0.045f, 0.5f), line, "inside u_width after the line");
    expectNear4(grid.at(k - 0.045f, 0.5f), line, "inside u_width before the line");
    expectNear4(grid.at(k + 0.055f, 0.5f), fill, "past u_width");
    expectNear4(grid.at(0.5f, k + 0.095f), line, "inside v_width");
    expectNear4(grid.at(0.5f, k - 0.105f), fill, "past v_width");
  }

  const Rgba4 c1{1.0f, 0.0f, 0.0f, 1.0f}, c2{0.0f, 1.0f, 0.0f, 1.0f}, c3{0.0f, 0.0f, 1.0f, 1.0f};
  ProceduralRunner gradient(proceduralRecord(manager, "TexGradient",
                                             [&](ShadingGraph& g, ShadingNodeInstance& n) {
                                               feedColor(g, n, "color1", c1);
                                               feedColor(g, n, "color2", c2);
                                               feedColor(g, n, "color3", c3);
                                               setFloat(n, "middle", 0.3f);
                                               setInt(n, "type", 0);
                                             }),
                            perlin.items);
  // Blends the RGB channels linearly and fixes alpha at 1, which holds because all three gradient
  // colours are opaque.
  const auto mid = [](const Rgba4& a, const Rgba4& b, float t) {
    return Rgba4{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, 1.0f};
  };
  expectNear4(gradient.at(0.4f, 0.0f), c3, "v = 0");
  expectNear4(gradient.at(0.4f, 0.3f), c2, "v = middle");
  expectNear4(gradient.at(0.4f, 1.0f), c1, "v = 1");
  // 0.1 / 0.3 is a third of the way from color3 to color2, giving (0, 1/3, 2/3). The next sample
  // is (0.8 - 0.3) / 0.7 = 5/7 of the way from color2 to color1. The u values vary to show that
  // only v matters for this type.
  expectNear4(gradient.at(0.9f, 0.1f), mid(c3, c2, 1.0f / 3.0f), "a third of the way to middle");
  expectNear4(gradient.at(0.1f, 0.8f), mid(c2, c1, 5.0f / 7.0f), "between middle and 1");
}

TEST_F(ProceduralNodes, CoordinatesFromAThreeWideSlotAtTheEndOfTheResults) {
  const Rgba4 white{1, 1, 1, 1}, black{0, 0, 0, 1};
  ProceduralRecord r = proceduralRecord(manager, "TexChecker", [&](ShadingGraph& g, ShadingNodeInstance& n) {
    feedColor(g, n, "white_color", white);
    feedColor(g, n, "black_color", black);
    feedFloat(g, n, "contrast", 1.0f);
  });
  // Word 8 is patched by a fixed index below, so the record's length is pinned first. A change of
  // layout that alters the length stops the test here.
  ASSERT_EQ(r.words.size(), 22u);
  ASSERT_GE(r.slots, 7u);
  r.uvwSlot = r.slots - 3;  // a vector output in the last three slots
  // The runner's slot and the record's word must change together, or the node would read its
  // coordinates from a place the run did not fill. A read four floats wide would now go one past
  // the last slot.
  r.words[8] = int32_t(r.uvwSlot);
  ProceduralRunner run(r, perlin.items);
  expectNear4(run.at(0.25f, 0.25f), white, "even quarter");
  expectNear4(run.at(0.75f, 0.25f), black, "odd quarter");
}

// The samples bracket the span from threshold 0.5 to threshold plus thickness, 0.7: a normal z of
// 0.45 must give bare surface, 0.75 full snow, and 0.6 something strictly between.
TEST_F(ProceduralNodes, SnowCoversTheFacesTurnedUp) {
  const Rgba4 snow{1, 1, 1, 1}, rock{0.2f, 0.15f, 0.1f, 1};
  ProceduralRunner run(proceduralRecord(manager, "TexSnow",
                                        [&](ShadingGraph& g, ShadingNodeInstance& n) {
                                          feedColor(g, n, "snow_tex", snow);
                                          feedColor(g, n, "surface_tex", rock);
                                          feedFloat(g, n, "threshold", 0.5f);
                                          feedFloat(g, n, "thickness", 0.2f);
                                          feedFloat(g, n, "depth_decay", 1.0f);
                                        }),
                       perlin.items);
  const struct {
    float z;
    Rgba4 want;
  } normals[] = {{1.0f, snow}, {0.75f, snow}, {0.45f, rock}, {0.0f, rock}, {-1.0f, rock}};
  for (const auto& c : normals) {
    float* normal = run.payload().normal;
    // The x component keeps the normal at unit length for the chosen z: z = 0.75 gives x =
    // sqrt(0.4375), about 0.66. It has to be set before at() runs the node.
    normal[0] = std::sqrt(1.0f - c.z * c.z), normal[1] = 0.0f, normal[2] = c.z;
    expectNear4(run.at(0.3f, 0.3f), c.want, "normal z");
  }
  float* normal = run.payload().normal;
  // 0.36 is 0.6 squared, so the normal is (0.8, 0, 0.6). Its y is still 0 from the loop.
  normal[0] = std::sqrt(1.0f - 0.36f), normal[2] = 0.6f;
  const float half = run.at(0.3f, 0.3f)[0];
  EXPECT_GT(half, rock[0]);
  EXPECT_LT(half, snow[0]);
}

TEST_F(ProceduralNodes, StackedTilesPutMortarWithinTheGapsOfEveryEdgeTheirTablesGive) {
  const Rgba4 mortar{0.2f, 0.2f, 0.2f, 1.0f}, tiles{0.9f, 0.6f, 0.3f, 1.0f};
  const ProceduralRecord r = proceduralRecord(manager, "TexTiles", [&](ShadingGraph& g, ShadingNodeInstance& n) {
    setInt(n, "pattern_type", 1);
    feedColor(g, n, "color_mortar", mortar);
    feedColor(g, n, "color_tiles", tiles);
    setFloat(n, "horizontal_count", 4.0f);
    setFloat(n, "vertical_count", 3.0f);
    setFloat(n, "horizontal_gap", 2.0f);
    setFloat(n, "vertical_gap", 3.0f);
  });
  // Graph building derives these counts from the horizontal and vertical counts set above. The
  // loops below rely on them, so they are asserted first.
  const int32_t columns = r.node->param("max_uindex")->value.i, rows = r.node->param("max_vindex")->value.i;
  ASSERT_EQ(columns, 4);
  ASSERT_EQ(rows, 3);
  // A gap setting of 2 is 0.02 in UV, and mortar reaches that far to each side of an edge. The
  // samples sit at 0.9 and 1.1 times the gap to pin the border.
  const float gapU = 0.02f, gapV = 0.03f;  // the derived gaps in UV units
  ProceduralRunner run(r, perlin.items);
  // Samples the middle of each row, away from horizontal mortar. For k = 1, u = 0.25: mortar at
  // 0.268 and 0.232, tile at 0.272 and at the centre, 0.375. The outer edges k = 0 and 4 also
  // sample outside 0 to 1, where the pattern must repeat.
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t k = 0; k <= columns; ++k) {
      const float u = float(k) / 4.0f, v = (float(j) + 0.5f) / 3.0f;
      expectNear4(run.at(u + 0.9f * gapU, v), mortar, "right of a vertical edge");
      expectNear4(run.at(u - 0.9f * gapU, v), mortar, "left of a vertical edge");
      if (k < columns) {
        expectNear4(run.at(u + 1.1f * gapU, v), tiles, "past the gap");
        expectNear4(run.at(u + 0.125f, v), tiles, "tile centre");
      }
    }
  for (int32_t j = 0; j <= rows; ++j)
    for (int32_t k = 0; k < columns; ++k) {
      const float u = (float(k) + 0.5f) / 4.0f, v = float(j) / 3.0f;
      expectNear4(run.at(u, v + 0.9f * gapV), mortar, "above a horizontal edge");
      expectNear4(run.at(u, v - 0.9f * gapV), mortar, "below a horizontal edge");
      expectNear4(run.at(u, v + 1.1f * gapV), tiles, "past the vertical gap");
    }
}

// A noise node set up with black to white, its feature size and its documented mean.
struct ProcNoiseCase {
  const char* name;
  const char* type;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*configure)(ShadingGraph&, ShadingNodeInstance&);
  // One over the base frequency, or the size itself for TexNoiseMax. The test takes 100 times this
  // as its wide footprint.
  float featureSize;
  float mean;
};

const ProcNoiseCase kProcNoiseCases[] = {
    {"TexNoise", "TexNoise",
     [](ShadingGraph&, ShadingNodeInstance& n) {
       setFloat(n, "frequency1", 4.0f), setFloat(n, "frequency_mult", 1.0f), setFloat(n, "amplitude1", 1.0f);
       setFloat(n, "amplitude_mult", 1.0f), setInt(n, "octaves", 4), setFloat(n, "persistence", 0.5f);
       setFloat(n, "frequency_ratio", 2.0f), setFloat(n, "amplitude_ratio", 0.5f);
       n.param("color2")->value.v[0] = n.param("color2")->value.v[1] = n.param("color2")->value.v[2] = 1.0f;
     },
     0.25f, 0.5f},
    {"TexNoise turbulence", "TexNoise",
     [](ShadingGraph&, ShadingNodeInstance& n) {
       setFloat(n, "frequency1", 2.0f), setFloat(n, "frequency_mult", 1.0f), setFloat(n, "amplitude1", 1.0f);
       setFloat(n, "amplitude_mult", 1.0f), setInt(n, "octaves", 3), setFloat(n, "persistence", 0.5f);
       // This inflection gives the turbulence form, whose mean is that of the absolute gradient
       // noise and not 0.5.
       setFloat(n, "frequency_ratio", 2.0f), setInt(n, "inflection", 1);
       n.param("color2")->value.v[0] = n.param("color2")->value.v[1] = n.param("color2")->value.v[2] = 1.0f;
     },
     0.5f, kernels::noise::kAbsGradientMean},
    {"TexNoiseMax fractal", "TexNoiseMax",
     [](ShadingGraph& g, ShadingNodeInstance& n) {
       feedColor(g, n, "color1", {0, 0, 0, 1}), feedColor(g, n, "color2", {1, 1, 1, 1});
       feedFloat(g, n, "size", 0.5f), feedFloat(g, n, "iterations", 4.0f), feedFloat(g, n, "low", 0.0f);
       feedFloat(g, n, "high", 1.0f), setInt(n, "type", 1);
     },
     0.5f, 0.5f},
    {"TexSimplexNoise", "TexSimplexNoise",
     [](ShadingGraph& g, ShadingNodeInstance& n) {
       feedFloat(g, n, "amplitude", 1.0f), feedFloat(g, n, "frequency", 3.0f), feedFloat(g, n, "scale", 1.0f);
       feedFloat(g, n, "frequency_ratio", 2.0f), feedFloat(g, n, "ratio", 0.5f), setInt(n, "octaves", 3);
       setFloat(n, "gamma", 1.0f);
     },
     1.0f / 3.0f, 0.5f},
};

// Evaluates each point three times: on two runners at a fine footprint, and once more on the first
// at a wide one. The statistics use the red channel, which is the noise value itself when blending
// black to white.
TEST_F(ProceduralNodes, NoisesStayInRangeRepeatBitForBitAndFadeToTheirMeanUnderWideFootprints) {
  constexpr int kPoints = 1000000;
  for (const ProcNoiseCase& c : kProcNoiseCases) {
    SCOPED_TRACE(c.name);
    const ProceduralRecord r = proceduralRecord(manager, c.type, c.configure);
    // Only `first` also makes the wide calls, so state carried from one call to the next would
    // show as a difference from `second`.
    ProceduralRunner first(r, perlin.items), second(r, perlin.items);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    // Doubles, because a float near 500000 moves in steps of 0.03, too coarse for adding a million
    // values below 1.
    double sum = 0.0, sumSquares = 0.0, wideSum = 0.0;
    // Each starts at the opposite end of the range. A NaN would slip past fmin and fmax, but it
    // turns `sum` into NaN, and the checks on the mean and spread then fail.
    float low = 1.0f, high = 0.0f;
    int differing = 0;
    for (int i = 0; i < kPoints; ++i) {
      // Separate declarators are evaluated left to right. Drawn inside the argument list, the
      // order of the three would be up to the compiler.
      const float u = coord(rng), v = coord(rng), w = coord(rng);
      const float a = first.at(u, v, w)[0];
      const float b = second.at(u, v, w)[0];
      differing += std::bit_cast<uint32_t>(a) != std::bit_cast<uint32_t>(b);
      low = std::fmin(low, a), high = std::fmax(high, a);
      sum += a, sumSquares += double(a) * a;
      wideSum += first.at(u, v, w, 100.0f * c.featureSize)[0];
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GE(low, 0.0f);
    EXPECT_LE(high, 1.0f);
    const double mean = sum / kPoints;
    EXPECT_GT(std::sqrt(sumSquares / kPoints - mean * mean), 0.03) << "the noise varies at a fine footprint";
    // The wide tolerance is 2 percent of the mean, 0.01 for a mean of 0.5. The fine footprint
    // below gets 10 percent, as its samples still vary.
    EXPECT_NEAR(wideSum / kPoints, c.mean, 0.02 * c.mean) << "band limit";
    EXPECT_NEAR(mean, c.mean, 0.1 * c.mean) << "the documented mean is the noise's own";
  }
}

TEST_F(ProceduralNodes, CellularAndSmokeOnTheirDerivedTablesAreFiniteAndRepeatable) {
  const auto cellular = [](ShadingGraph& g, ShadingNodeInstance& n) {
    setFloat(n, "size", 0.2f), setFloat(n, "spread", 1.0f), setFloat(n, "density", 2.0f);
    setFloat(n, "low", 0.1f), setFloat(n, "middle", 0.3f), setFloat(n, "high", 0.6f);
    feedColor(g, n, "center_color", {1, 1, 1, 1}), feedColor(g, n, "edge_color", {0.5f, 0, 0, 1});
    feedColor(g, n, "bg_color", {0, 0, 0.5f, 1});
  };
  const auto smoke = [](ShadingGraph& g, ShadingNodeInstance& n) {
    setFloat(n, "size", 0.5f), setInt(n, "iterations", 40), setFloat(n, "phase", 0.7f);
    setFloat(n, "exponent", 1.5f);
    feedColor(g, n, "color1", {0, 0, 0, 1}), feedColor(g, n, "color2", {1, 1, 1, 1});
  };
  const struct {
    const char* name;
    ProceduralRecord record;
    // listWord is the index of the record word that holds the table's entry count. The word after
    // it holds where the entries start, counted from the start of the record.
    uint32_t listWord, listCount;
  } cases[] = {
      {"cellular colour", proceduralRecord(manager, "TexCellular", cellular), 37, 11},
      {"cellular vector", proceduralRecord(manager, "TexCellular", cellular, nullptr, kParamTexVector), 37, 11},
      {"cellular components", proceduralRecord(manager, "TexCellular", cellular, "components", kParamTexVector),
       37, 11},
      {"smoke", proceduralRecord(manager, "TexSmoke", smoke), 24, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.record.words.size(), c.listWord + 1);
    EXPECT_EQ(uint32_t(c.record.words[c.listWord]), c.listCount) << "derived table";
    ProceduralRunner a(c.record, perlin.items), b(c.record, perlin.items);
    float low = 1e30f, high = -1e30f;
    // The grid steps by 1/16 from 0 to just under 4, many times the feature sizes of 0.2 and 0.5,
    // so a working pattern must show contrast.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const Rgba4 p = a.at(float(x) / 16.0f, float(y) / 16.0f, 0.25f);
        const Rgba4 q = b.at(float(x) / 16.0f, float(y) / 16.0f, 0.25f);
        for (uint32_t k = 0; k < c.record.width; ++k) {
          ASSERT_TRUE(std::isfinite(p[k]));
          ASSERT_EQ(std::bit_cast<uint32_t>(p[k]), std::bit_cast<uint32_t>(q[k]));
        }
        low = std::fmin(low, p[0]), high = std::fmax(high, p[0]);
      }
    EXPECT_GT(high - low, 0.2f) << "a pattern, not a constant";
  }
  // The probabilities are the cumulative Poisson ones for density 2.
  const ProceduralRecord r = cases[0].record;
  // Entry 0 is the chance of no points, exp(-2) or about 0.135. Entry 10, the last of the 11, sums
  // the chances of 0 to 10 points and falls short of 1 by less than 1e-5.
  const int32_t data = r.words[38];
  EXPECT_NEAR(std::bit_cast<float>(r.words[size_t(data)]), std::exp(-2.0f), 1e-6f);
  EXPECT_NEAR(std::bit_cast<float>(r.words[size_t(data) + 10]), 1.0f, 1e-4f);
}

}  // namespace
}  // namespace zvdx::testing
