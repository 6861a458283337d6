/*
 * Checks that initZorvInfo wipes what a table held before and leaves a single build stamp, and
 * that findOrInsert does not replace the value of a key already there.
 */
#include "utils/core/zorv_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(ZorvInfo, FreshTableHoldsOnlyTheBuildStamp) {
  ZUtils::ZorvInfoTable table;
  table.findOrInsert("left over", "x");
  ZUtils::initZorvInfo(table);
  EXPECT_EQ(table.count(), 1u);
  EXPECT_EQ(table.capacity(), 16u);
  auto it = table.find("zorvrevision");
  ASSERT_NE(it, table.end());
  const std::string value = table.value(it.index()).ptr();
  // One leading blank, an 11-character date such as "Jan  1 2000", a blank and the 8-character
  // time: 1 + 11 + 1 + 8 = 21.
  EXPECT_EQ(value.size(), 21u);
  EXPECT_TRUE(std::regex_match(
      value,
      std::regex(R"( (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4} \d\d:\d\d:\d\d)")))
      << value;
}

TEST(ZorvInfo, FindOrInsertKeepsTheOwnStamp) {
  ZUtils::ZorvInfoTable table;
  ZUtils::initZorvInfo(table);
  const std::string own = table.value(table.find("zorvrevision").index()).ptr();
  table.findOrInsert("zorvrevision", " Jan  1 2000 00:00:00");
  table.findOrInsert("host", "render7");
  EXPECT_EQ(table.count(), 2u);
  EXPECT_STREQ(table.value(table.find("zorvrevision").index()).ptr(), own.c_str());
  EXPECT_STREQ(table.value(table.find("host").index()).ptr(), "render7");
}

}  // namespace
