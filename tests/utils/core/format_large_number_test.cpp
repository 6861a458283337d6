/*
 * Feeds tables of values to formatLargeNumber, which writes into the caller's buffer and returns
 * the text. Mode 2 groups digits with commas, mode 0 scales by 1024 to K, M or G, and other modes
 * write decimal words. The last test gives it too little room and checks what lies at and behind
 * the end.
 */
#include "utils/core/format_large_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(FormatLargeNumber, DecimalWordsAtTheirBoundaries) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The limits differ: 1000 already counts as thousands, but 1000000000 is still written in
  // millions and billions start one above it. Two decimals are rounded, so 123.456 becomes 123.46.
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

TEST(FormatLargeNumber, EveryModeAndSignFromATable) {
  struct Case {
    int64_t value;
    int mode;
    const char* text;
  };
  // Mode 0 has no unit below K, so 512 is 0.50 K. 1048575 / 1024 is just under 1024 and rounds up
  // to 1024.00 K. INT64_MIN is included because its positive counterpart does not fit in int64_t.
  const Case cases[] = {
      {1234567, 2, "1,234,567"},
      {1000000, 2, "1,000,000"},
      {1000, 2, "1,000"},
      {999, 2, "999"},
      {0, 2, "0"},
      {1001001, 2, "1,001,001"},
      {INT64_MAX, 2, "9,223,372,036,854,775,807"},
      {INT64_MIN, 2, "-9,223,372,036,854,775,808"},
      {-1234567, 2, "-1,234,567"},
      {1048576, 0, "1.00 M"},
      {1048575, 0, "1024.00 K"},
      {512, 0, "0.50 K"},
      {0, 0, "0.00 K"},
      {1073741824, 0, "1024.00 M"},
      {1073741825, 0, "1.00 G"},
      {-2048, 0, "-2.00 K"},
      {999, 1, "999"},
      {1000, 1, "1.00 thousand"},
      {1500, 1, "1.50 thousand"},
      {2500000, 1, "2.50 million"},
      {1000000000, 1, "1000.00 million"},
      {1000000001, 1, "1.00 billion"},
      {-1500, 1, "-1.50 thousand"},
      {-999, 1, "-999"},
      {1500, 7, "1.50 thousand"},  // any mode but 0 and 2 writes words
  };
  for (const Case& c : cases) {
    char buffer[64];
    // With no zero byte in the buffer beforehand, the terminator has to come from the function.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(std::string(ZUtils::formatLargeNumber(buffer, sizeof buffer, c.value, c.mode)), c.text)
        << c.value << " mode " << c.mode;
  }
}

TEST(FormatLargeNumber, ShortBufferCutsTheTextAndStillEndsIt) {
  struct Case {
    int64_t value;
    int mode;
    size_t size;
    const char* text;
  };
  // The size includes the terminator: 6 bytes leave room for five characters, "1,234", and 1 byte
  // leaves room for none.
  const Case cases[] = {
      {1234567, 2, 6, "1,234"}, {1234567, 2, 1, ""}, {1234567, 2, 2, "1"},    {1048576, 0, 4, "1.0"},
      {1000, 1, 8, "1.00 th"},  {-1500, 1, 2, "-"},  {-1234567, 2, 4, "-1,"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    ZUtils::formatLargeNumber(buffer, c.size, c.value, c.mode);
    EXPECT_EQ(buffer[c.size - 1], 0) << c.value << " size " << c.size;
    EXPECT_EQ(std::string(buffer), c.text) << c.value << " size " << c.size;
    // The largest size in the table is 8 and the buffer has 16 bytes, so this index stays inside
    // the array.
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer: " << c.value << " size " << c.size;
  }
}

}  // namespace
