/*
 * Checks string functions that write into a buffer of n bytes, where n counts the terminator. Each
 * case runs on a buffer filled with '#', so a write past the limit shows even when the text itself
 * is right. The copy and append functions return the bytes they wrote with the terminator, while
 * the formatting one returns the text length without it.
 */
#include "utils/core/c_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A buffer with a guard byte pattern so that writes past n show.
struct Guarded {
  char bytes[32];
  Guarded() { std::memset(bytes, '#', sizeof bytes); }
  // True when each byte from this index to the end still has the fill pattern; 0 asks whether
  // nothing at all was written.
  bool untouchedFrom(int from) const {
    for (int i = from; i < int(sizeof bytes); ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

}  // namespace

TEST(CString, CopyStringNStopsAtTheLimitOrTerminator) {
  struct Case {
    const char* src;
    int n;
    int result;
    const char* expected;  // null: nothing written
  };
  const Case cases[] = {
      {"hello", 3, 3, "he"}, {"hello", 0, 0, nullptr}, {"hello", -2, 0, nullptr},
      {"hello", 1, 1, ""},   {"hello", 6, 6, "hello"}, {"hello", 20, 6, "hello"},
      {"", 5, 1, ""},        {nullptr, 5, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "<null>") + " n=" + std::to_string(c.n));
    Guarded g;
    EXPECT_EQ(ZUtils::copyStringN(g.bytes, c.src, c.n), c.result);
    if (c.expected) {
      EXPECT_STREQ(g.bytes, c.expected);
    } else {
      EXPECT_TRUE(g.untouchedFrom(0));
    }
    // A negative n allows no write, so the guard then starts at 0.
    EXPECT_TRUE(g.untouchedFrom(c.n > 0 ? c.n : 0));
  }
}

TEST(CString, AppendStringNKeepsRoomForTheTerminator) {
  struct Case {
    const char* start;
    const char* src;
    int n;
    int result;
    const char* expected;
  };
  // The result counts only the added bytes and the new terminator: "ab" and "cdef" with n = 5
  // leave room for "cd", so 2 + 1 = 3. When nothing fits or nothing is added, the terminator alone
  // gives 1.
  const Case cases[] = {
      {"ab", "cd", 10, 3, "abcd"}, {"ab", "cdef", 5, 3, "abcd"}, {"ab", "cd", 3, 1, "ab"},
      {"", "xyz", 4, 4, "xyz"},    {"ab", "", 8, 1, "ab"},       {"ab", nullptr, 8, 1, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "+" + (c.src ? c.src : "<null>") + " n=" + std::to_string(c.n));
    Guarded g;
    std::strcpy(g.bytes, c.start);
    EXPECT_EQ(ZUtils::appendStringN(g.bytes, c.src, c.n), c.result);
    EXPECT_STREQ(g.bytes, c.expected);
    EXPECT_TRUE(g.untouchedFrom(std::max<int>(c.n, int(std::strlen(c.start)) + 1)));
  }

  // No terminator within n bytes: nothing is written.
  Guarded g;
  // The fresh buffer holds only '#', so the search for the end of the text must give up after 4
  // bytes.
  EXPECT_EQ(ZUtils::appendStringN(g.bytes, "x", 4), 0);
  EXPECT_TRUE(g.untouchedFrom(0));
  EXPECT_EQ(ZUtils::appendStringN(g.bytes, "x", 0), 0);
}

TEST(CString, SnprintfReportsTruncationAsMinusOne) {
  struct Case {
    int n;
    const char* arg;
    int result;
    const char* expected;  // null: nothing written
  };
  // Four characters and a terminator need 5 bytes, so "abcd" with n = 4 is cut to "abc" and gives
  // -1. With n = 0 the result is 0, not -1.
  const Case cases[] = {
      {4, "abc", 3, "abc"}, {4, "abcd", -1, "abc"}, {4, "", 0, ""}, {1, "a", -1, ""}, {0, "a", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + " n=" + std::to_string(c.n));
    Guarded g;
    EXPECT_EQ(ZUtils::snprintf(g.bytes, c.n, "%s", c.arg), c.result);
    if (c.expected) {
      EXPECT_STREQ(g.bytes, c.expected);
    }
    EXPECT_TRUE(g.untouchedFrom(c.n));
  }
  char buf[16];
  EXPECT_EQ(ZUtils::snprintf(buf, sizeof buf, "%d-%s", 42, "x"), 4);
  EXPECT_STREQ(buf, "42-x");
}
