#pragma once
// The callables of the shading-graph node types, one per registered type in
// id order ("call_" + origin prefix + type name), as the graph evaluator
// calls them. A type whose kernel has not been written yet is bound to one
// stand-in that gives zeros, so that no call meets a missing kernel.
#include <cstdint>
#include <span>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

// What the evaluator hands a node's callable: the node's record in the
// stream and, at the node's result location, the thread's result slots for
// the selected output.
struct PayloadShadingNode {
  const int32_t* record = nullptr;  // word 0 of the record
  float* result = nullptr;
  uint32_t resultWidth = 0;  // words of the selected output: 1, 3 or 4
};

// By type id.
std::span<const d3d12::rt::CallableKernel> shadingNodeCallables();

void registerShadingNodeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
