/*
 * Checks that Vector::safeDivide works on each component alone and gives 0, not infinity or NaN,
 * where a quotient has no usable value.
 */
#include "utils/core/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ZUtils::Vector;

TEST(Vector, SafeDivideZeroesComponentsWhoseQuotientWouldBlowUp) {
  struct Case {
    float v, d, expected;
  };
  const Case cases[] = {
      {1.0f, 2.0f, 0.5f},      // ordinary
      {1.0f, 0.0f, 0.0f},      // divisor 0
      {0.0f, 0.0f, 0.0f},      // 0 / 0 is not NaN
      {-3.0f, -1.5f, 2.0f},    // signs kept
      {1.0f, 1e-19f, 0.0f},    // quotient above 1e18
      {1e-20f, 1e-19f, 0.1f},  // tiny over tiny stays exact
  };
  for (const Case& c : cases) {
    // Only y gets divisor 1, so zeroing must stay per component: 1 over {0, 1, 0} gives {0, 1, 0}.
    const Vector r = Vector::safeDivide({c.v, c.v, c.v}, {c.d, 1.0f, c.d});
    EXPECT_FLOAT_EQ(r.x, c.expected) << c.v << " / " << c.d;
    EXPECT_FLOAT_EQ(r.y, c.v) << "divisor 1 leaves the component";
    EXPECT_TRUE(std::isfinite(r.z));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Vector::safeDivide({1.0f, 1.0f, 1.0f}, {nan, nan, nan}), Vector(0.0f, 0.0f, 0.0f));
}

}  // namespace
