#pragma once
// A tabulated sampling table for one scattering lobe, built on the CPU and
// uploaded by every device: for each (roughness, fixed-direction) cell the
// normalised cumulative distribution of the lobe over d3 sample directions.
#include <cstdint>
#include <memory>

namespace zvdx {

struct LobeTable {
  enum class Lobe { Reflection, Forward, Diffuse };

  int32_t d0 = 0;  // roughness steps
  int32_t d1 = 0;  // steps of the fixed direction's elevation
  int32_t d2 = 0;
  int32_t d3 = 0;                  // samples per cell
  std::unique_ptr<float[]> zeros;  // d0 × d1 × d2 floats, zero-filled
  std::unique_ptr<float[]> cdf;    // d0 × d1 × d3 floats; cell (i, j) starts at d3 × (j + i × d1)

  // Replaces the table. A cell whose lobe is 0 everywhere keeps a cdf of 0;
  // any other ends at 1.
  void build(Lobe lobe, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
  // Releases both arrays; all dimensions become 0.
  void free();

  int64_t zeroCount() const { return int64_t(d0) * d1 * d2; }
  int64_t cdfCount() const { return int64_t(d0) * d1 * d3; }

  // The lobe's value for a sample direction a, a fixed direction b and the
  // axis t (unit vectors), at a roughness.
  static double value(Lobe lobe, const double a[3], const double b[3], const double t[3], double roughness);
};

}  // namespace zvdx
