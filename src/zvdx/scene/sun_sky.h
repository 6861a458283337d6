#pragma once
// The sun and sky a sun light drives: its parameter block and the computed
// sun (disc size, colour) and sky (radiance per direction, ground). The sun
// light state fills the block and calls update whenever the sun changes.
#include <cstdint>

#include "utils/color.h"
#include "utils/vector.h"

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

class SunSky {
 public:
  // Recomputes the whole state from the block.
  void update(const SunSkyParams& p);
  // Sky radiance along a unit direction; flags bit 1 (2) blends in the ground below the horizon.
  ZUtils::Color skyRadiance(const ZUtils::Vector& direction, int flags) const;
  // Radiance of a white diffuse ground lit by the sky and the sun.
  ZUtils::Color groundRadiance() const;
  void destroy() { delete this; }

  SunSkyParams params;
  float cosSunRadius = 1.0f;
  ZUtils::Color sunRadiance;
  ZUtils::Color sunIrradiance;
  float fade = 1.0f;
};

// The model's part of the sky bake's 672-byte block; the caller zeroes the
// block first and writes the size, up-axis and colour-correction words itself.
void fillSkyBakeConstants(const SunSky& sky, SkyBakeConstants& record);

}  // namespace zvdx
