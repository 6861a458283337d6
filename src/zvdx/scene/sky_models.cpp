// The Perez, Hosek-Wilkie and PRG sky distributions of the sun and sky.
#include <algorithm>
#include <cmath>

#include "zvdx/kernels/hosek_radiance.h"
#include "zvdx/scene/sky_data.h"
#include "zvdx/scene/sun_sky.h"

namespace zvdx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Degrees of the PRG model's tabulated sun elevations.
constexpr double kPrgElevationsDegrees[PrgSky::kElevationCount] = {
    -2.85, -1.0,  -0.01, 0.0,   1.0,   2.85,  5.23,  8.05,  11.25, 14.79, 18.64, 22.77,
    27.17, 31.82, 36.71, 41.83, 47.16, 52.71, 58.46, 64.4,  70.53, 76.84, 83.34, 90.0};

// a turned toward b by `fraction` of the angle between them (beyond b for a
// fraction above 1).
ZUtils::Vector slerp(const ZUtils::Vector& a, const ZUtils::Vector& b, double fraction) {
  // Rounding can take the dot product of unit vectors slightly past 1, where acos would return
  // NaN.
  const double c = std::clamp(double(ZUtils::dot(a, b)), -1.0, 1.0);
  const double omega = std::acos(c), s = std::sin(omega);
  // Parallel or opposite vectors define no plane to turn in, and the division by s would blow up.
  if (s < 1.0e-9) return a;
  const double wa = std::sin((1.0 - fraction) * omega) / s, wb = std::sin(fraction * omega) / s;
  return {float(wa * a.x + wb * b.x), float(wa * a.y + wb * b.y), float(wa * a.z + wb * b.z)};
}

}  // namespace

// Scales the zenith value by the distribution f relative to f0, its value at the zenith, where
// cosTheta is 1 and gamma equals the sun's zenith angle. Looking straight up therefore returns
// zenithValue itself. Angles are in radians.
float PerezCoefficients::evaluate(float cosTheta, float gamma, float sunZenith, float zenithValue) const {
  const double cg = std::cos(double(gamma)), cs = std::cos(double(sunZenith));
  const double f = (1.0 + A * std::exp(B / double(cosTheta))) * (1.0 + C * std::exp(D * double(gamma)) + E * cg * cg);
  const double f0 = (1.0 + A * std::exp(double(B))) * (1.0 + C * std::exp(D * double(sunZenith)) + E * cs * cs);
  return f0 == 0.0 ? 0.0f : float(double(zenithValue) * f / f0);
}

void HosekSky::cook(float turbidity, const ZUtils::Color& albedoXyz, float elevation) {
  *this = HosekSky();
  const HosekDataset* data = hosekDataset();
  if (!data) return;
  // The dataset covers turbidities 1 to 10; the property allows more.
  const double t = std::clamp(double(turbidity), 1.0, 10.0);
  // A turbidity of 3.25 gives k = 3 and f = 0.25, blending blocks 3 and 4. At 10, k is 10 and f is
  // 0.
  const int k = int(std::floor(t));
  const double f = t - k;
  // The cube root spreads out low suns: an eighth of the way from horizon to zenith already gives
  // x = 0.5.
  const double x = std::cbrt(std::clamp(double(elevation) / (kPi / 2.0), 0.0, 1.0));
  const double y = 1.0 - x;
  // Bernstein weights of degree five. They sum to 1, and at the horizon (x = 0) the first control
  // point alone counts.
  const double w[6] = {y * y * y * y * y,         5.0 * x * y * y * y * y, 10.0 * x * x * y * y * y,
                       10.0 * x * x * x * y * y, 5.0 * x * x * x * x * y, x * x * x * x * x};
  // Control points of block [albedo][turbidity], turbidity from 1, blended.
  auto blended = [&](const float* table, int albedo, int turb, int stride, int i) {
    // For albedo 1, turbidity 3 and stride 9 the block starts at (10 + 2) * 6 * 9 = 648.
    const float* block = table + ((albedo * 10 + (turb - 1)) * 6) * stride;
    double v = 0.0;
    for (int p = 0; p < 6; ++p) v += w[p] * block[p * stride + i];
    return v;
  };
  auto mix = [&](const float* table, int stride, int i, double a) {
    double v = (1.0 - a) * (1.0 - f) * blended(table, 0, k, stride, i) + a * (1.0 - f) * blended(table, 1, k, stride, i);
    // There is no block for turbidity 11; with albedo 1 it would lie past the end of the table.
    if (k < 10) v += (1.0 - a) * f * blended(table, 0, k + 1, stride, i) + a * f * blended(table, 1, k + 1, stride, i);
    return float(v);
  };
  for (int c = 0; c < 3; ++c) {
    const double a = albedoXyz[c];
    for (int i = 0; i < 9; ++i) config[c][i] = mix(data->coefficients[c], 9, i, a);
    radiances[c] = mix(data->radiances[c], 1, 0, a);
  }
}

float HosekSky::radiance(int channel, float cosTheta, float gamma) const {
  return kernels::hosekRadiance(config[channel], radiances[channel], cosTheta, gamma);
}

// Adjusts sunDirection and the caller's elevation together, so setup() must receive the elevation
// as this leaves it. The angle from the sun to `up` is half - elevation, which turns an angle into
// a slerp fraction. A sun at or above the horizon keeps a zero turnedDirection.
void PrgSky::limitSunDirection(float& elevation, const ZUtils::Vector& up) {
  turnedDirection = {};
  if (elevation >= 0.0f) return;
  const double half = kPi / 2.0;
  if (elevation < kLowestElevation) {
    sunDirection = slerp(sunDirection, up, (double(kLowestElevation) - elevation) / (half - elevation));
    elevation = kLowestElevation;
  }
  // Turns the sun by exactly 90 degrees toward `up`. At -2 degrees the fraction is 90 / 92, which
  // ends 2 degrees short of `up`.
  ZUtils::Vector turned = slerp(sunDirection, up, half / (half - elevation));
  const float length = turned.length();
  turnedDirection = length > 0.0f ? turned * (1.0f / length) : turned;
}

// Finds the fractional position g of the elevation in the table and splits it into a bin and a
// weight. For 2 degrees, between entries 4 (1.0) and 5 (2.85), g = 5 - 0.85 / 1.85, about 4.54:
// bin 4, weight 0.54.
void PrgSky::setup(const ZUtils::Color& albedoXyz, float elevation) {
  double g;
  if (elevation < kLowestElevation) {
    g = 0.0;
  } else if (elevation > 1.570796f) {
    g = kElevationCount - 1;
  } else {
    g = kElevationCount - 1;
    for (int i = 0; i < kElevationCount; ++i) {
      const double e = kPrgElevationsDegrees[i] * kPi / 180.0;
      // The tolerance absorbs float rounding, so an elevation meant to equal an entry gets that
      // entry with weight 0. This matters around the closely spaced -0.01 and 0.0.
      if (std::fabs(e - elevation) <= 1.0e-6) {
        g = i;
        break;
      }
      if (e > elevation) {
        const double previous = kPrgElevationsDegrees[std::max(i - 1, 0)] * kPi / 180.0;
        // For i = 0 the previous entry is the entry itself, and the comparison avoids dividing by
        // zero.
        g = e > previous ? i - (e - elevation) / (e - previous) : i;
        break;
      }
    }
  }
  elevationBin = std::clamp(int(std::floor(g)), 0, kElevationCount - 1);
  elevationWeight = elevationBin == kElevationCount - 1 ? 0.0f : float(g - elevationBin);
  // Bin 3 is the entry at 0.0 degrees.
  sunAboveHorizon = elevationBin > 2;
  for (int c = 0; c < 3; ++c) {
    const float a = std::max(albedoXyz[c], 0.0f);
    // An albedo of 0.3 gives index 0 and weight 0.3; 1 or more gives index 1 and weight 0, so no
    // entry above 1 is needed.
    albedoIndex[c] = std::min(int(std::floor(a)), 1);
    albedoWeight[c] = albedoIndex[c] == 1 ? 0.0f : a - float(albedoIndex[c]);
  }
}

ZUtils::Color PrgSky::radiance(float, const ZUtils::Vector&) const {
  // The radiance tables are not available (prgDatasetAvailable).
  return {};
}

void PrgSky::sunTransmittedSpectrum(float, const float*, int count, float* out) {
  // Without the dataset's transmittance the solar table meets nothing.
  for (int i = 0; i < count; ++i) out[i] = 0.0f;
}

}  // namespace zvdx
