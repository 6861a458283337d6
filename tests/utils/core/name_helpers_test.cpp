/*
 * Checks two text helpers: one turns a string into an identifier by replacing bytes outside
 * letters and digits with underscores, the other rewrites the decimal separator to the one of the
 * current locale.
 */
#include "utils/core/name_helpers.h"

#include <gtest/gtest.h>

#include "utils/core/numeric_c_locale.h"
#include "utils/core/test_comma_locale.h"

namespace {

TEST(MakeIdentifier, ReplacesEveryNonAlphanumericByte) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Diffuse Filter (1)", "Diffuse_Filter__1_"},
      {"abcXYZ019", "abcXYZ019"},
      {"a.b-c/d", "a_b_c_d"},
      {"\xc3\xa9t\xc3\xa9", "__t__"},  // both bytes of each two-byte character
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    ZUtils::makeIdentifier(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(LocalizeDecimalPoint, CLocaleGivesDot) {
  char out[32];
  ZUtils::localizeDecimalPoint("1,5", out);
  EXPECT_STREQ(out, "1.5");
  ZUtils::localizeDecimalPoint("-2.25e3", out);
  EXPECT_STREQ(out, "-2.25e3");
  ZUtils::localizeDecimalPoint("1,5,6", out);  // only the first separator
  EXPECT_STREQ(out, "1.5,6");
  ZUtils::localizeDecimalPoint("42", out);
  EXPECT_STREQ(out, "42");
}

TEST(LocalizeDecimalPoint, FollowsTheThreadLocale) {
  const locale_t comma = solvane_test::commaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be built";
  // uselocale affects only the calling thread and returns its previous locale, which must be
  // restored or later tests on this thread would format with a comma.
  const locale_t before = uselocale(comma);
  char out[32];
  ZUtils::localizeDecimalPoint("1.5", out);
  EXPECT_STREQ(out, "1,5");
  {
    // The guard brings the dot back for this thread, so the conversion now runs from comma to dot.
    ZUtils::NumericCLocale guard;
    ZUtils::localizeDecimalPoint("1,5", out);
    EXPECT_STREQ(out, "1.5");
  }
  uselocale(before);
}

}  // namespace
