#pragma once
// The environment's colour correction (read from a "ColorCorrection" texture
// in front of the environment) and its prepared form, which the sun's colour
// and the baked sky go through.
#include "utils/core/color.h"

namespace zvdx {

struct EnvironmentColorCorrection {
  float tint[3] = {0, 0, 0};
  float tintStrength = 0, hueShift = 0, saturation = 0, brightness = 0, contrast = 1.0f;
};

class HueCorrection {
 public:
  HueCorrection() = default;
  explicit HueCorrection(const EnvironmentColorCorrection& correction);

  // The colour through the correction in HSL space: hue shift, saturation,
  // tint, then contrast and brightness. A colour brighter than 1 is scaled
  // into range for the conversion and back afterwards.
  ZUtils::Color apply(const ZUtils::Color& c) const;

  EnvironmentColorCorrection params;
  float tintHue = 0.0f;  // degrees, [0, 360)
  bool identity = true;
};

}  // namespace zvdx
