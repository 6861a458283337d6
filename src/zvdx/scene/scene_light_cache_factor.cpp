#include "zvdx/scene/scene_light_cache_factor.h"

#include <algorithm>
#include <cmath>

namespace zvdx {

float computeLightCacheFactor(int width, int height, bool flag, float quality) {
  const double megapixels = double(width) * 1e-6 * double(height);
  const double s = std::sqrt(megapixels);
  const double q = std::clamp(double(quality), 0.01, 0.2);
  // An empty image has no light cache to size; the floor applies.
  if (!(s > 0.0)) return 0.05f;
  const double v = 0.04 / (s * q) * (flag ? 1.0 : 2.0);
  const double rounded = std::floor(v * 100.0 + 0.5) / 100.0;
  return float(std::max(rounded, 0.05));
}

}  // namespace zvdx
