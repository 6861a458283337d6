#pragma once
// The frame's per-device compute work before and after the trace
// (docs/kernels.md, "Frame work"): the prepare pass clears the frame state,
// the adaptive-tiles pass stops the 8 x 8 tiles whose estimated error is
// under the noise threshold.
#include <cstddef>
#include <cstdint>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kPrepareFrameKernelName[] = "zvdxPrepareFrame";
inline constexpr char kAdaptiveTilesKernelName[] = "zvdxAdaptiveTiles";

std::span<const std::byte> prepareFrameShader();
std::span<const std::byte> adaptiveTilesShader();

void registerFrameWorkKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
