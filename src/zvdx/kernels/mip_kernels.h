#pragma once
// Mip generation: the 2 x 2 reduction of a 2D texture's levels, decoded by
// the texture's colour mode before averaging and encoded after it.
//
// Bindings (register space 0): u0 the work-group counter (structured, one
// uint32), t1 the source (all levels), u2 level 6 (when six or more levels
// are generated), u3 to u14 levels 1 to 12; root constants MipConstants at
// b0 in space 10. One dispatch of one group per 64 x 64 source tile makes
// every level (level index -1); or one dispatch per level, one group per
// texel of level j + 1 (level index j).
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr char kGenerateMipsKernelName[] = "zvdxGenerateMips";
inline constexpr unsigned kMipTileSize = 64;      // source texels per group side, all-levels dispatch
inline constexpr unsigned kMipLevelsPerTile = 6;  // levels a group makes from its tile alone

// The shader blob the pass builds its pipeline from.
std::span<const std::byte> generateMipsShader();

void registerMipKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
