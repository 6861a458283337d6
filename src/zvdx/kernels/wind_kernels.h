#pragma once
// Wind animation: bends the vertices of one object in the wind, one thread
// per triangle, 32 threads per group.
//
// Bindings (register space 0): t0 the wind noise texture, b1 the geometry's
// constant record, u2 the vertices it writes (R32_FLOAT), t3 the triangles
// (R32_UINT, three vertex indices each), t4 the undeformed vertices
// (R32_FLOAT), t5 to t12 UV sets 0 to 7 (R32_FLOAT, three per vertex); root
// constants WindConstants at b0 in space 10; samplers s0 (wrap) and s1
// (mirror). docs/kernels.md gives the deformation.
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr char kWindAnimateKernelName[] = "zvdxWindAnimate";
inline constexpr unsigned kWindGroupSize = 32;

// The shader blob the hub hands to the wind pass.
std::span<const std::byte> windAnimateShader();

void registerWindKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
