#pragma once
// Sky bake: renders the sky into a square RGBA 32-bit float texture, one
// thread per texel, 8 x 8 threads per group.
//
// Bindings: u0 (space 0) the target texture, t0 (space 1) the sky-model
// table (structured, stride 4), b0 (space 1) SkyBakeParams. Texel (x, y) of
// an N x N target is the direction of azimuth 2 pi (x + 0.5) / N and
// elevation pi / 2 - pi (y + 0.5) / N, z up; docs/kernels.md gives the rest.
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/vector_types.h"

namespace zvdx {
struct SkyBakeParams;
}

namespace zvdx::kernels {

inline constexpr char kSkyBakeKernelName[] = "zvdxSkyBake";
inline constexpr unsigned kSkyBakeGroupWidth = 8;

// The shader blob of the device's sky-bake pass.
std::span<const std::byte> skyBakeShader();

// The radiance the bake writes for texel (x, y) of a size x size target.
d3d12::engine::Float4 skyBakeTexel(const SkyBakeParams& params, unsigned x, unsigned y, unsigned size);

void registerSkyKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
