#pragma once
// The viewport scaler (compute, entry "main", 256 threads per group, each
// group covering 32 x 24 output pixels): t0 the source, t1 "nisCoefScaler",
// t2 "nisCoefUSM" (2 x 64 RGBA32F each), b0 space 1 the ScalerConfig, u0 the
// scaled image (records/scaler_config.h).
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kViewportScalerBlob =
    d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "viewportScaler");

void registerScalerKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
