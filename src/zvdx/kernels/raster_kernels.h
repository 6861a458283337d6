#pragma once
// Kernels of the small raster and compute passes: the vertex kernel every
// graphics pass of the raster pass context can use, three pixel kernels
// (constant colour, textured, draw-item ids) and the image-scaling compute
// kernel that every compute pass of the context runs. Register use follows
// the context's layout: textures t0… space 0, constant buffers b0… space 1,
// root constants b0 space 0, unordered-access textures u0… space 0,
// samplers s0… space 0.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

// POSITION passes through as clip space (x, y, z, 1); TEXCOORD becomes
// varyings 0 and 1.
inline constexpr auto kRasterPassVertexBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Vertex, "rasterPassVertex");
// Every pixel takes the float4 at the start of b0 space 1.
inline constexpr auto kRasterFillPixelBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "rasterFillPixel");
// t0 sampled with s0 at the texture coordinate, level 0.
inline constexpr auto kRasterTexturedPixelBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "rasterTexturedPixel");
// An integer target gets (root constant 0, 1, 2, primitive id): with
// tagged draw items, the item's index and tag.
inline constexpr auto kRasterIdPixelBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "rasterIdPixel");
// u0 (its mip 0) gets t0 resampled bilinearly over its whole size (s0 when
// bound, else linear with clamping); 8 x 8 threads per group.
inline constexpr auto kRasterImageScaleBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "rasterImageScale");
inline constexpr unsigned kRasterImageScaleGroupSize = 8;

void registerRasterKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
