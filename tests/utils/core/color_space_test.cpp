/*
 * Checks the colour conversions against results known beforehand: matrix pairs that undo each
 * other, known white points, blackbody colours with a fixed mean, and the integrals of the
 * matching functions. Spaces are passed as the numbers 0, 1 and 2, for CIE RGB, sRGB and AP1 in
 * that order. The spectrum tests feed flat spectra through both integrators, spectrumToXyz for 10
 * degrees and spectrumToXyz2 for 2 degrees. The tests share no state and need no order.
 */
#include "utils/core/color_space.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/core/spectrum.h"

namespace {

using ZUtils::blackbodyColor;
using ZUtils::Color;

// Flat from 380 to 780 nm, both ends included, and zero outside, so integrating it gives the
// constant times the area under each matching function.
class ConstantSpectrum : public ZUtils::Spectrum {
 public:
  explicit ConstantSpectrum(float v) : v_(v) {}
  float evaluate(float wavelength) const override {
    return wavelength >= 380.0f && wavelength <= 780.0f ? v_ : 0.0f;
  }

 private:
  float v_;
};

TEST(ColorSpace_Matrices, XyzToRgbInvertsRgbToXyz) {
  for (int space = 0; space < 3; ++space) {
    for (int axis = 0; axis < 3; ++axis) {
      Color e;
      // One axis at a time: for a linear map the three unit vectors settle the whole matrix, so no
      // other colours need trying.
      e[axis] = 1.0f;
      const Color back = ZUtils::xyzToRgb(ZUtils::rgbToXyz(e, space), space);
      const Color fwd = ZUtils::rgbToXyz(ZUtils::xyzToRgb(e, space), space);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back[i], e[i], 1e-6f) << "space " << space << " axis " << axis;
        EXPECT_NEAR(fwd[i], e[i], 1e-6f) << "space " << space << " axis " << axis;
      }
    }
  }
}

TEST(ColorSpace_Matrices, WhitePointsOfTheSpaces) {
  // RGB white maps to the space's white point: equal energy for CIE RGB, D65 for sRGB and AP1
  // (AP1's white is the ACES white, close to D60).
  const struct {
    int space;
    float x, y;
  } whites[] = {{0, 1.0f / 3, 1.0f / 3}, {1, 0.3127f, 0.3290f}, {2, 0.32168f, 0.33767f}};
  for (const auto& w : whites) {
    const Color xyz = ZUtils::rgbToXyz(Color(1, 1, 1), w.space);
    // Dividing by the sum gives the chromaticities x and y, which say nothing about brightness.
    // The separate check on Y fixes the scale: white has luminance 1.
    const float sum = xyz.r + xyz.g + xyz.b;
    EXPECT_NEAR(xyz.r / sum, w.x, 2e-4f) << w.space;
    EXPECT_NEAR(xyz.g / sum, w.y, 2e-4f) << w.space;
    EXPECT_NEAR(xyz.g, 1.0f, 1e-5f) << w.space;
  }
}

TEST(ColorSpace_Blackbody, D65TemperatureIsNeutralInSrgbAndAces) {
  for (int space : {1, 2}) {
    const Color c = blackbodyColor(6500.0f, space);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], 1.0f, 1e-6f) << "space " << space;
  }
  // Space 0 has no such neutral point: at the same 6500 K its red and blue must differ by more
  // than 0.05.
  const Color cie = blackbodyColor(6500.0f, 0);
  EXPECT_GT(std::fabs(cie.r - cie.b), 0.05f);
}

TEST(ColorSpace_Blackbody, NonNegativeWithMeanOneAndRedToBlue) {
  for (int space = 0; space < 3; ++space) {
    for (float kelvin : {500.0f, 1000.0f, 1900.0f, 3200.0f, 5000.0f, 6500.0f, 9000.0f, 14999.0f, 40000.0f}) {
      // Very red temperatures lie outside the sRGB gamut, where the plain matrix gives a negative
      // channel; the result must stay non-negative and still have a mean of one.
      const Color c = blackbodyColor(kelvin, space);
      EXPECT_GE(c.r, 0.0f);
      EXPECT_GE(c.g, 0.0f);
      EXPECT_GE(c.b, 0.0f);
      EXPECT_NEAR((c.r + c.g + c.b) / 3.0f, 1.0f, 1e-6f) << kelvin << " K in space " << space;
    }
  }
  const Color warm = blackbodyColor(2000.0f, 1);
  EXPECT_GT(warm.r, warm.g);
  EXPECT_GT(warm.g, warm.b);
  const Color cool = blackbodyColor(12000.0f, 1);
  EXPECT_GT(cool.b, cool.g);
  EXPECT_GT(cool.g, cool.r);
}

TEST(ColorSpace_Blackbody, InvisibleTemperaturesGiveBlackWithoutNaN) {
  for (float kelvin : {0.0f, 1.0f, 10.0f}) {
    const Color c = blackbodyColor(kelvin, 1);
    // The visible radiance underflows to zero here, and scaling it to a mean of one would divide
    // zero by zero. Black is expected exactly, without a tolerance.
    EXPECT_EQ(c, Color(0, 0, 0)) << kelvin;
  }
}

TEST(ColorSpace_SpectrumToXyz, ZeroSpectrumIsBlack) {
  const ConstantSpectrum zero(0.0f);
  EXPECT_EQ(ZUtils::spectrumToXyz(zero), Color(0, 0, 0));
  EXPECT_EQ(ZUtils::spectrumToXyz2(zero), Color(0, 0, 0));
}

// The matching functions integrate to equal X, Y and Z (equal-energy white) with the
// published normalisations (about 106.86 for 2 degrees, 116.65 for 10 degrees over 380-780 nm).
TEST(ColorSpace_SpectrumToXyz, FlatSpectrumGivesTheMatchingFunctionIntegrals) {
  const ConstantSpectrum one(1.0f), two(2.0f);
  const Color xyz2 = ZUtils::spectrumToXyz2(one);
  EXPECT_NEAR(xyz2.r, 106.86f, 0.05f);
  EXPECT_NEAR(xyz2.g, 106.86f, 0.05f);
  EXPECT_NEAR(xyz2.b, 106.86f, 0.05f);
  const Color xyz10 = ZUtils::spectrumToXyz(one);
  EXPECT_NEAR(xyz10.r, 116.65f, 0.05f);
  EXPECT_NEAR(xyz10.g, 116.66f, 0.05f);
  EXPECT_NEAR(xyz10.b, 116.67f, 0.05f);
  const Color doubled = ZUtils::spectrumToXyz(two);
  // Twice the spectrum gives twice the integral, so the result is not normalised by the spectrum's
  // own brightness.
  EXPECT_FLOAT_EQ(doubled.g, 2.0f * xyz10.g);
}

}  // namespace
