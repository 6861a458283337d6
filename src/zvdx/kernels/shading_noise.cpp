/*
 * Evaluates gradient and simplex noise, sums of their octaves, and hash-based cell noise. The two
 * lattice noises share one int32 table: 256 permutation entries, then 256 gradients kept as float
 * bits in groups of three. fractal calls one of them per octave and lets octaveWeight decide how
 * much of it survives, and positionNoiseOffset builds on fractal. cellular needs no table, since
 * its points come from hashCell and mix32. Nothing is kept between calls, so results depend on the
 * arguments and the table alone.
 */
#include "zvdx/kernels/shading_noise.h"

#include <bit>
#include <cmath>

namespace zvdx::kernels::noise {

namespace {

// Keeps the later float-to-int casts in range, as casting a larger float or a NaN is undefined.
// fmod keeps the sign: -1000001.5 becomes -1.5.
float wrapDomain(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::fabs(v) < kNoiseDomain ? v : std::fmod(v, kNoiseDomain);
}

// Masking wraps the lattice every 256 cells and also works for negative indices: -1 & 255 is 255.
// The result stays in 0..255, which gradientDot relies on to stay inside the table.
int32_t permuted(const int32_t* t, int32_t i) { return t[i & 255] & 255; }

float gradientDot(const int32_t* t, int32_t h, float x, float y, float z) {
  const int32_t* g = t + 256 + 3 * h;
  return std::bit_cast<float>(g[0]) * x + std::bit_cast<float>(g[1]) * y + std::bit_cast<float>(g[2]) * z;
}

// Has zero slope and curvature at 0 and 1, so neighbouring cells join smoothly.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The negated test catches NaN along with values at or below -1, so NaN comes out as 0.
float clampUnit(float n) {
  if (!(n > -1.0f)) return std::isnan(n) ? 0.0f : -1.0f;
  return n < 1.0f ? n : 1.0f;
}

// Each step is invertible, so distinct inputs give distinct outputs. Zero maps to zero, hence the
// constant cellular adds before its first call.
uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

}  // namespace

float gradient(const int32_t* t, Vec3 p) {
  if (!t) return 0.0f;
  float x = wrapDomain(p.x), y = wrapDomain(p.y), z = wrapDomain(p.z);
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int32_t ix = int32_t(fx), iy = int32_t(fy), iz = int32_t(fz);
  x -= fx;
  y -= fy;
  z -= fz;
  const float u = fade(x), v = fade(y), w = fade(z);
  // Hashes nest as x, then y, then z, so the eight corners share these partial lookups. Adding 1
  // before a lookup moves to the next corner on that axis.
  const int32_t a = permuted(t, ix) + iy, b = permuted(t, ix + 1) + iy;
  const int32_t aa = permuted(t, a) + iz, ab = permuted(t, a + 1) + iz;
  const int32_t ba = permuted(t, b) + iz, bb = permuted(t, b + 1) + iz;
  const float n = lerp(lerp(lerp(gradientDot(t, permuted(t, aa), x, y, z),
                                 gradientDot(t, permuted(t, ba), x - 1, y, z), u),
                            lerp(gradientDot(t, permuted(t, ab), x, y - 1, z),
                                 gradientDot(t, permuted(t, bb), x - 1, y - 1, z), u),
                            v),
                       lerp(lerp(gradientDot(t, permuted(t, aa + 1), x, y, z - 1),
                                 gradientDot(t, permuted(t, ba + 1), x - 1, y, z - 1), u),
                            lerp(gradientDot(t, permuted(t, ab + 1), x, y - 1, z - 1),
                                 gradientDot(t, permuted(t, bb + 1), x - 1, y - 1, z - 1), u),
                            v),
                       w);
  return clampUnit(n);
}

float simplex(const int32_t* t, Vec3 p) {
  if (!t) return 0.0f;
  const float x = wrapDomain(p.x), y = wrapDomain(p.y), z = wrapDomain(p.z);
  constexpr float F3 = 1.0f / 3.0f, G3 = 1.0f / 6.0f;
  // Skews space so that simplices line up with unit cubes; G3 undoes it. For (0.5, 0.25, 0), s is
  // 0.25, the base cell is (0, 0, 0) and the offsets stay as they are. Since x0 >= y0 >= z0, the
  // walk goes through (1, 0, 0) and (1, 1, 0) to (1, 1, 1).
  const float s = (x + y + z) * F3;
  const float fi = std::floor(x + s), fj = std::floor(y + s), fk = std::floor(z + s);
  const float g = (fi + fj + fk) * G3;
  const float x0 = x - (fi - g), y0 = y - (fj - g), z0 = z - (fk - g);
  const int32_t i = int32_t(fi), j = int32_t(fj), k = int32_t(fk);
  // The simplex of the point: the order of its offsets along the axes.
  int32_t i1, j1, k1, i2, j2, k2;
  if (x0 >= y0) {
    if (y0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    } else if (x0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    } else {
      i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
    }
  } else if (y0 < z0) {
    i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
  } else if (x0 < z0) {
    i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
  } else {
    i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
  }
  const float corners[4][3] = {{x0, y0, z0},
                               {x0 - i1 + G3, y0 - j1 + G3, z0 - k1 + G3},
                               {x0 - i2 + 2 * G3, y0 - j2 + 2 * G3, z0 - k2 + 2 * G3},
                               {x0 - 1 + 3 * G3, y0 - 1 + 3 * G3, z0 - 1 + 3 * G3}};
  const int32_t offsets[4][3] = {{0, 0, 0}, {i1, j1, k1}, {i2, j2, k2}, {1, 1, 1}};
  float n = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float* d = corners[c];
    // A corner counts only within a squared distance of 0.6, and its weight is the fourth power of
    // what remains.
    float r = 0.6f - d[0] * d[0] - d[1] * d[1] - d[2] * d[2];
    if (r <= 0.0f) continue;
    const int32_t h = permuted(t, i + offsets[c][0] + permuted(t, j + offsets[c][1] + permuted(t, k + offsets[c][2])));
    r *= r;
    n += r * r * gradientDot(t, h, d[0], d[1], d[2]);
  }
  return clampUnit(32.0f * n);
}

float octaveWeight(float footprint, float frequency) { return saturate(2.0f - 2.0f * footprint * frequency); }

// A NaN gain counts as 0, which leaves only the first octave with any weight.
float fractal(const int32_t* t, Vec3 p, float footprint, const Fractal& f) {
  const int32_t octaves = f.octaves < 1 ? 1 : (f.octaves > 16 ? 16 : f.octaves);
  const float lacunarity = f.lacunarity >= 1.0f ? (f.lacunarity <= 16.0f ? f.lacunarity : 16.0f)
                                                : (std::isnan(f.lacunarity) ? 2.0f : 1.0f);
  const float gain = saturate(f.gain);
  const bool turbulence = f.mode == FractalMode::Turbulence;
  const float mean = turbulence ? kAbsGradientMean : 0.0f;
  float frequency = 1.0f, amplitude = 1.0f, sum = 0.0f, norm = 0.0f;
  for (int32_t o = 0; o < octaves; ++o) {
    const float w = octaveWeight(footprint, frequency);
    float v = mean;
    if (w > 0.0f) {
      const Vec3 q{p.x * frequency, p.y * frequency, p.z * frequency};
      const float n = f.useSimplex ? simplex(t, q) : gradient(t, q);
      // A faded octave moves towards the mean and still adds its amplitude to norm. Leaving it out
      // of norm would make the remaining octaves stronger as the footprint grows.
      v = mean + w * ((turbulence ? std::fabs(n) : n) - mean);
    }
    sum += amplitude * v;
    norm += amplitude;
    frequency *= lacunarity;
    amplitude *= gain;
  }
  const float r = sum / norm;  // norm >= 1: the first octave has amplitude 1
  return turbulence ? saturate(r) : clampUnit(r);
}

float footprintOf(const float dx[3], const float dy[3]) {
  const float fx = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
  const float fy = std::sqrt(dy[0] * dy[0] + dy[1] * dy[1] + dy[2] * dy[2]);
  const float f = fx > fy ? fx : fy;
  return std::isfinite(f) ? f : 1.0e30f;
}

float positionNoiseOffset(const int32_t* t, float u, float v, float footprint, const PositionNoise& n) {
  const float amount = std::isfinite(n.amount) ? n.amount : 0.0f;
  if (amount == 0.0f) return 0.0f;
  const float frequency = std::isfinite(n.frequency) ? n.frequency : 0.0f;
  const float phase = std::isfinite(n.phase) ? n.phase : 0.0f;
  const float smooth = std::isfinite(n.smooth) ? n.smooth : 0.0f;
  Fractal f;
  // Fractional levels are truncated, so 2.7 gives 2 octaves; NaN gives 1.
  f.octaves = n.type == 0 ? 1 : int32_t(n.levels > 1.0f ? (n.levels < 16.0f ? n.levels : 16.0f) : 1.0f);
  f.mode = n.type == 2 ? FractalMode::Turbulence : FractalMode::Signed;
  const Vec3 q{u * frequency, v * frequency, phase};
  // fractal expects the footprint in the units of q, so it is scaled by the same frequency as u
  // and v.
  const float value = fractal(t, q, footprint * std::fabs(frequency), f);
  float v01 = n.type == 2 ? value : 0.5f + 0.5f * value;
  // The default low 0 and high 1 still reshape the value: 0.25 becomes 0.15625, which gives an
  // offset of -0.6875 x amount.
  if (n.high > n.low) v01 = smoothStep(n.low - smooth, n.high + smooth, v01);
  return amount * (2.0f * v01 - 1.0f);
}

// The unsigned casts make negative coordinates wrap in a defined way.
uint32_t hashCell(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  return mix32(seed ^ mix32(uint32_t(x) * 0x8da6b343U ^ uint32_t(y) * 0xd8163841U ^ uint32_t(z) * 0xcb1ab31fU));
}

CellResult cellular(Vec3 p, const float* cdf, uint32_t cdfCount, uint32_t seed) {
  const float x = wrapDomain(p.x), y = wrapDomain(p.y), z = wrapDomain(p.z);
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int32_t cx = int32_t(fx), cy = int32_t(fy), cz = int32_t(fz);
  const float lx = x - fx, ly = y - fy, lz = z - fz;
  constexpr float kMax2 = kCellMaxDistance * kCellMaxDistance;
  // Starting at the maximum means that with no point in reach both distances are 1.5 and the id is
  // 0.
  float d1 = kMax2, d2 = kMax2;
  uint32_t id = 0;
  if (cdfCount > 11) cdfCount = 11;
  for (int32_t dz = -1; dz <= 1; ++dz)
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        uint32_t h = hashCell(cx + dx, cy + dy, cz + dz, seed);
        uint32_t count = 1;
        if (cdf && cdfCount) {
          // Picks the first entry not below u: with {0.1, 0.6, 1} and u = 0.4 the cell holds one
          // point, with u = 0.05 none. The cap of 11 bounds the loop below.
          const float u = unitFloat(h);
          count = 0;
          while (count < cdfCount && !(u <= cdf[count])) ++count;
        }
        for (uint32_t m = 0; m < count; ++m) {
          const uint32_t hx = mix32(h + 0x9e3779b9U), hy = mix32(hx), hz = mix32(hy);
          // Carrying the hash on gives the next point of the cell another position, and gives the
          // id a value for this point, not just for the cell. The sequence depends only on cell
          // and seed, so neighbouring queries see the same points.
          h = hz;
          const float ox = float(dx) + unitFloat(hx) - lx;
          const float oy = float(dy) + unitFloat(hy) - ly;
          const float oz = float(dz) + unitFloat(hz) - lz;
          const float d = ox * ox + oy * oy + oz * oz;
          if (d < d1) {
            d2 = d1;
            d1 = d;
            id = h;
          } else if (d < d2) {
            d2 = d;
          }
        }
      }
  return {std::sqrt(d1), std::sqrt(d2), id};
}

}  // namespace zvdx::kernels::noise
