#include "zvdx/kernels/path_accumulation.h"

#include <algorithm>

#include "utils/half_float.h"

namespace zvdx::kernels {
namespace {

void storeHalf4(uint16_t* base, uint32_t p, float a, float b, float c, float d) {
  uint16_t* h = base + 4 * size_t(p);
  h[0] = ZUtils::floatToHalf(a);
  h[1] = ZUtils::floatToHalf(b);
  h[2] = ZUtils::floatToHalf(c);
  h[3] = ZUtils::floatToHalf(d);
}

// Half floats overflow to infinity above 65504; keep the stored means finite.
float halfRange(float v) { return std::clamp(v, -65504.0f, 65504.0f); }

}  // namespace

uint32_t accumulatePathSample(const PathOutputs& out, uint32_t p, const PathSample& s, bool restart,
                              PathMotion motion) {
  if (p >= out.pixels) return 0;
  uint32_t n = 1;
  if (out.sampleCount) {
    n = restart ? 1u : out.sampleCount[p] + 1u;
    out.sampleCount[p] = n;
  }
  const float inv = 1.0f / float(n);
  const float lum = luminance(s.radiance);

  float a[4] = {s.radiance.x, s.radiance.y, s.radiance.z, s.alpha};
  if (out.sumA) {
    float* q = out.sumA + 4 * size_t(p);
    for (int i = 0; i < 4; ++i) a[i] = q[i] = (restart ? 0.0f : q[i]) + a[i];
  }
  float b[4] = {lum * lum, s.albedo.x, s.albedo.y, s.albedo.z};
  if (out.sumB) {
    float* q = out.sumB + 4 * size_t(p);
    for (int i = 0; i < 4; ++i) b[i] = q[i] = (restart ? 0.0f : q[i]) + b[i];
  }

  if (out.beauty)
    storeHalf4(out.beauty, p, halfRange(a[0] * inv), halfRange(a[1] * inv), halfRange(a[2] * inv),
               a[3] * inv);
  if (out.albedo) storeHalf4(out.albedo, p, b[1] * inv, b[2] * inv, b[3] * inv, a[3] * inv);
  if (out.noiseLevel) {
    float variance = 0.0f;
    if (n >= 2) {
      const float mean = luminance({a[0] * inv, a[1] * inv, a[2] * inv});
      variance = std::max(0.0f, b[0] * inv - mean * mean) / float(n - 1);
    }
    out.noiseLevel[p] = variance;
  }
  if (out.additional) {
    // A running mean: the buffer is full precision, so no sum is kept.
    float* q = out.additional + 4 * size_t(p);
    const float v[4] = {s.additional.x, s.additional.y, s.additional.z, s.background};
    for (int i = 0; i < 4; ++i) q[i] = n == 1 ? v[i] : q[i] + (v[i] - q[i]) * inv;
  }
  if (n == 1) {
    if (out.velocity) {
      out.velocity[2 * size_t(p)] = motion.x;
      out.velocity[2 * size_t(p) + 1] = motion.y;
    }
    if (out.svgfId) out.svgfId[p] = s.instance;
    if (out.normalDepth)
      storeHalf4(out.normalDepth, p, s.normal.x, s.normal.y, s.normal.z, halfRange(s.depth));
    if (out.depth) out.depth[p] = s.depth;
  }
  return n;
}

}  // namespace zvdx::kernels
