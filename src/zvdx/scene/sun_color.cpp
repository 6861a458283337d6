// The spectral sun: the extraterrestrial spectrum through the atmosphere
// (Rayleigh, aerosol, ozone, mixed gases, water vapour) to RGB.
#include <algorithm>
#include <cmath>

#include "utils/core/color_space.h"
#include "utils/core/spectrum.h"
#include "zvdx/scene/sky_data.h"
#include "zvdx/scene/sun_sky.h"

namespace zvdx {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The samples lie 4 nm apart, the last at 350 + 4 * 113 = 802. kSampleEnd, 806, is the end of that
// last interval and not a sample.
constexpr int kSampleCount = 114;
constexpr float kSampleStart = 350.0f, kSampleEnd = 806.0f;

// Paired by index with the values below, so an entry must be added to or removed from both arrays.
// The same holds for the gas and water tables.
constexpr float kOzoneWavelengths[64] = {
    300, 305, 310, 315, 320, 325, 330, 335, 340, 345, 350, 355, 445, 450, 455, 460, 465, 470, 475, 480, 485, 490,
    495, 500, 505, 510, 515, 520, 525, 530, 535, 540, 545, 550, 555, 560, 565, 570, 575, 580, 585, 590, 595, 600,
    605, 610, 620, 630, 640, 650, 660, 670, 680, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790};
constexpr float kOzoneValues[64] = {
    10.0f,  4.8f,   2.7f,   1.35f,  0.8f,   0.38f,  0.16f,  0.075f, 0.04f,  0.019f, 0.007f, 0.0f,   0.003f,
    0.003f, 0.004f, 0.006f, 0.008f, 0.009f, 0.012f, 0.014f, 0.017f, 0.021f, 0.025f, 0.03f,  0.035f, 0.04f,
    0.045f, 0.048f, 0.057f, 0.063f, 0.07f,  0.075f, 0.08f,  0.085f, 0.095f, 0.103f, 0.11f,  0.12f,  0.122f,
    0.12f,  0.118f, 0.115f, 0.12f,  0.125f, 0.13f,  0.12f,  0.105f, 0.09f,  0.079f, 0.067f, 0.057f, 0.048f,
    0.036f, 0.028f, 0.023f, 0.018f, 0.014f, 0.011f, 0.01f,  0.009f, 0.007f, 0.004f, 0.0f,   0.0f};
constexpr float kGasWavelengths[4] = {759, 760, 770, 771};
constexpr float kGasValues[4] = {0.0f, 3.0f, 0.21f, 0.0f};
constexpr float kWaterWavelengths[13] = {689, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790, 800};
constexpr float kWaterValues[13] = {0.0f,  0.016f, 0.024f,   0.0125f,  1.0f,    0.87f,  0.061f,
                                    0.001f, 0.00001f, 0.00001f, 0.0006f, 0.0175f, 0.036f};

float mean(const ZUtils::Color& c) { return (c.r + c.g + c.b) / 3.0f; }

}  // namespace

// Resamples the wavenumber table into 4 nm bins. Each row stands for 20 cm^-1, so its value times
// 20 is the power it adds, and dividing by 4 makes that a density per nm. Without the table the
// bins are all zero and the result is false.
bool extraterrestrialSpectrum(float (&bins)[kSampleCount]) {
  double sums[kSampleCount] = {};
  const SolarWavenumberTable* table = solarWavenumberTable();
  if (table)
    for (int i = 0; i < SolarWavenumberTable::kCount; ++i) {
      const double nu = double(SolarWavenumberTable::kFirstWavenumber) + double(SolarWavenumberTable::kStep) * i;
      const double lambda = 1.0e7 / nu;
      // Wavenumber 20000 is 500 nm and gives floor(150 * 114 / 456) = 37, the bin from 498 to 502
      // nm. Rows outside 350 to 806 nm are dropped by the test below.
      const double bin = std::floor((lambda - 350.0) * kSampleCount / 456.0);
      if (bin >= 0.0 && bin < kSampleCount) sums[int(bin)] += double(table->values[i]) * 20.0 / 4.0;
    }
  for (int k = 0; k < kSampleCount; ++k) bins[k] = float(sums[k]);
  return table != nullptr;
}

// Converts the colour at unit Y and then scales it so that the mean of its three channels equals
// the original Y. With Y = 2 and a converted mean of 0.8 the factor is 2.5. Nearly black input
// comes back unconverted.
ZUtils::Color xyzToRgbScaled(const ZUtils::Color& xyz, int space) {
  if (xyz.r + xyz.g + xyz.b < 1.0e-6f) return xyz;
  // Written as a negated comparison so that NaN is caught too, here and for the mean below.
  if (!(std::fabs(xyz.g) > 0.0f)) return {};
  if (space < 0 || space > 2) space = 1;  // the conversions know spaces 0 to 2
  const ZUtils::Color rgb = ZUtils::xyzToRgb({xyz.r / xyz.g, 1.0f, xyz.b / xyz.g}, space);
  const float m = mean(rgb);
  if (!(std::fabs(m) > 0.0f)) return {};
  return rgb * (xyz.g / m);
}

// Sends the solar spectrum through the atmosphere, converts it to RGB and derives both the sun's
// irradiance and its disc radiance. Sky model 4 takes its spectrum from PrgSky, which yields
// zeros, so that sun is black; the other models attenuate the tabulated spectrum here.
SunSky::SunColor SunSky::computeSunColor(float sunZenith, float turbidity, float ozone, double sunRadiusKm,
                                         float waterVapour, int skyModel, int colorSpace, float fade) {
  // Holds the zenith angle at about 89.91 degrees. Past 93.885 degrees the power in the air mass
  // formula would have a negative base and give NaN.
  const float theta = std::min(sunZenith, 1.5692255f);
  const double r = sunRadiusKm / 149140000.0;
  // With r as the sine of the disc's angular radius, g is 1 minus its cosine, and the disc's solid
  // angle is 2 pi g. An r of 1 or more would make the root's argument negative or zero.
  const double g = r >= 1.0 ? 1.0 : 1.0 - std::sqrt(1.0 - r * r);

  float samples[kSampleCount] = {};
  ZUtils::Color rgb;
  if (skyModel == 4) {
    float wavelengths[kSampleCount];
    for (int k = 0; k < kSampleCount; ++k) wavelengths[k] = kSampleStart + 4.0f * float(k);
    PrgSky::sunTransmittedSpectrum(theta, wavelengths, kSampleCount, samples);
    const ZUtils::RegularSpectrum s(kSampleStart, kSampleEnd, kSampleCount, samples);
    const double g1 = 1.0 - std::sqrt(0.999978283925061);
    rgb = xyzToRgbScaled(ZUtils::spectrumToXyz2(s), colorSpace) * float(g1 * 683.0);
  } else {
    float e0[kSampleCount];
    extraterrestrialSpectrum(e0);
    const ZUtils::RegularSpectrum extraterrestrial(kSampleStart, kSampleEnd, kSampleCount, e0);
    const bool photometric = skyModel == 3 || colorSpace == 1;
    float scale = 1.0f;
    if (photometric) {
      const float y = mean(xyzToRgbScaled(ZUtils::spectrumToXyz(extraterrestrial), colorSpace));
      // In photometric mode the unattenuated sun is scaled to a mean of 127500, so the factor 683
      // is left out at the end. Without the solar table y is 0, and so is the scale.
      scale = y > 0.0f ? 127500.0f / y : 0.0f;
    }
    const double thetaDegrees = double(theta) / kPi * 180.0;
    // Relative air mass: about 1 with the sun overhead and about 35 at the clamped angle. It
    // multiplies the exponent of each transmittance below, which is what dims and reddens a low
    // sun.
    const double m = 1.0 / (std::cos(double(theta)) + 0.15 * std::pow(93.885 - thetaDegrees, -1.253));
    const double beta = 0.04608366 * double(turbidity) - 0.04586026;
    const ZUtils::IrregularSpectrum ko(kOzoneValues, kOzoneWavelengths, 64);
    const ZUtils::IrregularSpectrum kg(kGasValues, kGasWavelengths, 4);
    const ZUtils::IrregularSpectrum kwa(kWaterValues, kWaterWavelengths, 13);
    for (int k = 0; k < kSampleCount; ++k) {
      const float lambda = kSampleStart + 4.0f * float(k);
      // The Rayleigh and aerosol power laws take the wavelength in micrometres, while the
      // absorption tables are looked up in nm.
      const double mu = double(lambda) / 1000.0;
      const double tauR = std::exp(-0.008735 * std::pow(mu, -4.08) * m);
      const double tauA = std::exp(-beta * std::pow(mu, -1.3) * m);
      const double tauO = std::exp(-double(ko.evaluate(lambda)) * double(ozone) * m);
      const double gas = double(kg.evaluate(lambda));
      const double tauG = std::exp(-1.41 * gas * m / std::pow(1.0 + 118.93 * gas * m, 0.45));
      const double water = double(kwa.evaluate(lambda)) * double(waterVapour);
      const double tauW = std::exp(-0.2385 * water * m / std::pow(1.0 + 20.07 * water * m, 0.45));
      samples[k] = float(double(extraterrestrial.evaluate(lambda)) * scale * tauR * tauA * tauO * tauG * tauW);
    }
    const ZUtils::RegularSpectrum s(kSampleStart, kSampleEnd, kSampleCount, samples);
    // 0.15915494 is 1 / (2 pi); together with the later division by g it amounts to dividing by
    // the solid angle 2 pi g.
    rgb = xyzToRgbScaled(ZUtils::spectrumToXyz(s), colorSpace) * 0.15915494f;
    if (!photometric) rgb = rgb * 683.0f;
  }

  SunColor out;
  for (int c = 0; c < 3; ++c) {
    const float v = std::max(rgb[c], 0.0f);
    // std::max passes a NaN in its first argument through, so the finite test is still needed
    // after it.
    out.irradiance[c] = (std::isfinite(v) ? v : 0.0f) * fade;
    // A vanishing disc gets radiance 0 instead of a division by zero, while its irradiance is
    // kept. Fade reaches the radiance through the irradiance.
    out.radiance[c] = g < 1.0e-12 ? 0.0f : float(double(out.irradiance[c]) / g);
  }
  return out;
}

}  // namespace zvdx
