#pragma once
// Candidate generation of the resampled direct light (docs/kernels.md,
// "Resampled direct light"): the presampling pass fills the local tiles of
// the presampling buffer with lights drawn from the light PDF texture's
// weights, one thread per entry in groups of 64, one row of groups per tile.
// Camera hits then draw their candidates from one tile. The grid pass fills
// the light slots of the spatial-importance grid's cells
// (light_resampling_grid.h), one thread per cell in groups of 64.
#include <cstddef>
#include <cstdint>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kPresampleLightsKernelName[] = "zvdxPresampleLocalLights";
inline constexpr uint32_t kPresampleEntriesPerGroup = 64;
inline constexpr char kRegirKernelName[] = "zvdxBuildLightGrid";
inline constexpr uint32_t kRegirCellsPerGroup = 64;

std::span<const std::byte> presampleLightsShader();
std::span<const std::byte> regirShader();

void registerLightResamplingKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
