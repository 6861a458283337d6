/*
 * Maps a time to a frame of an integer-length sequence and reports the signed speed there, which
 * the type's branch may override.
 */
#include "utils/core/animation_frame.h"

#include <algorithm>
#include <cmath>

namespace ZUtils {
namespace {

double positiveModulo(double x, double period) {
  const double r = std::fmod(x, period);
  // fmod keeps the sign of x: -1 over a period of 8 leaves -1, shifted to 7.
  return r < 0 ? r + period : r;
}

}  // namespace

double computeAnimationFrame(double time, int type, int start, int length, double offset, double speed,
                             double* speedOut) {
  // Set before the early returns, so that they report a speed too.
  if (speedOut) *speedOut = speed;
  if (length < 1) return start;
  const double last = double(length) - 1.0;
  const double x = (time - start) * speed + offset;
  switch (type) {
    case 1:
      return start + std::clamp(x, 0.0, last);
    case 2: {
      const double period = 2.0 * length - 2.0;
      if (period <= 0) return start;
      double l = positiveModulo(x, period);
      if (l >= length) {
        // Length 5, period 8: l = 6 becomes 2, moving backwards.
        l = period - l;
        if (speedOut) *speedOut = -speed;
      }
      return start + l;
    }
    case 3:
      if (speedOut) *speedOut = 0.0;
      return std::clamp(double(start) + offset, 0.0, last);
    default:
      return start + positiveModulo(x, double(length));
  }
}

}  // namespace ZUtils
