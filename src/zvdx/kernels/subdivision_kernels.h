#pragma once
// Subdivision of a mesh's base triangles, one level per dispatch, one thread
// per base triangle, 64 threads per group.
//
// Bindings (register space 0): nine root constants at b0 {base triangles T,
// previous level, 1 at the last level, pass, vertices per triangle of the
// previous level and of this one, floats per base vertex, words per output
// vertex w (4 or 6), float offset of the UV in a base vertex (0: none)};
// root SRVs t1 the base vertices, t2 the base triangles (three uint32
// each), t3 the neighbour data, t4 the previous level's vertices (none at
// the first level); root UAVs u5 the output triangles (last level) and u6
// this level's vertices. docs/kernels.md gives the scheme.
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr char kSubdivisionKernelName[] = "zvdxSubdivide";
inline constexpr unsigned kSubdivisionGroupSize = 64;

// The shader blob of the device's subdivision pass.
std::span<const std::byte> subdivisionShader();

void registerSubdivisionKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
