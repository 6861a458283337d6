#pragma once
// The callables of the shading-graph node types, one per registered type in
// id order ("call_" + origin prefix + type name), as the graph evaluator
// calls them with a `PayloadShadingNode`.
#include <cstdint>
#include <span>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/records/payload_shading_node.h"

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

// By type id.
std::span<const d3d12::rt::CallableKernel> shadingNodeCallables();

void registerShadingNodeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
