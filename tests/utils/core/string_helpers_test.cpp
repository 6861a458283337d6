// The small string helpers every command and panel calls: the byte-wise
// comparison and the C-text append of the library string, with the edges
// callers meet (prefixes, bytes above 127, null and empty texts, a shared
// block, a part of the string's own text).
#include <gtest/gtest.h>

#include <string>

#include "utils/core/c_string.h"
#include "utils/core/char_string.h"

using ZUtils::CharString;

namespace {

std::string appendedText(const CharString& s) { return s.ptr() ? std::string(s.ptr()) : std::string("<null>"); }

TEST(StringHelpers, CompareStringsGivesTheSignedDifferenceOfTheFirstDifferingBytes) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"abc", "abd", 'c' - 'd'},
      {"ab", "abc", -'c'},  // the terminator is below every other byte
      {"abc", "ab", 'c'},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -'a'},
      // Bytes above 127 are negative: they sort before ASCII.
      {"\x80", "a", -128 - 'a'},
      {"a", "\xff", 'a' + 1},
      {"z\xe9", "z\x7f", -23 - 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_EQ(ZUtils::compareStrings(c.a, c.b), c.expected);
    EXPECT_EQ(ZUtils::compareStrings(c.b, c.a), -c.expected);
  }
}

TEST(StringHelpers, AppendingACTextCopiesASharedBlockAndIgnoresNull) {
  struct Case {
    const char* what;
    const char* start;  // null: the empty string
    bool shared;        // another holder keeps the block
    const char* appended;
    const char* expected;  // null: still the empty string
    int expectedLength;
  };
  const Case cases[] = {
      {"null to the empty string", nullptr, false, nullptr, nullptr, 0},
      {"null to a text", "a", true, nullptr, "a", 1},
      {"an empty text to the empty string", nullptr, false, "", "", 0},
      {"to the empty string", nullptr, false, "bc", "bc", 2},
      {"to a sole holder", "a", false, "bc", "abc", 3},
      {"to a shared block", "a", true, "bc", "abc", 3},
      {"to an empty text", "", true, "bc", "bc", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CharString s(c.start);
    CharString other;
    if (c.shared) other = s;
    s.append(c.appended);
    EXPECT_EQ(appendedText(s), c.expected ? std::string(c.expected) : "<null>");
    EXPECT_EQ(s.length(), c.expectedLength);
    EXPECT_EQ(s.isEmpty(), c.expectedLength == 0);
    if (!c.shared) continue;
    EXPECT_EQ(appendedText(other), c.start) << "the other holder keeps its text";
    const bool changed = c.appended && c.appended[0];
    EXPECT_EQ(s.refCount(), changed ? 1 : 2);
    EXPECT_EQ(other.refCount(), changed ? 1 : 2);
  }

  // A part of the string's own text survives the growth it causes.
  CharString own("abc");
  own.append(own.ptr() + 1);
  EXPECT_EQ(appendedText(own), "abcbc");
  own.append(own.ptr() + own.length());
  EXPECT_EQ(appendedText(own), "abcbc");
}

}  // namespace
