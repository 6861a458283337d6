#include "zvdx/kernels/denoiser_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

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

// Luminance edge stopping in units of the centre's noise estimate. "Noise
// Level" assumes independent samples and overstates a stratified
// accumulation's error, so a wider range blurs shading detail.
constexpr float kLuminanceSigma = 2.0f;

// The accumulated normal is a mean over the samples, shorter than one where
// they saw different surfaces; the weights compare directions.
Float4 unitNormal(Float4 nd) {
  const float length = std::sqrt(nd.x * nd.x + nd.y * nd.y + nd.z * nd.z);
  const float inv = length > 1e-6f ? 1.0f / length : 0.0f;
  return {nd.x * inv, nd.y * inv, nd.z * inv, nd.w};
}

// The albedo a filter divides by: at least kMinAlbedo per channel.
Float4 clampedAlbedo(const ResourceView& albedo, uint64_t q) {
  const Float4 a = loadHalf4(albedo, q);
  return {std::max(a.x, kMinAlbedo), std::max(a.y, kMinAlbedo), std::max(a.z, kMinAlbedo), 0.0f};
}

// The depth change per pixel around (x, y) of depth zp: half the larger
// central difference, taps outside the image or on the background at zp.
float depthGradient(const ResourceView& normDepth, uint32_t width, uint32_t height, int x, int y, float zp) {
  const auto depthAt = [&](int qx, int qy) {
    if (qx < 0 || qy < 0 || uint32_t(qx) >= width || uint32_t(qy) >= height) return zp;
    const float z = loadHalf4(normDepth, uint64_t(qy) * width + uint32_t(qx)).w;
    return z > 0.0f ? z : zp;
  };
  return 0.5f * std::max(std::fabs(depthAt(x + 1, y) - depthAt(x - 1, y)),
                         std::fabs(depthAt(x, y + 1) - depthAt(x, y - 1)));
}

// Whether a previous-frame sample may continue the history of the current
// pixel: same instance, both on the background or both on a surface at
// about the same depth facing about the same way.
bool consistent(Float4 prev, int32_t prevId, Float4 curr, int32_t currId) {
  if (prevId != currId) return false;
  prev = unitNormal(prev);
  curr = unitNormal(curr);
  const bool prevSurface = prev.w > 0.0f, currSurface = curr.w > 0.0f;
  if (prevSurface != currSurface) return false;
  if (!currSurface) return true;
  if (std::fabs(prev.w - curr.w) > 0.05f * curr.w) return false;
  return prev.x * curr.x + prev.y * curr.y + prev.z * curr.z >= 0.9f;
}

// What the feature fit sees at a pixel: its unit normal and depth, and its
// instance. Depth and instance are the first sample's, so a pixel whose
// first sample missed but later ones hit (coverage in the albedo's alpha)
// takes them from the neighbour facing most like its mean normal;
// only a pixel that no sample hit is background.
struct PixelSurface {
  Float4 nd;
  int32_t id;
};
PixelSurface pixelSurface(const ResourceView& normDepth, const ResourceView& svgfId, const ResourceView& albedo,
                          uint32_t width, uint32_t height, int x, int y) {
  const uint64_t p = uint64_t(y) * width + uint32_t(x);
  PixelSurface f{unitNormal(loadHalf4(normDepth, p)), loadId(svgfId, p)};
  if (f.nd.w > 0.0f || !(loadHalf4(albedo, p).w > 0.0f)) return f;
  float best = -2.0f;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const int qx = x + i, qy = y + j;
      if (qx < 0 || qy < 0 || uint32_t(qx) >= width || uint32_t(qy) >= height) continue;
      const uint64_t q = uint64_t(qy) * width + uint32_t(qx);
      const Float4 n = unitNormal(loadHalf4(normDepth, q));
      if (!(n.w > 0.0f)) continue;
      const float agree = f.nd.x * n.x + f.nd.y * n.y + f.nd.z * n.z;
      if (agree > best) {
        best = agree;
        f = {{f.nd.x, f.nd.y, f.nd.z, n.w}, loadId(svgfId, q)};
        if (f.nd.x == 0.0f && f.nd.y == 0.0f && f.nd.z == 0.0f) f.nd = n;
      }
    }
  return f;
}

struct TemporalState {
  HalfImage colorHistory, momentsHistory, historyCounter;
  ResourceView velocity, currColor, prevNormDepth, currNormDepth, prevId, currId;
  ResourceView noiseLevel;  // float per pixel: the accumulation's variance of the mean luminance
  TemporalConstants constants;
  uint32_t width, height;
  uint64_t draw;  // which draw this is, for the span kernel's row cache
};

std::atomic<uint64_t> g_denoiserDraws{0};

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
  s.noiseLevel = b.shaderResource(9, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<int32_t>(0), rc.load<int32_t>(4), rc.load<uint32_t>(8), rc.load<uint32_t>(12),
                 rc.load<uint32_t>(16)};
  s.width = s.constants.width;
  s.height = s.constants.height;
  s.draw = g_denoiserDraws.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The current luminance and instance of a row of 64 + 4 pixels: the 5 x 5
// neighbourhoods of a 64-pixel-wide block of columns, read once per row and
// block while its spans walk down it (each row serves five of them).
struct TemporalRow {
  static constexpr int kColumns = 64 + 4;
  float lum[kColumns];
  int32_t id[kColumns];
};
struct TemporalRowCache {
  static constexpr int kSlots = 8;
  struct Key {
    uint64_t draw = 0;
    int qy = -1, block = 0;
  };
  Key keys[kSlots];
  TemporalRow rows[kSlots];

  const TemporalRow& get(const TemporalState& s, int qy, int block) {
    const int slot = qy % kSlots;
    Key& k = keys[slot];
    if (k.draw != s.draw || k.qy != qy || k.block != block) {
      TemporalRow& row = rows[slot];
      const int first = block * 64 - 2;
      for (int c = 0; c < TemporalRow::kColumns; ++c) {
        const int qx = first + c;
        if (qx < 0 || uint32_t(qx) >= s.width) continue;  // never read
        const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
        row.lum[c] = luminance(loadHalf4(s.currColor, q));
        row.id[c] = loadId(s.currId, q);
      }
      k = {s.draw, qy, block};
    }
    return rows[slot];
  }
};

// The rows of a span's neighbourhoods, taken from the cache when a short
// history first needs them.
struct TemporalRows {
  TemporalRowCache* cache = nullptr;
  int block = 0;
  bool filled = false;
  const TemporalRow* row[5] = {};

  void fill(const TemporalState& s, int y) {
    for (int j = 0; j < 5; ++j) {
      const int qy = y + j - 2;
      if (qy >= 0 && uint32_t(qy) < s.height) row[j] = &cache->get(s, qy, block);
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
  // An accumulation of several samples already averages every sample of the
  // pixel: blending it with its own earlier, noisier states would only add
  // their error back, so it passes as it is, and its own variance of the
  // mean is the noise the wavelet sees.
  const bool accumulating = s.constants.aaSampleIdx > 1;
  const bool knownNoise = accumulating && d3d12::engine::bufferElement(s.noiseLevel, p);
  if (weight > 0.01f) {
    const float inv = 1.0f / weight;
    n = std::min(std::floor(count * inv + 0.5f) + 1.0f, kDenoiserMaxHistory);
    const float a = accumulating ? 1.0f : 1.0f / n;
    for (int i = 0; i < 3; ++i) colour[i] = history[i] * inv * (1.0f - a) + c[i] * a;
    m1 = moments.x * inv * (1.0f - a) + l * a;
    m2 = moments.y * inv * (1.0f - a) + l * l * a;
  }

  float variance = std::max(m2 - m1 * m1, 0.0f);
  if (knownNoise) {
    variance = std::max(post::loadElement<float>(s.noiseLevel, p), 0.0f);
  } else if (n < kDenoiserShortHistory || accumulating) {
    // Too few frames for the moments: the spread of this frame's luminance
    // over the 5 x 5 pixels of the same instance.
    float s1 = 0.0f, s2 = 0.0f, sw = 0.0f;
    if (rows && !rows->filled) rows->fill(s, int(y));
    if (rows && x >= 2 && y >= 2 && x + 2 < s.width && y + 2 < s.height) {
      // Inside the image: the same sums in the same order, without the
      // bounds tests; a tap of another instance adds zeros.
      const int first = int(x) - rows->block * 64;
      for (int dy = 0; dy < 5; ++dy) {
        const TemporalRow& row = *rows->row[dy];
        for (int dx = 0; dx < 5; ++dx) {
          const bool same = row.id[first + dx] == id;
          const float lq = same ? row.lum[first + dx] : 0.0f;
          s1 += lq;
          s2 += lq * lq;
          sw += same ? 1.0f : 0.0f;
        }
      }
    } else {
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int qx = int(x) + dx, qy = int(y) + dy;
          if (qx < 0 || qy < 0 || uint32_t(qx) >= s.width || uint32_t(qy) >= s.height) continue;
          float lq;
          if (rows) {
            const int c = qx - (rows->block * 64 - 2);
            if (rows->row[dy + 2]->id[c] != id) continue;
            lq = rows->row[dy + 2]->lum[c];
          } else {
            const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
            if (loadId(s.currId, q) != id) continue;
            lq = luminance(loadHalf4(s.currColor, q));
          }
          s1 += lq;
          s2 += lq * lq;
          sw += 1.0f;
        }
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
  thread_local TemporalRowCache cache;
  TemporalRows rows;
  rows.cache = &cache;
  rows.block = span.x0 >> 6;
  // The next row's inputs, which the next span of this tile reads.
  const uint32_t next = uint32_t(span.y) + 1, count = uint32_t(span.x1 - span.x0);
  if (next < s.height && span.x0 >= 0) {
    const uint64_t p = uint64_t(next) * s.width + uint32_t(span.x0);
    for (const ResourceView* v :
         {&s.velocity, &s.currColor, &s.prevNormDepth, &s.currNormDepth, &s.prevId, &s.currId, &s.noiseLevel})
      post::prefetchElements(*v, p, count);
    for (const HalfImage* h : {&s.colorHistory, &s.momentsHistory, &s.historyCounter})
      post::prefetchRow(*h, next, uint32_t(span.x0), count);
  }
  // Spans within one block of columns (the rasteriser's tiles are such blocks).
  const bool inBlock = span.x0 >= 0 && (span.x1 - 1) >> 6 == rows.block;
  for (int32_t x = span.x0; x < span.x1; ++x)
    keep[x - span.x0] =
        temporalShade(s, uint32_t(x), uint32_t(span.y), out[x - span.x0], inBlock ? &rows : nullptr);
}

struct WaveletState {
  HalfImage colorVar, historyCounter;
  ResourceView normDepth, svgfId, albedo, additional;
  WaveletConstants constants;
  uint32_t width, height;
  uint64_t draw;  // which draw this is, for the span kernel's row cache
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
  s.draw = g_denoiserDraws.fetch_add(1, std::memory_order_relaxed) + 1;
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
  const Float4 nd = unitNormal(loadHalf4(s.normDepth, p));
  const int32_t id = loadId(s.svgfId, p);
  if (!(nd.w > 0.0f)) return true;  // the background is not filtered

  const Float4 albedoP = clampedAlbedo(s.albedo, p);
  const Float4 additionalP = post::loadFloat4(s.additional, p);
  const float albedoLumP = std::max(luminance(albedoP), kMinAlbedo);
  // For the depth weight.
  const float gradient = depthGradient(s.normDepth, s.width, s.height, int(x), int(y), nd.w);

  const float sigmaL = kLuminanceSigma * scale, sigmaZ = 1.0f * scale, normalPower = 128.0f / scale;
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
        const Float4 ndQ = unitNormal(loadHalf4(s.normDepth, q));
        if (!(ndQ.w > 0.0f)) continue;
        const float cosine = std::max(nd.x * ndQ.x + nd.y * ndQ.y + nd.z * ndQ.z, 0.0f);
        if (cosine <= 0.0f) continue;
        const Float4 cq = s.colorVar.load(qx, qy);
        const Float4 aq = clampedAlbedo(s.albedo, q);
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

// --- the wavelet pass over a span, several pixels at a time ---

// One tap row: what every texel contributes as a tap, worked out once per
// texel rather than once per tap. Columns outside the image are background.
constexpr int kWaveletMaxStep = 64;
constexpr int kWaveletColumns = d3d12::engine::kMaxPixelSpan + 4 * kWaveletMaxStep + 4;
struct WaveletRow {
  alignas(16) float r[kWaveletColumns], g[kWaveletColumns], b[kWaveletColumns];  // demodulated colour
  alignas(16) float lum[kWaveletColumns];                                        // of the demodulated colour
  alignas(16) float var[kWaveletColumns];                                        // demodulated variance
  alignas(16) float nx[kWaveletColumns], ny[kWaveletColumns], nz[kWaveletColumns], z[kWaveletColumns];
  alignas(16) int32_t id[kWaveletColumns];
};
// The remodulation of a span's own pixels.
struct WaveletCentres {
  static constexpr int kColumns = d3d12::engine::kMaxPixelSpan + 4;
  alignas(16) float ar[kColumns], ag[kColumns], ab[kColumns], alum[kColumns];
  alignas(16) float addR[kColumns], addG[kColumns], addB[kColumns];
  alignas(16) float cr[kColumns], cg[kColumns], cb[kColumns], cw[kColumns];
};

struct WaveletTexel {
  Float4 colour, albedo, additional;  // the albedo at least kMinAlbedo per channel
  float albedoLum;
};
inline WaveletTexel waveletTexel(const WaveletState& s, uint32_t qx, uint32_t qy) {
  const uint64_t q = uint64_t(qy) * s.width + qx;
  WaveletTexel t;
  t.colour = s.colorVar.texel(qx, qy);
  t.albedo = clampedAlbedo(s.albedo, q);
  t.additional = post::loadFloat4(s.additional, q);
  t.albedoLum = std::max(luminance(t.albedo), kMinAlbedo);
  return t;
}

void fillWaveletRow(const WaveletState& s, int qy, int firstColumn, int columns, WaveletRow& row) {
  for (int c = 0; c < columns; ++c) {
    const int qx = firstColumn + c;
    if (qx < 0 || uint32_t(qx) >= s.width) {
      row.r[c] = row.g[c] = row.b[c] = row.lum[c] = row.var[c] = 0.0f;
      row.nx[c] = row.ny[c] = row.nz[c] = row.z[c] = 0.0f;
      row.id[c] = -1;
      continue;
    }
    const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
    const WaveletTexel t = waveletTexel(s, uint32_t(qx), uint32_t(qy));
    const Float4 nd = unitNormal(loadHalf4(s.normDepth, q));
    const float dr = (t.colour.x - t.additional.x) / t.albedo.x,
                dg = (t.colour.y - t.additional.y) / t.albedo.y,
                db = (t.colour.z - t.additional.z) / t.albedo.z;
    row.r[c] = dr;
    row.g[c] = dg;
    row.b[c] = db;
    row.lum[c] = 0.2126f * dr + 0.7152f * dg + 0.0722f * db;
    row.var[c] = t.colour.w / (t.albedoLum * t.albedoLum);
    row.nx[c] = nd.x;
    row.ny[c] = nd.y;
    row.nz[c] = nd.z;
    row.z[c] = nd.w > 0.0f ? nd.w : 0.0f;
    row.id[c] = loadId(s.svgfId, q);
  }
}

// The tap rows of one worker, kept while the spans of a 64-pixel-wide block
// of columns walk down it: row qy serves the spans from qy - 2 step to
// qy + 2 step, so with steps up to kCachedStep each row is made once per
// block instead of once per span that needs it.
constexpr int kCachedStep = 16;
constexpr int kBlockShift = 6;
struct WaveletRowCache {
  static constexpr int kSlots = 4 * kCachedStep + 1;
  struct Key {
    uint64_t draw = 0;
    int qy = -1, block = 0;
  };
  Key keys[kSlots];
  WaveletRow rows[kSlots];

  const WaveletRow& get(const WaveletState& s, int qy, int block, int step) {
    const int slot = qy % kSlots;
    Key& k = keys[slot];
    if (k.draw != s.draw || k.qy != qy || k.block != block) {
      fillWaveletRow(s, qy, (block << kBlockShift) - 2 * step, (1 << kBlockShift) + 4 * step, rows[slot]);
      k = {s.draw, qy, block};
    }
    return rows[slot];
  }
};

// What the groups of a span's pixels share.
struct WaveletGroups {
  const WaveletState& s;
  const WaveletRow* const* rows;  // five tap rows, null outside the image
  const WaveletCentres& centres;
  int x0, n, y, firstColumn, step;
  float scale;
};

// Vectors of W floats (GCC's vector extensions): the same IEEE operations in
// every lane, so any W gives the same bits; W = 8 runs on AVX2.
typedef float WaveletF4 __attribute__((vector_size(16)));
typedef int32_t WaveletI4 __attribute__((vector_size(16)));
typedef float WaveletF8 __attribute__((vector_size(32)));
typedef int32_t WaveletI8 __attribute__((vector_size(32)));
[[gnu::always_inline]] inline WaveletI4 truncateLanes(WaveletF4 v) {
  return __builtin_convertvector(v, WaveletI4);
}
[[gnu::always_inline]] inline WaveletI8 truncateLanes(WaveletF8 v) {
  return __builtin_convertvector(v, WaveletI8);
}
[[gnu::always_inline]] inline WaveletF4 floatLanes(WaveletI4 v) {
  return __builtin_convertvector(v, WaveletF4);
}
[[gnu::always_inline]] inline WaveletF8 floatLanes(WaveletI8 v) {
  return __builtin_convertvector(v, WaveletF8);
}
template <int W>
struct WaveletVectors;
template <>
struct WaveletVectors<4> {
  using F = WaveletF4;
  using I = WaveletI4;
};
template <>
struct WaveletVectors<8> {
  using F = WaveletF8;
  using I = WaveletI8;
};

template <int W>
struct WaveletLanes {
  using F = typename WaveletVectors<W>::F;
  using I = typename WaveletVectors<W>::I;
  [[gnu::always_inline]] static F load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static I loadInt(const int32_t* p) {
    I v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static F splat(float f) { return F{} + f; }
  [[gnu::always_inline]] static F bits(I i) { return (F)i; }
  [[gnu::always_inline]] static I bits(F f) { return (I)f; }
  [[gnu::always_inline]] static F select(I mask, F a, F b) {
    return bits((bits(a) & mask) | (bits(b) & ~mask));
  }
  // max and min as the SSE instructions: the second operand where either is NaN.
  [[gnu::always_inline]] static F max(F a, F b) { return select(a > b, a, b); }
  [[gnu::always_inline]] static F min(F a, F b) { return select(a < b, a, b); }
  [[gnu::always_inline]] static F abs(F v) { return bits(bits(v) & 0x7fffffff); }
  // e^x for x <= 0 (a degree-6 polynomial on a range reduced by powers of
  // two: within two units in the last place of std::exp); 0 below the
  // smallest normal result, which the workers' flush-to-zero would give.
  [[gnu::always_inline]] static F expNonPositive(F x) {
    const I tiny = x < splat(-87.33654f);
    x = max(x, splat(-87.33654f));
    const F fx = x * 1.44269504088896341f + 0.5f;
    I n = truncateLanes(fx);
    n -= (floatLanes(n) > fx) & 1;
    const F nf = floatLanes(n);
    x = x - nf * 0.693359375f;
    x = x - nf * -2.12194440e-4f;
    F y = splat(1.9875691500e-4f);
    y = y * x + 1.3981999507e-3f;
    y = y * x + 8.3334519073e-3f;
    y = y * x + 4.1665795894e-2f;
    y = y * x + 1.6666665459e-1f;
    y = y * x + 5.0000001201e-1f;
    y = y * x * x + x + 1.0f;
    return bits(bits(y * bits((n + 127) << 23)) & ~tiny);
  }
};

template <int W>
[[gnu::always_inline]] inline void waveletGroupsBody(const WaveletGroups& a, PixelOutput* out) {
  using L = WaveletLanes<W>;
  using F = typename L::F;
  using I = typename L::I;
  const WaveletState& s = a.s;
  const WaveletRow& centreRow = *a.rows[2];
  const WaveletCentres& centres = a.centres;
  const int step = a.step, y = a.y;
  const float sigmaL = kLuminanceSigma * a.scale, sigmaZ = 1.0f * a.scale;
  static constexpr float kB3[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
  float distance[5][5];
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) distance[j + 2][i + 2] = float(step) * std::sqrt(float(i * i + j * j));

  for (int g = 0; g < a.n; g += W) {
    const int lanes = std::min(W, a.n - g);
    // The centre pixels, lane k at x0 + g + k.
    float gradient[W] = {}, lumDen[W] = {}, depthEps[W] = {};
    const int c0 = a.x0 + g - a.firstColumn;  // column of lane 0 in the rows
    for (int k = 0; k < lanes; ++k) {
      const int x = a.x0 + g + k;
      const float zp = centreRow.z[c0 + k];
      gradient[k] = depthGradient(s.normDepth, s.width, s.height, x, y, zp);
      const float stdDev = std::sqrt(std::max(centres.cw[g + k], 0.0f)) / centres.alum[g + k];
      lumDen[k] = sigmaL * stdDev + 1e-4f;
      depthEps[k] = 1e-3f * zp;
    }
    const F nxP = L::load(centreRow.nx + c0), nyP = L::load(centreRow.ny + c0);
    const F nzP = L::load(centreRow.nz + c0), zP = L::load(centreRow.z + c0);
    const I idP = L::loadInt(centreRow.id + c0);
    const F lumP = L::load(centreRow.lum + c0);
    const F sigmaZGradient = sigmaZ * L::load(gradient);
    const F lumDenominator = L::load(lumDen), depthEpsilon = L::load(depthEps);
    F sumW{}, sumR{}, sumG{}, sumB{}, sumV{};
    for (int j = 0; j < 5; ++j) {
      if (!a.rows[j]) continue;
      const WaveletRow& row = *a.rows[j];
      for (int i = 0; i < 5; ++i) {
        const int c = c0 + (i - 2) * step;
        const F h = L::splat(kB3[i] * kB3[j]);
        const F r = L::load(row.r + c), gr = L::load(row.g + c), b = L::load(row.b + c);
        const F varQ = L::load(row.var + c);
        // Dropped taps add nothing, whatever their texels hold.
        F w;
        I keepTap = I{} - 1;
        if (i == 2 && j == 2) {
          w = h;
        } else {
          const I idQ = L::loadInt(row.id + c);
          const F zQ = L::load(row.z + c);
          const F dot = nxP * L::load(row.nx + c) + nyP * L::load(row.ny + c) + nzP * L::load(row.nz + c);
          const F cosine = L::max(dot, F{});
          const I valid = (idQ == idP) & (zQ > F{}) & (cosine > F{});
          const F wz = L::abs(zP - zQ) / (sigmaZGradient * distance[j][i] + depthEpsilon);
          const F wl = L::abs(lumP - L::load(row.lum + c)) / lumDenominator;
          F wn = cosine;
          for (int k = 0; k < 7; ++k) wn = wn * wn;
          keepTap = valid;
          w = L::bits(valid & L::bits(h * wn * L::expNonPositive(F{} - (wz + wl))));
        }
        sumW = sumW + w;
        sumR = sumR + L::bits(keepTap & L::bits(w * r));
        sumG = sumG + L::bits(keepTap & L::bits(w * gr));
        sumB = sumB + L::bits(keepTap & L::bits(w * b));
        sumV = sumV + L::bits(keepTap & L::bits(w * w * varQ));
      }
    }
    const F inv = 1.0f / sumW;
    const F aLum = L::load(centres.alum + g);
    const auto range = [](F v) { return L::min(L::splat(65504.0f), L::max(L::splat(-65504.0f), v)); };
    const F res[4] = {range(sumR * inv * L::load(centres.ar + g) + L::load(centres.addR + g)),
                      range(sumG * inv * L::load(centres.ag + g) + L::load(centres.addG + g)),
                      range(sumB * inv * L::load(centres.ab + g) + L::load(centres.addB + g)),
                      range(sumV * inv * inv * aLum * aLum)};
    for (int k = 0; k < lanes; ++k) {
      // The background is not filtered.
      if (centreRow.z[c0 + k] > 0.0f)
        out[g + k].color[0] = {res[0][k], res[1][k], res[2][k], res[3][k]};
      else
        out[g + k].color[0] = {centres.cr[g + k], centres.cg[g + k], centres.cb[g + k], centres.cw[g + k]};
    }
  }
}

void waveletGroups4(const WaveletGroups& a, PixelOutput* out) { waveletGroupsBody<4>(a, out); }
__attribute__((target("avx2"))) void waveletGroups8(const WaveletGroups& a, PixelOutput* out) {
  waveletGroupsBody<8>(a, out);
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
  // What the next span of this tile reads first: its own pixels, and the
  // tap row it is the first to need.
  const auto prefetch = [&](int qy, int first, int count) {
    if (qy < 0 || uint32_t(qy) >= s.height) return;
    first = std::max(first, 0);
    count = std::min(count, int(s.width) - first);
    if (count <= 0) return;
    const uint64_t q = uint64_t(qy) * s.width + uint32_t(first);
    for (const ResourceView* v : {&s.normDepth, &s.albedo, &s.additional, &s.svgfId})
      post::prefetchElements(*v, q, uint32_t(count));
    post::prefetchRow(s.colorVar, uint32_t(qy), uint32_t(first), uint32_t(count));
  };
  prefetch(y + 1, x0, n);
  // A span of background pixels passes unchanged (all of the checkerboard signal).
  bool surface = false;
  for (int x = x0; x < x1 && !surface; ++x)
    surface = loadHalf4(s.normDepth, uint64_t(y) * s.width + x).w > 0.0f;
  if (!surface) {
    for (int x = x0; x < x1; ++x) out[x - x0].color[0] = s.colorVar.texel(uint32_t(x), uint32_t(y));
    return;
  }

  if (step <= kCachedStep)
    prefetch(y + 1 + 2 * step, ((x0 >> kBlockShift) << kBlockShift) - 2 * step, 64 + 4 * step);
  const WaveletRow* rows[5] = {};
  int firstColumn;
  const int block = x0 >> kBlockShift;
  if (step <= kCachedStep && (x1 - 1) >> kBlockShift == block) {
    // On the heap: a thread-local block this large would be given to every thread.
    thread_local std::unique_ptr<WaveletRowCache> cache;
    if (!cache) cache = std::make_unique<WaveletRowCache>();
    firstColumn = (block << kBlockShift) - 2 * step;
    for (int j = 0; j < 5; ++j) {
      const int qy = y + (j - 2) * step;
      if (qy >= 0 && uint32_t(qy) < s.height) rows[j] = &cache->get(s, qy, block, step);
    }
  } else {
    thread_local std::unique_ptr<WaveletRow[]> own;
    if (!own) own = std::make_unique<WaveletRow[]>(5);
    firstColumn = x0 - 2 * step;
    for (int j = 0; j < 5; ++j) {
      const int qy = y + (j - 2) * step;
      if (qy < 0 || uint32_t(qy) >= s.height) continue;
      fillWaveletRow(s, qy, firstColumn, n + 4 * step, own[j]);
      rows[j] = &own[j];
    }
  }
  WaveletCentres centres;
  for (int i = 0; i < n; ++i) {
    const WaveletTexel t = waveletTexel(s, uint32_t(x0 + i), uint32_t(y));
    centres.ar[i] = t.albedo.x;
    centres.ag[i] = t.albedo.y;
    centres.ab[i] = t.albedo.z;
    centres.alum[i] = t.albedoLum;
    centres.addR[i] = t.additional.x;
    centres.addG[i] = t.additional.y;
    centres.addB[i] = t.additional.z;
    centres.cr[i] = t.colour.x;
    centres.cg[i] = t.colour.y;
    centres.cb[i] = t.colour.z;
    centres.cw[i] = t.colour.w;
  }

  WaveletGroups groups{s, rows, centres, x0, n, y, firstColumn, step, scale};
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    waveletGroups8(groups, out);
  else
    waveletGroups4(groups, out);
}

// --- the feature regression ---
// The window's half width, in pixels.
constexpr int kRegressionRadius = 3;
// Tap weights: normals and depths as the wavelet compares them, much wider,
// since the fit itself follows the change of normal and depth: a narrow
// cone leaves the taps of a small part or a crease's far side out of its
// own window, and the fit there to the wavelet.
constexpr int kRegressionNormalSquarings = 2;  // the power 4
constexpr float kRegressionDepthSigma = 4.0f;
// Ridge on the slopes, in proportion to each feature's own spread over the
// window, and a small one per unit of tap weight so that a window whose
// features do not vary (a flat wall) still has a solution, its weighted
// mean. A ridge of 1e-3 per unit of weight alone was as large as the
// spread of the normal changes on gently curved parts, and flattened
// their shading to the window's mean.
constexpr double kRegressionRelativeRidge = 1e-2;
constexpr double kRegressionRidge = 1e-6;
// How well the plane fits: the residual over the window's noise estimate.
// Up to kRegressionFit the fit is taken; it gives way to the wavelet's
// output, scaled to keep the window's radiance, linearly over
// kRegressionFitWidth more (reflections, highlights, shadow edges the
// features do not explain). The residual of an unbiased
// fit is below the noise; the wavelet, which blurs edges, is the worse
// estimate until the residual is above it. At a few samples the noise
// hides a glossy highlight's edge: windows straddling it with a residual
// up to four times the noise, still taken in part, handed the highlight's
// pixels the surround's radiance (the brightest 1 % of a room lost 1.2 %
// at 4 and 16 samples), so the fit gives way within one noise more.
constexpr float kRegressionFit = 1.0f;
constexpr float kRegressionFitWidth = 1.0f;
// The wavelet's output judged the same way, its residual over its own
// variance estimate scaled by this: that estimate leaves out how much the
// output's pixels share (its taps overlap), and the features' shortfall
// shows well above it.
constexpr float kRegressionFilteredFit = 0.15f;
// Intercept, screen offset (2), normal change (3), depth change.
constexpr int kRegressionFeatures = 7;

struct RegressionState {
  ResourceView raw, normDepth, svgfId, albedo, additional, noiseLevel, snapshot;
  HalfImage filtered;
  RegressionConstants constants;
  uint32_t width, height;
  // Whether a snapshot at fewer samples is bound, and P / (n - P) for it.
  bool converging;
  float snapshotWeight;
};

void regressionSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<RegressionState*>(state);
  s.raw = b.shaderResource(0, 0);
  s.normDepth = b.shaderResource(1, 0);
  s.svgfId = b.shaderResource(2, 0);
  s.filtered = HalfImage::of(b.shaderResource(3, 0));
  s.albedo = b.shaderResource(4, 0);
  s.additional = b.shaderResource(5, 0);
  s.noiseLevel = b.shaderResource(6, 0);
  s.snapshot = b.shaderResource(7, 0);
  const ConstantData rc = b.constants(0, 0);
  s.constants = {rc.load<int32_t>(0), rc.load<int32_t>(4), rc.load<int32_t>(8), rc.load<int32_t>(12)};
  s.width = s.filtered.width;
  s.height = s.filtered.height;
  const int32_t snapshotSamples = s.constants.snapshotSamples, samples = s.constants.sampleCount;
  s.converging = s.snapshot.bound() && snapshotSamples > 0 && snapshotSamples < samples;
  s.snapshotWeight = s.converging ? float(snapshotSamples) / float(samples - snapshotSamples) : 0.0f;
}

// How much less a window weighs a tap, in its fit and in the blend alike,
// the farther it lies from the window's centre: a plane reaches a pixel
// from farther away with more of its slopes' noise and misses more of the
// shading's bend there.
constexpr float kRegressionFalloff = 0.5f;  // per pixel squared

// The weight of the tap at offset (i, j) in the window centred where the
// unit normal and depth are centre (its depth gradient given); 0 drops it.
// The fit weighs its taps by it and the blend each window's plane at a
// pixel by it, so that what a window's plane gives its taps adds up to
// what their radiance did.
double regressionTapWeight(const Float4& centre, const Float4& tap, float gradient, int i, int j) {
  if (!(tap.w > 0.0f)) return 0.0;
  const float cosine = std::max(centre.x * tap.x + centre.y * tap.y + centre.z * tap.z, 0.0f);
  if (cosine <= 0.0f) return 0.0;
  const float distance = std::sqrt(float(i * i + j * j));
  const float wz =
      std::fabs(centre.w - tap.w) / (kRegressionDepthSigma * gradient * distance + 1e-3f * centre.w);
  float wn = cosine;
  for (int k = 0; k < kRegressionNormalSquarings; ++k) wn *= wn;
  const double w = double(wn * std::exp(-wz));
  return w > 1e-6 ? w / (1.0 + kRegressionFalloff * double(i * i + j * j)) : 0.0;
}

// The channels, the luminance, and the unit vector of the intercept, whose
// solution is the first column of the inverse.
constexpr int kRegressionRhs = 6;

// Solves a x = b for kRegressionRhs right-hand sides by Cholesky (a symmetric
// positive definite, only its lower triangle read); false when it is not.
bool solveRegression(double (&a)[kRegressionFeatures][kRegressionFeatures],
                     double (&b)[kRegressionFeatures][kRegressionRhs]) {
  constexpr int n = kRegressionFeatures;
  for (int j = 0; j < n; ++j) {
    double d = a[j][j];
    for (int k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
    if (!(d > 0.0)) return false;
    a[j][j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double v = a[i][j];
      for (int k = 0; k < j; ++k) v -= a[i][k] * a[j][k];
      a[i][j] = v / a[j][j];
    }
  }
  for (int c = 0; c < kRegressionRhs; ++c) {
    for (int i = 0; i < n; ++i) {
      double v = b[i][c];
      for (int k = 0; k < i; ++k) v -= a[i][k] * b[k][c];
      b[i][c] = v / a[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
      double v = b[i][c];
      for (int k = i + 1; k < n; ++k) v -= a[k][i] * b[k][c];
      b[i][c] = v / a[i][i];
    }
  }
  return true;
}

// The half width of the narrower window each pixel also fits, taken where
// it fits better: next to an edge the features do not explain (a shadow's,
// a small part's), the 7 x 7 window straddles it and the fit gives way to
// the wavelet, which is worse than raw there, while the 5 x 5 one does not.
constexpr int kRegressionNarrowRadius = 2;
// The half width of the wider window, taken where its value at the centre
// agrees with the 7 x 7 one's within the noise that the extra taps take
// out: on smooth shading it averages more noise away, and where the shading
// bends within it the two values part and the 7 x 7 one stays.
constexpr int kRegressionWideRadius = 4;
static_assert(kRegressionWideRadius == kDenoiserFitReach);

// A window's weighted normal equations, its noise estimate and, once
// solved, the fit's coefficients, the share it is taken by and the variance
// of its value at the centre.
struct RegressionSums {
  double a[kRegressionFeatures][kRegressionFeatures] = {}, b[kRegressionFeatures][kRegressionRhs] = {};
  double sumW = 0.0, sumW2 = 0.0, sumL2 = 0.0, noise = 0.0, change = 0.0, centreVariance = 0.0;
  double sumL2f = 0.0, noiseF = 0.0;
  // The weighted raw and filtered demodulated radiance, per channel: the
  // window's radiance, which the wavelet's output is scaled to keep.
  double sumD[3] = {}, sumF[3] = {};
  float share = 0.0f;
  void add(double w, const double (&f)[kRegressionFeatures], const double (&d)[4], double noiseQ,
           double changeQ, double lf, double noiseFQ, const double (&filtered)[3]) {
    for (int ch = 0; ch < 3; ++ch) {
      sumD[ch] += w * d[ch];
      sumF[ch] += w * filtered[ch];
    }
    for (int r = 0; r < kRegressionFeatures; ++r) {
      for (int k = 0; k <= r; ++k) a[r][k] += w * f[r] * f[k];
      for (int ch = 0; ch < 4; ++ch) b[r][ch] += w * f[r] * d[ch];
      b[r][5] += w * f[r] * lf;
    }
    sumW += w;
    sumW2 += w * w;
    sumL2 += w * d[3] * d[3];
    noise += w * noiseQ;
    change += w * changeQ;
    sumL2f += w * lf * lf;
    noiseF += w * noiseFQ;
  }
  // Before either is solved.
  void addSums(const RegressionSums& o) {
    for (int r = 0; r < kRegressionFeatures; ++r) {
      for (int k = 0; k <= r; ++k) a[r][k] += o.a[r][k];
      for (int ch = 0; ch < 4; ++ch) b[r][ch] += o.b[r][ch];
      b[r][5] += o.b[r][5];
    }
    sumL2f += o.sumL2f;
    noiseF += o.noiseF;
    for (int ch = 0; ch < 3; ++ch) {
      sumD[ch] += o.sumD[ch];
      sumF[ch] += o.sumF[ch];
    }
    sumW += o.sumW;
    sumW2 += o.sumW2;
    sumL2 += o.sumL2;
    noise += o.noise;
    change += o.change;
  }
  bool solve(bool converging);
  // What the wavelet's output at a tap is scaled by where the window's plane
  // is not taken, per channel, so that the window keeps its radiance; w 1,
  // or all 0 where the output is black and the raw radiance stays.
  Float4 filteredScale() const {
    Float4 r{0.0f, 0.0f, 0.0f, 1.0f};
    for (int ch = 0; ch < 3; ++ch) {
      if (!(sumF[ch] > 0.0)) return {};
      r[ch] = float(std::max(sumD[ch], 0.0) / sumF[ch]);
    }
    return r;
  }
  // Whether the luminance at the centre of the fit of other, a window
  // nested in this one, differs from this one's by more than the noise
  // the taps this one adds take out (the variance of the difference of
  // nested fits is the difference of their variances).
  bool partsFrom(const RegressionSums& other) const {
    const double delta = b[0][3] - other.b[0][3];
    return delta * delta > std::max(other.centreVariance - centreVariance, 0.0);
  }
};

// The normal the fit regresses on: the accumulation's mean as it stands.
// A pixel that covers two surfaces has the coverage-weighted mean of their
// normals and of their radiance, so shading linear in the normal stays
// linear in it; normalised, the mixture's prediction is off.
Float4 featureNormal(const ResourceView& normDepth, uint64_t p) { return loadHalf4(normDepth, p); }

bool RegressionSums::solve(bool converging) {
  for (int r = 1; r < kRegressionFeatures; ++r)
    a[r][r] += kRegressionRelativeRidge * a[r][r] + kRegressionRidge * sumW;
  double luminanceRhs[kRegressionFeatures], filteredRhs[kRegressionFeatures];
  for (int r = 0; r < kRegressionFeatures; ++r) {
    luminanceRhs[r] = b[r][3];
    filteredRhs[r] = b[r][5];
    b[r][4] = r == 0 ? 1.0 : 0.0;
  }
  if (!solveRegression(a, b)) return false;
  if (converging) noise = std::min(noise, change);
  if (!(noise > 0.0)) return false;
  // The weighted residual of the luminance fit: sum w l^2 - beta . (X^T W l).
  double residual = sumL2;
  for (int r = 0; r < kRegressionFeatures; ++r) residual -= b[r][3] * luminanceRhs[r];
  const float fit = float(std::max(residual, 0.0) / noise);
  // The intercept's variance, the taps' mean noise times the inverse's
  // first entry, for weights as uneven as these.
  centreVariance = noise / sumW * b[0][4] * (sumW2 / sumW);
  // The same plane through the wavelet's output: its noise is so much lower
  // that shading the features do not explain (a highlight, a shadow's edge)
  // shows in its residual where the raw image's noise hides it.
  double residualF = sumL2f;
  for (int r = 0; r < kRegressionFeatures; ++r) residualF -= b[r][5] * filteredRhs[r];
  const float fitF = noiseF > 0.0 ? kRegressionFilteredFit * float(std::max(residualF, 0.0) / noiseF) : 0.0f;
  share = std::clamp(1.0f - (std::max(fit, fitF) - kRegressionFit) / kRegressionFitWidth, 0.0f, 1.0f);
  return true;
}

// The fit's coefficients for the blend pass, as six float targets: the
// intercept and the six slopes (r, g, b), the share the window's fit is
// taken by, and what the blend needs to weigh the window's taps again.
enum RegressionTarget {
  kFitIntercept,
  kFitSlopeX,
  kFitSlopeY,
  kFitNormalX,
  kFitNormalY,
  kFitNormalZ,
  kFitFilteredScale,
  kFitTargets
};
static_assert(kFitTargets == kRegressionFeatures && kFitTargets == kDenoiserFitTargets &&
              kFitTargets <= kMaxRenderTargets);

// A weighted first-order fit of the raw demodulated radiance over the
// window centred on the pixel, on screen offset, normal and depth. Noise
// averages out over the window while shading that follows the geometry is
// kept, where a weighted mean would blur it. The blend pass evaluates every
// window's plane at each of its taps.
bool regressionPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<RegressionState>();
  // The targets hold one tile of the image; the pixel is the image's.
  const uint32_t x = post::pixelX(in) + uint32_t(s.constants.originX),
                 y = post::pixelY(in) + uint32_t(s.constants.originY);
  if (x >= s.width || y >= s.height) return false;
  for (int t = 0; t < kFitTargets; ++t) out.color[t] = {};
  const uint64_t p = uint64_t(y) * s.width + x;
  if (!d3d12::engine::bufferElement(s.noiseLevel, p) ||
      !d3d12::engine::bufferElement(s.raw, p))
    return true;
  const PixelSurface surfaceP = pixelSurface(s.normDepth, s.svgfId, s.albedo, s.width, s.height, int(x), int(y));
  const Float4 nd = surfaceP.nd, featureP = featureNormal(s.normDepth, p);
  const int32_t id = surfaceP.id;
  if (!(nd.w > 0.0f)) return true;  // the background is not filtered
  const float gradient = depthGradient(s.normDepth, s.width, s.height, int(x), int(y), nd.w);
  const float depthEpsilon = 1e-3f * nd.w;
  const float depthScale = 1.0f / (gradient * float(kRegressionRadius) + depthEpsilon);
  // The noise of the window as the resolve estimates it: the accumulation's
  // variance of the mean, or the lower move of the mean since the snapshot.
  const bool converging = s.converging;
  const float snapshotWeight = s.snapshotWeight;

  // Right-hand sides: the three channels and the luminance, whose residual
  // tells how well the plane fits.
  // Each tap adds to its ring's sums (the 5 x 5 or the rest of the 7 x 7),
  // and a window's sums are its rings'. The rest of the 9 x 9 is read only
  // where the 9 x 9 window may be taken.
  const auto addTap = [&](int i, int j, RegressionSums& sums) {
    const int qy = int(y) + j;
    if (qy < 0 || uint32_t(qy) >= s.height) return;
    const int qx = int(x) + i;
    if (qx < 0 || uint32_t(qx) >= s.width) return;
    const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
    const PixelSurface surfaceQ = pixelSurface(s.normDepth, s.svgfId, s.albedo, s.width, s.height, qx, qy);
    if (surfaceQ.id != id) return;
    const Float4 ndQ = surfaceQ.nd;
    const double w = regressionTapWeight(nd, ndQ, gradient, i, j);
    if (!(w > 0.0)) return;
    const Float4 c = loadHalf4(s.raw, q), featureQ = featureNormal(s.normDepth, q);
    const Float4 aq = clampedAlbedo(s.albedo, q);
    const Float4 addQ = post::loadFloat4(s.additional, q);
    const float albedoLumQ = std::max(luminance(aq), kMinAlbedo);
    // A pixel partly on the sky tells the window about its surface in
    // proportion to its coverage; its own window takes it whole. The fit
    // weighs the demodulated radiance by the albedo that turns it back into
    // radiance, so that its plane keeps the window's radiance.
    const double wq =
        (i == 0 && j == 0 ? w : w * std::clamp(double(loadHalf4(s.albedo, q).w), 0.0, 1.0)) * albedoLumQ;
    const double d[4] = {(c.x - addQ.x) / aq.x, (c.y - addQ.y) / aq.y, (c.z - addQ.z) / aq.z,
                         0.2126 * (c.x - addQ.x) / aq.x + 0.7152 * (c.y - addQ.y) / aq.y +
                             0.0722 * (c.z - addQ.z) / aq.z};
    const double f[kRegressionFeatures] = {1.0,
                                           double(i) / kRegressionRadius,
                                           double(j) / kRegressionRadius,
                                           double(featureQ.x - featureP.x),
                                           double(featureQ.y - featureP.y),
                                           double(featureQ.z - featureP.z),
                                           double(ndQ.w - nd.w) * depthScale};
    const double inv2 = 1.0 / (double(albedoLumQ) * albedoLumQ);
    const double noiseQ = std::max(post::loadElement<float>(s.noiseLevel, q), 0.0f) * inv2;
    double changeQ = 0.0;
    if (converging) {
      const float moved = luminance(c) - post::loadElement<float>(s.snapshot, q);
      changeQ = snapshotWeight * moved * moved * inv2;
    }
    const Float4 fq = s.filtered.load(qx, qy);
    const double filtered[3] = {(fq.x - addQ.x) / aq.x, (fq.y - addQ.y) / aq.y, (fq.z - addQ.z) / aq.z};
    const double lf = 0.2126 * filtered[0] + 0.7152 * filtered[1] + 0.0722 * filtered[2];
    sums.add(wq, f, d, noiseQ, changeQ, lf, std::max(double(fq.w), 0.0) * inv2, filtered);
  };
  // A window whose fit is not taken still weighs its taps in the blend, which keeps their radiance there.
  out.color[kFitSlopeX].w = gradient;
  out.color[kFitSlopeY].w = depthScale;
  RegressionSums narrow, wide;
  for (int j = -kRegressionRadius; j <= kRegressionRadius; ++j)
    for (int i = -kRegressionRadius; i <= kRegressionRadius; ++i)
      addTap(i, j, std::max(std::abs(i), std::abs(j)) <= kRegressionNarrowRadius ? narrow : wide);
  wide.addSums(narrow);
  RegressionSums widest = wide;
  out.color[kFitFilteredScale] = wide.filteredScale();
  const bool wideFits = wide.solve(converging), narrowFits = narrow.solve(converging);
  const bool useNarrow = narrowFits && (!wideFits || narrow.share > wide.share || wide.partsFrom(narrow));
  if (!wideFits && !useNarrow) return true;
  bool useWidest = !useNarrow && wide.share >= 1.0f;
  if (useWidest) {
    for (int j = -kRegressionWideRadius; j <= kRegressionWideRadius; ++j)
      for (int i = -kRegressionWideRadius; i <= kRegressionWideRadius; ++i)
        if (std::max(std::abs(i), std::abs(j)) > kRegressionRadius) addTap(i, j, widest);
    useWidest = widest.solve(converging) && !widest.partsFrom(wide);
  }
  const RegressionSums& chosen = useWidest ? widest : useNarrow ? narrow : wide;
  const float share = chosen.share;
  if (!(share > 0.0f)) return true;
  const auto& b = chosen.b;
  for (int t = 0; t < kFitFilteredScale; ++t)
    out.color[t] = {float(b[t][0]), float(b[t][1]), float(b[t][2]), 0.0f};
  out.color[kFitFilteredScale] = chosen.filteredScale();
  // The blend tells the narrow window's fit by a share above 2, the wider
  // one's by a share above 4.
  out.color[kFitIntercept].w = useWidest ? share + 4.0f : useNarrow ? share + 2.0f : share;
  out.color[kFitSlopeX].w = gradient;
  out.color[kFitSlopeY].w = depthScale;
  out.color[kFitNormalX].w = float(b[6][0]);
  out.color[kFitNormalY].w = float(b[6][1]);
  out.color[kFitNormalZ].w = float(b[6][2]);
  return true;
}

// A float target of the fit, read texel by texel at the image's pixels:
// it holds the tile whose first pixel is the origin.
struct FitImage {
  const std::byte* data = nullptr;
  uint32_t rowPitch = 0;
  uint32_t originX = 0, originY = 0, width = 0, height = 0;

  static FitImage of(const ResourceView& v, uint32_t originX, uint32_t originY) {
    FitImage f;
    if (!v.bound() || !v.isTexture() || !v.subresources) return f;
    const FormatInfo& info = formatInfo(v.format);
    if (info.numeric != Numeric::Float || info.bytes != 16) return f;
    f.data = v.data + v.subresources[0].offset;
    f.rowPitch = v.subresources[0].rowPitch;
    f.originX = originX;
    f.originY = originY;
    f.width = v.subresources[0].width;
    f.height = v.subresources[0].height;
    return f;
  }
  // Zeros outside the tile (no window's fit).
  Float4 texel(uint32_t x, uint32_t y) const {
    Float4 t{};
    const uint32_t u = x - originX, v = y - originY;
    if (u < width && v < height) std::memcpy(&t, data + size_t(v) * rowPitch + size_t(u) * 16, 16);
    return t;
  }
};

struct RegressionBlendState {
  ResourceView normDepth, svgfId, albedo, additional, raw;
  HalfImage filtered;
  FitImage fit[kFitTargets];
  uint32_t width, height;
  bool complete;
};

void regressionBlendSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<RegressionBlendState*>(state);
  s.normDepth = b.shaderResource(0, 0);
  s.svgfId = b.shaderResource(1, 0);
  s.filtered = HalfImage::of(b.shaderResource(2, 0));
  s.albedo = b.shaderResource(3, 0);
  s.additional = b.shaderResource(4, 0);
  s.complete = true;
  const ConstantData rc = b.constants(0, 0);
  const uint32_t originX = rc.load<uint32_t>(0), originY = rc.load<uint32_t>(4);
  for (int t = 0; t < kFitTargets; ++t) {
    s.fit[t] = FitImage::of(b.shaderResource(5 + t, 0), originX, originY);
    s.complete = s.complete && s.fit[t].data;
  }
  s.raw = b.shaderResource(5 + kFitTargets, 0);
  s.width = s.filtered.width;
  s.height = s.filtered.height;
}

// Every window's plane predicts each pixel it covers; the pixel averages
// those predictions, weighted by each window's weight for it as a tap of
// its fit. A window takes its plane by the share its fit is taken by and
// the pixel's own radiance for the rest, so that over every realisation of
// the noise the windows hand their taps the radiance they had: the fit's
// weighted residual is zero, and the rest is the radiance itself. About 49
// estimates instead of the centre's one; where no window's fit is taken the
// pixel keeps its radiance.
bool regressionBlendPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<RegressionBlendState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  if (x >= s.width || y >= s.height) return false;
  const Float4 filtered = s.filtered.load(int(x), int(y));
  const uint64_t p = uint64_t(y) * s.width + x;
  out.color[0] = filtered;
  if (!s.complete || !d3d12::engine::bufferElement(s.normDepth, p) || !d3d12::engine::bufferElement(s.raw, p))
    return true;
  const PixelSurface surfaceP = pixelSurface(s.normDepth, s.svgfId, s.albedo, s.width, s.height, int(x), int(y));
  const Float4 nd = surfaceP.nd, featureP = featureNormal(s.normDepth, p);
  if (!(nd.w > 0.0f)) return true;
  const int32_t id = surfaceP.id;
  const float coverageP = std::clamp(loadHalf4(s.albedo, p).w, 0.0f, 1.0f);
  float sumW = 0.0f, sumRaw = 0.0f, sum[3] = {}, sumScaled[3] = {};
  for (int j = -kRegressionWideRadius; j <= kRegressionWideRadius; ++j) {
    const int cy = int(y) - j;
    if (cy < 0 || uint32_t(cy) >= s.height) continue;
    for (int i = -kRegressionWideRadius; i <= kRegressionWideRadius; ++i) {
      const int cx = int(x) - i;
      if (cx < 0 || uint32_t(cx) >= s.width) continue;
      const uint64_t c = uint64_t(cy) * s.width + uint32_t(cx);
      const Float4 intercept = s.fit[kFitIntercept].texel(uint32_t(cx), uint32_t(cy));
      // Which window's fit it is: the narrow one's share is above 2, the
      // wider one's above 4.
      float share = intercept.w;
      int radius = kRegressionRadius;
      if (share > 4.0f) {
        share -= 4.0f;
        radius = kRegressionWideRadius;
      } else if (share > 2.0f) {
        share -= 2.0f;
        radius = kRegressionNarrowRadius;
      }
      if (std::abs(i) > radius || std::abs(j) > radius) continue;
      const PixelSurface surfaceC = pixelSurface(s.normDepth, s.svgfId, s.albedo, s.width, s.height, cx, cy);
      if (surfaceC.id != id) continue;
      const Float4 ndC = surfaceC.nd;
      if (!(ndC.w > 0.0f)) continue;
      const Float4 slopeX = s.fit[kFitSlopeX].texel(uint32_t(cx), uint32_t(cy));
      // The window's weight for this pixel, as its fit weighed it.
      const float w =
          float(regressionTapWeight(ndC, nd, slopeX.w, i, j)) * (i == 0 && j == 0 ? 1.0f : coverageP);
      if (!(w > 0.0f)) continue;
      sumW += w;
      share = std::clamp(share, 0.0f, 1.0f);
      const Float4 scale = s.fit[kFitFilteredScale].texel(uint32_t(cx), uint32_t(cy));
      if (scale.w > 0.0f) {
        for (int ch = 0; ch < 3; ++ch) sumScaled[ch] += w * (1.0f - share) * scale[ch];
      } else {
        sumRaw += w * (1.0f - share);
      }
      if (!(share > 0.0f)) continue;
      const Float4 slopeY = s.fit[kFitSlopeY].texel(uint32_t(cx), uint32_t(cy));
      const Float4 normalX = s.fit[kFitNormalX].texel(uint32_t(cx), uint32_t(cy));
      const Float4 normalY = s.fit[kFitNormalY].texel(uint32_t(cx), uint32_t(cy));
      const Float4 normalZ = s.fit[kFitNormalZ].texel(uint32_t(cx), uint32_t(cy));
      const float fx = float(i) / kRegressionRadius, fy = float(j) / kRegressionRadius;
      const Float4 featureC = featureNormal(s.normDepth, c);
      const float dnx = featureP.x - featureC.x, dny = featureP.y - featureC.y, dnz = featureP.z - featureC.z;
      const float dz = (nd.w - ndC.w) * slopeY.w;
      const float depthSlope[3] = {normalX.w, normalY.w, normalZ.w};
      const float ws = w * share;
      for (int ch = 0; ch < 3; ++ch)
        sum[ch] += ws * (intercept[ch] + slopeX[ch] * fx + slopeY[ch] * fy + normalX[ch] * dnx +
                         normalY[ch] * dny + normalZ[ch] * dnz + depthSlope[ch] * dz);
    }
  }
  if (!(sumW > 0.0f)) return true;
  const Float4 raw = loadHalf4(s.raw, p);
  const Float4 albedoP = clampedAlbedo(s.albedo, p);
  const Float4 additionalP = post::loadFloat4(s.additional, p);
  for (int ch = 0; ch < 3; ++ch) {
    const float own = (raw[ch] - additionalP[ch]) / albedoP[ch];
    const float smoothed = (filtered[ch] - additionalP[ch]) / albedoP[ch];
    const float demodulated = std::max((sum[ch] + sumScaled[ch] * smoothed + sumRaw * own) / sumW, 0.0f);
    out.color[0][ch] = post::halfRange(demodulated * albedoP[ch] + additionalP[ch]);
  }
  return true;
}

const PixelKernel kRegression{"denoiserRegression", sizeof(RegressionState), &regressionSetup, &regressionPixel,
                              nullptr};
const PixelKernel kRegressionBlend{"denoiserRegressionBlend", sizeof(RegressionBlendState), &regressionBlendSetup,
                                   &regressionBlendPixel, nullptr};

// --- the snapshot's luminance: one group per run of a row ---

struct SnapshotState {
  ResourceView luminance, beauty;
  uint32_t width, height;
};

void snapshotSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<SnapshotState*>(state);
  s.luminance = b.unorderedAccess(0, 0);
  s.beauty = b.shaderResource(1, 0);
  const ConstantData rc = b.constants(0, 0);
  s.width = rc.load<uint32_t>(0);
  s.height = rc.load<uint32_t>(4);
}

void snapshotGroup(const ComputeGroup& g, const KernelContext& context) {
  const auto& s = context.stateAs<SnapshotState>();
  const ResourceView& out = s.luminance;
  if (!out.bound() || out.stride < sizeof(float) || g.groupId.y >= s.height) return;
  const uint32_t x0 = g.groupId.x * g.groupSize.x, x1 = std::min(x0 + g.groupSize.x, s.width);
  for (uint32_t x = x0; x < x1; ++x) {
    const uint64_t p = uint64_t(g.groupId.y) * s.width + x;
    if (p >= out.numElements || (p + 1) * out.stride > out.size) return;
    const float l = luminance(loadHalf4(s.beauty, p));
    std::memcpy(out.data + p * out.stride, &l, sizeof l);
  }
}

const ComputeKernel kSnapshot{"denoiserSnapshot", {kDenoiserSnapshotGroupWidth, 1, 1}, sizeof(SnapshotState),
                              &snapshotSetup, &snapshotGroup};

const PixelKernel kTemporal{"denoiserTemporal", sizeof(TemporalState), &temporalSetup, &temporalPixel,
                            &temporalSpan};
const PixelKernel kWavelet{"denoiserWavelet", sizeof(WaveletState), &waveletSetup, &waveletPixel,
                           &waveletSpan};

}  // namespace

void registerDenoiserKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kTemporal);
  registry.add(kWavelet);
  registry.add(kRegression);
  registry.add(kRegressionBlend);
  registry.add(kSnapshot);
}

}  // namespace zvdx::kernels
