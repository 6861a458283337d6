/*
 * Checks a scoped guard that makes number formatting and parsing use a dot while it lives, and
 * does nothing if the dot is already in force. The tests switch to a comma locale, format inside
 * and outside the guard, and confirm that neither the previous locale nor other threads are
 * disturbed.
 */
#include "utils/core/numeric_c_locale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "utils/core/test_comma_locale.h"

namespace {

using ZUtils::NumericCLocale;

std::string formatted(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

TEST(NumericCLocale, DoesNothingUnderTheCLocale) {
  NumericCLocale guard;
  EXPECT_FALSE(guard.changed());
  EXPECT_EQ(formatted(1.5), "1.50");
}

TEST(NumericCLocale, FormatsAndParsesWithDotInsideTheScope) {
  const locale_t comma = solvane_test::commaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be built";
  const locale_t before = uselocale(comma);
  EXPECT_EQ(formatted(1.5), "1,50");
  {
    NumericCLocale guard;
    EXPECT_TRUE(guard.changed());
    EXPECT_EQ(formatted(1.5), "1.50");
    EXPECT_EQ(std::strtod("2.25", nullptr), 2.25);
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    {
      NumericCLocale nested;  // already "." : nothing to do
      EXPECT_FALSE(nested.changed());
    }
    EXPECT_EQ(formatted(0.5), "0.50");
  }
  EXPECT_EQ(formatted(1.5), "1,50");
  // Passing 0 only queries, so this confirms that the guard restored the very same locale object.
  EXPECT_EQ(uselocale(locale_t(0)), comma);
  uselocale(before);
}

// The guard must not change how other threads format numbers: the user's comma locale set
// process-wide stays in force on a thread that runs while the guard is held elsewhere.
TEST(NumericCLocale, LeavesOtherThreadsAlone) {
  const locale_t comma = solvane_test::commaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be built";
  // Lets setlocale find the comma locale built for the tests; the variable is needed only for that
  // lookup.
  setenv("LOCPATH", solvane_test::commaLocaleDir().c_str(), 1);
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  unsetenv("LOCPATH");

  // Hands control back and forth: 1 means the guard is held, 2 means the other thread has
  // formatted its number. Without it the other thread could run before or after the guard's
  // lifetime and prove nothing.
  std::atomic<int> stage{0};
  std::string seenByOther;
  std::thread other([&] {
    while (stage.load() != 1) std::this_thread::yield();
    seenByOther = formatted(1.5);
    stage.store(2);
  });
  {
    NumericCLocale guard;
    EXPECT_TRUE(guard.changed());
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    EXPECT_EQ(formatted(1.5), "1.50");
  }
  other.join();
  EXPECT_EQ(seenByOther, "1,50");
  EXPECT_EQ(formatted(1.5), "1,50");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
