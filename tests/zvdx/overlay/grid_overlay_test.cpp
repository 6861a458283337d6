/*
 * Checks the composition guides drawn over the view: first the line mesh that holds all five of
 * them, then the pixels that reach a render target. The fixture sets context, colour and size
 * before init; the pixel tests then adjust type, flips or size and call drawAlpha, which draws,
 * runs the commands and returns the alpha channel.
 */
#include "zvdx/overlay/grid_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zvdx/device/raster_fixture.h"

namespace zvdx::testing {
namespace {

TEST(GridOverlayMesh, GuidesHaveTheirRangesAndTheSpiralItsEnds) {
  GridOverlay grid;
  ASSERT_EQ(grid.mesh.indices.count, 630);
  for (int32_t i = 0; i < 630; ++i) ASSERT_EQ(grid.mesh.indices.items[i], uint32_t(i));
  // Each range starts where the one before ends: 0 + 8 = 8, 8 + 4 = 12, 12 + 606 = 618, 618 + 8 =
  // 626, and 626 + 4 makes the 630 of the whole list.
  const uint32_t first[5] = {0, 8, 12, 618, 626}, count[5] = {8, 4, 606, 8, 4};
  for (int t = 0; t < 5; ++t) {
    ASSERT_EQ(grid.guideTables[t].count, 1);
    EXPECT_EQ(grid.guideTables[t].items[0].firstIndex, first[t]) << t;
    EXPECT_EQ(grid.guideTables[t].items[0].indexCount, count[t]) << t;
  }
  // 296 spiral segments, then the 7 divisions.
  const RasterVertex* spiral = grid.mesh.vertices.items + 12;
  // Since index i is vertex i, the spiral's first index 12 is also its first vertex. Its 606
  // indices are 296 * 2 = 592 for the segments and 7 * 2 = 14 for the divisions.
  EXPECT_FLOAT_EQ(spiral[0].position[0], -1.0f);
  EXPECT_FLOAT_EQ(spiral[0].position[1], -1.0f);
  const RasterVertex& end = spiral[2 * 296 - 1];
  EXPECT_NEAR(end.position[0], 0.458f, 1e-3f);
  EXPECT_NEAR(end.position[1], -0.448f, 1e-3f);
  // Consecutive segments join.
  for (int s = 1; s < 296; ++s) {
    EXPECT_FLOAT_EQ(spiral[2 * s].position[0], spiral[2 * s - 1].position[0]) << s;
    EXPECT_FLOAT_EQ(spiral[2 * s].position[1], spiral[2 * s - 1].position[1]) << s;
  }
  for (int32_t i = 0; i < grid.mesh.vertices.count; ++i) {
    EXPECT_EQ(grid.mesh.vertices.items[i].texCoord[0], 1.0f);
    EXPECT_LE(std::fabs(grid.mesh.vertices.items[i].position[0]), 1.0f);
    EXPECT_LE(std::fabs(grid.mesh.vertices.items[i].position[1]), 1.0f);
  }
}

class GridOverlayTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone, so without this test
    // the code below would go on with a context that may not exist.
    if (HasFatalFailure()) return;
    grid = std::make_unique<GridOverlay>();
    grid->context = context.get();
    grid->colour[0] = 1.0f;
    grid->colour[1] = 0.5f;
    grid->width = kWidth;
    grid->height = kHeight;
    grid->init();
    target = renderTarget(kWidth, kHeight, 4, 1, 1, 0);
  }
  void released() override {
    target = Texture();
    grid.reset();
    RasterTest::released();
  }
  // Draws and reads the alpha channel back.
  std::vector<uint8_t> drawAlpha(bool clear) {
    grid->draw(target, clear);
    run();
    std::vector<uint8_t> alpha(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* r = row<uint8_t>(target, y);
      for (int x = 0; x < kWidth; ++x) alpha[size_t(y) * kWidth + x] = r[4 * x + 3];
    }
    return alpha;
  }
  // Columns (or rows) where more than half the pixels are drawn.
  static std::vector<int> fullLines(const std::vector<uint8_t>& alpha, bool columns) {
    std::vector<int> lines;
    const int n = columns ? kWidth : kHeight, m = columns ? kHeight : kWidth;
    for (int i = 0; i < n; ++i) {
      int drawn = 0;
      for (int j = 0; j < m; ++j) drawn += alpha[columns ? size_t(j) * kWidth + i : size_t(i) * kWidth + j] != 0;
      // A guide running the other way adds a few pixels at most to each line it crosses, so the
      // threshold of half keeps it out of the result.
      if (drawn > m / 2) lines.push_back(i);
    }
    return lines;
  }
  static constexpr int kWidth = 1920, kHeight = 1080;
  std::unique_ptr<GridOverlay> grid;
  Texture target;
};

TEST_F(GridOverlayTest, ThirdsAreDrawnAtTheirColumnsAndRows) {
  const std::vector<uint8_t> alpha = drawAlpha(true);
  const std::vector<int> columns = fullLines(alpha, true), rows = fullLines(alpha, false);
  ASSERT_EQ(columns.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(columns[0], 640, 1);
  EXPECT_NEAR(columns[1], 1280, 1);
  EXPECT_NEAR(rows[0], 360, 1);
  EXPECT_NEAR(rows[1], 720, 1);
  // Column 100 is clear of the vertical guides, so the pixel shows the plain colour: 1, 0.5 and 0
  // become 255, about 128 and 0.
  const uint8_t* r = row<uint8_t>(target, rows[0]);
  EXPECT_EQ(r[4 * 100 + 0], 255);
  EXPECT_NEAR(r[4 * 100 + 1], 128, 1);
  EXPECT_EQ(r[4 * 100 + 2], 0);
}

TEST_F(GridOverlayTest, FlipsMirrorTheSpiral) {
  grid->type = 2;
  const std::vector<uint8_t> plain = drawAlpha(true);
  grid->flipHorizontal = 1;
  grid->flipVertical = 1;
  const std::vector<uint8_t> flipped = drawAlpha(true);
  int drawn = 0, mirrored = 0;
  // The border is left out so that the 3 x 3 search around the mirror pixel stays inside the
  // image.
  for (int y = 1; y < kHeight - 1; ++y)
    for (int x = 1; x < kWidth - 1; ++x) {
      if (!plain[size_t(y) * kWidth + x]) continue;
      ++drawn;
      // The mirror pixel or one of its neighbours (the pixel grid is not symmetric).
      const int mx = kWidth - 1 - x, my = kHeight - 1 - y;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx)
          found = flipped[size_t(my + dy) * kWidth + size_t(mx + dx)] != 0;
      mirrored += found;
    }
  ASSERT_GT(drawn, 1000);
  EXPECT_GE(mirrored, drawn * 99 / 100);
  // Unflipped, the spiral's corner (-1, -1) is the bottom-left pixel.
  EXPECT_NE(plain[size_t(kHeight - 1) * kWidth + 0] + plain[size_t(kHeight - 2) * kWidth + 0], 0);
}

// Row 0, column 10 lies off the cross, so it shows the background: the blue of the earlier clear,
// or zero after draw's own clear. Types 5 and -1 lie just outside the tables 0 to 4 and must still
// clear.
TEST_F(GridOverlayTest, ClearsOnlyWhenAskedAndAnUnknownTypeDrawsNothing) {
  const float gizmo[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  context->clearRenderTarget(target, gizmo);
  grid->type = 1;
  std::vector<uint8_t> alpha = drawAlpha(false);
  EXPECT_EQ(alpha[10], 255);  // what the gizmos left stays
  EXPECT_EQ(row<uint8_t>(target, 0)[4 * 10 + 2], 255);
  alpha = drawAlpha(true);
  EXPECT_EQ(alpha[10], 0);
  EXPECT_NE(alpha[size_t(540) * kWidth + 10], 0);  // the cross's horizontal line
  for (int badType : {5, -1}) {
    grid->type = badType;
    alpha = drawAlpha(true);
    int drawn = 0;
    for (uint8_t a : alpha) drawn += a != 0;
    EXPECT_EQ(drawn, 0) << badType;
  }
}

// The target keeps 1920 x 1080 while viewport and scissor shrink, so the guides fill the top left
// quarter. The first third is at 960 / 3 = 320; the line may fall on the column before it, so
// either counts.
TEST_F(GridOverlayTest, ResizeCoversTheNewSize) {
  grid->resize(960, 540);
  EXPECT_EQ(grid->pass.viewport.Width, 960.0f);
  EXPECT_EQ(grid->pass.scissor.bottom, 540);
  std::vector<uint8_t> alpha = drawAlpha(true);
  const std::vector<int> columns = fullLines(alpha, true);
  // The thirds at 320 and 640 of the new size; nothing beyond it.
  int beyond = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 960; x < kWidth; ++x) beyond += alpha[size_t(y) * kWidth + x] != 0;
  EXPECT_EQ(beyond, 0);
  int at320 = 0;
  for (int y = 0; y < 540; ++y) at320 += alpha[size_t(y) * kWidth + 320] || alpha[size_t(y) * kWidth + 319];
  EXPECT_GT(at320, 500);
}

}  // namespace
}  // namespace zvdx::testing
