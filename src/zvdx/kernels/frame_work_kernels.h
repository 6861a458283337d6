#pragma once
// The frame's per-device compute work before and after the trace
// (docs/kernels.md, "Frame work"): the prepare pass clears the frame state,
// the adaptive-tiles pass stops, tile by tile, the pixels whose estimated
// error as the display shows it is under the noise threshold; the
// light-cache passes clear the light cache and merge each frame's new
// samples into it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx {
struct DisplayTone;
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

// The path tracer's per-pixel sums the adaptive-tiles pass judges the
// pixels by; a null array keeps every pixel traced.
struct AdaptiveTileInputs {
  const float* sumA = nullptr;  // radiance r, g, b, coverage
  const float* sumB = nullptr;  // luminance squared, albedo r, g, b
  const uint32_t* counts = nullptr;
  const float* depth = nullptr;  // the first sample's (0 on the background); null: every neighbour is alike
  uint32_t width = 0, height = 0;
};

// The noise a pixel has left as the display shows it: the width of the
// displayed interval one standard error either side of its mean luminance
// (about its 68 % confidence interval).
float adaptiveDisplayedError(float meanLuminance, float standardError, const DisplayTone& tone);

// The pixels of the 8 x 8 tile (tileX, tileY) traced on at the noise
// threshold, as the frame state's two words hold them (records/frame_state.h):
// a pixel goes on below the threshold's minimum of samples, while its
// count is not one it may stop at (adaptiveStopCount) or while its error
// is above the threshold. The error is that of the pixel's samples
// with the spread of one sample and the mean luminance averaged over its
// eight neighbours on the same surface (depths within 5 %, or both on the
// background), as the display shows it: a pixel whose own few samples
// happened to agree would stop with their mean, too dark or too bright,
// and one pixel's spread is too uncertain to stop it. A pixel whose own
// spread is more than twice theirs (a small highlight), or that has no
// such neighbour, is judged by its own samples. With the words of the
// last judgement at the same threshold (stopped), a pixel they stopped
// stays stopped unless it has fewer than the minimum of samples.
void adaptiveTilePixels(const AdaptiveTileInputs& in, const DisplayTone& tone, uint32_t tileX, uint32_t tileY,
                        float threshold, uint32_t (&words)[2], const uint32_t (*stopped)[2] = nullptr);

void registerFrameWorkKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
