/*
 * Checks wildcardMatch in two ways: against glibc's fnmatch on random pattern and text pairs, and
 * against a fixed table for the rules where the two part. The random patterns are put together
 * only from pieces both read alike, so any disagreement there is a failure. As with fnmatch, 0
 * means a match and 1 means none, while matchWildcard turns this into a bool.
 */
#include "utils/core/wildcard.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using ZUtils::matchWildcard;
using ZUtils::wildcardMatch;

// Pieces of patterns on which glibc's fnmatch and ours follow the same rules.
const char* const kPieces[] = {
    "a",    "b",      "c",     "A",    "B",    ".",      "-",    "]",    "x",     "/",
    "?",    "*",      "**",    "\\*",  "\\?",  "\\[",    "\\a",  "\\\\", "[abc]", "[!a-c]",
    "[^b]", "[a-cX]", "[A-C]", "[-a]", "[a-]", "[\\]a]", "[!-]", "[*?]", "[.x]",  "[a\\-c]",
};
const char kTextChars[] = "abcABCx.-]*?[\\/";

std::string randomPattern(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 4), piece(0, int(std::size(kPieces)) - 1);
  std::string p;
  // Each piece closes the set it opens, so joining pieces never leaves a '[' open. A count of 0
  // gives the empty pattern.
  for (int n = count(rng); n > 0; --n) p += kPieces[piece(rng)];
  return p;
}

std::string randomText(std::mt19937& rng) {
  // The upper bound is inclusive and sizeof counts the terminating NUL, hence minus 2: 15
  // characters make a sizeof of 16 and a last index of 14.
  std::uniform_int_distribution<int> count(0, 5), ch(0, int(sizeof kTextChars) - 2);
  std::string t;
  for (int n = count(rng); n > 0; --n) t += kTextChars[ch(rng)];
  return t;
}

TEST(WildcardMatch, AgreesWithFnmatchOnGeneratedTable) {
  std::mt19937 rng(2024);
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string pattern = randomPattern(rng);
    // Half of the texts are built to match, so both answers are exercised.
    std::string text = randomText(rng);
    if (i & 1) {
      text.clear();
      for (size_t k = 0; k < pattern.size(); ++k) {
        const char c = pattern[k];
        if (c == '*' || c == '[' || c == '?') {
          // A wildcard or a set becomes one random character, which a set may well reject. That is
          // why the expected answer comes from fnmatch and is not assumed to be a match.
          text += kTextChars[rng() % (sizeof kTextChars - 1)];
          if (c == '[') k = pattern.find(']', k + 2);
        } else if (c == '\\' && k + 1 < pattern.size()) {
          text += pattern[++k];
        } else {
          text += c;
        }
        // Stops here because the loop's ++k would wrap npos to 0 and walk the pattern again.
        if (k == std::string::npos) break;
      }
    }
    for (int flags : {0, FNM_CASEFOLD}) {
      // Any nonzero result of fnmatch is folded to 1, so that it can be compared with
      // wildcardMatch's 0 or 1.
      const int expected = fnmatch(pattern.c_str(), text.c_str(), flags) == 0 ? 0 : 1;
      const int actual = wildcardMatch(pattern.c_str(), text.c_str(), flags);
      ASSERT_EQ(actual, expected) << "pattern '" << pattern << "' text '" << text << "' flags " << flags;
      matches += actual == 0;
    }
  }
  // Keeps the comparison from passing on mismatches alone: of the 400000 calls (200000 pairs, two
  // flag values each), more than 20000 must match.
  EXPECT_GT(matches, 20000);
}

struct Row {
  const char* pattern;
  const char* text;
  int flags;
  int expected;
};

// The flag value 16 in the rows is glibc's FNM_CASEFOLD, the same value the generated comparison
// passes by name.
TEST(WildcardMatch, RulesOfItsOwn) {
  const Row rows[] = {
      {"*.exr", "a.exr", 0, 0},
      {"*.exr", ".exr", 0, 0},
      {"*.exr", "a.EXR", 0, 1},
      {"*.exr", "a.EXR", 16, 0},
      {"a?c", "ac", 0, 1},
      {"[!a-c]x", "dx", 0, 0},
      {"[!a-c]x", "bx", 0, 1},
      {"\\*", "*", 0, 0},
      {"\\*", "a", 0, 1},
      {"", "", 0, 0},
      {"", "a", 0, 1},
      {"*", "", 0, 0},
      {"a/*", "a/b/c", 0, 0},
      {"?", "", 0, 1},
      {"[a]", "", 0, 1},
      // A ']' right after '[' (or its negation) closes an empty set: glibc takes it as a member.
      {"[]x]", "]", 0, 1},
      {"[]x]", "x", 0, 1},
      {"[]x]", "]x]", 0, 1},
      {"[]]", "]]", 0, 1},
      {"[]", "", 0, 1},
      {"[]a", "a", 0, 1},
      {"[!]x", "ax", 0, 0},
      {"[!]x", "x", 0, 1},
      {"[^]", "z", 0, 0},
      // A set without its closing ']' never matches: glibc takes the '[' literally.
      {"[ab", "[ab", 0, 1},
      {"a[", "a[", 0, 1},
      {"*[b", "a[b", 0, 1},
      {"[!", "!", 0, 1},
      {"[a\\", "a", 0, 1},
      // A '\' that ends the pattern matches a '\': glibc matches nothing.
      {"a\\", "a\\", 0, 0},
      {"a\\", "a", 0, 1},
      {"\\", "\\", 0, 0},
      // No character classes: "[[:alpha:]]" is the set "[:alph" followed by a literal ']'.
      {"[[:alpha:]]", "b", 0, 1},
      {"[[:alpha:]]", "a]", 0, 0},
      {"[[:alpha:]]", ":]", 0, 0},
      {"[[:digit:]]", "5", 0, 1},
      // Case folding lowers set members and ranges too.
      {"[A-C]", "b", 16, 0},
      {"[a-c]", "B", 16, 0},
      {"[A-C]", "b", 0, 1},
      {"[!A]", "a", 16, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(wildcardMatch(r.pattern, r.text, r.flags), r.expected)
        << "pattern '" << r.pattern << "' text '" << r.text << "' flags " << r.flags;
}

// A matcher that retries every star on failure would try a huge number of splits of the 5000
// characters before answering 1, and the test would seem to hang.
TEST(WildcardMatch, ManyStarsStayFast) {
  const std::string text(5000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(wildcardMatch(pattern.c_str(), text.c_str(), 0), 1);
  EXPECT_EQ(wildcardMatch((pattern.substr(0, pattern.size() - 1) + "a").c_str(), text.c_str(), 0), 0);
}

// The third argument is true for a case-sensitive match. A null pattern or text gives false, even
// for "*", which matches any text.
TEST(MatchWildcard, NeedsBothStringsAndMapsCaseFlag) {
  EXPECT_TRUE(matchWildcard("*.EXR", "x.EXR", true));
  EXPECT_FALSE(matchWildcard("*.EXR", "x.exr", true));
  EXPECT_TRUE(matchWildcard("*.EXR", "x.exr", false));
  EXPECT_FALSE(matchWildcard(nullptr, "x", false));
  EXPECT_FALSE(matchWildcard("*", nullptr, false));
}

}  // namespace
