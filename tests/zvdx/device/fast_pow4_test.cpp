/*
 * Checks the four-lane power function against a scalar reference and against std::pow. The
 * reference takes the logarithm of the base, multiplies it by the exponent and exponentiates, with
 * the operations in a fixed order because the results must agree in every bit. A second test
 * covers zero, negative, denormal and overflowing lanes.
 */
#include "zvdx/device/fast_pow4.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// The algorithm written out lane by lane in plain single precision, as the
// reference the vector code must match bit for bit.
float referencePow(float x, float y) {
  // Both coefficient lists run from the highest power down, as the Horner loops consume them.
  const float p[9] = {7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f,
                      1.4249322787e-1f, -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f,
                      3.3333331174e-1f};
  const float q[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                      4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
  float lnx = 0.0f;
  if (x > 0.0f) {
    // Denormals are raised to the smallest normal number, since the bit split below assumes a
    // normalised mantissa.
    const float c = x < 1.17549435e-38f ? 1.17549435e-38f : x;
    const uint32_t bits = std::bit_cast<uint32_t>(c);
    float e = float(int32_t(bits >> 23) - 126);
    const float m = std::bit_cast<float>((bits & 0x807FFFFFu) | 0x3F000000u);
    float z;
    // Keeps z near zero. For x = 10, m is 0.625 and e is 4; this branch makes them z = 0.25 and e
    // = 3, as 10 = 1.25 * 8.
    if (m < 0.70710677f) {
      e = e - 1.0f;
      z = (m + m) - 1.0f;
    } else {
      z = m - 1.0f;
    }
    float pz = p[0];
    for (int i = 1; i < 9; ++i) pz = pz * z + p[i];
    const float z2 = z * z;
    lnx = z + z2 * z * pz;
    lnx = lnx - z2 * 0.5f;
    lnx = lnx + e * 0.693359375f;
    lnx = lnx - e * 2.12194440e-4f;
  }
  float t = y * lnx;
  // Bounds n, so that a huge exponent still yields a usable bit pattern in the final scaling.
  t = std::fmin(std::fmax(t, -88.3762626647949f), 88.3762626647949f);
  const float fx = t * 1.442695f + 0.5f;
  float n = float(int32_t(fx));
  // The cast truncates towards zero; this turns it into a floor for negative values.
  if (n > fx) n = n - 1.0f;
  float r = t - n * 0.693359375f;
  r = r + n * 2.12194440e-4f;
  float qr = q[0];
  for (int i = 1; i < 6; ++i) qr = qr * r + q[i];
  const float er = (1.0f + r) + r * r * qr;
  const float result = er * std::bit_cast<float>(uint32_t(int32_t(n) + 127) << 23);
  // Zero wins even over exponent 0. A negative base kept lnx at 0 and so gives 1.
  return x == 0.0f ? 0.0f : result;
}

TEST(FastPow4, MatchesTheScalarAlgorithmAndStaysCloseToPow) {
  int checked = 0;
  for (float x = 1e-6f; x < 2000.0f; x *= 1.37f) {
    for (float y = -6.0f; y <= 6.0f; y += 0.37f) {
      const zvdx::Float4 base{x, x * 0.5f, x * 2.0f, 10.0f};
      const zvdx::Float4 exponent{y, -y, y * 0.25f, 3.41f * y * 0.1f};
      const zvdx::Float4 got = zvdx::fastPow4(base, exponent);
      for (int i = 0; i < 4; ++i) {
        const float want = referencePow(base[i], exponent[i]);
        // Comparing bits also tells 0 from -0, which == would not.
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want))
            << base[i] << "^" << exponent[i] << ": " << got[i] << " vs " << want;
        const double exact = std::pow(double(base[i]), double(exponent[i]));
        // Rounding of y * ln x in single precision grows the relative error with |y ln x|.
        const double t = std::fabs(double(exponent[i]) * std::log(double(base[i])));
        if (exact > 1e-37 && exact < 1e38)
          EXPECT_NEAR(got[i] / exact, 1.0, 2e-6 + 3e-7 * t) << base[i] << "^" << exponent[i];
        ++checked;
      }
    }
  }
  // Guards against loops that ran too little to prove anything.
  EXPECT_GT(checked, 5000);
}

TEST(FastPow4, ZeroNegativeAndHugeLanes) {
  const zvdx::Float4 got = zvdx::fastPow4({0.0f, 0.0f, -2.0f, 1e30f}, {0.0f, 3.0f, 2.0f, 100.0f});
  EXPECT_EQ(std::bit_cast<uint32_t>(got[0]), 0u) << "0^0 is 0 here";
  EXPECT_EQ(std::bit_cast<uint32_t>(got[1]), 0u);
  EXPECT_EQ(got[2], 1.0f) << "negative bases give 1";
  EXPECT_TRUE(std::isfinite(got[3])) << "clamped exponent";
  EXPECT_GT(got[3], 1e38f);
  const zvdx::Float4 tiny = zvdx::fastPow4({1e-30f, 1e-45f, 1.0f, 10.0f}, {100.0f, 1.0f, 1e9f, -1000.0f});
  for (float v : tiny) EXPECT_TRUE(std::isfinite(v) && v >= 0.0f);
  EXPECT_EQ(tiny[2], 1.0f);
}

}  // namespace
