/*
 * Pins the behaviour of string helpers that classify paths, split text, find or compare character
 * sets, collapse runs and replace substrings. Most tests walk a table of inputs and expected
 * results, and the split tests flatten their output through texts() to compare it in one step. An
 * "old" or -1 entry placed in an output table beforehand shows whether a call replaced the
 * contents or appended to them.
 */
#include "utils/core/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ZUtils::CharString;
using ZUtils::Table;

std::vector<std::string> texts(const Table<CharString>& t) {
  std::vector<std::string> v;
  // A null pointer is shown as "<null>" and not as "", because splitting distinguishes empty
  // tokens with storage from those without.
  for (const CharString& s : t) v.push_back(s.ptr() ? s.ptr() : "<null>");
  return v;
}

TEST(TextHelpers, AbsolutePathsHaveADriveOrALeadingSeparator) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\apps", true},       {"c:", true},         {"\\\\server\\share", true},
      {"//server/share", true}, {"/usr/share", true}, {"\\root", true},
      {"apps/x", false},        {"a", false},         {"", false},
      {"./x", false},           {"..\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZUtils::isAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(ZUtils::isRelativePath(c.path), !c.absolute) << c.path;
  }
  // Null counts as relative, like the empty string, so the two functions stay opposites.
  EXPECT_FALSE(ZUtils::isAbsolutePath(nullptr));
  EXPECT_TRUE(ZUtils::isRelativePath(nullptr));
}

TEST(TextHelpers, SplitStringHonoursTheFlags) {
  const struct {
    const char* text;
    int flags;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,,b", 0, {"a", "b"}},
      {"a,,b", ZUtils::kSplitKeepEmpty, {"a", "<null>", "b"}},
      {"a,,b", ZUtils::kSplitKeepEmpty | ZUtils::kSplitAllocateEmpty, {"a", "", "b"}},
      {",a,", ZUtils::kSplitKeepEmpty, {"<null>", "a", "<null>"}},
      {",a,", 0, {"a"}},
      {"abc", 0, {"abc"}},
      {",,,", 0, {}},
      {"1;2;3", 0, {"1;2;3"}},  // another separator
  };
  for (const auto& c : cases) {
    Table<CharString> out;
    // Without kSplitAppend this entry must be gone afterwards, even for ",,,", which yields no
    // tokens.
    out.append(CharString("old"));
    const int32_t n = ZUtils::splitString(c.text, ',', out, c.flags);
    EXPECT_EQ(n, int32_t(c.tokens.size())) << c.text;
    EXPECT_EQ(texts(out), c.tokens) << c.text << " flags " << c.flags;
    if (c.flags & ZUtils::kSplitAllocateEmpty) {
      // Index 1 is right because the one row with this flag, "a,,b", has its empty token second.
      EXPECT_NE(out[1].ptr(), nullptr) << "allocated empty token";
    }
  }
}

TEST(TextHelpers, SplitStringAppendsAndLeavesTheTableForEmptyText) {
  Table<CharString> out;
  out.append(CharString("old"));
  EXPECT_EQ(ZUtils::splitString("x;y", ';', out, ZUtils::kSplitAppend), 2);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"old", "x", "y"}));
  // Empty and null text leave the table as it was although kSplitAppend is not set, so the three
  // entries survive.
  EXPECT_EQ(ZUtils::splitString("", ';', out, 0), 0);
  EXPECT_EQ(ZUtils::splitString(nullptr, ';', out, 0), 0);
  EXPECT_EQ(out.count, 3);
}

TEST(TextHelpers, SplitStringWithSeparatorZeroReadsAStringList) {
  // With separator 0 each zero ends a token and an empty token ends the list. In "only\0" further
  // down, the written zero ends the word and the literal's own zero ends the list.
  const char list[] = "a\0b\0\0";
  Table<CharString> out;
  EXPECT_EQ(ZUtils::splitString(list, 0, out, 0), 2);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"a", "b"}));
  const char one[] = "only\0";
  EXPECT_EQ(ZUtils::splitString(one, 0, out, 0), 1);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"only"}));
}

TEST(TextHelpers, SplitStringAtCharsSplitsAtEveryMember) {
  Table<CharString> out;
  EXPECT_EQ(ZUtils::splitStringAtChars("a b\tc,,d", " \t,", out, 0), 4);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(ZUtils::splitStringAtChars("a b", " ", out, ZUtils::kSplitAppend), 2);
  EXPECT_EQ(out.count, 6);
  // An empty or null set is no request to split: it answers 0 and keeps the six entries, even
  // without kSplitAppend.
  EXPECT_EQ(ZUtils::splitStringAtChars("a b", "", out, 0), 0);
  EXPECT_EQ(ZUtils::splitStringAtChars("a b", nullptr, out, 0), 0);
  EXPECT_EQ(out.count, 6);
  // Bytes above 127 are members like any other.
  EXPECT_EQ(ZUtils::splitStringAtChars("x\xFFy", "\xFF", out, 0), 2);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"x", "y"}));
}

TEST(TextHelpers, FindCharPositionsAppendsIndicesAndAnswersTheLength) {
  Table<int> out;
  out.append(-1);
  // The answer is the length of the text, 6, not the number of matches; those are appended as the
  // indices 1, 3 and 5.
  EXPECT_EQ(ZUtils::findCharPositions("a/b\\c/", "/\\", out), 6);
  ASSERT_EQ(out.count, 4);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(ZUtils::findCharPositions("abc", "x", out), 3);
  EXPECT_EQ(out.count, 4);
  EXPECT_EQ(ZUtils::findCharPositions("", "x", out), 0);
  // A null set answers 0 instead of the length.
  EXPECT_EQ(ZUtils::findCharPositions("abc", nullptr, out), 0);
}

TEST(TextHelpers, MatchCharSetComparesCharacterSets) {
  // The rows define the modes. Mode 0 asks whether some character of the text is in the set, 1
  // whether the whole set occurs in the text, 2 whether none of the text is in the set, and 3
  // whether the whole text is. Mode 4 answers false even for equal strings, and a null set fails
  // mode 1.
  const struct {
    const char* text;
    const char* set;
    int mode;
    bool expected;
  } cases[] = {
      {"abc", "xyz", 2, true},  {"abc", "xyz", 0, false},      {"abc", "cx", 0, true},
      {"abc", "cx", 2, false},  {"abc", "ab", 1, true},        {"abc", "abd", 1, false},
      {"aab", "ab", 3, true},   {"abc", "ab", 3, false},       {"", "ab", 3, true},
      {"", "ab", 2, true},      {"", "ab", 0, false},          {"", "ab", 1, false},
      {"abc", "", 2, true},     {"abc", nullptr, 1, false},    {nullptr, "a", 3, true},
      {"abc", "abc", 4, false}, {"\x80\xFF", "\xFF", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZUtils::matchCharSet(c.text, c.set, c.mode), c.expected)
        << (c.text ? c.text : "null") << " / " << (c.set ? c.set : "null") << " mode " << c.mode;
}

TEST(TextHelpers, SqueezeCharsCollapsesRuns) {
  // With a character given, each kept one swallows the set members next to it, or its own repeats
  // when the set is null. Going forward, "x/yy/yy" with set "y" loses both "yy" and leaves "x//";
  // from the end only the "yy" between the slashes goes. Character 0 collapses runs of whatever
  // character repeats.
  const struct {
    const char* text;
    char c;
    const char* set;
    int direction;
    const char* expected;
    int removed;
  } cases[] = {
      {"a//b///c", '/', nullptr, 0, "a/b/c", 3},
      {"//a", '/', "/", 0, "/a", 1},
      {"aaabccdd", 0, nullptr, 0, "abcd", 4},
      {"aaabcc", 0, "c", 0, "aaabc", 1},  // with a set only its members collapse
      {"/\\/x", '/', "/\\", 0, "/x", 2},
      {"abc", '/', nullptr, 0, "abc", 0},
      {"x/yy/yy", '/', "y", 0, "x//", 4},
      // From the end: a kept character swallows the members of the set before it.
      {"x/yy/yy", '/', "y", 1, "x//yy", 2},
      {"yy/x", 'x', "/", 1, "yyx", 1},
      {"a//b///c", '/', nullptr, 1, "a/b/c", 3},
  };
  for (const auto& c : cases) {
    // The text is edited in place, so each row works on a copy; strcpy does not check that it fits
    // into 32 bytes.
    char buffer[32];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(ZUtils::squeezeChars(buffer, c.c, c.set, c.direction), c.removed) << c.text;
    EXPECT_STREQ(buffer, c.expected) << c.text << " direction " << c.direction;
  }
  // Empty and null text answer -1, which differs from the 0 of "abc", where there was nothing to
  // remove.
  char empty[1] = "";
  EXPECT_EQ(ZUtils::squeezeChars(empty, '/', nullptr, 0), -1);
  EXPECT_EQ(ZUtils::squeezeChars(nullptr, '/', nullptr, 0), -1);
}

TEST(TextHelpers, ReplaceAllScansTheOriginalTextOnce) {
  // Matches are taken from the left without overlap, so "aaa" becomes "ba". An empty pattern
  // changes nothing, a null replacement deletes, and a result with no characters left has a null
  // pointer.
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"a-b-c", "-", "--", "a--b--c"},  // replacements are not scanned again
      {"aaaa", "aa", "b", "bb"},       {"aaa", "aa", "b", "ba"}, {"${A}-${A}", "${A}", "1", "1-1"},
      {"abc", "x", "y", "abc"},        {"abc", "", "y", "abc"},  {"abc", "abc", "", "<null>"},
      {"abc", "b", nullptr, "ac"},
  };
  for (const auto& c : cases) {
    CharString text(c.text);
    CharString& result = ZUtils::replaceAll(text, CharString(c.pattern), CharString(c.replacement));
    // The answer is the first argument itself, not a new string.
    EXPECT_EQ(&result, &text);
    EXPECT_STREQ(text.ptr() ? text.ptr() : "<null>", c.expected) << c.text << " / " << c.pattern;
  }
}

TEST(TextHelpers, ReplaceAllLeavesSharedCopiesAlone) {
  CharString text("one two one");
  // Taken before the replacement, so it shows whether the edit reaches a string copied from the
  // same text.
  const CharString copy = text;
  ZUtils::replaceAll(text, CharString("one"), CharString("1"));
  EXPECT_STREQ(text.ptr(), "1 two 1");
  EXPECT_STREQ(copy.ptr(), "one two one");
  // The pattern may be the text itself.
  ZUtils::replaceAll(text, text, CharString("x"));
  EXPECT_STREQ(text.ptr(), "x");
}

}  // namespace
