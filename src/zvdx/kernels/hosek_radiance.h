#pragma once
// One channel of the Hosek-Wilkie sky: nine cooked configuration values and
// the channel's radiance scale, at the view's cosine to the zenith and its
// angle to the sun. The CPU sky and the sky bake share it, so the baked
// texture is the sky the lights see.
#include <algorithm>
#include <cmath>

namespace zvdx::kernels {

inline float hosekRadiance(const float* p, float radiance, float cosTheta, float gamma) {
  const double ct = cosTheta, cg = std::cos(double(gamma));
  const double ray = cg * cg;
  const double mie = (1.0 + ray) / std::pow(1.0 + double(p[7]) * p[7] - 2.0 * p[7] * cg, 1.5);
  const double v = (1.0 + p[0] * std::exp(p[1] / (ct + 0.01))) *
                   (p[2] + p[3] * std::exp(p[4] * double(gamma)) + p[5] * ray + p[6] * mie +
                    p[8] * std::sqrt(std::max(ct, 0.0)));
  return float(v * radiance);
}

}  // namespace zvdx::kernels
