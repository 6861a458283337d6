#pragma once
// The sun and sky a sun light drives: its parameter block and the computed
// sun (disc size, colour) and sky (radiance per direction, ground). The sun
// light state fills the block and calls update whenever the sun changes.
#include <cstdint>

#include "utils/core/color.h"
#include "utils/core/vector.h"

namespace zvdx {

struct SkyBakeConstants;

struct SunSkyParams {
  ZUtils::Vector sunDirection{0.0f, 0.0f, 1.0f};  // unit, towards the sun
  ZUtils::Vector upDirection{0.0f, 0.0f, 1.0f};
  float turbidity = 3.0f;
  float sizeMultiplier = 1.0f;
  float intensity = 1.0f;
  float ozone = 0.35f;
  float waterVapour = 2.0f;
  ZUtils::Vector origin;
  int32_t skyModel = 3;  // 0 Preetham, 1 CIE clear, 2 CIE overcast, 3 Hosek-Wilkie, 4 PRG clear sky
  float horizIllum = 25000.0f;
  float unitsScale = 1.0f;
  float filterColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int32_t colorMode = 0;  // 0 filter, 1 direct, 2 override
  float groundAlbedo[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  float blend = 0.1f;          // cos(90 deg - blend angle)
  float horizonOffset = 0.0f;  // degrees
  int32_t colorSpace = 1;
};

// The Perez sky distribution for one quantity (luminance or a chromaticity).
struct PerezCoefficients {
  float A = 0.0f, B = 0.0f, C = 0.0f, D = 0.0f, E = 0.0f;
  // zenithValue x F(theta, gamma) / F(0, sunZenith).
  float evaluate(float cosTheta, float gamma, float sunZenith, float zenithValue) const;
};

// The Hosek-Wilkie sky, per channel X, Y, Z.
struct HosekSky {
  float config[3][9] = {};
  float radiances[3] = {};

  // Cooks the three channels for a solar elevation in radians; the turbidity
  // is limited to the dataset's [1, 10]. Without the dataset every value is 0.
  void cook(float turbidity, const ZUtils::Color& albedoXyz, float elevation);
  // Channel radiance for cos(view zenith) and the angle to the sun.
  float radiance(int channel, float cosTheta, float gamma) const;
};

// The PRG clear sky. Its dataset is not shipped, so radiance and the sun's
// transmitted spectrum are 0; the interpolation state is still kept.
struct PrgSky {
  static constexpr float kLowestElevation = -0.049742f;
  static constexpr int kElevationCount = 24;
  static constexpr int kTableStride = 478;  // pairs per rank

  ZUtils::Vector sunDirection;
  ZUtils::Vector turnedDirection;
  bool sunAboveHorizon = false;
  int elevationBin = 0;
  float elevationWeight = 0.0f;
  int albedoIndex[3] = {};
  float albedoWeight[3] = {};

  // Lowers a sun below the model's lowest elevation to it (elevation too) and sets the turned direction.
  void limitSunDirection(float& elevation, const ZUtils::Vector& up);
  void setup(const ZUtils::Color& albedoXyz, float elevation);
  ZUtils::Color radiance(float viewZenith, const ZUtils::Vector& direction) const;
  // Sun spectrum at the wavelengths (nm) after the atmosphere: all 0 while
  // the dataset's transmittance is missing or the sun is below the horizon.
  static void sunTransmittedSpectrum(float sunZenith, const float* wavelengths, int count, float* out);
};

// The extraterrestrial solar spectrum rebinned into 114 bins of 4 nm from
// 350 nm (W m^-2 nm^-1); false and all 0 without the wavenumber table.
bool extraterrestrialSpectrum(float (&bins)[114]);

// RGB of colour space `space` with the channel mean equal to Y.
ZUtils::Color xyzToRgbScaled(const ZUtils::Color& xyz, int space);

class SunSky {
 public:
  // Recomputes the whole state from the block.
  void update(const SunSkyParams& p);
  // Sky radiance along a unit direction; flags bit 1 (2) blends in the ground below the horizon.
  ZUtils::Color skyRadiance(const ZUtils::Vector& direction, int flags) const;
  // Radiance of a white diffuse ground lit by the sky and the sun.
  ZUtils::Color groundRadiance() const;
  void destroy() { delete this; }

  // Relative luminance of the CIE clear (1) and overcast (2) skies; 0 for the others.
  static float cieLuminance(int model, float cosTheta, float gamma, float cosGamma);
  struct SunColor {
    ZUtils::Color radiance;
    ZUtils::Color irradiance;
  };
  // The spectral sun: colour after the atmosphere for a zenith angle in radians.
  static SunColor computeSunColor(float sunZenith, float turbidity, float ozone, double sunRadiusKm,
                                  float waterVapour, int skyModel, int colorSpace, float fade);

  SunSkyParams params;
  float cosSunRadius = 1.0f;
  ZUtils::Color sunRadiance;
  ZUtils::Color sunIrradiance;
  float fade = 1.0f;

  // Sun frame: rows t, b, s, its inverse and the inverse applied to the origin, negated.
  ZUtils::Vector frame[3];
  ZUtils::Vector inverseFrame[3];
  ZUtils::Vector inverseOrigin;
  float sunZenith = 0.0f;  // after the lowest-elevation limit
  float chi = 0.0f, zenithLuminance = 0.0f, zenithX = 0.0f, zenithY = 0.0f;
  PerezCoefficients perezLuminance, perezX, perezY;
  HosekSky hosek;
  PrgSky prg;
  float horizonOffset = 0.0f;  // radians
  ZUtils::Color whiteGroundRadiance;
  ZUtils::Color groundColor;
  float blendInverse = 0.0f;
  float cieScale = 1.0e12f;
};

// The model's part of the sky bake's 672-byte block; the caller zeroes the
// block first and writes the size, up-axis and colour-correction words itself.
void fillSkyBakeConstants(const SunSky& sky, SkyBakeConstants& record);

}  // namespace zvdx
