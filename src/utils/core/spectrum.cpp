/*
 * Evaluates sampled spectra by finding the two samples around a wavelength and blending them
 * linearly.
 */
#include "utils/core/spectrum.h"

#include <cmath>

namespace ZUtils {

float RegularSpectrum::evaluate(float wavelength) const {
  if (count < 2 || !values || !(wavelength >= start) || wavelength >= end) return 0.0f;
  const float x = (wavelength - start) * float(count - 1) / (end - start);
  const float fi = std::floor(x);
  if (!(fi >= 0.0f) || fi > float(count - 2)) return 0.0f;
  const int32_t i = int32_t(fi);
  const float f = x - fi;
  return (1.0f - f) * values[i] + f * values[i + 1];
}

float IrregularSpectrum::evaluate(float wavelength) const {
  if (count < 2 || !values || !wavelengths) return 0.0f;
  if (!(wavelength >= wavelengths[0]) || wavelength >= wavelengths[count - 1]) return 0.0f;
  // Counts the samples after the first that lie strictly below the wavelength. With samples at
  // 400, 500 and 600, a query at 500 gives i = 0 and f = 1, hence exactly values[1].
  int32_t i = 0;
  for (int32_t k = 1; k < count; ++k)
    if (wavelengths[k] < wavelength) ++i;
  if (i > count - 2) i = count - 2;
  const float f = (wavelength - wavelengths[i]) / (wavelengths[i + 1] - wavelengths[i]);
  return (1.0f - f) * values[i] + f * values[i + 1];
}

}  // namespace ZUtils
