// The bake program's node lookup and tiling on hand-made node data,
// including data that does not hold what the control words ask for.
#include "zvdx/kernels/bake_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace zvdx::kernels {
namespace {

uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

// Two graphs: graph 0 with one gradient output, graph 1 with a constant, a
// node of an unknown kind and an output whose record runs past the end.
std::vector<uint32_t> nodeWords() {
  // clang-format off
  return {2, 3, 10,                                // graph count, table offsets
          1, 5, 2, 0, 0, 0, 0,                     // graph 0: one output, its record (kind 2)
          3, 14, 19, 40,                           // graph 1: three outputs
          1, f(0.5f), f(-1.0f), f(3e5f), f(0.0f),  // constant
          7, 0, 0, 0, 0};                          // unknown kind
  // clang-format on
}

TEST(BakeKernels, NodeLookupAnswersBlackForWhatTheDataDoesNotHold) {
  const std::vector<uint32_t> w = nodeWords();
  const struct {
    uint32_t graph, output;
    uint64_t count;  // words the view shows
    BakeColor expected;
    const char* what;
  } cases[] = {
      {0, 0, w.size(), {0.25f, 0.75f, 0.0f, 1.0f}, "gradient"},
      {1, 0, w.size(), {0.5f, -1.0f, 3e5f, 0.0f}, "constant"},
      {1, 1, w.size(), {0, 0, 0, 0}, "unknown kind"},
      {1, 2, w.size(), {0, 0, 0, 0}, "record past the end"},
      {1, 3, w.size(), {0, 0, 0, 0}, "output past the graph's outputs"},
      {2, 0, w.size(), {0, 0, 0, 0}, "graph past the graph count"},
      {1, 0, 16, {0, 0, 0, 0}, "constant cut off by the view"},
      {1, 0, 0, {0, 0, 0, 0}, "no node data"},
  };
  for (const auto& c : cases) {
    const BakeColor got =
        evaluateBakeNode(c.count ? w.data() : nullptr, c.count, c.graph, c.output, 0.25f, 0.75f);
    EXPECT_EQ(got.r, c.expected.r) << c.what;
    EXPECT_EQ(got.g, c.expected.g) << c.what;
    EXPECT_EQ(got.b, c.expected.b) << c.what;
    EXPECT_EQ(got.a, c.expected.a) << c.what;
  }
}

TEST(BakeKernels, TilesCoverPartialEdgesAndStopAtTheLimit) {
  const struct {
    uint32_t width, height, tileSize, limit, tiles;
  } cases[] = {
      {100, 100, 16, 2147483647, 49}, {100, 100, 8, 2147483647, 169}, {1, 1, 16, 2147483647, 1},
      {100, 100, 16, 10, 10},         {0, 100, 16, 2147483647, 0},
  };
  for (const auto& c : cases) {
    BakeParams p{c.limit, c.tileSize, c.width, c.height, {0, 0, 1, 1}, 0, 0};
    EXPECT_EQ(p.tileCount(), c.tiles) << c.width << "x" << c.height << " tile " << c.tileSize;
  }
}

}  // namespace
}  // namespace zvdx::kernels
