/*
 * Pins down the text made from memory figures: byte sizes with a unit, the one-line video memory
 * report and the table row of memory use. The formatters write into a caller's array and return
 * the length, which is compared with the string itself. The print functions are observed through a
 * LogCapture, so the level and the exact text, padding and newline included, are both fixed.
 */
#include "zvdx/device/memory_info_text.h"

#include <gtest/gtest.h>

#include <string>

#include "zvdx/device/gpu_fixture.h"

namespace zvdx::testing {
namespace {

TEST(MemoryInfoTextTest, FormatByteSize_ChangesUnitsAtTheirBoundaries) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // The two boundaries differ by a byte: 1048576 is already 1.00 M, but 1073741824 still reads
  // 1024.00 M and G starts at 1073741825.
  const Case cases[] = {
      {0, "0.00 K"},       {1023 * 1024, "1023.00 K"}, {1048575, "1024.00 K"}, {1048576, "1.00 M"},
      {1572864, "1.50 M"}, {1073741824, "1024.00 M"},  {1073741825, "1.00 G"}, {int64_t(3) << 30, "3.00 G"},
  };
  for (const Case& c : cases) {
    char out[48];
    const int n = formatByteSize(out, sizeof out, c.bytes);
    EXPECT_STREQ(out, c.text) << c.bytes;
    EXPECT_EQ(n, int(std::string(c.text).size()));
  }
}

TEST(MemoryInfoTextTest, PrintVideoMemoryInfo_LogsOneInformationLine) {
  LogCapture capture;
  const DXGI_QUERY_VIDEO_MEMORY_INFO info = {uint64_t(8) << 30, 1572864, 2048, 0};
  printVideoMemoryInfo("Process Dedicated | ", &info);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].level, kLogInfo);
  EXPECT_EQ(capture.lines[0].text,
            "Process Dedicated |  Budget :   8.00 G, Usage :   1.50 M, Available for reservation :   2.00 K, "
            "Current "
            "reservation :   0.00 K\n");
}

TEST(MemoryInfoTextTest, PrintMemoryUsage_LogsOneTableLineWithTotals) {
  char pair[256];
  const uint64_t p[2] = {1048576, 2048};
  const int n = formatMemoryPair(pair, "Shared : ", p);
  EXPECT_EQ(n, int(std::string(pair).size()));
  EXPECT_STREQ(pair, "Shared :     1.00 M (   2.00 K alloced) | ");

  LogCapture capture;
  // Dedicated pair first, then shared. The total is 1048576 + 1024 = 1049600 bytes, which two
  // decimals still show as 1.00 M.
  const uint64_t usage[4] = {1048576, 1048576, 1024, 0};
  printMemoryUsage(nullptr, "Meshes    | ", usage);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].level, kLogDebug);
  EXPECT_EQ(
      capture.lines[0].text,
      "Meshes    | Dedicated :     1.00 M (   1.00 M alloced) | Shared :     1.00 K (   0.00 K alloced) | "
      "Total :     1.00 M (   1.00 M alloced) | \n");
}

}  // namespace
}  // namespace zvdx::testing
