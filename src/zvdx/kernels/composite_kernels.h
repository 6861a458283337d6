#pragma once
// The final composite (docs/kernels.md, "Final composite"): a pixel kernel
// over the full-screen quad at the output size that exposes, tone-maps,
// corrects and encodes the image, or shows one of the debug views.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kPostCompositeBlob = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postComposite");

// The colour curves of the composite, shared with the host's constants.
float hableCurve(float x, float shoulder, float linearStrength, float linearAngle, float toe);
float acesFitCurve(float x);

void registerCompositeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
