#include "zvdx/device/lobe_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zvdx {
namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A normal distribution of width sigma at x; 0 for a vanishing width.
double gauss(double sigma, double x) {
  if (sigma < 0.000001) return 0.0;
  const double u = x / sigma;
  return std::exp(-u * u / 2.0) * 0.3989423 / sigma;
}

double safeAsin(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }

// What the reflection and forward lobes share: the sample's and the fixed
// direction's elevations against the axis and the cosine of the azimuth
// between them.
struct LobeFrame {
  double x, y, thetaI, thetaO, cosPhi, c;

  LobeFrame(const double a[3], const double b[3], const double t[3]) {
    x = dot(a, t);
    y = dot(b, t);
    thetaI = safeAsin(x);
    thetaO = safeAsin(-y);
    double p[3], q[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = a[i] - t[i] * x;
      q[i] = -(b[i] - t[i] * y);
    }
    const double pq = dot(p, p) * dot(q, q);
    cosPhi = pq > 1e-12 ? dot(p, q) / std::sqrt(pq) : 0.0;
    c = std::cos((thetaO - thetaI) / 2.0);
  }
};

// A lobe's value split into what depends on the two directions only and the
// roughness term, so a table computes the first once per direction pair.
// Both parts keep the plain formula's operations in its order.
struct LobeTerms {
  double constant = 0.0;  // the diffuse lobe's value
  double halfSum = 0.0;   // (thetaO + thetaI) / 2
  double shape = 0.0;     // reflection: d; forward: the azimuth's gauss
  double slope = 0.0;     // forward: sqrt(1 - x^2)
  double c2 = 0.0;
  bool zero = false;

  LobeTerms(LobeTable::Lobe lobe, const double a[3], const double b[3], const double t[3]) {
    switch (lobe) {
      case LobeTable::Lobe::Diffuse: {
        const double r = dot(a, t);
        constant = 2.0 / std::numbers::pi * std::sqrt(std::max(0.0, 1.0 - r * r));
        return;
      }
      case LobeTable::Lobe::Reflection: {
        const LobeFrame f(a, b, t);
        if (std::fabs(f.x) > 0.999999 || std::fabs(f.y) > 0.999999) {
          zero = true;
          return;
        }
        double h = (f.cosPhi + 1.0) / 2.0;
        if (!(h >= 0.0 && h <= 1.0)) h = 0.0;
        shape = std::sqrt(std::max(0.0, 1.0 - f.x * f.x) * h);
        halfSum = (f.thetaO + f.thetaI) / 2.0;
        c2 = f.c * f.c;
        return;
      }
      case LobeTable::Lobe::Forward: {
        const LobeFrame f(a, b, t);
        const double phi = std::acos(std::clamp(f.cosPhi, -1.0, 1.0));
        c2 = f.c * f.c;
        if (!(c2 > 0.0)) {
          zero = true;
          return;
        }
        shape = gauss(1.0, std::numbers::pi - phi);
        halfSum = (f.thetaO + f.thetaI) / 2.0;
        slope = std::sqrt(std::max(0.0, 1.0 - f.x * f.x));
        return;
      }
    }
  }

  double value(LobeTable::Lobe lobe, double roughness) const {
    if (zero) return 0.0;
    switch (lobe) {
      case LobeTable::Lobe::Diffuse:
        return constant;
      case LobeTable::Lobe::Reflection: {
        const double m = gauss(roughness, halfSum);
        return c2 * 1e18 > shape * m ? shape * m / c2 : 0.0;
      }
      case LobeTable::Lobe::Forward:
        return shape * gauss(roughness, halfSum) * slope / c2;
    }
    return 0.0;
  }
};

}  // namespace

double LobeTable::value(Lobe lobe, const double a[3], const double b[3], const double t[3],
                        double roughness) {
  return LobeTerms(lobe, a, b, t).value(lobe, roughness);
}

void LobeTable::build(Lobe lobe, int32_t n0, int32_t n1, int32_t n2, int32_t n3) {
  free();
  d0 = std::max(n0, 0);
  d1 = std::max(n1, 0);
  d2 = std::max(n2, 0);
  d3 = std::max(n3, 0);
  zeros = std::make_unique<float[]>(size_t(zeroCount()));  // value-initialised: zeros
  cdf = std::make_unique<float[]>(size_t(cdfCount()));
  if (d3 == 0) return;

  static constexpr double kAxis[3] = {0.0, 0.0, 1.0};
  const double step = d3 >= 2 ? 1.0 / double(d3 - 1) : 0.0;
  // The direction terms of every (fixed direction, sample) pair, for all
  // roughness steps.
  std::vector<LobeTerms> terms;
  if (d3 >= 2) {
    terms.reserve(size_t(d1) * size_t(d3));
    for (int32_t j = 0; j < d1; ++j) {
      const double e = 2.0 * (d1 < 2 ? 0.0 : double(j) / double(d1 - 1)) - 1.0;
      const double fixed[3] = {-std::sqrt(std::max(0.0, 1.0 - e * e)), 0.0, e};
      const double first[3] = {0.0, 0.0, -1.0};
      terms.emplace_back(lobe, first, fixed, kAxis);
      for (int32_t k = 1; k < d3; ++k) {
        const double r = 2.0 * k * step - 1.0;
        const double sample[3] = {std::sqrt(std::max(0.0, 1.0 - r * r)), 0.0, r};
        terms.emplace_back(lobe, sample, fixed, kAxis);
      }
    }
  }
  std::vector<double> sums(static_cast<size_t>(d3));
  for (int32_t i = 0; i < d0; ++i) {
    const double s = d0 < 2 ? 0.0 : double(i) / double(d0 - 1);
    const double roughness = d0 < 2 ? 0.0 : s * s;
    for (int32_t j = 0; j < d1; ++j) {
      float* cell = cdf.get() + int64_t(d3) * (j + int64_t(i) * d1);
      cell[0] = 0.0f;
      if (d3 < 2) continue;
      const LobeTerms* row = terms.data() + size_t(j) * size_t(d3);
      double previous = row[0].value(lobe, roughness);
      double sum = 0.0;
      sums[0] = 0.0;
      for (int32_t k = 1; k < d3; ++k) {
        const double v = row[k].value(lobe, roughness);
        sum += (v + previous) / 2.0 * step;
        sums[size_t(k)] = sum;
        cell[k] = float(sum);
        previous = v;
      }
      if (!(sum > 0.0)) continue;
      const float scale = float(1.0 / sum);
      if (std::isfinite(scale) && float(sum) > 0.0f) {
        for (int32_t k = 0; k < d3; ++k) cell[k] *= scale;
      } else {
        // Sums beyond single precision (the narrowest lobes) would turn
        // into NaN or 0 there: normalise in double instead.
        for (int32_t k = 0; k < d3; ++k) cell[k] = float(sums[size_t(k)] / sum);
      }
    }
  }
}

void LobeTable::free() {
  zeros.reset();
  cdf.reset();
  d0 = d1 = d2 = d3 = 0;
}

}  // namespace zvdx
