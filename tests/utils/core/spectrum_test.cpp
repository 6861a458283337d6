/*
 * Checks linear interpolation in spectra with evenly spaced samples and in spectra that list their
 * wavelengths, including the zero returned outside the sampled range.
 */
#include "utils/core/spectrum.h"

#include <gtest/gtest.h>

namespace {

TEST(Spectrum_Regular, InterpolatesItsEvenSamplesAndIsZeroFromItsEnd) {
  const float values[4] = {1.0f, 3.0f, 5.0f, 7.0f};
  const ZUtils::RegularSpectrum s(400.0f, 430.0f, 4, values);  // samples at 400, 410, 420, 430
  struct Case {
    float wavelength, expected;
  };
  // 405 lies halfway between the samples 1 and 3 and gives 2; 429 lies nine tenths of the way from
  // 5 to 7 and gives 6.8. The end itself, 430, already gives 0 and not its sample 7.
  for (const Case& c : {Case{400.0f, 1.0f}, Case{405.0f, 2.0f}, Case{420.0f, 5.0f}, Case{429.0f, 6.8f},
                        Case{430.0f, 0.0f}, Case{399.9f, 0.0f}, Case{1000.0f, 0.0f}})
    EXPECT_NEAR(s.evaluate(c.wavelength), c.expected, 1e-5f) << c.wavelength;
  EXPECT_EQ(ZUtils::RegularSpectrum(400.0f, 430.0f, 1, values).evaluate(400.0f), 0.0f);  // one sample: no interval
}

TEST(Spectrum_Irregular, InterpolatesBetweenItsWavelengthsAndIsZeroOutsideThem) {
  const float wavelengths[4] = {759.0f, 760.0f, 770.0f, 771.0f};
  const float values[4] = {0.0f, 3.0f, 0.21f, 0.0f};
  const ZUtils::IrregularSpectrum s(values, wavelengths, 4);
  struct Case {
    float wavelength, expected;
  };
  // 765 is halfway from 3 to 0.21, which gives 1.605.
  for (const Case& c : {Case{759.5f, 1.5f}, Case{760.0f, 3.0f}, Case{765.0f, 1.605f}, Case{770.5f, 0.105f},
                        Case{771.0f, 0.0f}, Case{758.0f, 0.0f}, Case{350.0f, 0.0f}})
    EXPECT_NEAR(s.evaluate(c.wavelength), c.expected, 1e-5f) << c.wavelength;
}

}  // namespace
