/*
 * Checks the text that formatLargeNumber gives on both sides of the limits where its number words
 * change.
 */
#include "utils/format_large_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FormatLargeNumber, DecimalWordsAtTheirBoundaries) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // 1000 already takes a word, but 1000000000 is still written in millions; one more is needed to
  // reach "billion".
  const Case cases[] = {{0, "0"},
                        {999, "999"},
                        {1000, "1.00 thousand"},
                        {123456, "123.46 thousand"},
                        {1234567, "1.23 million"},
                        {1000000000, "1000.00 million"},
                        {1000000001, "1.00 billion"}};
  for (const Case& c : cases) {
    char buffer[128];
    EXPECT_EQ(std::string(ZUtils::formatLargeNumber(buffer, sizeof buffer, c.value, 1)), c.text) << c.value;
  }
}

}  // namespace
