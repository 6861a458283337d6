/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, with iconv as an independent
 * judge for valid text. A DualString hands back the form it was given as the same pointer and
 * converts once to the other. Sizes count the terminator, so empty text has size 1 and null text
 * size 0.
 */
#include "utils/core/dual_string.h"

#include <gtest/gtest.h>

#include "support/run_tool.h"

#include <unistd.h>
#include <cstdio>
#include <string>

using ZUtils::DualString;

namespace {

// Null gets a visible mark, so a comparison cannot take it for empty text.
std::u16string wideOf(const char16_t* s) { return s ? std::u16string(s) : u"<null>"; }

// UTF-16 of a valid UTF-8 text as iconv makes it.
std::u16string iconvUtf16(const std::string& utf8) {
  const std::string bytes = testsupport::runToolOnBytes("iconv -f UTF-8 -t UTF-16LE", utf8);
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Low byte first. The casts to uint8_t stop a signed char from being sign-extended: bytes 3D
    // D8 give 0xD83D.
    out.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
  }
  return out;
}

}  // namespace

TEST(DualString, ConvertsUtf8ToWideLikeIconv) {
  const std::string texts[] = {
      "plain ascii",
      "",
      "C:/Users/J\xC3\xBCrgen/sc\xC3\xA8ne.zvscene",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "smile \xF0\x9F\x98\x80",  // ends in a surrogate pair: the buffer is measured exactly
      "\xF0\x9F\x98\x80",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The text must outlive d, which keeps the caller's pointer.
    const DualString d(text.c_str());
    EXPECT_EQ(d.utf8(), text.c_str());  // the given form is not copied
    EXPECT_EQ(d.utf8Size(), int(text.size()) + 1);
    const std::u16string expected = iconvUtf16(text);
    EXPECT_EQ(wideOf(d.wide()), expected);
    // Units, not characters: the smile alone is 4 bytes and size 5 in UTF-8, but 2 units and size
    // 3 in UTF-16.
    EXPECT_EQ(d.wideSize(), int(expected.size()) + 1);
    EXPECT_EQ(d.wide(), d.wide());  // converted once

    const DualString back(d.wide());
    EXPECT_EQ(std::string(back.utf8()), text);
    EXPECT_EQ(back.utf8Size(), int(text.size()) + 1);
    EXPECT_STREQ(back.toCharString().ptr(), text.c_str());
  }
}

TEST(DualString, InvalidBytesSurviveTheRoundTrip) {
  // Split in two because "B" is a hex digit and would otherwise join the escape before it.
  const char bytes[] =
      "A\xFF"
      "B\xC0\x80";
  const DualString d(bytes);
  const std::u16string wide = wideOf(d.wide());
  // An invalid byte b becomes the pair 0xDBC0, 0xDC00 + b, so FF gives 0xDCFF. C0 80, an overlong
  // zero, counts as two invalid bytes and not as an end of text.
  EXPECT_EQ(wide, (std::u16string{u'A', 0xDBC0, 0xDCFF, u'B', 0xDBC0, 0xDCC0, 0xDBC0, 0xDC80}));
  const DualString back(wide.c_str());
  EXPECT_STREQ(back.utf8(), bytes);
}

TEST(DualString, NullTextHasNeitherForm) {
  // The cast picks the constructor, since a bare nullptr fits both.
  const DualString a(static_cast<const char*>(nullptr));
  EXPECT_EQ(a.wide(), nullptr);
  EXPECT_EQ(a.utf8(), nullptr);
  EXPECT_EQ(a.utf8Size(), 0);
  EXPECT_EQ(a.wideSize(), 0);
  EXPECT_EQ(a.toCharString().ptr(), nullptr);
  const DualString b(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(b.utf8(), nullptr);
  EXPECT_EQ(b.wide(), nullptr);

  const char16_t* wide = u"w\u00E9";
  const DualString c(wide);
  EXPECT_EQ(c.wide(), wide);
  EXPECT_EQ(c.wideSize(), 3);
  EXPECT_STREQ(c.utf8(), "w\xC3\xA9");
}
