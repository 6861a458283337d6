/*
 * Checks the expansion of ${NAME} groups in a text, the reading of a single variable, and
 * EnvString, which remembers the value it read. The tests change the real environment of the
 * process through a fixture that removes every name it was given. For getEnvString and EnvString
 * an empty variable counts as an unset one.
 */
#include "utils/core/env_string.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using ZUtils::CharString;

// Sets variables for one test and removes them afterwards.
class EnvStringTest : public ::testing::Test {
 protected:
  void set(const char* name, const char* value) {
    ::setenv(name, value, 1);
    names_.push_back(name);
  }
  void unset(const char* name) {
    ::unsetenv(name);
    names_.push_back(name);
  }
  void TearDown() override {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  // Names passed to set and unset, repeats included, which is harmless as removing a variable
  // twice is allowed. The copies spare callers from keeping their pointers alive until TearDown.
  std::vector<std::string> names_;
};

// Null and empty results look the same here, so the null case is checked without this helper.
std::string expanded(const char* text) {
  CharString s(text);
  ZUtils::expandEnvVars(s);
  return s.ptr() ? s.ptr() : "";
}

TEST_F(EnvStringTest, ExpandEnvVarsReplacesInnermostGroupsFirst) {
  unset("SOLVANE_T_UNSET");
  set("SOLVANE_T_A", "1");
  set("SOLVANE_T_B", "A");
  set("SOLVANE_T_DIR", "/data/x y");
  set("SOLVANE_T_UTF8", "\xC3\xA9t\xC3\xA9");
  // In the nested case ${SOLVANE_T_B} first becomes A, which completes ${SOLVANE_T_A}, and that
  // becomes 1. A brace without a partner stays: "$${SOLVANE_T_A}}" gives "$1}", while a stray "}"
  // in front of the first group stops the expansion altogether.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"${SOLVANE_T_UNSET}/a", "/a"},
      {"x}${SOLVANE_T_A}", "x}${SOLVANE_T_A}"},  // the first "}" comes before the first "${"
      {"${SOLVANE_T_A}-${SOLVANE_T_A}", "1-1"},
      {"${SOLVANE_T_${SOLVANE_T_B}}", "1"},  // inner group first, then the group it forms
      {"${SOLVANE_T_DIR}/file", "/data/x y/file"},
      {"pre ${SOLVANE_T_UTF8} post", "pre \xC3\xA9t\xC3\xA9 post"},
      {"no groups", "no groups"},
      {"${}", ""},
      {"${SOLVANE_T_A", "${SOLVANE_T_A"},
      {"$${SOLVANE_T_A}}", "$1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(expanded(c.text), c.expected) << c.text;
  CharString null;
  EXPECT_EQ(ZUtils::expandEnvVars(null).ptr(), nullptr);
}

TEST_F(EnvStringTest, ExpandEnvVarsStopsOnSelfFeedingValues) {
  set("SOLVANE_T_SELF", "${SOLVANE_T_SELF}");
  // Each replacement yields the same text again, so a loop that ran until no group was left would
  // never end.
  EXPECT_EQ(expanded("a${SOLVANE_T_SELF}b"), "a${SOLVANE_T_SELF}b");
  // Each pass doubles the text; the expansion gives up instead of exhausting memory.
  set("SOLVANE_T_GROW", "x${SOLVANE_T_GROW}${SOLVANE_T_GROW}");
  const std::string grown = expanded("${SOLVANE_T_GROW}");
  // Bounds instead of an exact text: several passes must have happened, but the result stays below
  // 8 MiB.
  EXPECT_GT(grown.size(), 1000u);
  EXPECT_LT(grown.size(), 8u << 20);
}

TEST_F(EnvStringTest, GetEnvStringLeavesTheValueForUnsetOrEmptyVariables) {
  set("SOLVANE_T_SET", "value \xE2\x82\xAC");
  set("SOLVANE_T_EMPTY", "");
  unset("SOLVANE_T_UNSET");
  const std::string longValue(5000, 'L');
  set("SOLVANE_T_LONG", longValue.c_str());

  CharString value("keep");
  EXPECT_TRUE(ZUtils::getEnvString("SOLVANE_T_SET", value));
  EXPECT_STREQ(value.ptr(), "value \xE2\x82\xAC");
  value = "keep";
  // The four failing calls share one value, so the single check after them shows that none wrote
  // to it.
  EXPECT_FALSE(ZUtils::getEnvString("SOLVANE_T_EMPTY", value));
  EXPECT_FALSE(ZUtils::getEnvString("SOLVANE_T_UNSET", value));
  EXPECT_FALSE(ZUtils::getEnvString("", value));
  EXPECT_FALSE(ZUtils::getEnvString(nullptr, value));
  EXPECT_STREQ(value.ptr(), "keep");
  // 5000 characters must arrive whole, not cut to some fixed buffer size.
  EXPECT_TRUE(ZUtils::getEnvString("SOLVANE_T_LONG", value));
  EXPECT_EQ(std::string(value.ptr()), longValue);
}

TEST_F(EnvStringTest, EnvStringReadsOnceAndFallsBackToItsDefault) {
  set("SOLVANE_T_ONCE", "first");
  ZUtils::EnvString once("SOLVANE_T_ONCE", "default");
  // The variable is read by this call at the latest, so the change after it has no effect.
  EXPECT_STREQ(once.get().ptr(), "first");
  set("SOLVANE_T_ONCE", "second");
  EXPECT_STREQ(once.get().ptr(), "first") << "later changes are not seen";

  set("SOLVANE_T_EMPTY", "");
  unset("SOLVANE_T_UNSET");
  ZUtils::EnvString empty("SOLVANE_T_EMPTY", "default");
  ZUtils::EnvString missing("SOLVANE_T_UNSET", "default");
  ZUtils::EnvString noDefault("SOLVANE_T_UNSET");
  EXPECT_STREQ(empty.get().ptr(), "default");
  EXPECT_STREQ(missing.get().ptr(), "default");
  // Without a default the answer is null text, not empty text.
  EXPECT_EQ(noDefault.get().ptr(), nullptr);
}

}  // namespace
