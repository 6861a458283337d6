/*
 * Checks how a frame number gets into a file name. expandFrameNumber replaces tags and printf-like
 * integer fields in a pattern, and formatInt turns one integer into text. makeFramePath replaces
 * each '#' of the file name, or puts the number before the extension when there is none;
 * replaceInFileName and insertBeforeExtension are tested for these two jobs on their own. The
 * functions with an output buffer must cut the text to its size and still end it.
 */
#include "utils/core/frame_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ZUtils::expandFrameNumber;
using ZUtils::formatInt;
using ZUtils::insertBeforeExtension;
using ZUtils::makeFramePath;
using ZUtils::replaceInFileName;

struct ExpandCase {
  const char* pattern;
  int frame;
  const char* expected;
};

TEST(ExpandFrameNumber, ReplacesTagsAndIntegerFields) {
  // A width is exact, not a minimum: shorter numbers are padded, with zeros if the width starts
  // with 0, and longer ones keep their lowest digits, so 12345 at width 2 gives 45. A minus sign
  // takes one of the places. Widths stop at 12, as the two fields of 20 show. Anything that is not
  // a complete tag or field is copied unchanged, "%%" included.
  const ExpandCase cases[] = {
      {"tex_<frame04>.png", 7, "tex_0007.png"},
      {"tex_<frame>.png", -3, "tex_-3.png"},
      {"tex_<frame4>.png", 7, "tex_   7.png"},
      {"tex_<frame04>.png", -7, "tex_-007.png"},
      {"tex_<frame2>.png", 12345, "tex_45.png"},
      {"tex_%04d.png", 12, "tex_0012.png"},
      {"tex_%d.png", 12, "tex_12.png"},
      {"tex_%4i.png", -12, "tex_ -12.png"},
      {"tex_%03D_%I.png", 5, "tex_005_5.png"},
      {"tex_%04u.png", 12, "tex_0012.png"},
      {"tex_%3U.png", 7, "tex_  7.png"},
      {"tex_%02u.png", 1234, "tex_34.png"},
      {"tex_%04u.png", -1, "tex_7295.png"},  // 4294967295, lowest digits
      {"tex_%u.png", 42, "tex_42.png"},
      {"100%%_%d", 3, "100%%_3"},
      {"%%d", 3, "%%d"},
      {"a%xb%", 3, "a%xb%"},
      {"<frame020>", 5, "000000000005"},
      {"<frame20>", 5, "           5"},
      {"tex_<frame.png", 7, "tex_<frame.png"},
      {"tex_<frame4x>.png", 7, "tex_<frame4x>.png"},
      {"<frame>_<frame02>_%d", 9, "9_09_9"},
      {"<Frame>", 9, "<Frame>"},
      {"a<%d", 9, "a<%d"},  // the character behind a '<' never starts a field
      {"a<b%d", 9, "a<b9"},
      {"x<", 1, "x<"},
      {"", 1, ""},
      {"plain.exr", 1, "plain.exr"},
  };
  for (const ExpandCase& c : cases) {
    const ZUtils::CharString s = expandFrameNumber(c.pattern, c.frame);
    ASSERT_NE(s.ptr(), nullptr) << c.pattern;
    EXPECT_STREQ(s.ptr(), c.expected) << c.pattern << " at frame " << c.frame;
  }
}

TEST(ExpandFrameNumber, NullPatternGivesEmptyText) {
  const ZUtils::CharString s = expandFrameNumber(nullptr, 3);
  // A null pattern must still give a real empty string, not a null pointer.
  ASSERT_NE(s.ptr(), nullptr);
  EXPECT_STREQ(s.ptr(), "");
}

// A width of 0 asks for the plain form, whose length only maxDigits limits.
struct FormatCase {
  int value, width;
  bool zeroPad;
  int maxDigits;
  const char* expected;
};

TEST(FormatInt, FixedWidthAndPlainForms) {
  // When the digits fill the width the sign is lost: -123 at width 3 is "123", while -5 becomes
  // "-05". In the plain form the sign counts towards maxDigits, so -123456 with a limit of 4 gives
  // "-456". The smallest int is written as a subtraction because the literal 2147483648 does not
  // fit in an int.
  const FormatCase cases[] = {
      {12345, 3, true, 16, "345"},
      {-5, 3, true, 16, "-05"},
      {-5, 3, false, 16, " -5"},
      {-123, 3, true, 16, "123"},
      {-123, 3, false, 16, "123"},
      {7, 4, false, 16, "   7"},
      {0, 2, true, 16, "00"},
      {0, 0, false, 16, "0"},
      {-42, 0, false, 16, "-42"},
      {2147483647, 0, false, 16, "2147483647"},
      {-2147483647 - 1, 0, false, 16, "-2147483648"},
      {-2147483647 - 1, 12, true, 16, "-02147483648"},
      {123456, 0, false, 4, "3456"},
      {-123456, 0, false, 4, "-456"},
  };
  for (const FormatCase& c : cases) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    const int n = formatInt(c.value, buffer, c.width, c.zeroPad, c.maxDigits);
    EXPECT_STREQ(buffer, c.expected) << c.value << " width " << c.width;
    // The return value is the text length without the terminator.
    EXPECT_EQ(n, int(std::strlen(c.expected)));
  }
}

// Here padding is a minimum number of places, and 0 means that no number is written at all.
struct PathCase {
  const char* pattern;
  int padding, frame;
  bool dot;
  const char* expected;
};

TEST(MakeFramePath, MarksOrNumberBeforeExtension) {
  // Every '#' becomes the whole number, so "##" writes it twice instead of setting a width. 12345
  // at padding 2 stays complete, unlike in expandFrameNumber. The extra dot is added only if there
  // is an extension to separate, so "out/image" gets none.
  const PathCase cases[] = {
      {"image#.exr", 4, 12, false, "image0012.exr"},
      {"image.exr", 4, 12, true, "image.0012.exr"},
      {"image.exr", 4, 12, false, "image0012.exr"},
      {"image.##.exr", 4, 12, false, "image.00120012.exr"},
      {"image.#.exr", 2, 12345, false, "image.12345.exr"},
      {"image#.exr", 4, -3, false, "image-003.exr"},
      {"image#.exr", 0, 12, false, "image.exr"},
      {"image.exr", 0, 12, true, "image.exr"},
      {"dir#/image.exr", 3, 5, false, "dir#/image005.exr"},  // marks only in the file name
      {"dir#\\im#ge", 3, 5, false, "dir#\\im005ge"},
      {"out/image", 4, 1, true, "out/image0001"},
      {"image.", 4, 1, true, "image.0001."},
  };
  for (const PathCase& c : cases) {
    char out[256];
    makeFramePath(c.pattern, c.padding, c.frame, out, sizeof out, c.dot);
    EXPECT_STREQ(out, c.expected) << c.pattern << " padding " << c.padding;
  }
}

TEST(MakeFramePath, CutsToTheBufferAndHandlesNulls) {
  char out[8];
  // The full result would be "image0012.exr"; 8 bytes keep seven characters of it.
  makeFramePath("image#.exr", 4, 12, out, sizeof out, false);
  EXPECT_STREQ(out, "image00");
  // A cut copy counts as replaced: no number is inserted into a name that does not fit.
  makeFramePath("image.exr", 4, 12, out, sizeof out, true);
  EXPECT_STREQ(out, "image.e");
  // "im.exr" itself fits in 8 bytes, so the number is inserted, and only then is "im.0012.exr"
  // cut.
  makeFramePath("im.exr", 4, 12, out, sizeof out, true);
  EXPECT_STREQ(out, "im.0012");
  makeFramePath(nullptr, 4, 12, out, sizeof out, false);
  EXPECT_STREQ(out, "");
  makeFramePath("image#.exr", 4, 12, nullptr, 16, false);  // nothing to write into
  char big[16];
  // A huge padding must stop at the buffer: 16 bytes hold the "a", 14 zeros and the terminator.
  makeFramePath("a#", 1000000000, 1, big, sizeof big, false);
  EXPECT_STREQ(big, "a00000000000000");
}

TEST(ReplaceInFileName, ReportsFoundOrCut) {
  char out[64];
  // True means that a mark was replaced or the text was cut, so a caller cannot tell the two apart
  // from the result alone.
  EXPECT_TRUE(replaceInFileName(out, sizeof out, "a/b#c#", "#", "X", false));
  EXPECT_STREQ(out, "a/bXcX");
  // The last argument asks for a dot before the replacement, here between "b" and "X".
  EXPECT_TRUE(replaceInFileName(out, sizeof out, "a/b#c", "#", "X", true));
  EXPECT_STREQ(out, "a/b.Xc");
  EXPECT_TRUE(replaceInFileName(out, sizeof out, "#c", "#", "X", true));  // first position: no dot
  EXPECT_STREQ(out, "Xc");
  EXPECT_TRUE(replaceInFileName(out, sizeof out, "b.#", "#", "X", true));  // a dot already there
  EXPECT_STREQ(out, "b.X");
  // The only mark stands in the folder part, which is copied without being searched.
  EXPECT_FALSE(replaceInFileName(out, sizeof out, "a#/bc", "#", "X", false));
  EXPECT_STREQ(out, "a#/bc");
  EXPECT_FALSE(replaceInFileName(out, sizeof out, "abc", "", "X", false));
  EXPECT_STREQ(out, "abc");
  // A mark longer than the whole path leaves the output empty, whereas the empty mark above still
  // copies the path.
  EXPECT_FALSE(replaceInFileName(out, sizeof out, "ab", "abc", "X", false));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(replaceInFileName(out, 4, "abcdef", "#", "X", false));  // cut
  EXPECT_STREQ(out, "abc");
  EXPECT_FALSE(replaceInFileName(out, 4, "abc", "#", "X", false));  // fits exactly
  EXPECT_STREQ(out, "abc");
  // Marks of several characters are replaced as units, and every one in the file name is.
  EXPECT_TRUE(replaceInFileName(out, sizeof out, "x/aXXbXX", "XX", "-", false));
  EXPECT_STREQ(out, "x/a-b-");
}

TEST(InsertBeforeExtension, FindsTheExtensionOfTheFileNameOnly) {
  const struct {
    const char* path;
    const char* text;
    bool dot;
    // Only the last dot of the file name starts an extension: a dot in a folder name does not, nor
    // does one that begins the name. For "image..exr" the dot already in front of the extension is
    // used, so no second one is added.
    const char* expected;
  } cases[] = {
      {"dir.v2\\image", "5", false, "dir.v2\\image5"},
      {"dir.v2/image", "5", true, "dir.v2/image5"},
      {".hidden", "5", true, ".hidden5"},
      {"a.tar.gz", "5", true, "a.tar.5.gz"},
      {"image..exr", "5", true, "image.5.exr"},
      {"image.exr", "5", false, "image5.exr"},
      {"image", "", true, "image"},
      {"", "5", true, "5"},
  };
  for (const auto& c : cases) {
    char out[64];
    insertBeforeExtension(c.path, c.text, out, sizeof out, c.dot);
    EXPECT_STREQ(out, c.expected) << c.path;
  }
  // Six bytes keep five characters. The first name is cut before its number begins, the second in
  // the middle of it, from "ab.0012.exr" to "ab.00".
  char small[6];
  insertBeforeExtension("image.exr", "0012", small, sizeof small, true);
  EXPECT_STREQ(small, "image");
  insertBeforeExtension("ab.exr", "0012", small, sizeof small, true);
  EXPECT_STREQ(small, "ab.00");
}

}  // namespace
