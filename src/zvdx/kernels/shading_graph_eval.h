#pragma once
// The node-stream evaluator: runs a graph's records from its first word,
// calling the callable of each record's type, until a negative type word.
// A record of type 0 and length 2 (the prefix of a sub-graph) runs nothing.
#include <cstdint>

#include "zvdx/kernels/records/payload_shading_node.h"

namespace d3d12::engine {
class BindingContext;
}

namespace d3d12::rt {
class ShaderContext;
}

namespace zvdx::kernels {

// Runs the graph starting at word `start` (-1: no graph, nothing runs).
// Malformed records (a length below 2, a record past the stream) end the run.
void evaluateShadingGraph(PayloadShadingNode& payload, d3d12::rt::ShaderContext& context, int32_t start);

// An on-demand input: runs the sub-graph at `start` above the calling
// graph's `ownSlots` and copies its result (slot 0 of the sub-graph) into
// `out`; zeros for -1 or a nesting deeper than 8.
void evaluateOnDemandInput(PayloadShadingNode& payload, d3d12::rt::ShaderContext& context, int32_t start,
                           uint32_t ownSlots, uint32_t width, float* out);

// Where a dispatch that evaluates shading graphs finds the device's copy of
// the hub's shared Perlin table: t40 of space 0, a buffer of 4-byte words.
inline constexpr uint32_t kNoiseTableRegister = 40;

// The table bound there, for `PayloadShadingNode::noiseTable`; null when the
// view is missing, not a buffer of 4-byte words or shorter than the table
// (the noises then answer their mean). Resolve it once per dispatch.
const int32_t* boundNoiseTable(const d3d12::engine::BindingContext& bindings);

// The local result slot of the running graph, or null outside the thread's slots.
inline float* shadingSlot(const PayloadShadingNode& p, uint32_t slot, uint32_t width) {
  const uint64_t at = uint64_t(p.localResultBase) + slot;
  return p.localResults && at + width <= p.localResultCount ? p.localResults + at : nullptr;
}

}  // namespace zvdx::kernels
