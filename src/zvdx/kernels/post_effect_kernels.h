#pragma once
// The chain's passes between denoising and the composite (docs/kernels.md,
// "Resolve, temporal antialiasing, motion blur and bloom"): pixel kernels
// over the full-screen quad at the output size (the motion-blur tile passes
// at the tile grid, the bloom passes at their level).
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kPostResolveBlob = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postResolve");
inline constexpr auto kPostTemporalAABlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postTemporalAA");
inline constexpr auto kPostMotionBlurTileMaxBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postMotionBlurTileMax");
inline constexpr auto kPostMotionBlurNeighborMaxBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postMotionBlurNeighborMax");
inline constexpr auto kPostMotionBlurGatherBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postMotionBlurGather");
inline constexpr auto kPostBloomDownsampleBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postBloomDownsample");
inline constexpr auto kPostBloomUpsampleBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postBloomUpsample");

// The share of the new frame in the antialiased history.
inline constexpr float kTemporalAABlend = 0.1f;
// Samples of the motion-blur gather along the tile's dominant motion.
inline constexpr int kMotionBlurSamples = 24;

void registerPostEffectKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
