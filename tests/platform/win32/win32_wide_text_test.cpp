/*
 * Compares win32::towlower with glibc's C.UTF-8 table over every 16-bit value, then with fixed
 * pairs while the process locale is "C", so that a result taken from the process locale would
 * show. PathFindFileNameW is checked separately on paths with either separator, on empty text and
 * on null.
 */
#include "platform/win32/win32_wide_text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <string>

namespace {

// glibc's C.UTF-8 locale holds the simple Unicode mappings as well; its
// table and ours come from separate copies of the character database.
TEST(Win32WideText, TowlowerIsTheSimpleLowerCaseInEveryLocale) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(utf8, locale_t(nullptr)) << "the C.UTF-8 locale is missing";
  int differences = 0, mapped = 0;
  // The counter is wider than 16 bits because a char16_t could never exceed 0xFFFF and the loop
  // would not end.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      EXPECT_EQ(win32::towlower(char16_t(c)), char16_t(c));  // a surrogate is no character
      continue;
    }
    const wint_t expected = towlower_l(wint_t(c), utf8);
    const char16_t lower = win32::towlower(char16_t(c));
    mapped += lower != char16_t(c);
    // A mapping above 0xFFFF does not fit the return type and is passed over. The increment comes
    // last, so each mismatch counts but only the first ten print.
    if (expected <= 0xFFFF && lower != char16_t(expected) && ++differences <= 10)
      ADD_FAILURE() << std::hex << "U+" << uint32_t(c) << ": " << uint32_t(lower) << ", glibc " << expected;
  }
  freelocale(utf8);
  EXPECT_EQ(differences, 0);
  // Zero differences would prove little if neither table mapped anything.
  EXPECT_GT(mapped, 1000);

  const struct {
    char16_t upper, lower;
  } kPairs[] = {{u'A', u'a'},           {u'Z', u'z'},           {u'a', u'a'},
                {u'@', u'@'},           {u'\u00C9', u'\u00E9'}, {u'\u0130', u'i'},
                {u'\u03A3', u'\u03C3'}, {u'\u0410', u'\u0430'}, {u'\u0100', u'\u0101'},
                {u'\u0101', u'\u0101'}, {u'\u1E9E', u'\u00DF'}, {u'\uFF21', u'\uFF41'},
                {u'\u00DF', u'\u00DF'}};
  const char* saved = setlocale(LC_CTYPE, nullptr);
  // Copied, since a later setlocale call may overwrite the string it returned.
  const std::string previous = saved ? saved : "C";
  setlocale(LC_CTYPE, "C");
  EXPECT_EQ(::towlower(0xC9), wint_t(0xC9));  // why glibc's own cannot serve
  for (const auto& p : kPairs) EXPECT_EQ(win32::towlower(p.upper), p.lower) << std::hex << uint32_t(p.upper);
  setlocale(LC_CTYPE, previous.c_str());
}

TEST(Win32WideText, PathFindFileNameTakesTheTextAfterTheLastSeparator) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } kCases[] = {
      {u"D:\\maps\\wood.png", u"wood.png"}, {u"/a/b/c.tx", u"c.tx"}, {u"mixed/sep\\n.png", u"n.png"},
      {u"name.png", u"name.png"},           {u"folder\\", u""},      {u"", u""},
  };
  for (const auto& c : kCases) EXPECT_EQ(std::u16string(win32::PathFindFileNameW(c.path)), c.name);
  EXPECT_EQ(win32::PathFindFileNameW(nullptr), nullptr);
}

}  // namespace
