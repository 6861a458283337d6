#pragma once
// Eight-point Gauss-Legendre nodes and weights on [0, 1], found by Newton
// steps on the Legendre polynomial; the albedo tables integrate with them.
#include <array>
#include <cmath>
#include <cstddef>

namespace zvdx::kernels {

struct GaussLegendre {
  static constexpr int kNodes = 8;
  std::array<double, kNodes> x{}, w{};
  GaussLegendre() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < kNodes; ++i) {
      double z = std::cos(pi * (i + 0.75) / (kNodes + 0.5)), dp = 1.0;
      for (int it = 0; it < 100; ++it) {
        double p1 = 1.0, p2 = 0.0;
        for (int j = 1; j <= kNodes; ++j) {
          const double p3 = p2;
          p2 = p1;
          p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
        }
        dp = kNodes * (z * p1 - p2) / (z * z - 1.0);
        const double step = p1 / dp;
        z -= step;
        if (std::fabs(step) < 1e-15) break;
      }
      x[size_t(i)] = 0.5 * (1.0 - z);
      w[size_t(i)] = 1.0 / ((1.0 - z * z) * dp * dp);
    }
  }
};

}  // namespace zvdx::kernels
