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
// The width of the shaded area in UV units from the screen derivatives of a
// UV channel: the longer of the two; a huge width when they are not finite,
// so that every feature fades.
float footprintOf(const float dUVWdx[3], const float dUVWdy[3]);

// The noise that moves the position of the gradient textures (TexGradient,
// TexGradRamp) before their colours are looked up: type 0 one octave of
// gradient noise, 1 a fractal sum over `levels` octaves (1 to 16), 2 its
// turbulence, at (u, v) x `frequency` on the plane w = `phase`; in [0, 1]
// (mean 0.5, turbulence kAbsGradientMean), then, when high > low, through a
// smooth step from low - smooth to high + smooth. The offset is
// amount x (2 n - 1): 0 for an amount of 0, and within +-amount.
struct PositionNoise {
  float amount = 0.0f;
  int32_t type = 0;
  float frequency = 0.0f;
  float phase = 0.0f;
  float levels = 1.0f;
  float low = 0.0f, high = 1.0f, smooth = 0.0f;
};
float positionNoiseOffset(const int32_t* table, float u, float v, float footprint, const PositionNoise& n);

// Largest absolute coordinate sent into a noise: beyond it the integer cell
// coordinates would overflow, so larger values wrap there.
inline constexpr float kNoiseDomain = 1.0e6f;

}  // namespace zvdx::kernels::noise
