#pragma once
// Sky bake: renders the sky into a square RGBA 32-bit float texture, one
// thread per texel, 8 x 8 threads per group.
//
// Bindings: u0 (space 0) the target texture, t0 (space 1) the sky-model
// table (structured, stride 4), b0 (space 1) SkyBakeConstants. Texel (x, y)
// of an N x N target is the direction of azimuth 2 pi (x + 0.5) / N and
// elevation pi / 2 - pi (y + 0.5) / N about the scene's up axis (z, or y
// when the block's yUp word is set); it holds the sky radiance of the
// block's model with the ground blend (docs/kernels.md).
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/vector_types.h"

namespace zvdx {
struct SkyBakeConstants;
}

namespace zvdx::kernels {

inline constexpr char kSkyBakeKernelName[] = "zvdxSkyBake";
inline constexpr unsigned kSkyBakeGroupWidth = 8;

// The shader blob of the device's sky-bake pass.
std::span<const std::byte> skyBakeShader();

// The sky radiance of the block along a unit direction; flags bit 1 (2)
// blends in the ground below the horizon. Alpha is 1.
d3d12::engine::Float4 skyBakeRadiance(const SkyBakeConstants& constants, const float (&direction)[3], int flags);
// The unit direction of texel (x, y) of a size x size target, in a z-up or a
// Y-up scene.
void skyBakeDirection(unsigned x, unsigned y, unsigned size, bool yUp, float (&direction)[3]);
// The radiance the bake writes for texel (x, y): skyBakeRadiance with the ground blend.
d3d12::engine::Float4 skyBakeTexel(const SkyBakeConstants& constants, unsigned x, unsigned y, unsigned size);

void registerSkyKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
