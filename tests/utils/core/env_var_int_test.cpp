#include "utils/core/env_var_int.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(EnvVarInt, ReadsNumbersAsPercentIAndFallsBackToTheDefault) {
  struct Case {
    const char* text;  // null: the variable is unset
    int expected;
  };
  const Case cases[] = {{"0x10", 16}, {"12abc", 12}, {"abc", -7}, {"010", 8},
                        {"-3", -3},   {" 42", 42},   {"", -7},    {nullptr, -7}};
  int index = 0;
  for (const Case& c : cases) {
    // A name per case: each object reads its variable once.
    const std::string name = "SOLVANE_ENV_VAR_INT_TEST_" + std::to_string(index++);
    if (c.text)
      setenv(name.c_str(), c.text, 1);
    else
      unsetenv(name.c_str());
    EnvVarInt value(name.c_str(), -7);
    EXPECT_EQ(value.get(), c.expected) << (c.text ? c.text : "(unset)");
    unsetenv(name.c_str());
  }
}

TEST(EnvVarInt, LaterChangesOfTheVariableAreNotSeen) {
  const char* name = "SOLVANE_ENV_VAR_INT_TEST_CACHE";
  setenv(name, "5", 1);
  static EnvVarInt value(name, 1);
  EXPECT_EQ(value.get(), 5);
  setenv(name, "9", 1);
  EXPECT_EQ(value.get(), 5);
  unsetenv(name);
  EXPECT_EQ(value.get(), 5);
  // A new object does read the present value.
  EXPECT_EQ(EnvVarInt(name, 1).get(), 1);
}

}  // namespace
