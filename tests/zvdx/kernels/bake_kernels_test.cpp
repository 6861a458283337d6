// The bake program's node lookup and tiling on hand-made node data,
// including data that does not hold what the control words ask for.
#include "zvdx/kernels/bake_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "support/shading_graph_building.h"

namespace zvdx::kernels {
namespace {

int32_t f(float v) { return std::bit_cast<int32_t>(v); }

// Two graphs: one TexAColor of a constant, and a TexFloatOp product of two
// constants followed by a record whose length runs past the end.
std::vector<int32_t> nodeStream() {
  // clang-format off
  return {13, 8, 0, 0, f(0.5f), f(-1.0f), f(3e5f), f(0.0f), -1,  // TexAColor, slot 0
          62, 8, 1, 1, 0, f(0.5f), f(4.0f), 0, -1,               // TexFloatOp product, slot 1
          13, 40, 0};                                            // cut off
  // clang-format on
}

TEST(BakeKernels, NodeEvaluationAnswersBlackForWhatTheStreamDoesNotHold) {
  const std::vector<int32_t> w = nodeStream();
  const struct {
    int32_t start;
    uint32_t slot, width, slots;
    uint64_t count;  // words the view shows
    BakeColor expected;
    const char* what;
  } cases[] = {
      {0, 0, 4, 4, w.size(), {0.5f, -1.0f, 3e5f, 0.0f}, "acolor"},
      {9, 1, 1, 2, w.size(), {2.0f, 2.0f, 2.0f, 1.0f}, "float as grey"},
      {18, 0, 4, 4, w.size(), {0, 0, 0, 0}, "record past the end runs nothing"},
      {-1, 0, 4, 4, w.size(), {0, 0, 0, 0}, "no graph"},
      {0, 2, 4, 4, w.size(), {0, 0, 0, 0}, "slot past the local results"},
      {0, 0, 4, 4, 5, {0, 0, 0, 0}, "record cut off by the view"},
      {0, 0, 4, 4, 0, {0, 0, 0, 0}, "no node data"},
  };
  for (const auto& c : cases) {
    testing::NodeCallableContext context;
    std::vector<float> slots(c.slots, 7.0f);
    BakeParams params{};
    params.graphStart = c.start;
    params.resultSlot = c.slot;
    params.resultWidth = c.width;
    params.slots = c.slots;
    const BakeColor got =
        evaluateBakeNode(c.count ? w.data() : nullptr, c.count, params, 0.25f, 0.75f, slots.data(), nullptr, context);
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
