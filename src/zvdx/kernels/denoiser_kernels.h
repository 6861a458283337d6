#pragma once
// The interactive denoiser's passes (docs/kernels.md, "Interactive
// denoiser"): the temporal accumulation with moments and variance, one
// a-trous wavelet iteration, and the feature fit of an accumulation with
// the blend of its overlapping windows. Pixel
// kernels over the chain's full-screen quad.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kDenoiserTemporalBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "denoiserTemporal");
inline constexpr auto kDenoiserWaveletBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "denoiserWavelet");
inline constexpr auto kDenoiserRegressionBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "denoiserRegression");
inline constexpr auto kDenoiserRegressionBlendBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "denoiserRegressionBlend");
// The luminance of each pixel of an accumulation's beauty, kept as the
// snapshot the fit and the resolve compare the mean with (a compute kernel:
// u0 the float per pixel, t1 the beauty, constants width and height).
inline constexpr auto kDenoiserSnapshotBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "denoiserSnapshot");
inline constexpr unsigned kDenoiserSnapshotGroupWidth = 256;
// The float targets the feature fit writes its windows' coefficients to,
// and the scale of the wavelet's output where their planes are not taken.
inline constexpr int kDenoiserFitTargets = 7;
// How far the blend reads the fit's windows around a pixel: a tile of the
// blend needs the fit of its pixels and of this border around them.
inline constexpr int kDenoiserFitReach = 4;

// The longest history the temporal pass averages over; the counter stops there.
inline constexpr float kDenoiserMaxHistory = 32.0f;
// Below this history length the variance is estimated spatially.
inline constexpr float kDenoiserShortHistory = 4.0f;

void registerDenoiserKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
