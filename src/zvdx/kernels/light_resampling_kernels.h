#pragma once
// Candidate generation of the resampled direct light (docs/kernels.md,
// "Resampled direct light"): the presampling pass fills the local tiles of
// the presampling buffer with lights drawn from the light PDF texture's
// weights, one thread per entry in groups of 64, one row of groups per tile.
// Camera hits then draw their candidates from one tile.
#include <cstddef>
#include <cstdint>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kPresampleLightsKernelName[] = "zvdxPresampleLocalLights";
inline constexpr uint32_t kPresampleEntriesPerGroup = 64;

std::span<const std::byte> presampleLightsShader();

void registerLightResamplingKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
