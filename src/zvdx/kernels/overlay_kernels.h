#pragma once
// Kernels of the viewport overlays on the software rasteriser. The grid
// pass: the vertex kernel multiplies the clip position's x and y by the
// root constants 0 and 1 (1, or -1 to mirror), the pixel kernel writes the
// float3 colour of b0 space 1 with alpha 1.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kGridOverlayVertexBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Vertex, "gridOverlayVertex");
inline constexpr auto kGridOverlayPixelBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "gridOverlayPixel");

void registerOverlayKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
