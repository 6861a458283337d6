/*
 * Turns a playback time into a fractional frame: scaled time plus offset gives x, which the mode
 * clamps, reflects or wraps.
 */
#include "utils/animation_frame.h"

#include <algorithm>
#include <cmath>

namespace ZUtils {
namespace {

double positiveModulo(double x, double period) {
  const double r = std::fmod(x, period);
  return r < 0 ? r + period : r;
}

}  // namespace

double computeAnimationFrame(double time, int mode, double start, double length, double offset, double speed) {
  // Negated so that a NaN length also returns here.
  if (!(length >= 1.0)) return start;
  const double last = length - 1.0;
  const double x = (time - start) * speed + offset;
  switch (mode) {
    case 1:
      return start + std::clamp(x, 0.0, last);
    case 2: {
      const double period = 2.0 * length - 2.0;
      if (period <= 0) return start;
      const double p = positiveModulo(x, period);
      // Length 5 has period 8, so p = 6 lies past 4 and gives 8 - 6 = 2.
      return start + (p > last ? period - p : p);
    }
    case 3:
      return start + std::clamp(offset, 0.0, last);
    default:
      return start + positiveModulo(x, length);
  }
}

}  // namespace ZUtils
