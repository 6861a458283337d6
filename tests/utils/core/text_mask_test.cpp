/*
 * Checks a renderer that draws text into a byte mask with a font eight rows high, and the function
 * that numbers its glyphs. render() puts the returned bytes and sizes into a Mask, whose block()
 * turns a region into text for comparison. Layout tests compare with a mask of a single "1"
 * instead of stored pictures, so they depend on spacing and wrapping and not on the shape of the
 * glyph.
 */
#include "utils/core/text_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZUtils::glyphIndex;
using ZUtils::renderTextMask;

// Owns width * height bytes stored row by row. at() does not check its arguments, so a caller has
// to stay inside the mask.
struct Mask {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t[]> bytes;
  uint8_t at(int x, int y) const { return bytes[size_t(y) * size_t(width) + size_t(x)]; }
  // Adds the byte values, so the sum is zero exactly when the mask is blank; the tests use it only
  // for that.
  int ink() const {
    int n = 0;
    for (int i = 0; i < width * height; ++i) n += bytes[i];
    return n;
  }
  // Columns [x0, x0 + w) of rows [y0, y0 + 8) as text, '#' for ink.
  std::string block(int x0, int y0, int w) const {
    // Reads eight full rows, so y0 + 8 must not exceed the height; a block at row 10 needs a mask
    // of 18 rows.
    std::string s;
    for (int y = y0; y < y0 + 8; ++y) {
      for (int x = x0; x < x0 + w; ++x) s += at(x, y) ? '#' : ' ';
      s += '\n';
    }
    return s;
  }
};

Mask render(const char* text, int maxWidth) {
  Mask m;
  m.bytes = renderTextMask(text, &m.width, &m.height, maxWidth);
  return m;
}

TEST(GlyphIndex, OrderOfTheFont) {
  // Digits and letters are checked at the ends of their ranges, the symbols one by one. Blanks,
  // the terminator and the byte 0x80 have no glyph and answer -1.
  const struct {
    char c;
    int index;
  } table[] = {{'0', 0},  {'9', 9},   {'+', 10}, {'-', 11}, {'.', 12},  {'A', 14},  {'Z', 39},
               {'a', 40}, {'z', 65},  {'`', 66}, {'~', 67}, {'!', 68},  {'@', 69},  {'#', 70},
               {'$', 71}, {'%', 72},  {'^', 73}, {'&', 74}, {'*', 75},  {'(', 76},  {')', 77},
               {'_', 78}, {'=', 79},  {'[', 80}, {'{', 81}, {']', 82},  {'}', 83},  {';', 84},
               {':', 85}, {'\'', 86}, {'"', 87}, {',', 88}, {'<', 89},  {'>', 90},  {'/', 91},
               {'?', 92}, {'\\', 93}, {'|', 94}, {' ', -1}, {'\t', -1}, {'\0', -1}, {'\x80', -1}};
  for (const auto& e : table) EXPECT_EQ(glyphIndex(e.c), e.index) << int(e.c);
}

TEST(RenderTextMask, EmptyTextIsOneByEightZeros) {
  const Mask m = render("", 100);
  EXPECT_EQ(m.width, 1);
  EXPECT_EQ(m.height, 8);
  EXPECT_EQ(m.ink(), 0);
}

TEST(RenderTextMask, SingleGlyphIsExactlyAsWideAsItsInk) {
  for (const char* text : {"1", "W", "i", "|", "g"}) {
    const Mask m = render(text, 100);
    EXPECT_EQ(m.height, 8) << text;
    EXPECT_GT(m.ink(), 0) << text;
    // Ink in the last column shows that the gap between glyphs is not added after the last one.
    bool lastColumnInked = false;
    for (int y = 0; y < 8; ++y) lastColumnInked |= m.at(m.width - 1, y) != 0;
    EXPECT_TRUE(lastColumnInked) << text;
    bool firstColumnInked = false;
    for (int y = 0; y < 8; ++y) firstColumnInked |= m.at(0, y) != 0;
    EXPECT_TRUE(firstColumnInked) << text;  // every glyph starts in its first column
  }
}

TEST(RenderTextMask, GlyphsAreSpacedByOneColumnAndSpacesByFive) {
  const Mask one = render("1", 100);
  const Mask two = render("11", 100);
  EXPECT_EQ(two.width, 2 * one.width + 1);
  EXPECT_EQ(two.block(0, 0, one.width), one.block(0, 0, one.width));
  EXPECT_EQ(two.block(one.width + 1, 0, one.width), one.block(0, 0, one.width));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(two.at(one.width, y), 0);

  const Mask spaced = render("1 1", 100);
  // Glyph, gap, five columns of space, gap, glyph: with a glyph 3 wide that is 3 + 1 + 5 + 1 + 3 =
  // 13, and the second one starts at column 10.
  EXPECT_EQ(spaced.width, 2 * one.width + 1 + 5 + 1);
  EXPECT_EQ(spaced.block(one.width + 7, 0, one.width), one.block(0, 0, one.width));
}

TEST(RenderTextMask, WrapsAtTheMaximumWidth) {
  const Mask one = render("1", 100);  // 3 columns wide
  ASSERT_EQ(one.width, 3);
  // Two glyphs and their gap fill the 7 columns exactly, so the third wraps. Lines start ten rows
  // apart, which makes the height 10 + 8 = 18.
  const Mask m = render("111", 7);
  EXPECT_EQ(m.width, 7);
  EXPECT_EQ(m.height, 18);
  EXPECT_EQ(m.block(0, 10, 3), one.block(0, 0, 3));
  EXPECT_EQ(m.block(4, 0, 3), one.block(0, 0, 3));
  // Widths below 7 count as 7.
  const Mask narrow = render("111", 1);
  EXPECT_EQ(narrow.width, 7);
  EXPECT_EQ(narrow.height, 18);
}

// Text that wraps on blanks in measuring but not in drawing must still stay inside the mask.
TEST(RenderTextMask, NeverDrawsOutsideTheMask) {
  const char* texts[] = {"ab   cd  ef gh", "WWWWWWWWWW", "a b c d e f g h i j k",
                         "    x",          "M  M  M  M", "|||||||||||"};
  for (const char* t : texts) {
    // Starts at 7 because smaller limits count as 7 and would break the width check below.
    for (int maxWidth : {7, 8, 9, 11, 13, 20}) {
      const Mask m = render(t, maxWidth);
      EXPECT_LE(m.width, maxWidth);
      EXPECT_EQ((m.height - 8) % 10, 0);
      EXPECT_GT(m.ink(), 0);
    }
  }
}

TEST(RenderTextMask, DigitsAreDistinct) {
  std::vector<std::string> seen;
  for (char c = '0'; c <= '9'; ++c) {
    const char text[2] = {c, 0};
    const Mask m = render(text, 100);
    // The block spans the full width and ends each row with a newline, so digits of different
    // widths differ as well.
    const std::string b = m.block(0, 0, m.width);
    for (const std::string& s : seen) EXPECT_NE(s, b) << c;
    seen.push_back(b);
  }
}

}  // namespace
