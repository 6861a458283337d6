/*
 * Maps a texture coordinate into the stored pixel array, as a pixel position or as a fraction.
 * Both functions flip v, scale to the full frame, wrap there on request, then shift by the offset
 * between the two windows. When the windows coincide, a shorter path skips the shift.
 */
#include "utils/image/texture_window.h"

#include <cmath>

namespace ZUtils {
namespace {

// fmod keeps the sign of x, so a negative remainder moves up one period: -3 in 8 gives 5. Size 0
// gives NaN, which the callers' finite tests reject.
double wrapInto(double x, int32_t size) {
  const double r = std::fmod(x, double(size));
  return r < 0.0 ? r + double(size) : r;
}

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

bool mapUVToPixel(const TextureWindow& w, const float uv[2], double& x, double& y, int wrap) {
  const float oneMinusV = 1.0f - uv[1];
  x = double(float(w.displayWidth) * uv[0]);
  if (!w.windowsDiffer) {
    y = double(float(w.displayHeight) * oneMinusV);
    if (wrap) {
      x = wrapInto(x, w.displayWidth);
      y = wrapInto(y, w.displayHeight);
      return finite(x, y);
    }
    // NaN fails these comparisons too, so no separate finite test is needed.
    return x >= 0.0 && x < double(w.displayWidth) && y >= 0.0 && y < double(w.displayHeight);
  }
  y = double(oneMinusV * float(w.displayHeight));
  if (wrap) {
    x = wrapInto(x, w.displayWidth);
    y = wrapInto(y, w.displayHeight);
  }
  x += double(w.displayX - w.dataX);
  y += double(w.displayY - w.dataY);
  return finite(x, y) && x >= 0.0 && x < double(w.dataWidth) && y >= 0.0 && y < double(w.dataHeight);
}

bool mapUVToCrop(const TextureWindow& w, const float uv[2], double& s, double& t, int wrap) {
  if (!w.windowsDiffer) {
    s = double(uv[0]);
    t = double(1.0f - uv[1]);
    if (wrap) {
      s -= std::floor(s);
      t -= std::floor(t);
      return finite(s, t);
    }
    return s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0;
  }
  double x = double(float(w.displayWidth) * uv[0]);
  double y = double(float(w.displayHeight) * (1.0f - uv[1]));
  if (wrap) {
    x = wrapInto(x, w.displayWidth);
    y = wrapInto(y, w.displayHeight);
  }
  s = (double(w.displayX - w.dataX) + x) / double(w.dataWidth);
  t = (double(w.displayY - w.dataY) + y) / double(w.dataHeight);
  if (!finite(s, t)) return false;
  // Wrapped positions exclude the far edge; unwrapped ones accept exactly 1.
  if (wrap) return s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0;
  return s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0;
}

}  // namespace ZUtils
