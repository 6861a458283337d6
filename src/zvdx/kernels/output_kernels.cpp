#include "zvdx/kernels/output_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/engine/sampler_state.h"
#include "zvdx/kernels/post_texels.h"
#include "zvdx/kernels/records/output_constants.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

struct OutputState {
  ResourceView views[kOutputSlotCount];
  SamplerState imageSampler, overlaySampler;
  OutputConstants k;
  uint32_t width, height;  // of the target
  float gizmoLod;          // above 0, so that the maximum sampler minifies
  float guide[3];          // the guide colour as the 8-bit overlay holds it
  int32_t windowLow;       // guide-widening offsets windowLow .. windowLow + width - 1
};

void outputSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<OutputState*>(state);
  for (int i = 0; i < kOutputSlotCount; ++i) s.views[i] = b.shaderResource(uint32_t(i), 0);
  s.imageSampler = b.sampler(0, 0);
  s.overlaySampler = b.sampler(1, 0);
  const ConstantData cb = b.constants(0, 1);
  s.k = {};
  if (cb.bound()) std::memcpy(&s.k, cb.data, std::min<size_t>(cb.size, sizeof s.k));
  // The target's size, per draw; the image's stands in when none is given.
  const ConstantData rc = b.constants(0, 0);
  const Uint3 image = textureSize(s.views[kOutputImage]);
  s.width = rc.load<uint32_t>(0) ? rc.load<uint32_t>(0) : image.x;
  s.height = rc.load<uint32_t>(4) ? rc.load<uint32_t>(4) : image.y;
  s.gizmoLod = 0.001f;
  for (int c = 0; c < 3; ++c) s.guide[c] = float(texel::floatToUnorm8(s.k.gridColor[c])) / 255.0f;
  s.windowLow = -int32_t((std::max(s.k.gridLineWidth, 1u) - 1) / 2);
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Whether a tap of the maximum sampler holds nothing but guide texels and
// empty ones: the maximum of the two is exactly the guide's colour.
inline bool isGuide(const OutputState& s, const Float4& t) {
  constexpr float kTolerance = 0.75f / 255.0f;
  return t.w > 1.0f - kTolerance && std::fabs(t.x - s.guide[0]) <= kTolerance &&
         std::fabs(t.y - s.guide[1]) <= kTolerance && std::fabs(t.z - s.guide[2]) <= kTolerance;
}

// The guides widened to gridLineWidth: a pixel within the line width of a
// guide texel shows the guide. Each tap of the maximum-reduction sampler
// covers up to 2 x 2 texels, so w x w texels take ceil(w / 2)^2 taps.
bool nearGuide(const OutputState& s, const ResourceView& gizmos, float gx, float gy, uint32_t gw, uint32_t gh) {
  const int32_t w = int32_t(s.k.gridLineWidth), lo = s.windowLow, hi = lo + w - 1;
  const float cx = std::floor(gx), cy = std::floor(gy);
  for (int32_t j = lo; j <= hi; j += 2) {
    const float ty = j + 1 <= hi ? cy + float(j) + 1.0f : cy + float(j) + 0.5f;
    for (int32_t i = lo; i <= hi; i += 2) {
      const float tx = i + 1 <= hi ? cx + float(i) + 1.0f : cx + float(i) + 0.5f;
      if (isGuide(s, sampleLevel(gizmos, s.overlaySampler, tx / float(gw), ty / float(gh), s.gizmoLod))) return true;
    }
  }
  return false;
}

uint64_t renderIndex(const OutputState& s, uint32_t x, uint32_t y) {
  const uint32_t rw = s.k.renderWidth, rh = s.k.renderHeight;
  if (!rw || !rh || !s.width || !s.height) return ~uint64_t(0);
  const uint32_t rx = std::min(uint32_t(uint64_t(x) * rw / s.width), rw - 1);
  const uint32_t ry = std::min(uint32_t(uint64_t(y) * rh / s.height), rh - 1);
  return uint64_t(ry) * rw + rx;
}

bool outputPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<OutputState>();
  const OutputConstants& k = s.k;
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  const float u = in.position.x / float(std::max(s.width, 1u)), v = in.position.y / float(std::max(s.height, 1u));
  Float4 c = sampleLevel(s.views[kOutputImage], s.imageSampler, u, v, 0.0f);

  const uint64_t p = renderIndex(s, x, y);
  if (k.highlightTransparentPixels && p != ~uint64_t(0)) {
    // Coverage from "Checker RGB" when bound, else the background (id -1) counts as empty.
    float alpha = c.w;
    if (k.checkeredAlpha)
      alpha = post::loadHalf4(s.views[kOutputCheckerRgb], p).w;
    else if (s.views[kOutputSvgfId].bound() && post::loadId(s.views[kOutputSvgfId], p) < 0)
      alpha = 0.0f;
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    if (alpha < 1.0f) {
      const float checker = ((x / 8 + y / 8) & 1) ? 0.6f : 0.4f;
      for (int i = 0; i < 3; ++i) c[i] = lerp(checker, c[i], alpha);
    }
  }
  if (k.displayActivePixels && k.noiseThreshold > 0.0f && p != ~uint64_t(0)) {
    const float variance = post::loadElement<float>(s.views[kOutputNoiseLevel], p);
    if (std::sqrt(std::max(variance, 0.0f)) > k.noiseThreshold) {
      c.x = lerp(c.x, 1.0f, 0.5f);
      c.y *= 0.5f;
      c.z *= 0.5f;
    }
  }
  if (k.blendOverlay) {
    const Float4 o = sampleLevel(s.views[kOutputOverlay], s.imageSampler, u, v, 0.0f);
    const float a = std::clamp(o.w, 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) c[i] = lerp(c[i], o[i], a);
  }
  const ResourceView& gizmos = s.views[kOutputRasterGizmos];
  if (gizmos.bound()) {
    const Uint3 size = textureSize(gizmos);
    Float4 g = sampleLevel(gizmos, s.overlaySampler, u, v, s.gizmoLod);
    if (k.gridLineWidth > 1 && g.w < 1.0f && size.x && size.y &&
        nearGuide(s, gizmos, u * float(size.x), v * float(size.y), size.x, size.y))
      g = {s.guide[0], s.guide[1], s.guide[2], 1.0f};
    const float a = std::clamp(g.w, 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) c[i] = lerp(c[i], g[i], a);
  }
  const uint32_t b = k.rasterBorderWidth;
  if (b && (x < b || y < b || x + b >= s.width || y + b >= s.height))
    for (int i = 0; i < 3; ++i) c[i] = kRasterBorderColour[i];
  out.color[0] = c;
  return true;
}

const PixelKernel kOutput{"postOutput", sizeof(OutputState), &outputSetup, &outputPixel,
                          &post::eachPixelOfSpan<&outputPixel>};

}  // namespace

void registerOutputKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kOutput); }

}  // namespace zvdx::kernels
