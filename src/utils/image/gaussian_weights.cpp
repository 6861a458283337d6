#include "utils/image/gaussian_weights.h"

#include <cmath>

namespace ZUtils {

void buildGaussianTable(GaussianWeights& weights, float alpha) {
  constexpr int kEntries = 3000;
  // Scene data: 0 would make the radius infinite, a negative value weights
  // that grow outwards.
  if (alpha != alpha) alpha = 2.0f;
  if (alpha < 0.01f) alpha = 0.01f;
  float r = std::sqrt(9.2103405f / alpha);
  if (!(r >= 1.0f)) r = 1.0f;
  weights.table.setCount(kEntries);
  const float factor = (alpha * -0.00033333333f) * (r * r);
  for (int i = 0; i < kEntries; ++i) weights.table.items[i] = std::exp(float(i) * factor);
  weights.radius = r;
}

}  // namespace ZUtils
