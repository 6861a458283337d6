#pragma once

#include "utils/core/color.h"

namespace ZUtils {

class Spectrum;

// Colour-space index `space` of the functions below: 0 CIE 1931 RGB (equal-energy white),
// 1 linear sRGB / Rec. 709 primaries (D65 white), 2 ACES AP1 (ACEScg). Other values are not allowed.

Color rgbToXyz(const Color& rgb, int space);
Color xyzToRgb(const Color& xyz, int space);

// Colour of a black body at kelvin in the space, white balanced so that 6500 K is (1, 1, 1) in
// sRGB and ACEScg, and scaled to a component mean of 1 (all zero when nothing is visible).
Color blackbodyColor(float kelvin, int space);

// XYZ of a spectrum with the CIE 1964 10-degree observer (spectrumToXyz) or the CIE 1931
// 2-degree observer (spectrumToXyz2), sampled every 0.4 nm from 380.2 to 779.8 nm.
Color spectrumToXyz(const Spectrum& s);
Color spectrumToXyz2(const Spectrum& s);

}  // namespace ZUtils
