#include "zvdx/kernels/denoiser_kernels.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

#include "zvdx/kernels/post_texels.h"
#include "zvdx/kernels/records/denoiser_constants.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;
using post::HalfImage;
using post::loadHalf4;
using post::loadId;
using post::luminance;

// The smallest albedo colour is divided by; keeps black texels finite.
constexpr float kMinAlbedo = 0.01f;

// Whether a previous-frame sample may continue the history of the current
// pixel: same instance, both on the background or both on a surface at
// about the same depth facing about the same way.
bool consistent(const Float4& prev, int32_t prevId, const Float4& curr, int32_t currId) {
  if (prevId != currId) return false;
  const bool prevSurface = prev.w > 0.0f, currSurface = curr.w > 0.0f;
  if (prevSurface != currSurface) return false;
  if (!currSurface) return true;
  if (std::fabs(prev.w - curr.w) > 0.05f * curr.w) return false;
  return prev.x * curr.x + prev.y * curr.y + prev.z * curr.z >= 0.9f;
}

struct TemporalState {
  HalfImage colorHistory, momentsHistory, historyCounter;
  ResourceView velocity, currColor, prevNormDepth, currNormDepth, prevId, currId;
  TemporalConstants constants;
  uint32_t width, height;
};

void temporalSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<TemporalState*>(state);
  s.colorHistory = HalfImage::of(b.shaderResource(0, 0));
  s.momentsHistory = HalfImage::of(b.shaderResource(1, 0));
  s.historyCounter = HalfImage::of(b.shaderResource(2, 0));
  s.velocity = b.shaderResource(3, 0);
  s.currColor = b.shaderResource(4, 0);
  s.prevNormDepth = b.shaderResource(5, 0);
  s.currNormDepth = b.shaderResource(6, 0);
  s.prevId = b.shaderResource(7, 0);
  s.currId = b.shaderResource(8, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<int32_t>(0), rc.load<int32_t>(4), rc.load<uint32_t>(8)};
  s.width = s.colorHistory.width;
  s.height = s.colorHistory.height;
}

// The current luminance and instance of the 5 x 5 neighbourhoods of a span's
// pixels, read once per span when a short history first needs them.
struct TemporalRows {
  static constexpr int kColumns = d3d12::engine::kMaxPixelSpan + 4;
  int firstColumn = 0;
  bool filled = false;
  bool inside[5] = {};
  float lum[5][kColumns];
  int32_t id[5][kColumns];

  void fill(const TemporalState& s, int y) {
    for (int j = 0; j < 5; ++j) {
      const int qy = y + j - 2;
      inside[j] = qy >= 0 && uint32_t(qy) < s.height;
      if (!inside[j]) continue;
      for (int c = 0; c < kColumns; ++c) {
        const int qx = firstColumn + c;
        if (qx < 0 || uint32_t(qx) >= s.width) continue;
        const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
        lum[j][c] = luminance(loadHalf4(s.currColor, q));
        id[j][c] = loadId(s.currId, q);
      }
    }
    filled = true;
  }
};

bool temporalShade(const TemporalState& s, uint32_t x, uint32_t y, PixelOutput& out, TemporalRows* rows) {
  if (x >= s.width || y >= s.height) return false;
  const uint64_t p = uint64_t(y) * s.width + x;
  const Float4 c = loadHalf4(s.currColor, p);
  const Float4 nd = loadHalf4(s.currNormDepth, p);
  const int32_t id = loadId(s.currId, p);
  const float l = luminance(c);

  // Bilinear reprojection through the velocity, each of the four taps kept
  // only where it is consistent with this pixel.
  float weight = 0.0f;
  Float4 history, moments;
  float count = 0.0f;
  if (s.constants.enabled) {
    const auto v = post::loadVelocity(s.velocity, p);
    const float px = float(x) + 0.5f - v[0] - 0.5f, py = float(y) + 0.5f - v[1] - 0.5f;
    const float x0 = std::floor(px), y0 = std::floor(py);
    const float ax = px - x0, ay = py - y0;
    for (int k = 0; k < 4; ++k) {
      const int tx = int(x0) + (k & 1), ty = int(y0) + (k >> 1);
      if (tx < 0 || ty < 0 || uint32_t(tx) >= s.width || uint32_t(ty) >= s.height) continue;
      const uint64_t q = uint64_t(ty) * s.width + uint32_t(tx);
      if (!consistent(loadHalf4(s.prevNormDepth, q), loadId(s.prevId, q), nd, id)) continue;
      const float w = ((k & 1) ? ax : 1.0f - ax) * ((k >> 1) ? ay : 1.0f - ay);
      if (w <= 0.0f) continue;
      const Float4 h = s.colorHistory.load(tx, ty), m = s.momentsHistory.load(tx, ty);
      for (int i = 0; i < 3; ++i) history[i] += w * h[i];
      moments.x += w * m.x;
      moments.y += w * m.y;
      count += w * s.historyCounter.load(tx, ty).x;
      weight += w;
    }
  }
  float n = 1.0f;
  Float4 colour{c.x, c.y, c.z, 0.0f};
  float m1 = l, m2 = l * l;
  if (weight > 0.01f) {
    const float inv = 1.0f / weight;
    n = std::min(std::floor(count * inv + 0.5f) + 1.0f, kDenoiserMaxHistory);
    const float a = 1.0f / n;
    for (int i = 0; i < 3; ++i) colour[i] = history[i] * inv * (1.0f - a) + c[i] * a;
    m1 = moments.x * inv * (1.0f - a) + l * a;
    m2 = moments.y * inv * (1.0f - a) + l * l * a;
  }

  float variance = std::max(m2 - m1 * m1, 0.0f);
  if (n < kDenoiserShortHistory) {
    // Too few frames for the moments: the spread of this frame's luminance
    // over the 5 x 5 pixels of the same instance.
    float s1 = 0.0f, s2 = 0.0f, sw = 0.0f;
    if (rows && !rows->filled) rows->fill(s, int(y));
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int qx = int(x) + dx, qy = int(y) + dy;
        if (qx < 0 || qy < 0 || uint32_t(qx) >= s.width || uint32_t(qy) >= s.height) continue;
        float lq;
        if (rows) {
          const int c = qx - rows->firstColumn;
          if (rows->id[dy + 2][c] != id) continue;
          lq = rows->lum[dy + 2][c];
        } else {
          const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
          if (loadId(s.currId, q) != id) continue;
          lq = luminance(loadHalf4(s.currColor, q));
        }
        s1 += lq;
        s2 += lq * lq;
        sw += 1.0f;
      }
    if (sw > 0.0f) variance = std::max(s2 / sw - (s1 / sw) * (s1 / sw), 0.0f);
  }
  colour.w = post::halfRange(variance);
  for (int i = 0; i < 3; ++i) colour[i] = post::halfRange(colour[i]);
  out.color[0] = colour;
  out.color[1] = {post::halfRange(m1), post::halfRange(m2), 0.0f, 0.0f};
  out.color[2] = {n, 0.0f, 0.0f, 0.0f};
  return true;
}

bool temporalPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  return temporalShade(context.stateAs<TemporalState>(), post::pixelX(in), post::pixelY(in), out, nullptr);
}

void temporalSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<TemporalState>();
  TemporalRows rows;
  rows.firstColumn = span.x0 - 2;
  for (int32_t x = span.x0; x < span.x1; ++x)
    keep[x - span.x0] = temporalShade(s, uint32_t(x), uint32_t(span.y), out[x - span.x0], &rows);
}

struct WaveletState {
  HalfImage colorVar, historyCounter;
  ResourceView normDepth, svgfId, albedo, additional;
  WaveletConstants constants;
  uint32_t width, height;
};

void waveletSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<WaveletState*>(state);
  s.colorVar = HalfImage::of(b.shaderResource(0, 0));
  s.normDepth = b.shaderResource(1, 0);
  s.svgfId = b.shaderResource(2, 0);
  s.historyCounter = HalfImage::of(b.shaderResource(3, 0));
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<int32_t>(0), rc.load<int32_t>(4),  rc.load<int32_t>(8),
                 rc.load<float>(12),  rc.load<int32_t>(16), rc.load<int32_t>(20)};
  // The checkerboard signal is modulated by the reflected albedo.
  s.albedo = b.shaderResource(s.constants.isCheckerboard ? 5 : 4, 0);
  s.additional = b.shaderResource(6, 0);
  s.width = s.colorVar.width;
  s.height = s.colorVar.height;
}

struct Demodulated {
  float r, g, b;
};

bool waveletPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<WaveletState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  if (x >= s.width || y >= s.height) return false;
  const Float4 centre = s.colorVar.load(int(x), int(y));
  out.color[0] = centre;
  const float scale = 2.0f * s.constants.strength;
  if (!s.constants.enabled || !(scale > 0.0f)) return true;
  const uint64_t p = uint64_t(y) * s.width + x;
  const Float4 nd = loadHalf4(s.normDepth, p);
  const int32_t id = loadId(s.svgfId, p);
  if (!(nd.w > 0.0f)) return true;  // the background is not filtered

  const auto albedoAt = [&](uint64_t q) {
    const Float4 a = loadHalf4(s.albedo, q);
    return Float4{std::max(a.x, kMinAlbedo), std::max(a.y, kMinAlbedo), std::max(a.z, kMinAlbedo), 0.0f};
  };
  const Float4 albedoP = albedoAt(p);
  const Float4 additionalP = post::loadFloat4(s.additional, p);
  const float albedoLumP = std::max(luminance(albedoP), kMinAlbedo);

  // The depth change per pixel around the centre, for the depth weight.
  const auto depthAt = [&](int qx, int qy) {
    if (qx < 0 || qy < 0 || uint32_t(qx) >= s.width || uint32_t(qy) >= s.height) return nd.w;
    const float z = loadHalf4(s.normDepth, uint64_t(qy) * s.width + uint32_t(qx)).w;
    return z > 0.0f ? z : nd.w;
  };
  const float gradient =
      0.5f * std::max(std::fabs(depthAt(int(x) + 1, int(y)) - depthAt(int(x) - 1, int(y))),
                      std::fabs(depthAt(int(x), int(y) + 1) - depthAt(int(x), int(y) - 1)));

  const float sigmaL = 4.0f * scale, sigmaZ = 1.0f * scale, normalPower = 128.0f / scale;
  const float stdDev = std::sqrt(std::max(centre.w, 0.0f)) / albedoLumP;
  const float lumDenominator = sigmaL * stdDev + 1e-4f;
  const float depthEpsilon = 1e-3f * nd.w;
  const int step = 1 << std::clamp(s.constants.waveletIteration, 0, 15);
  static constexpr float kB3[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};

  const Demodulated dP{(centre.x - additionalP.x) / albedoP.x, (centre.y - additionalP.y) / albedoP.y,
                       (centre.z - additionalP.z) / albedoP.z};
  const float lumP = 0.2126f * dP.r + 0.7152f * dP.g + 0.0722f * dP.b;
  float sumW = 0.0f, sumR = 0.0f, sumG = 0.0f, sumB = 0.0f, sumV = 0.0f;
  for (int j = -2; j <= 2; ++j) {
    const int qy = int(y) + j * step;
    if (qy < 0 || uint32_t(qy) >= s.height) continue;
    for (int i = -2; i <= 2; ++i) {
      const int qx = int(x) + i * step;
      if (qx < 0 || uint32_t(qx) >= s.width) continue;
      const float h = kB3[i + 2] * kB3[j + 2];
      Demodulated d;
      float w, varianceQ;
      if (i == 0 && j == 0) {
        d = dP;
        w = h;
        varianceQ = centre.w / (albedoLumP * albedoLumP);
      } else {
        const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
        if (loadId(s.svgfId, q) != id) continue;
        const Float4 ndQ = loadHalf4(s.normDepth, q);
        if (!(ndQ.w > 0.0f)) continue;
        const float cosine = std::max(nd.x * ndQ.x + nd.y * ndQ.y + nd.z * ndQ.z, 0.0f);
        if (cosine <= 0.0f) continue;
        const Float4 cq = s.colorVar.load(qx, qy);
        const Float4 aq = albedoAt(q);
        const Float4 addQ = post::loadFloat4(s.additional, q);
        d = {(cq.x - addQ.x) / aq.x, (cq.y - addQ.y) / aq.y, (cq.z - addQ.z) / aq.z};
        const float lumQ = 0.2126f * d.r + 0.7152f * d.g + 0.0722f * d.b;
        const float distance = float(step) * std::sqrt(float(i * i + j * j));
        const float wz = std::fabs(nd.w - ndQ.w) / (sigmaZ * gradient * distance + depthEpsilon);
        const float wl = std::fabs(lumP - lumQ) / lumDenominator;
        // The default strength gives the power 128: seven squarings, not pow.
        float wn = cosine;
        if (normalPower == 128.0f)
          for (int k = 0; k < 7; ++k) wn *= wn;
        else
          wn = std::pow(cosine, normalPower);
        w = h * wn * std::exp(-wz - wl);
        const float aLum = std::max(luminance(aq), kMinAlbedo);
        varianceQ = cq.w / (aLum * aLum);
      }
      sumW += w;
      sumR += w * d.r;
      sumG += w * d.g;
      sumB += w * d.b;
      sumV += w * w * varianceQ;
    }
  }
  const float inv = 1.0f / sumW;  // the centre's own weight keeps it positive
  out.color[0] = {post::halfRange(sumR * inv * albedoP.x + additionalP.x),
                  post::halfRange(sumG * inv * albedoP.y + additionalP.y),
                  post::halfRange(sumB * inv * albedoP.z + additionalP.z),
                  post::halfRange(sumV * inv * inv * albedoLumP * albedoLumP)};
  return true;
}

// --- the wavelet pass over a span, four pixels at a time ---

// e^x for x <= 0, four at once (a degree-6 polynomial on a range reduced by
// powers of two: within two units in the last place of std::exp); 0 below
// the smallest normal result, which the workers' flush-to-zero would give.
inline __m128 expNonPositive4(__m128 x) {
  const __m128 tiny = _mm_cmplt_ps(x, _mm_set1_ps(-87.33654f));
  x = _mm_max_ps(x, _mm_set1_ps(-87.33654f));
  const __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f));
  __m128i n = _mm_cvttps_epi32(fx);
  // Truncation rounds towards zero; floor for the negative values.
  n = _mm_sub_epi32(n,
                    _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(n), fx)), _mm_set1_epi32(1)));
  const __m128 nf = _mm_cvtepi32_ps(n);
  x = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693359375f)));
  x = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(-2.12194440e-4f)));
  __m128 y = _mm_set1_ps(1.9875691500e-4f);
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
  y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(y, x), x), x), _mm_set1_ps(1.0f));
  const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
  return _mm_andnot_ps(tiny, _mm_mul_ps(y, scale));
}
inline __m128 abs4(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
// halfRange, NaNs kept.
inline __m128 halfRange4(__m128 v) {
  return _mm_min_ps(_mm_set1_ps(65504.0f), _mm_max_ps(_mm_set1_ps(-65504.0f), v));
}

// One tap row of a span: what every texel contributes as a tap, once per
// texel rather than once per tap. Columns outside the image are background.
constexpr int kWaveletMaxStep = 64;
constexpr int kWaveletColumns = d3d12::engine::kMaxPixelSpan + 4 * kWaveletMaxStep + 4;
struct WaveletRow {
  alignas(16) float r[kWaveletColumns], g[kWaveletColumns], b[kWaveletColumns];  // demodulated colour
  alignas(16) float lum[kWaveletColumns];                                        // of the demodulated colour
  alignas(16) float var[kWaveletColumns];                                        // demodulated variance
  alignas(16) float nx[kWaveletColumns], ny[kWaveletColumns], nz[kWaveletColumns], z[kWaveletColumns];
  alignas(16) int32_t id[kWaveletColumns];
  // The centre row also keeps the remodulation of each pixel.
  alignas(16) float ar[kWaveletColumns], ag[kWaveletColumns], ab[kWaveletColumns], alum[kWaveletColumns];
  alignas(16) float addR[kWaveletColumns], addG[kWaveletColumns], addB[kWaveletColumns];
  alignas(16) float cr[kWaveletColumns], cg[kWaveletColumns], cb[kWaveletColumns], cw[kWaveletColumns];
};

void fillWaveletRow(const WaveletState& s, int qy, int firstColumn, int columns, WaveletRow& row) {
  for (int c = 0; c < columns; ++c) {
    const int qx = firstColumn + c;
    if (qx < 0 || uint32_t(qx) >= s.width) {
      row.r[c] = row.g[c] = row.b[c] = row.lum[c] = row.var[c] = 0.0f;
      row.nx[c] = row.ny[c] = row.nz[c] = row.z[c] = 0.0f;
      row.id[c] = -1;
      row.ar[c] = row.ag[c] = row.ab[c] = row.alum[c] = kMinAlbedo;
      row.addR[c] = row.addG[c] = row.addB[c] = row.cr[c] = row.cg[c] = row.cb[c] = row.cw[c] = 0.0f;
      continue;
    }
    const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
    const Float4 cq = s.colorVar.texel(uint32_t(qx), uint32_t(qy));
    const Float4 a = loadHalf4(s.albedo, q);
    const Float4 aq{std::max(a.x, kMinAlbedo), std::max(a.y, kMinAlbedo), std::max(a.z, kMinAlbedo), 0.0f};
    const Float4 addQ = post::loadFloat4(s.additional, q);
    const Float4 nd = loadHalf4(s.normDepth, q);
    const float dr = (cq.x - addQ.x) / aq.x, dg = (cq.y - addQ.y) / aq.y, db = (cq.z - addQ.z) / aq.z;
    const float aLum = std::max(luminance(aq), kMinAlbedo);
    row.r[c] = dr;
    row.g[c] = dg;
    row.b[c] = db;
    row.lum[c] = 0.2126f * dr + 0.7152f * dg + 0.0722f * db;
    row.var[c] = cq.w / (aLum * aLum);
    row.nx[c] = nd.x;
    row.ny[c] = nd.y;
    row.nz[c] = nd.z;
    row.z[c] = nd.w > 0.0f ? nd.w : 0.0f;
    row.id[c] = loadId(s.svgfId, q);
    row.ar[c] = aq.x;
    row.ag[c] = aq.y;
    row.ab[c] = aq.z;
    row.alum[c] = aLum;
    row.addR[c] = addQ.x;
    row.addG[c] = addQ.y;
    row.addB[c] = addQ.z;
    row.cr[c] = cq.x;
    row.cg[c] = cq.y;
    row.cb[c] = cq.z;
    row.cw[c] = cq.w;
  }
}

void waveletSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<WaveletState>();
  const float scale = 2.0f * s.constants.strength;
  const int step = 1 << std::clamp(s.constants.waveletIteration, 0, 15);
  const int y = span.y;
  // What the vector path does not cover goes pixel by pixel.
  if (!s.constants.enabled || !(scale > 0.0f) || 128.0f / scale != 128.0f || step > kWaveletMaxStep ||
      uint32_t(y) >= s.height || !s.colorVar.bound()) {
    post::eachPixelOfSpan<waveletPixel>(span, context, out, keep);
    return;
  }
  const int x0 = span.x0, x1 = std::min(span.x1, int(s.width));
  for (int x = x1; x < span.x1; ++x) keep[x - span.x0] = false;
  if (x1 <= x0) return;
  const int n = x1 - x0;
  const int firstColumn = x0 - 2 * step, columns = n + 4 * step;
  thread_local WaveletRow rows[5];
  const WaveletRow& centreRow = rows[2];
  // A span of background pixels passes unchanged (all of the checkerboard signal).
  bool surface = false;
  for (int x = x0; x < x1 && !surface; ++x)
    surface = loadHalf4(s.normDepth, uint64_t(y) * s.width + x).w > 0.0f;
  if (!surface) {
    for (int x = x0; x < x1; ++x) out[x - x0].color[0] = s.colorVar.texel(uint32_t(x), uint32_t(y));
    return;
  }
  bool rowInside[5];
  for (int j = 0; j < 5; ++j) {
    const int qy = y + (j - 2) * step;
    rowInside[j] = qy >= 0 && uint32_t(qy) < s.height;
    if (rowInside[j]) fillWaveletRow(s, qy, firstColumn, columns, rows[j]);
  }
  const float sigmaL = 4.0f * scale, sigmaZ = 1.0f * scale;
  static constexpr float kB3[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
  float distance[5][5];
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) distance[j + 2][i + 2] = float(step) * std::sqrt(float(i * i + j * j));

  for (int g = 0; g < n; g += 4) {
    const int lanes = std::min(4, n - g);
    // The centre pixels, lane k at x0 + g + k.
    alignas(16) float gradient[4] = {}, lumDen[4] = {}, depthEps[4] = {};
    const int c0 = 2 * step + g;  // column of lane 0 in the rows
    for (int k = 0; k < lanes; ++k) {
      const int x = x0 + g + k, c = c0 + k;
      const float zp = centreRow.z[c];
      const auto depthAt = [&](int qx, int qy) {
        if (qx < 0 || qy < 0 || uint32_t(qx) >= s.width || uint32_t(qy) >= s.height) return zp;
        const float z = loadHalf4(s.normDepth, uint64_t(qy) * s.width + uint32_t(qx)).w;
        return z > 0.0f ? z : zp;
      };
      gradient[k] = 0.5f * std::max(std::fabs(depthAt(x + 1, y) - depthAt(x - 1, y)),
                                    std::fabs(depthAt(x, y + 1) - depthAt(x, y - 1)));
      const float stdDev = std::sqrt(std::max(centreRow.cw[c], 0.0f)) / centreRow.alum[c];
      lumDen[k] = sigmaL * stdDev + 1e-4f;
      depthEps[k] = 1e-3f * zp;
    }
    const __m128 nxP = _mm_loadu_ps(centreRow.nx + c0), nyP = _mm_loadu_ps(centreRow.ny + c0);
    const __m128 nzP = _mm_loadu_ps(centreRow.nz + c0), zP = _mm_loadu_ps(centreRow.z + c0);
    const __m128i idP = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centreRow.id + c0));
    const __m128 lumP = _mm_loadu_ps(centreRow.lum + c0);
    const __m128 sigmaZGradient = _mm_mul_ps(_mm_set1_ps(sigmaZ), _mm_load_ps(gradient));
    const __m128 lumDenominator = _mm_load_ps(lumDen), depthEpsilon = _mm_load_ps(depthEps);
    __m128 sumW = _mm_setzero_ps(), sumR = _mm_setzero_ps(), sumG = _mm_setzero_ps(), sumB = _mm_setzero_ps();
    __m128 sumV = _mm_setzero_ps();
    for (int j = 0; j < 5; ++j) {
      if (!rowInside[j]) continue;
      const WaveletRow& row = rows[j];
      for (int i = 0; i < 5; ++i) {
        const int c = c0 + (i - 2) * step;
        const __m128 h = _mm_set1_ps(kB3[i] * kB3[j]);
        const __m128 r = _mm_loadu_ps(row.r + c), gr = _mm_loadu_ps(row.g + c), b = _mm_loadu_ps(row.b + c);
        const __m128 varQ = _mm_loadu_ps(row.var + c);
        // Dropped taps add nothing, whatever their texels hold.
        __m128 w, keepTap = _mm_castsi128_ps(_mm_set1_epi32(-1));
        if (i == 2 && j == 2) {
          w = h;
        } else {
          const __m128i idQ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.id + c));
          const __m128 zQ = _mm_loadu_ps(row.z + c);
          const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nxP, _mm_loadu_ps(row.nx + c)),
                                                   _mm_mul_ps(nyP, _mm_loadu_ps(row.ny + c))),
                                        _mm_mul_ps(nzP, _mm_loadu_ps(row.nz + c)));
          const __m128 cosine = _mm_max_ps(dot, _mm_setzero_ps());
          const __m128 valid = _mm_and_ps(
              _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(idQ, idP)), _mm_cmpgt_ps(zQ, _mm_setzero_ps())),
              _mm_cmpgt_ps(cosine, _mm_setzero_ps()));
          const __m128 wz =
              _mm_div_ps(abs4(_mm_sub_ps(zP, zQ)),
                         _mm_add_ps(_mm_mul_ps(sigmaZGradient, _mm_set1_ps(distance[j][i])), depthEpsilon));
          const __m128 wl = _mm_div_ps(abs4(_mm_sub_ps(lumP, _mm_loadu_ps(row.lum + c))), lumDenominator);
          __m128 wn = cosine;
          for (int k = 0; k < 7; ++k) wn = _mm_mul_ps(wn, wn);
          keepTap = valid;
          w = _mm_and_ps(valid, _mm_mul_ps(_mm_mul_ps(h, wn), expNonPositive4(_mm_sub_ps(
                                                                  _mm_setzero_ps(), _mm_add_ps(wz, wl)))));
        }
        sumW = _mm_add_ps(sumW, w);
        sumR = _mm_add_ps(sumR, _mm_and_ps(keepTap, _mm_mul_ps(w, r)));
        sumG = _mm_add_ps(sumG, _mm_and_ps(keepTap, _mm_mul_ps(w, gr)));
        sumB = _mm_add_ps(sumB, _mm_and_ps(keepTap, _mm_mul_ps(w, b)));
        sumV = _mm_add_ps(sumV, _mm_and_ps(keepTap, _mm_mul_ps(_mm_mul_ps(w, w), varQ)));
      }
    }
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), sumW);
    const __m128 aLum = _mm_loadu_ps(centreRow.alum + c0);
    alignas(16) float res[4][4];
    _mm_store_ps(res[0],
                 halfRange4(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(sumR, inv), _mm_loadu_ps(centreRow.ar + c0)),
                                       _mm_loadu_ps(centreRow.addR + c0))));
    _mm_store_ps(res[1],
                 halfRange4(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(sumG, inv), _mm_loadu_ps(centreRow.ag + c0)),
                                       _mm_loadu_ps(centreRow.addG + c0))));
    _mm_store_ps(res[2],
                 halfRange4(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(sumB, inv), _mm_loadu_ps(centreRow.ab + c0)),
                                       _mm_loadu_ps(centreRow.addB + c0))));
    _mm_store_ps(res[3],
                 halfRange4(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(sumV, inv), inv), aLum), aLum)));
    for (int k = 0; k < lanes; ++k) {
      const int c = c0 + k;
      // The background is not filtered.
      if (centreRow.z[c] > 0.0f)
        out[g + k].color[0] = {res[0][k], res[1][k], res[2][k], res[3][k]};
      else
        out[g + k].color[0] = {centreRow.cr[c], centreRow.cg[c], centreRow.cb[c], centreRow.cw[c]};
    }
  }
}

const PixelKernel kTemporal{"denoiserTemporal", sizeof(TemporalState), &temporalSetup, &temporalPixel,
                            &temporalSpan};
const PixelKernel kWavelet{"denoiserWavelet", sizeof(WaveletState), &waveletSetup, &waveletPixel,
                           &waveletSpan};

}  // namespace

void registerDenoiserKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kTemporal);
  registry.add(kWavelet);
}

}  // namespace zvdx::kernels
