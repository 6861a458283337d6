#include "zvdx/kernels/path_accumulation.h"

#include <algorithm>
#include <array>

#include "utils/image/half_float4.h"

namespace zvdx::kernels {
namespace {

void storeHalf4(uint16_t* base, uint32_t p, float a, float b, float c, float d) {
  // Built in a register: four scalar stores read back as one vector stall.
  ZUtils::floatToHalf4(_mm_setr_ps(a, b, c, d), base + 4 * size_t(p));
}

// Half floats overflow to infinity above 65504; keep the stored means finite.
float halfRange(float v) { return std::clamp(v, -65504.0f, 65504.0f); }

void storeBeautyMean(uint16_t* beauty, uint32_t p, const float sum[4], float inv) {
  storeHalf4(beauty, p, halfRange(sum[0] * inv), halfRange(sum[1] * inv), halfRange(sum[2] * inv), sum[3] * inv);
}

// Sums since the restart; the first sample replaces what was there.
[[gnu::always_inline]] inline void sumFloat3(float* base, uint32_t p, PtVec3 v, bool first) {
  if (!base) return;
  float* q = base + 3 * size_t(p);
  // Storing a zero over a zero would make the page resident, and an element
  // the scene never lights (a diffuse scene's reflection) would cost a frame.
  // The stored sum is tested first: once a pixel is lit it stays so, and the
  // branch no longer follows each sample's zeros.
  const float w[3] = {v.x, v.y, v.z};
  if (allZeroBits(q, 3) && allZeroBits(w, 3)) return;
  if (first) {
    q[0] = v.x, q[1] = v.y, q[2] = v.z;
  } else {
    q[0] += v.x, q[1] += v.y, q[2] += v.z;
  }
}

void countMultimattes(const PathOutputs& out, uint32_t p, uint64_t bits, bool restart) {
  if (!out.multimatteCount) return;
  const uint32_t mattes = std::min<uint32_t>(out.multimatteBufferCount, 16);
  uint8_t& n = out.multimatteCount[p];
  if (restart) {
    n = 0;
    for (uint32_t m = 0; m < mattes; ++m)
      if (out.multimattes[m]) std::fill_n(out.multimattes[m] + 4 * size_t(p), 4, uint8_t(0));
  }
  // The bytes end at 255 samples; their ratio stays what those samples saw.
  if (n == 255) return;
  ++n;
  for (uint32_t m = 0; m < mattes; ++m) {
    if (!out.multimattes[m]) continue;
    uint8_t* q = out.multimattes[m] + 4 * size_t(p);
    for (int c = 0; c < 4; ++c) q[c] += uint8_t((bits >> (4 * m + uint32_t(c))) & 1u);
  }
}

}  // namespace

PtVec3 idMaskColour(int32_t id) {
  // The same quotients as dividing each byte, without three divisions a
  // mask at every sample.
  static constexpr auto kByteShare = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = float(i) / 255.0f;
    return t;
  }();
  uint32_t h = uint32_t(id) * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return {kByteShare[h & 0xFF], kByteShare[(h >> 8) & 0xFF], kByteShare[(h >> 16) & 0xFF]};
}

float varianceOfMeanLuminance(uint32_t n, float meanLuminance, float sumLuminanceSquared) {
  if (n < 2) return 0.0f;
  const float inv = 1.0f / float(n);
  return std::max(0.0f, sumLuminanceSquared * inv - meanLuminance * meanLuminance) / float(n - 1);
}

void fillPathBlock(const PathOutputs& out, uint32_t x0, uint32_t y0, uint32_t side, uint32_t width,
                   uint32_t height) {
  if (x0 >= width || y0 >= height || uint64_t(width) * height > out.pixels) return;
  const size_t p = size_t(y0) * width + x0;
  const uint32_t x1 = std::min(width, x0 + side), y1 = std::min(height, y0 + side);
  // One element of `size` values per pixel: copied along the block's first
  // row, then that row whole into the rows below.
  const auto fill = [&](auto* base, size_t size) {
    if (!base) return;
    auto* first = base + size * p;
    for (uint32_t x = x0 + 1; x < x1; ++x) std::copy_n(first, size, first + size * (x - x0));
    const size_t run = size * (x1 - x0);
    for (uint32_t y = y0 + 1; y < y1; ++y) std::copy_n(first, run, base + size * (size_t(y) * width + x0));
  };
  fill(out.beauty, 4);
  fill(out.normalDepth, 4);
  fill(out.albedo, 4);
  fill(out.noiseLevel, 1);
  fill(out.sampleCount, 1);
  fill(out.depth, 1);
  fill(out.velocity, 2);
  fill(out.svgfId, 1);
  fill(out.additional, 4);
}

void restorePathBeauty(const PathOutputs& out, uint32_t p) {
  if (p >= out.pixels || !out.beauty || !out.sumA || !out.sampleCount || out.sampleCount[p] == 0) return;
  storeBeautyMean(out.beauty, p, out.sumA + 4 * size_t(p), 1.0f / float(out.sampleCount[p]));
}

uint32_t accumulatePathSample(const PathOutputs& out, uint32_t p, const PathSample& s, bool restart,
                              PathMotion motion, const PathHitIds& ids) {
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

  if (out.beauty) storeBeautyMean(out.beauty, p, a, inv);
  if (out.albedo) storeHalf4(out.albedo, p, b[1] * inv, b[2] * inv, b[3] * inv, a[3] * inv);
  if (out.noiseLevel)
    out.noiseLevel[p] = varianceOfMeanLuminance(n, luminance({a[0] * inv, a[1] * inv, a[2] * inv}), b[0]);
  if (out.additional) {
    // A running mean: the buffer is full precision, so no sum is kept.
    float* q = out.additional + 4 * size_t(p);
    const float v[4] = {s.additional.x, s.additional.y, s.additional.z,
                        out.additionalCoverage ? s.alpha : 0.0f};
    if (!(allZeroBits(q, 4) && allZeroBits(v, 4)))
      for (int i = 0; i < 4; ++i) q[i] = n == 1 ? v[i] : q[i] + (v[i] - q[i]) * inv;
  }
  const bool first = n == 1;
  sumFloat3(out.lighting, p, s.lighting, first);
  sumFloat3(out.gi, p, s.gi, first);
  sumFloat3(out.reflection, p, s.reflection, first);
  sumFloat3(out.specular, p, s.specular, first);
  sumFloat3(out.refraction, p, s.refraction, first);
  sumFloat3(out.atmosphere, p, s.atmosphere, first);
  sumFloat3(out.diffuseFilter, p, s.diffuseFilter, first);
  const bool hit = s.alpha > 0.0f;
  if (out.objectMask) sumFloat3(out.objectMask, p, hit ? idMaskColour(ids.objectId) : PtVec3{}, first);
  if (out.materialMask) sumFloat3(out.materialMask, p, hit ? idMaskColour(s.materialId) : PtVec3{}, first);
  countMultimattes(out, p, hit ? ids.multimatteBits : 0, restart);
  if (n == 1) {
    if (out.velocity) {
      // As the sums: a still's zero motion leaves the buffer's zero pages untouched.
      float* q = out.velocity + 2 * size_t(p);
      const float m[2] = {motion.x, motion.y};
      if (!(allZeroBits(q, 2) && allZeroBits(m, 2))) q[0] = m[0], q[1] = m[1];
    }
    if (out.svgfId) out.svgfId[p] = s.instance;
    if (out.normalDepth)
      storeHalf4(out.normalDepth, p, s.normal.x, s.normal.y, s.normal.z, halfRange(s.depth));
    if (out.depth) out.depth[p] = s.depth;
  } else {
    // The normal is a running mean, so a pixel that covers two surfaces
    // shows it to the denoiser; depth and id stay the first sample's. Each
    // pass writes the slot the previous pass did not, so the mean so far is
    // in the previous slot.
    if (out.normalDepth) {
      const bool other = out.previousNormalDepth && out.previousNormalDepth != out.normalDepth;
      const uint16_t* base = (other ? out.previousNormalDepth : out.normalDepth) + 4 * size_t(p);
      float was[4];
      ZUtils::halfToFloatFlushedRun(base, was, 4);
      const float nx = was[0], ny = was[1], nz = was[2];
      const uint16_t depth = base[3];
      storeHalf4(out.normalDepth, p, nx + (s.normal.x - nx) * inv, ny + (s.normal.y - ny) * inv,
                 nz + (s.normal.z - nz) * inv, 0.0f);
      out.normalDepth[4 * size_t(p) + 3] = depth;
    }
    // The second sample goes to the slot the first did not: once it holds the
    // first sample's values too, both slots keep them.
    if (n == 2 && out.velocity && out.previousVelocity && out.previousVelocity != out.velocity)
      std::copy_n(out.previousVelocity + 2 * size_t(p), 2, out.velocity + 2 * size_t(p));
  }
  return n;
}

}  // namespace zvdx::kernels
