/*
 * Replaces isolated over-bright pixels of an image in place, and reduces a frame to a smoothed
 * exposure value. The firefly kernels share one group function; their passes must run in turn,
 * since each takes every other group across and down and reads what earlier passes wrote. The
 * exposure kernel is dispatched once per iteration: the first writes tile sums of log luminance to
 * temp, later ones add those up in place, and the final one turns the total into an EV, stores it
 * in the ring in results and averages recent entries. Each iteration needs the writes of the one
 * before.
 */
#include "zvdx/kernels/exposure_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/d3d12/engine/sampler_state.h"
#include "zvdx/kernels/post_texels.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

// --- firefly filter ---

struct FireflyState {
  ResourceView colors, varianceSum, varianceWeights;
  uint32_t width, height;
  // Scales a pixel's variance before it is compared with its squared luminance; a larger limit
  // lets fewer bright pixels be kept.
  float varLimit;
  uint32_t useBoxFilter, debugShowOutliers, pass;
  int radius;
};

template <int Radius>
void fireflySetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<FireflyState*>(state);
  s.colors = b.unorderedAccess(0, 0);
  s.varianceSum = b.shaderResource(1, 0);
  s.varianceWeights = b.shaderResource(2, 0);
  const ConstantData rc = b.constants(0, 0);
  s.width = rc.load<uint32_t>(0);
  s.height = rc.load<uint32_t>(4);
  s.varLimit = rc.load<float>(8);
  s.useBoxFilter = rc.load<uint32_t>(12);
  s.debugShowOutliers = rc.load<uint32_t>(16);
  s.pass = rc.load<uint32_t>(20);
  s.radius = Radius;
}

// The variance of the pixel's samples from the running sums: x the sum of
// luminance, y the sum of its squares, over the pixel's weight.
float sampleVariance(const FireflyState& s, uint64_t p) {
  const Float4 sum = post::loadFloat4(s.varianceSum, p);
  const float w = post::loadElement<float>(s.varianceWeights, p);
  if (!(w > 0.0f)) return 0.0f;
  const float mean = sum.x / w;
  // Rounding can push the difference slightly below zero for nearly equal samples. Weight 4 with
  // sums 8 and 20 gives mean 2 and variance 5 - 4 = 1.
  return std::max(0.0f, sum.y / w - mean * mean);
}

void fireflyGroup(const ComputeGroup& g, const KernelContext& context) {
  const auto& s = context.stateAs<FireflyState>();
  const uint32_t w = s.width, h = s.height;
  if (!s.colors.bound() || !w || !h) return;
  // Both variance buffers are needed for weighting; without them, or with useBoxFilter set,
  // neighbours count equally and the variance test below is skipped.
  const bool weighted = !s.useBoxFilter && s.varianceSum.bound() && s.varianceWeights.bound();
  // Pass 3 shifts by one group both ways, so dispatch group (1, 0) handles image group (3, 1),
  // which starts at pixel (24, 8).
  const uint32_t gx = g.groupId.x * 2 + (s.pass & 1u), gy = g.groupId.y * 2 + (s.pass >> 1 & 1u);
  for (uint32_t j = 0; j < g.groupSize.y; ++j)
    for (uint32_t i = 0; i < g.groupSize.x; ++i) {
      const uint32_t x = gx * g.groupSize.x + i, y = gy * g.groupSize.y + j;
      if (x >= w || y >= h) continue;
      const uint64_t p = uint64_t(y) * w + x;
      const Float4 c = post::loadHalf4(s.colors, p);
      const float l = post::luminance(c);
      // A luminance that is not a number fails this test too, and such a pixel is left as it is.
      if (!(l > kFireflyFloor)) continue;
      float brightest = 0.0f, total = 0.0f;
      Float4 mean{};
      bool any = false;
      for (int dy = -s.radius; dy <= s.radius; ++dy)
        for (int dx = -s.radius; dx <= s.radius; ++dx) {
          if (!dx && !dy) continue;
          const int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
          if (nx < 0 || ny < 0 || nx >= int64_t(w) || ny >= int64_t(h)) continue;
          const uint64_t q = uint64_t(ny) * w + uint64_t(nx);
          const Float4 n = post::loadHalf4(s.colors, q);
          brightest = std::max(brightest, post::luminance(n));
          // A noisy neighbour contributes less: variance 3 gives weight 0.25, variance 0 gives 1.
          const float weight = weighted ? 1.0f / (1.0f + sampleVariance(s, q)) : 1.0f;
          for (int k = 0; k < 3; ++k) mean[k] += weight * n[k];
          total += weight;
          any = true;
        }
      // The brightest neighbour decides, not the mean: with one at 2, a pixel must exceed 8 to be
      // replaced, so two equally bright pixels side by side protect each other.
      if (!any || !(l > kFireflyRatio * brightest)) continue;
      // Samples that agree with each other are kept even when they stand out.
      if (weighted && sampleVariance(s, p) * s.varLimit < l * l) continue;
      Float4 out = c;
      if (s.debugShowOutliers) {
        out.x = 1.0f;
        out.y = 0.0f;
        out.z = 1.0f;
      } else {
        for (int k = 0; k < 3; ++k) out[k] = total > 0.0f ? mean[k] / total : 0.0f;
      }
      const std::array<uint16_t, 4> halves = {texel::floatToHalf(out.x), texel::floatToHalf(out.y),
                                              texel::floatToHalf(out.z), texel::floatToHalf(out.w)};
      storeStructured(s.colors, p, halves);
    }
}

// --- auto exposure ---

struct ExposureState {
  ResourceView tex, temp, results;
  post::HalfImage direct;  // bound when the texture has the render size
  SamplerState sampler;
  // width and height bound this iteration's inputs, which are pixels at iteration 0 and earlier
  // tile sums later; frameWidth and frameHeight describe the whole frame.
  uint32_t iteration, finalIteration, width, height, historyIndex, historyLength;
  float targetLuma, minEV, maxEV, clampValue;
  uint32_t frameWidth, frameHeight, storeStableValue;
  uint64_t stride;  // the kernel's own row stride: ceil(frameWidth / 8)
};

void exposureSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<ExposureState*>(state);
  s.tex = b.shaderResource(0, 0);
  s.temp = b.unorderedAccess(1, 0);
  s.results = b.unorderedAccess(2, 0);
  s.sampler = b.sampler(0, 0);
  const ConstantData rc = b.constants(0, 0);
  s.iteration = rc.load<uint32_t>(0);
  s.finalIteration = rc.load<uint32_t>(4);
  s.width = rc.load<uint32_t>(8);
  s.height = rc.load<uint32_t>(12);
  s.historyIndex = rc.load<uint32_t>(20);
  s.historyLength = rc.load<uint32_t>(24);
  s.targetLuma = rc.load<float>(28);
  s.minEV = rc.load<float>(32);
  s.maxEV = rc.load<float>(36);
  s.clampValue = rc.load<float>(40);
  s.frameWidth = rc.load<uint32_t>(44);
  s.frameHeight = rc.load<uint32_t>(48);
  s.storeStableValue = rc.load<uint32_t>(52);
  // Rounds up so that a partial last tile has a column: 1920 gives 240, 1921 gives 241.
  s.stride = (uint64_t(s.frameWidth) + kAutoExposureGroupWidth - 1) / kAutoExposureGroupWidth;
  s.direct = post::HalfImage::of(s.tex);
  if (s.direct.width != s.frameWidth || s.direct.height != s.frameHeight) s.direct = post::HalfImage();
}

float loadFloat(const ResourceView& v, uint64_t i) {
  const std::byte* p = bufferElement(v, i);
  float f = 0.0f;
  if (p) std::memcpy(&f, p, 4);
  return f;
}
void storeFloat(const ResourceView& v, uint64_t i, float f) {
  if (std::byte* p = bufferElement(v, i)) std::memcpy(p, &f, 4);
}

// Tile sums stay where the first element of their tile was: the sum of
// iteration k's group (i, j) is at j 4^k stride + i 8^k, so each group reads
// and writes only its own elements and the reduction runs in place.
void exposureGroup(const ComputeGroup& g, const KernelContext& context) {
  const auto& s = context.stateAs<ExposureState>();
  const uint32_t gw = kAutoExposureGroupWidth, gh = kAutoExposureGroupHeight;
  uint64_t stepX = 1, stepY = 1;
  for (uint32_t k = 0; k < s.iteration; ++k) {
    stepX *= gw;
    stepY *= gh;
  }
  double sum = 0.0;
  for (uint32_t j = 0; j < gh; ++j)
    for (uint32_t i = 0; i < gw; ++i) {
      const uint64_t x = uint64_t(g.groupId.x) * gw + i, y = uint64_t(g.groupId.y) * gh + j;
      if (x >= s.width || y >= s.height) continue;
      if (s.iteration == 0) {
        // On a texture of the render size the sample at a texel centre is that texel.
        Float4 c;
        if (s.direct.bound()) {
          c = s.direct.texel(uint32_t(x), uint32_t(y));
        } else {
          const float u = (float(x) + 0.5f) / float(s.frameWidth), v = (float(y) + 0.5f) / float(s.frameHeight);
          c = sampleLevel(s.tex, s.sampler, u, v, 0.0f);
        }
        float l = post::luminance(c);
        if (!(l == l)) l = 0.0f;
        // The floor keeps log2 finite for black pixels, and the inner max keeps the upper bound
        // from falling below the lower, which std::clamp does not allow.
        l = std::clamp(l, kAutoExposureMinLuminance, std::max(s.clampValue, kAutoExposureMinLuminance));
        sum += std::log2(double(l));
      } else {
        // Dividing by the group size gives the spacing the previous iteration wrote at. In
        // iteration 1, input (9, 8) is read from 8 * stride + 9.
        sum += loadFloat(s.temp, (y * (stepY / gh)) * s.stride + x * (stepX / gw));
      }
    }
  // In iteration 1, group (1, 2) writes to 8 * stride + 8, the place of its own first input,
  // already added to sum.
  storeFloat(s.temp, uint64_t(g.groupId.y) * stepY * s.stride + uint64_t(g.groupId.x) * stepX, float(sum));
  // The final dispatch must be a single group, as what follows takes sum for the whole frame's.
  if (!s.finalIteration) return;

  // The key value: the log-average luminance of the frame.
  const double pixels = double(s.frameWidth) * double(s.frameHeight);
  const double logAverage = pixels > 0.0 ? sum / pixels : 0.0;
  // A target of 0.18 over a log-average luminance of 0.045 gives log2(4) = 2. minEV must not
  // exceed maxEV.
  const float ev = std::clamp(float(std::log2(double(s.targetLuma)) - logAverage), s.minEV, s.maxEV);
  const uint32_t ring = uint32_t(kAutoExposureRing);
  const uint32_t index = s.historyIndex % ring;
  storeFloat(s.results, 1 + index, ev);
  const uint32_t length = std::clamp<uint32_t>(s.historyLength, 1, ring);
  double smoothed = 0.0;
  // Walks back from the newest entry, stored just above; adding ring keeps the unsigned index from
  // wrapping below zero. Index 1 with length 3 reads elements 2, 1 and 254.
  for (uint32_t k = 0; k < length; ++k) smoothed += loadFloat(s.results, 1 + (index + ring - k) % ring);
  smoothed /= double(length);
  storeFloat(s.results, 0, float(smoothed));
  if (s.storeStableValue) storeFloat(s.results, uint64_t(kAutoExposureStableElement), float(smoothed));
}

const ComputeKernel kFireflySmall{"postFireflySmall",
                                  {kFireflyGroupSize, kFireflyGroupSize, 1},
                                  sizeof(FireflyState),
                                  &fireflySetup<kFireflySmallRadius>,
                                  &fireflyGroup};
const ComputeKernel kFireflyLarge{"postFireflyLarge",
                                  {kFireflyGroupSize, kFireflyGroupSize, 1},
                                  sizeof(FireflyState),
                                  &fireflySetup<kFireflyLargeRadius>,
                                  &fireflyGroup};
const ComputeKernel kAutoExposure{"postAutoExposure",
                                  {kAutoExposureGroupWidth, kAutoExposureGroupHeight, 1},
                                  sizeof(ExposureState),
                                  &exposureSetup,
                                  &exposureGroup};

}  // namespace

void registerExposureKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kFireflySmall);
  registry.add(kFireflyLarge);
  registry.add(kAutoExposure);
}

}  // namespace zvdx::kernels
