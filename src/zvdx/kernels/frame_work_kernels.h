#pragma once
// The frame's per-device compute work before and after the trace
// (docs/kernels.md, "Frame work"): the prepare pass clears the frame state,
// the adaptive-tiles pass stops the 8 x 8 tiles whose estimated error is
// under the noise threshold; the light-cache passes clear the light cache and
// merge each frame's new samples into it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kPrepareFrameKernelName[] = "zvdxPrepareFrame";
inline constexpr char kAdaptiveTilesKernelName[] = "zvdxAdaptiveTiles";
inline constexpr char kResetLightCacheKernelName[] = "zvdxResetLightCache";
inline constexpr char kUpdateLightCacheKernelName[] = "zvdxUpdateLightCache";
// Light-cache entries per group of the reset and update passes.
inline constexpr uint32_t kLightCacheEntriesPerGroup = 64;

std::span<const std::byte> prepareFrameShader();
std::span<const std::byte> adaptiveTilesShader();
std::span<const std::byte> resetLightCacheShader();
std::span<const std::byte> updateLightCacheShader();

// The path tracer's per-pixel sums the adaptive-tiles pass judges a tile
// by; a null array keeps every tile traced.
struct AdaptiveTileInputs {
  const float* sumA = nullptr;  // radiance r, g, b, coverage
  const float* sumB = nullptr;  // luminance squared, albedo r, g, b
  const uint32_t* counts = nullptr;
  uint32_t width = 0, height = 0;
};
// Whether the 8 x 8 tile (tileX, tileY) is traced on at the noise threshold.
bool adaptiveTileGoesOn(const AdaptiveTileInputs& in, uint32_t tileX, uint32_t tileY, float threshold);

void registerFrameWorkKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
