#pragma once
// Texture displacement of a tessellated mesh, geometry by geometry, as three
// ray-generation programs over a persistent-thread grid of N x 1 (each
// launch index loops over base triangles i, i + N, ...):
//   "sp_raygen_displaceMesh_prepass": per-triangle tessellation levels;
//   "sp_raygen_displaceMesh": the tessellated, displaced vertices;
//   "sp_raygen_displaceMesh_pass2": the output triangles (and, for
//   per-triangle rates, the base triangle of each).
//
// Bindings (register space 0): b127 the displacement constants
// (records/displacement_constants.h); t128 the base vertices (R32_FLOAT),
// t129 the base triangles, t130 the material ids (R32_UINT), t131 the
// neighbour data (R32_SINT); u132 the output vertices (R32_FLOAT), u133 the
// output triangles, u134 the prepass records, u135 the base indices
// (R32_UINT); t23 and t24 the BRDF table and the node stream, with the
// texture fetch, for the displacement texture-only record the constants
// name. docs/kernels.md gives the layouts and the displacement.
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr char kDisplacePrepassKernelName[] = "sp_raygen_displaceMesh_prepass";
inline constexpr char kDisplaceMeshKernelName[] = "sp_raygen_displaceMesh";
inline constexpr char kDisplaceMeshPass2KernelName[] = "sp_raygen_displaceMesh_pass2";

// The texture value of a mesh without a displacement texture-only record
// (or without the material tables bound): its height is amount + shift.
inline constexpr float kConstantDisplacementTexture = 1.0f;

void registerDisplacementKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
