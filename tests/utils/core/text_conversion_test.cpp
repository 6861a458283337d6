/*
 * Checks the conversions between UTF-8 and UTF-16 against iconv, hand-written tables and random
 * input. Most tests go through toWide and toUtf8, which ask for the length with a null buffer,
 * convert, and then check the terminator. The rule behind the tables is that a byte which is not
 * part of valid UTF-8 becomes a surrogate pair in a reserved range and turns back into the same
 * byte. Two tests call the converters directly with small buffers to pin where output stops, and
 * the last one opens a file by a UTF-8 name.
 */
#include "utils/core/text_conversion.h"

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using ZUtils::utf8ToWide;
using ZUtils::wideToUtf8;

constexpr const char* kIsoCodes = "/usr/share/xml/iso-codes/iso_639-3.xml";

std::string readFile(const char* path) {
  // A file that cannot be opened gives an empty string, so callers have to check the size
  // themselves.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string runCommand(const std::string& command) { return testsupport::runTool(command); }

// Measures, then converts into measured + 2 units as callers do.
std::u16string toWide(const std::string& text) {
  const int32_t needed = utf8ToWide(text.c_str(), nullptr, 0);
  // The filler is not zero, so the terminator checked below must have been written by the
  // converter. The measured length does not count that terminator.
  std::u16string out(size_t(needed) + 2, u'\xFFFF');
  const int32_t n = utf8ToWide(text.c_str(), out.data(), needed + 2);
  EXPECT_EQ(n, needed);
  EXPECT_EQ(out[size_t(n)], 0) << "terminator";
  out.resize(size_t(n));
  return out;
}

std::string toUtf8(const std::u16string& text) {
  const int32_t needed = wideToUtf8(text.c_str(), nullptr, 0);
  // One byte more than measured leaves room for the terminator alone, and the 7F filler shows
  // whether it was really written.
  std::string out(size_t(needed) + 1, '\x7F');
  const int32_t n = wideToUtf8(text.c_str(), out.data(), needed + 1);
  EXPECT_EQ(n, needed);
  EXPECT_EQ(out[size_t(n)], 0) << "terminator";
  out.resize(size_t(n));
  return out;
}

TEST(TextConversion, MultilingualFileMatchesIconvAndRoundTrips) {
  const std::string utf8 = readFile(kIsoCodes);
  // This also catches a missing file, which reads as empty; without it two empty texts could
  // agree.
  ASSERT_GT(utf8.size(), 100000u) << kIsoCodes << " (package iso-codes) is missing";
  // Naming UTF-16LE keeps iconv from putting a byte order mark in front, which would shift the
  // whole comparison by one unit.
  const std::string iconv = runCommand(std::string("iconv -f UTF-8 -t UTF-16LE ") + kIsoCodes);
  ASSERT_EQ(iconv.size() % 2, 0u);
  ASSERT_FALSE(iconv.empty());
  // Reading the bytes in place as char16_t matches only on a little-endian machine, the order
  // asked of iconv.
  const std::u16string expected(reinterpret_cast<const char16_t*>(iconv.data()), iconv.size() / 2);

  const std::u16string wide = toWide(utf8);
  ASSERT_EQ(wide.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both texts in full.
  EXPECT_TRUE(wide == expected);
  EXPECT_TRUE(toUtf8(wide) == utf8);
}

// One row of input bytes and the UTF-16 they must become; the tests also convert back and expect
// the same bytes. The strings come from plain literals, so a row cannot contain a zero byte.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

// Escaped byte b travels as the pair DBC0, DC00 + b.
std::u16string esc(std::initializer_list<int> bytes) {
  std::u16string s;
  for (int b : bytes) {
    // The two units together encode U+100000 + b: byte 0xFF gives DBC0 DCFF, which is U+1000FF.
    s += char16_t(0xDBC0);
    s += char16_t(0xDC00 + b);
  }
  return s;
}

TEST(TextConversion, Utf8ToWideDecodesAndEscapesInvalidBytes) {
  // The reserved code points are escaped byte by byte even though their UTF-8 is well formed: F4
  // 80 80 80 gives eight units, not two. Decoded normally, it would be the same pair as an escaped
  // byte and come back as one byte. Some literals are split because a letter such as B after \xFF
  // would be read as another hex digit.
  const Utf8Case cases[] = {
      {"ascii", "Az09~", u"Az09~"},
      {"invalid byte between letters",
       "A\xFF"
       "B",
       u"A" + esc({0xFF}) + u"B"},
      {"overlong zero", "\xC0\x80", esc({0xC0, 0x80})},
      {"overlong slash in 3 bytes", "\xE0\x80\xAF", esc({0xE0, 0x80, 0xAF})},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"surrogate value kept", "\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},
      {"above U+10FFFF", "\xF4\x90\x80\x80", esc({0xF4, 0x90, 0x80, 0x80})},
      {"reserved U+100000", "\xF4\x80\x80\x80", esc({0xF4, 0x80, 0x80, 0x80})},
      {"reserved U+1000FF", "\xF4\x80\x83\xBF", esc({0xF4, 0x80, 0x83, 0xBF})},
      {"first code point past the reserved ones", "\xF4\x80\x84\x80", u"\U00100100"},
      {"lone continuation byte", "\x80x", esc({0x80}) + u"x"},
      {"sequence cut by the end", "a\xE2\x82", u"a" + esc({0xE2, 0x82})},
      {"sequence cut by an ascii byte",
       "\xE2"
       "A",
       esc({0xE2}) + u"A"},
      {"six continuation bytes", "\xFE\x80\x80\x80\x80\x80\x80",
       esc({0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})},
      {"0xFF before continuation bytes", "\xFF\x80", esc({0xFF, 0x80})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a null buffer the size argument is ignored and the full length is returned.
    EXPECT_EQ(utf8ToWide(c.utf8.c_str(), nullptr, 12345), int32_t(c.wide.size()));
    const std::u16string wide = toWide(c.utf8);
    EXPECT_TRUE(wide == c.wide);
    EXPECT_TRUE(toUtf8(wide) == c.utf8) << "round trip";
  }
}

// Encoded surrogate halves: a high one followed by a low one would come back
// from UTF-16 as one four-byte sequence, so the low one travels as escaped
// bytes. A lone half keeps its value, as wide text with one comes back.
TEST(TextConversion, EncodedSurrogatePairsComeBackAsTheirBytes) {
  const std::u16string hi(1, char16_t(0xD800));
  // Only a low half directly after a high one is escaped. In "two highs then a low" both highs
  // keep their values, and in "high, letter, low" the letter separates the halves, so the low one
  // keeps its value too.
  const Utf8Case cases[] = {
      {"high then low", "\xED\xA0\x80\xED\xB0\x80", hi + esc({0xED, 0xB0, 0x80})},
      {"highest then lowest", "\xED\xAF\xBF\xED\xB0\x80",
       std::u16string(1, char16_t(0xDBFF)) + esc({0xED, 0xB0, 0x80})},
      {"between letters",
       "a\xED\xA0\x80\xED\xBF\xBF"
       "b",
       u"a" + hi + esc({0xED, 0xBF, 0xBF}) + u"b"},
      {"two highs then a low", "\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80", hi + hi + esc({0xED, 0xB0, 0x80})},
      {"low then high", "\xED\xB0\x80\xED\xA0\x80", std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
      {"high, letter, low",
       "\xED\xA0\x80"
       "a\xED\xB0\x80",
       hi + u"a" + std::u16string(1, char16_t(0xDC00))},
      {"high before a four-byte sequence", "\xED\xA0\x80\xF0\x9F\x98\x80", hi + u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToWide(c.utf8.c_str(), nullptr, 0), int32_t(c.wide.size()));
    const std::u16string wide = toWide(c.utf8);
    EXPECT_TRUE(wide == c.wide);
    EXPECT_TRUE(toUtf8(wide) == c.utf8) << "round trip";
  }
}

// The same pairing as Utf8Case with UTF-16 as the input, for text that starts out wide.
struct Utf16Case {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

TEST(TextConversion, WideToUtf8EncodesPairsLoneSurrogatesAndEscapes) {
  // The last row sits on the length boundaries: U+07FF is the last two-byte code point (DF BF) and
  // U+0800 the first of three bytes (E0 A0 80).
  const Utf16Case cases[] = {
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
      {"high surrogate before a letter", std::u16string{char16_t(0xDBFF), u'a'},
       "\xED\xAF\xBF"
       "a"},
      {"two low surrogates stay two", std::u16string{char16_t(0xDC00), char16_t(0xDC01)},
       "\xED\xB0\x80\xED\xB0\x81"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"escaped bytes", u"A" + esc({0xFF, 0x80}) + u"B",
       "A\xFF\x80"
       "B"},
      {"two and three bytes", u"\u00E9\u07FF\u0800\uFFFF", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(toUtf8(c.wide) == c.utf8);
    EXPECT_TRUE(toWide(c.utf8) == c.wide) << "round trip";
  }
}

TEST(TextConversion, Utf8ToWideStopsAtTheEndOfTheBuffer) {
  char16_t out[8];
  // Refilled before the writing calls, so a unit that still holds 7777 was not touched.
  auto fill = [&] { std::fill(std::begin(out), std::end(out), char16_t(0x7777)); };

  // A pair needs room for itself and the terminator.
  fill();
  EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\x80", out, 2), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0x7777);
  fill();
  EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\x80", out, 3), 2);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, hence
  // D83D DE00.
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0);

  // So does an escaped byte: "a" fits, the escape after it does not.
  fill();
  EXPECT_EQ(utf8ToWide("a\xFF", out, 3), 1);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);

  // Single units fill the buffer; a full buffer gets no terminator.
  fill();
  EXPECT_EQ(utf8ToWide("abcdef", out, 3), 3);
  EXPECT_EQ(out[2], u'c');
  EXPECT_EQ(out[3], 0x7777);

  fill();
  // Size 0 with a real buffer writes nothing at all, not even a terminator.
  EXPECT_EQ(utf8ToWide("abc", out, 0), 0);
  EXPECT_EQ(out[0], 0x7777);
  EXPECT_EQ(utf8ToWide(nullptr, nullptr, 0), 0);
}

// Unlike utf8ToWide, which drops a pair that leaves no room for the terminator, this direction
// lets a sequence fill the buffer to its last byte. U+1F600 fits into size 4 without a terminator;
// with size 3 nothing but the terminator is written.
TEST(TextConversion, WideToUtf8WritesOnlyWholeSequences) {
  char out[8];
  auto fill = [&] { std::fill(std::begin(out), std::end(out), '#'); };

  fill();
  EXPECT_EQ(wideToUtf8(u"a\u20AC", out, 3), 1);  // the 3-byte sequence does not fit after "a"
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0);

  fill();
  EXPECT_EQ(wideToUtf8(u"\u00E9", out, 2), 2);  // fits exactly: not terminated
  EXPECT_EQ(out[0], '\xC3');
  EXPECT_EQ(out[1], '\xA9');
  EXPECT_EQ(out[2], '#');

  fill();
  EXPECT_EQ(wideToUtf8(u"\U0001F600", out, 4), 4);
  EXPECT_EQ(out[4], '#');
  fill();
  EXPECT_EQ(wideToUtf8(u"\U0001F600", out, 3), 0);
  EXPECT_EQ(out[0], 0);

  // Measuring adds the whole sequences, 4 + 2 bytes.
  EXPECT_EQ(wideToUtf8(u"\U0001F600\u00E9", nullptr, 0), 6);
  EXPECT_EQ(wideToUtf8(nullptr, nullptr, 0), 0);
}

TEST(TextConversion, AnyByteSequenceSurvivesTheRoundTrip) {
  // The seed is fixed and the generator's sequence is set by the standard, so a failing round
  // number can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(size_t(rng() % 64), '\0');
    for (char& b : bytes) {
      // Mostly high bytes, so that broken and valid sequences both occur.
      const uint32_t r = rng();
      // A quarter of the bytes fall in 1 to 127 and the rest in 0x80 to 0xFF. Zero is left out
      // because the converters read C strings and would stop there.
      b = char((r & 3) == 0 ? 1 + (r >> 8) % 127 : 0x80 + (r >> 8) % 128);
    }
    ASSERT_TRUE(toUtf8(toWide(bytes)) == bytes) << "round " << round;
  }
}

TEST(TextConversion, Utf16WithoutReservedCodePointsSurvivesTheRoundTrip) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::u16string wide;
    const int n = int(rng() % 32);
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng();
      switch (r % 4) {
        case 0:
          wide += char16_t(1 + (r >> 8) % 0x7F);
          break;
        case 1:
          wide += char16_t(0xD800 + (r >> 8) % 0x800);
          break;  // a surrogate, often lone
        case 2:
          // Ends at D7FF, just below the surrogates, which the case above covers.
          wide += char16_t(0x80 + (r >> 8) % (0xD800 - 0x80));
          break;
        default: {
          uint32_t cp = 0x10000 + (r >> 8) % 0x100000;
          // Reserved code points are moved away because they stand for escaped bytes: U+100041
          // would come back as the single letter A.
          if (cp >= 0x100000 && cp <= 0x1000FF) cp = 0x10FFFF;
          wide += char16_t(0xD800 + ((cp - 0x10000) >> 10));
          // 0x10000 has no bits among the lower ten, so they can be taken from cp without
          // subtracting it first.
          wide += char16_t(0xDC00 + (cp & 0x3FF));
        }
      }
    }
    ASSERT_TRUE(toWide(toUtf8(wide)) == wide) << "round " << round;
  }
}

TEST(TextConversion, FopenUtf8OpensFilesWithUtf8Names) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/solvane_fopen_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string name = std::string(dir) + "/t\xC3\xABst_\xE6\x97\xA5\xE6\x9C\xAC.txt";
  FILE* f = ZUtils::fopenUtf8(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  std::fclose(f);
  f = ZUtils::fopenUtf8(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Zeroed so that the five bytes read, which have no terminator of their own, can be compared as
  // a string.
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 5u);
  std::fclose(f);
  EXPECT_STREQ(buffer, "hello");

  EXPECT_EQ(ZUtils::fopenUtf8((std::string(dir) + "/missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(ZUtils::fopenUtf8(nullptr, "rb"), nullptr);
  EXPECT_EQ(ZUtils::fopenUtf8(name.c_str(), nullptr), nullptr);
  // The file goes first, since rmdir removes only empty directories.
  std::remove(name.c_str());
  rmdir(dir);
}

}  // namespace
