#pragma once
// The firefly filter and the auto-exposure reduction (docs/kernels.md,
// "Firefly filter and auto exposure"): compute kernels of the
// post-processing chain with their own root signatures.
#include <cstdint>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

// u0 the image (structured, four halves per pixel, filtered in place), t1 the
// variance sum (R32G32B32A32_FLOAT), t2 the variance weights (R32_FLOAT); root
// constants width, height, varLimit, useBoxFilter, debugShowOutliers, pass
// (fireflyPasses). 8 x 8.
inline constexpr auto kPostFireflySmallBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "postFireflySmall");
inline constexpr auto kPostFireflyLargeBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "postFireflyLarge");
inline constexpr unsigned kFireflyGroupSize = 8;
// Neighbourhood radius of the two kernels: 3 x 3 and 5 x 5.
inline constexpr int kFireflySmallRadius = 1;
inline constexpr int kFireflyLargeRadius = 2;
// A pixel is an outlier when its luminance exceeds this many times the
// brightest of its neighbours (and kFireflyFloor).
inline constexpr float kFireflyRatio = 4.0f;
inline constexpr float kFireflyFloor = 1e-3f;

// One dispatch of the filter: every other group across and down, starting
// at group (pass & 1, pass >> 1). A group reads two pixels beyond its own,
// so groups of one pass never see each other's writes, and the four passes
// in order give the same image however the workers take the groups.
struct FireflyPass {
  uint32_t groupsX, groupsY, pass;
};
inline constexpr uint32_t kFireflyPassCount = 4;
constexpr FireflyPass fireflyPass(uint32_t width, uint32_t height, uint32_t pass) {
  const uint32_t gx = (width + kFireflyGroupSize - 1) / kFireflyGroupSize;
  const uint32_t gy = (height + kFireflyGroupSize - 1) / kFireflyGroupSize;
  const uint32_t ox = pass & 1u, oy = pass >> 1;
  return {gx > ox ? (gx - ox + 1) / 2 : 0u, gy > oy ? (gy - oy + 1) / 2 : 0u, pass};
}

// t0 "texTAAOutput" and sampler s0, u1 the tile sums (R32_FLOAT), u2 the
// history (R32_FLOAT, 256); 14 root constants. 8 x 4 threads per group.
inline constexpr auto kPostAutoExposureBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "postAutoExposure");
inline constexpr unsigned kAutoExposureGroupWidth = 8;
inline constexpr unsigned kAutoExposureGroupHeight = 4;
// History layout: element 0 the smoothed EV the composite applies, 1 ... 254
// the per-frame EVs (ring index + 1), 255 the value of the last frame with no samples.
inline constexpr int kAutoExposureRing = 254;
inline constexpr int kAutoExposureStableElement = 255;
// Luminance below this counts as this in the log average.
inline constexpr float kAutoExposureMinLuminance = 1e-4f;

void registerExposureKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
