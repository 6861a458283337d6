#pragma once
// The noise functions of the procedural node callables. Gradient and simplex
// noise read the hub's shared Perlin table (permutation, then unit gradients)
// so that every device gives the same values; cell noise hashes integer cell
// coordinates. Every function is band-limited by a footprint (the width of
// the shaded area in the noise's own units): the octaves or features finer
// than it fade towards their mean instead of aliasing. None returns a NaN or
// an infinity, whatever its input.
#include <cstdint>

namespace zvdx::kernels::noise {

struct Vec3 {
  float x, y, z;
};

// Mean of |gradient noise| over space, measured over 10^7 random points of the
// shared table; the turbulence modes fade towards it.
inline constexpr float kAbsGradientMean = 0.1554f;

// Improved gradient noise in [-1, 1] (mean 0); 0 without a table.
float gradient(const int32_t* table, Vec3 p);
// Simplex noise in [-1, 1] (mean 0); 0 without a table.
float simplex(const int32_t* table, Vec3 p);

// The weight an octave of feature frequency `frequency` keeps under a
// footprint: 1 below half a feature, 0 from one feature on.
float octaveWeight(float footprint, float frequency);

enum class FractalMode { Signed, Turbulence };

struct Fractal {
  int32_t octaves = 1;     // clamped to [1, 16]
  float lacunarity = 2.0f; // frequency ratio of successive octaves, clamped to [1, 16]
  float gain = 0.5f;       // amplitude ratio, clamped to [0, 1]
  FractalMode mode = FractalMode::Signed;
  bool useSimplex = false;
};

// Sum of octaves normalised by the sum of their amplitudes: in [-1, 1] with
// mean 0 (Signed) or in [0, 1] with mean kAbsGradientMean (Turbulence).
// `footprint` is in the units of p at the first octave's frequency 1.
float fractal(const int32_t* table, Vec3 p, float footprint, const Fractal& f);

// A 32-bit hash of integer cell coordinates and a seed.
uint32_t hashCell(int32_t x, int32_t y, int32_t z, uint32_t seed);
// A hash mapped to [0, 1).
inline float unitFloat(uint32_t h) { return float(h >> 8) * 0x1p-24f; }

// Worley cell noise: the two nearest feature-point distances (F1 <= F2, both
// at most kCellMaxDistance) and a hash of the nearest point's cell. Each
// cell holds k points with probability cdf[k] - cdf[k-1] for the first
// `cdfCount` (<= 11) cumulative probabilities; without a table, one point.
inline constexpr float kCellMaxDistance = 1.5f;
struct CellResult {
  float f1, f2;
  uint32_t id;
};
CellResult cellular(Vec3 p, const float* cdf, uint32_t cdfCount, uint32_t seed);

inline float saturate(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
inline float smoothStep(float a, float b, float x) {
  if (!(b > a)) return x >= b ? 1.0f : 0.0f;
  const float t = saturate((x - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}
// Largest absolute coordinate sent into a noise: beyond it the integer cell
// coordinates would overflow, so larger values wrap there.
inline constexpr float kNoiseDomain = 1.0e6f;

}  // namespace zvdx::kernels::noise
