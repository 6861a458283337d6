#include "zvdx/kernels/denoiser_kernels.h"

#include <algorithm>
#include <cmath>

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

bool temporalPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<TemporalState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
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
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int qx = int(x) + dx, qy = int(y) + dy;
        if (qx < 0 || qy < 0 || uint32_t(qx) >= s.width || uint32_t(qy) >= s.height) continue;
        const uint64_t q = uint64_t(qy) * s.width + uint32_t(qx);
        if (loadId(s.currId, q) != id) continue;
        const float lq = luminance(loadHalf4(s.currColor, q));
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
  const float gradient = 0.5f * std::max(std::fabs(depthAt(int(x) + 1, int(y)) - depthAt(int(x) - 1, int(y))),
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

const PixelKernel kTemporal{"denoiserTemporal", sizeof(TemporalState), &temporalSetup, &temporalPixel};
const PixelKernel kWavelet{"denoiserWavelet", sizeof(WaveletState), &waveletSetup, &waveletPixel};

}  // namespace

void registerDenoiserKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kTemporal);
  registry.add(kWavelet);
}

}  // namespace zvdx::kernels
