#pragma once
// The overlay's vertex and pixel kernels on the software rasteriser. The
// vertex kernel maps display pixels to clip space through the two root
// constants at b0 (2 / width, 2 / -height): x' = x·c0 − 1, y' = y·c1 + 1.
// The pixel kernel multiplies the vertex colour by the R8 font texture (t0,
// sampler s0) in alpha.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

inline constexpr auto kToviraGuiVertexBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Vertex, "toviraGuiVertex");
inline constexpr auto kToviraGuiPixelBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "toviraGuiPixel");

void registerToviraGuiKernels(d3d12::engine::KernelRegistry& registry);
