#include "zvdx/kernels/scaler_kernels.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/texel_codec.h"
#include "zvdx/kernels/records/scaler_config.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) { return std::fabs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Makes the taps sum to 1 with their first moment at the sample position:
// w_k + a + b d_k, d_k the tap's offset from the sample.
void normaliseTaps(double (&w)[kScalerTaps], const double (&d)[kScalerTaps]) {
  double s0 = 0, s1 = 0, n = kScalerTaps, sd = 0, sdd = 0;
  for (int k = 0; k < kScalerTaps; ++k) {
    s0 += w[k];
    s1 += w[k] * d[k];
    sd += d[k];
    sdd += d[k] * d[k];
  }
  // Solve [n sd; sd sdd] [a b] = [1 - s0, -s1].
  const double det = n * sdd - sd * sd;
  const double a = ((1 - s0) * sdd - sd * -s1) / det, b = (n * -s1 - sd * (1 - s0)) / det;
  for (int k = 0; k < kScalerTaps; ++k) w[k] += a + b * d[k];
}

void fillTable(float (&table)[2][kScalerPhases][4], double (*kernel)(double)) {
  for (int p = 0; p < kScalerPhases; ++p) {
    const double f = double(p) / kScalerPhases;  // sample position past tap 3
    double w[kScalerTaps], d[kScalerTaps];
    for (int k = 0; k < kScalerTaps; ++k) {
      d[k] = double(k - 3) - f;
      w[k] = kernel(d[k]);
    }
    normaliseTaps(w, d);
    for (int k = 0; k < kScalerTaps; ++k) table[k / 4][p][k % 4] = float(w[k]);
  }
}

// Lanczos window over the 8 taps.
double windowedSinc(double x) { return std::fabs(x) >= 4.0 ? 0.0 : sinc(x) * sinc(x / 4.0); }
// The unsharp mask's blur.
double gaussian(double x) { return std::exp(-0.5 * x * x / (1.2 * 1.2)); }

struct ScalerState {
  ResourceView source, coefScaler, coefUsm, destination;
  ScalerConfig config;
  // Both tables as 8 taps per phase, read once per dispatch.
  alignas(16) float scalerTaps[kScalerPhases][kScalerTaps];
  alignas(16) float usmTaps[kScalerPhases][kScalerTaps];
  bool rgba8Source, rgba8Destination;
};

void tapsOf(const ResourceView& table, uint32_t phase, float* out) {
  const Float4 a = loadTexel(table, phase, 0), b = loadTexel(table, phase, 1);
  const float v[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
  std::copy(v, v + 8, out);
}

void scalerSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<ScalerState*>(state);
  s.source = bindings.shaderResource(0, 0);
  s.coefScaler = bindings.shaderResource(1, 0);
  s.coefUsm = bindings.shaderResource(2, 0);
  s.destination = bindings.unorderedAccess(0, 0);
  const ConstantData cb = bindings.constants(0, 1);
  s.config.inputWidth = cb.load<uint32_t>(0);
  s.config.inputHeight = cb.load<uint32_t>(4);
  s.config.outputWidth = cb.load<uint32_t>(8);
  s.config.outputHeight = cb.load<uint32_t>(12);
  s.config.scaleX = cb.load<float>(16);
  s.config.scaleY = cb.load<float>(20);
  s.config.sharpness = cb.load<float>(24);
  s.config.hdrMode = cb.load<uint32_t>(28);
  for (uint32_t p = 0; p < uint32_t(kScalerPhases); ++p) {
    tapsOf(s.coefScaler, p, s.scalerTaps[p]);
    tapsOf(s.coefUsm, p, s.usmTaps[p]);
  }
  // Plain 8-bit images are read and written row by row; other formats go
  // through the generic texel loads and stores.
  s.rgba8Source = s.source.bound() && s.source.isTexture() && s.source.format == Format::R8G8B8A8Unorm;
  // Rows are read without per-texel checks: a configuration larger than the
  // bound source reads only what the source holds.
  if (s.rgba8Source) {
    const Uint3 size = textureSize(s.source);
    s.config.inputWidth = std::min(s.config.inputWidth, size.x);
    s.config.inputHeight = std::min(s.config.inputHeight, size.y);
  }
  s.rgba8Destination =
      s.destination.bound() && s.destination.isTexture() && s.destination.format == Format::R8G8B8A8Unorm;
}

// Source position of a pixel centre, split into the first of its 8 taps and a phase.
inline void splitPosition(float position, int& first, uint32_t& phase) {
  const float base = std::floor(position);
  first = int(base) - 3;
  phase = std::min(uint32_t((position - base) * kScalerPhases), uint32_t(kScalerPhases - 1));
}

inline __m128 madd(__m128 acc, float w, __m128 t) { return _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), t)); }

inline __m128 finishPixel(const ScalerConfig& c, __m128 sharp, __m128 blur) {
  __m128 v = _mm_add_ps(sharp, _mm_mul_ps(_mm_set1_ps(c.sharpness), _mm_sub_ps(sharp, blur)));
  if (c.hdrMode == 0) v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return v;
}

inline void storePixel(const ScalerState& s, uint32_t x, uint32_t y, __m128 v) {
  if (s.rgba8Destination) {
    if (std::byte* p = texelAddress(s.destination, x, y, 0, 0))
      texel::encodeUnorm8x4(fromVector(v), reinterpret_cast<uint8_t*>(p));
  } else {
    storeTexel(s.destination, x, y, 0, fromVector(v));
  }
}

// One pixel on its own, all 64 taps read: the path for tiles whose source
// window does not fit the group's row cache (strong reduction along an axis).
void scalePixel(const ScalerState& s, uint32_t x, uint32_t y) {
  const ScalerConfig& c = s.config;
  int fx, fy;
  uint32_t px, py;
  splitPosition((float(x) + 0.5f) * c.scaleX - 0.5f, fx, px);
  splitPosition((float(y) + 0.5f) * c.scaleY - 0.5f, fy, py);
  const float *sx = s.scalerTaps[px], *sy = s.scalerTaps[py], *ux = s.usmTaps[px], *uy = s.usmTaps[py];
  __m128 sharp = _mm_setzero_ps(), blur = _mm_setzero_ps();
  const int maxX = int(c.inputWidth) - 1, maxY = int(c.inputHeight) - 1;
  for (int j = 0; j < kScalerTaps; ++j) {
    const uint32_t yy = uint32_t(std::clamp(fy + j, 0, maxY));
    __m128 rowSharp = _mm_setzero_ps(), rowBlur = _mm_setzero_ps();
    for (int i = 0; i < kScalerTaps; ++i) {
      const __m128 t = toVector(loadTexel(s.source, uint32_t(std::clamp(fx + i, 0, maxX)), yy));
      rowSharp = madd(rowSharp, sx[i], t);
      rowBlur = madd(rowBlur, ux[i], t);
    }
    sharp = madd(sharp, sy[j], rowSharp);
    blur = madd(blur, uy[j], rowBlur);
  }
  storePixel(s, x, y, finishPixel(c, sharp, blur));
}

// Source rows and columns one tile may read through the row cache.
constexpr int kCacheRows = 48, kCacheColumns = 64;

// The filters are separable: each source row the tile needs is decoded once
// and filtered along x for the tile's 32 columns (both tables), then every
// pixel sums 8 of those row results along y. Same sums, in the same order,
// as scalePixel.
void scalerGroup(const ComputeGroup& group, const KernelContext& context) {
  const auto& s = context.stateAs<ScalerState>();
  const ScalerConfig& c = s.config;
  const uint32_t x0 = group.groupId.x * kScalerTileWidth, y0 = group.groupId.y * kScalerTileHeight;
  if (x0 >= c.outputWidth || y0 >= c.outputHeight || !c.inputWidth || !c.inputHeight) return;
  const uint32_t nx = std::min(kScalerTileWidth, c.outputWidth - x0), ny = std::min(kScalerTileHeight, c.outputHeight - y0);
  int fx[kScalerTileWidth], fy[kScalerTileHeight];
  uint32_t px[kScalerTileWidth], py[kScalerTileHeight];
  for (uint32_t i = 0; i < nx; ++i) splitPosition((float(x0 + i) + 0.5f) * c.scaleX - 0.5f, fx[i], px[i]);
  for (uint32_t j = 0; j < ny; ++j) splitPosition((float(y0 + j) + 0.5f) * c.scaleY - 0.5f, fy[j], py[j]);
  const int firstRow = fy[0], rows = fy[ny - 1] + kScalerTaps - firstRow;
  const int firstColumn = fx[0], columns = fx[nx - 1] + kScalerTaps - firstColumn;
  if (rows > kCacheRows || columns > kCacheColumns) {
    for (uint32_t j = 0; j < ny; ++j)
      for (uint32_t i = 0; i < nx; ++i) scalePixel(s, x0 + i, y0 + j);
    return;
  }
  const int maxX = int(c.inputWidth) - 1, maxY = int(c.inputHeight) - 1;
  int sourceColumn[kCacheColumns];
  for (int k = 0; k < columns; ++k) sourceColumn[k] = std::clamp(firstColumn + k, 0, maxX);
  alignas(16) __m128 line[kCacheColumns];
  alignas(16) __m128 rowSharp[kCacheRows][kScalerTileWidth], rowBlur[kCacheRows][kScalerTileWidth];
  for (int r = 0; r < rows; ++r) {
    const uint32_t yy = uint32_t(std::clamp(firstRow + r, 0, maxY));
    if (s.rgba8Source) {
      const std::byte* base = texelAddress(s.source, 0, yy, 0, 0);
      for (int k = 0; k < columns; ++k)
        line[k] = toVector(texel::decodeUnorm8x4(reinterpret_cast<const uint8_t*>(base) + 4 * sourceColumn[k]));
    } else {
      for (int k = 0; k < columns; ++k) line[k] = toVector(loadTexel(s.source, uint32_t(sourceColumn[k]), yy));
    }
    for (uint32_t i = 0; i < nx; ++i) {
      const __m128* t = line + (fx[i] - firstColumn);
      const float *sx = s.scalerTaps[px[i]], *ux = s.usmTaps[px[i]];
      __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
      for (int k = 0; k < kScalerTaps; ++k) {
        a = madd(a, sx[k], t[k]);
        b = madd(b, ux[k], t[k]);
      }
      rowSharp[r][i] = a;
      rowBlur[r][i] = b;
    }
  }
  for (uint32_t j = 0; j < ny; ++j) {
    const int r0 = fy[j] - firstRow;
    const float *sy = s.scalerTaps[py[j]], *uy = s.usmTaps[py[j]];
    for (uint32_t i = 0; i < nx; ++i) {
      __m128 sharp = _mm_setzero_ps(), blur = _mm_setzero_ps();
      for (int k = 0; k < kScalerTaps; ++k) {
        sharp = madd(sharp, sy[k], rowSharp[r0 + k][i]);
        blur = madd(blur, uy[k], rowBlur[r0 + k][i]);
      }
      storePixel(s, x0 + i, y0 + j, finishPixel(c, sharp, blur));
    }
  }
}

const ComputeKernel kScaler{"viewportScaler", {kScalerGroupThreads, 1, 1}, sizeof(ScalerState), &scalerSetup,
                            &scalerGroup};

}  // namespace

void makeScalerTables(ScalerTables& out) {
  fillTable(out.scaler, &windowedSinc);
  fillTable(out.usm, &gaussian);
}

ScalerConfig makeScalerConfig(float sharpness, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
  ScalerConfig c;
  c.inputWidth = inW;
  c.inputHeight = inH;
  c.outputWidth = outW;
  c.outputHeight = outH;
  c.scaleX = outW ? float(inW) / float(outW) : 1.0f;
  c.scaleY = outH ? float(inH) / float(outH) : 1.0f;
  c.sharpness = std::clamp(sharpness, 0.0f, 1.0f);
  c.hdrMode = 0;
  return c;
}

void registerScalerKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kScaler); }

}  // namespace zvdx::kernels
