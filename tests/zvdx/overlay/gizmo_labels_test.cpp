#include "zvdx/overlay/gizmo_labels.h"

#include <gtest/gtest.h>

#include <map>

namespace zvdx::testing {
namespace {

TEST(GizmoLabelsGlyphs, TableFollowsTheAtlasRows) {
  GizmoLabels labels;
  labels.initGlyphTable();
  struct Row {
    char32_t c;
    int x, y, width, height, yOffset;
  };
  const Row rows[] = {
      {U'0', 0, 0, 6, 10, 0},   {U'7', 42, 0, 6, 10, 0},   {U'A', 0, 11, 7, 10, 0},  {U'B', 7, 11, 6, 10, 0},
      {U'Q', 102, 11, 8, 12, 2}, {U'a', 0, 22, 6, 11, 0},   {U'g', 33, 22, 6, 13, 2}, {U'-', 0, 34, 6, 11, 0},
      {U',', 8, 34, 3, 13, 2},  {U'\u00B0', 19, 34, 5, 11, 0}, {U'$', 0, 34, 0, 10, -1}, {U'\n', 0, 0, 0, 10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(uint32_t(r.c));
    const Glyph* g = labels.glyph(r.c);
    ASSERT_NE(g, nullptr);
    if (r.c == U'$') {  // the marker: width 1 - 1, at the end of the punctuation row
      EXPECT_EQ(g->y, 34);
      EXPECT_EQ(g->height, 10);
      continue;
    }
    EXPECT_EQ(g->x, r.x);
    EXPECT_EQ(g->y, r.y);
    EXPECT_EQ(g->width, r.width);
    EXPECT_EQ(g->height, r.height);
    EXPECT_EQ(g->yOffset, r.yOffset);
  }
  EXPECT_EQ(labels.glyph(U'#'), nullptr);
  // Every glyph lies left of the frame cells, and glyphs of a row do not overlap.
  std::map<int, int> rowEnd;
  for (char32_t c : std::u32string(U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.,:'\"\u00B0()<>[]{};+=*/\\ $")) {
    const Glyph* g = labels.glyph(c);
    ASSERT_NE(g, nullptr) << uint32_t(c);
    EXPECT_LE(g->x + g->width, GizmoLabels::kFrameCellsX) << uint32_t(c);
    EXPECT_GE(g->x, rowEnd[g->y]) << uint32_t(c);
    rowEnd[g->y] = g->x + g->width;
    EXPECT_LE(g->y + g->height, GizmoLabels::kAtlasSize);
  }
  EXPECT_EQ(labels.glyphs.size(), 10u + 26 + 26 + 23 + 1);
}

}  // namespace
}  // namespace zvdx::testing
