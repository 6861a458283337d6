/*
 * Checks conversions between numbers and text. The integer parsers differ in how they fail: the
 * simple one returns 0 and wraps on overflow, while the strict ones return false. The remaining
 * tests cover a floating-point parser that must ignore the locale, and an integer formatter that
 * works within a given buffer capacity.
 */
#include "utils/core/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace {

TEST(NumberText, ParseIntSimpleAcceptsOnlyDigitsAfterTheSign) {
  // A trailing character, even a space, turns the whole result into 0, so a caller cannot tell bad
  // text from a real zero. Overflow keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"  -12", -12},
      {"\t\n\v\f\r42", 42},
      {"12 ", 0},
      {"-+5", 5},
      {"+7", 7},
      {"-", 0},
      {"", 0},
      {"1x", 0},
      {"+-5", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},  // wraps in 32 bits
      {"4294967297", 1},
      {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ZUtils::parseIntSimple(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ZUtils::parseIntSimple(nullptr), 0);
}

TEST(NumberText, ParseIntRequiresAWholeNumberInRange) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"+7", true, 7},
      {"-12", true, -12},
      {"0", true, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"12x", false, 0},
      {"99999999999", false, 0},
      {"2147483648", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"x", false, 0},
      {"5 ", false, 0},
  };
  for (const auto& c : cases) {
    // An unlikely start value shows whether a failed parse touched the output.
    int32_t out = -777;
    EXPECT_EQ(ZUtils::parseInt(&out, c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.ok ? c.value : -777) << "written only on success: " << c.text;
  }
  int32_t out = 1;
  EXPECT_FALSE(ZUtils::parseInt(&out, nullptr));
}

TEST(NumberText, ParseUIntTakesBasesUpTo36) {
  // The result covers the full unsigned range but is stored in a signed int, so 4294967295 reads
  // back as -1. Base 0 takes the base from the prefix, as in 0x1f, and a sign is refused, even a
  // plus.
  const struct {
    const char* text;
    int32_t base;
    bool ok;
    int32_t value;
  } cases[] = {
      {"ff", 16, true, 255}, {"FF", 16, true, 255}, {"0x1f", 0, true, 31},
      {"777", 8, true, 511}, {"z", 36, true, 35},   {"4294967295", 10, true, -1},
      {"-1", 10, false, 0},  {"ff", 10, false, 0},  {"4294967296", 10, false, 0},
      {"12 ", 10, false, 0}, {"", 10, false, 0},    {"1", 37, false, 0},
      {"1", -1, false, 0},   {"+5", 10, false, 0},  {"10", 2, true, 2},
  };
  for (const auto& c : cases) {
    int32_t out = -777;
    EXPECT_EQ(ZUtils::parseUInt(&out, c.text, c.base), c.ok) << '"' << c.text << "\" base " << c.base;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  int32_t out = 0;
  EXPECT_FALSE(ZUtils::parseUInt(&out, nullptr, 10));
}

TEST(NumberText, StrtodCUsesTheDecimalPointWhateverTheLocale) {
  // A locale with a decimal comma, when the machine has one.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string that the pointer
  // refers to.
  const std::string saved = old ? old : "C";
  const bool switched =
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");

  char* end = nullptr;
  const char* text = "3.25e1xyz";
  EXPECT_DOUBLE_EQ(ZUtils::strtodC(text, &end), 32.5);
  // Parsing stops behind "3.25e1", which is six characters.
  EXPECT_EQ(end, text + 6);
  EXPECT_DOUBLE_EQ(ZUtils::strtodC("-0.5", nullptr), -0.5);
  // The comma ends the number even where the locale uses it as the decimal separator.
  EXPECT_DOUBLE_EQ(ZUtils::strtodC("1,5", &end), 1.0);
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked under the current one";
}

TEST(NumberText, IntToTextFormatsInRadix2To16) {
  // The capacity includes the terminator, and low digits win when space is short: 12345 with
  // capacity 3 leaves "45". Only radix 10 shows a sign, so -255 in radix 16 is "FF". A radix
  // outside 2 to 16 gives an empty string.
  const struct {
    int64_t value;
    int32_t radix;
    int32_t capacity;
    const char* expected;
  } cases[] = {
      {-255, 16, 34, "FF"},
      {-255, 10, 34, "-255"},
      {255, 2, 34, "11111111"},
      {0, 10, 1, ""},
      {0, 10, 2, "0"},
      {12345, 10, 3, "45"},      // a short buffer keeps the low digits
      {-12345, 10, 6, "12345"},  // no room left for the sign
      {-12345, 10, 7, "-12345"},
      {INT64_MIN, 10, 34, "-9223372036854775808"},
      {INT64_MAX, 16, 34, "7FFFFFFFFFFFFFFF"},
      {35, 17, 34, ""},
      {35, 1, 34, ""},
  };
  for (const auto& c : cases) {
    char out[40];
    // Filling the buffer first keeps a forgotten terminator from being hidden by a stray zero.
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(ZUtils::intToText(c.value, out, c.radix, c.capacity), out);
    EXPECT_STREQ(out, c.expected) << c.value << " radix " << c.radix << " capacity " << c.capacity;
  }
  char untouched = '#';
  ZUtils::intToText(5, &untouched, 10, 0);
  // With capacity 0 not even a terminator may be written.
  EXPECT_EQ(untouched, '#');
}

}  // namespace
