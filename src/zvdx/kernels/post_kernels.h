#pragma once
// Kernels of the post-processing chain (docs/kernels.md, "Post-processing"):
// the DLSS preparation pass and the DLSS output copy (the composite has its
// own file, composite_kernels.h). The pixel kernels read buffer
// records bound as t registers of space 0 (structured views) and run under
// the raster passes' shared vertex kernel.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

// Six DLSS guide targets from t0-t4; root constants width, height.
inline constexpr auto kPostDlssPrepareBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postDlssPrepare");
// u0 (structured, 8 bytes per element) gets every texel of t0 (a
// R16G16B16A16_FLOAT texture) bit for bit; root constants width, height.
inline constexpr auto kPostDlssOutputCopyBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "postDlssOutputCopy");
inline constexpr unsigned kPostDlssOutputCopyGroupSize = 8;

// The background's depth in the DLSS depth guide: the largest half float.
inline constexpr float kDlssFarDepth = 65504.0f;

void registerPostKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
