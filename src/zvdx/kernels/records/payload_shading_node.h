#pragma once
// What the node-stream evaluator hands each node callable: the stream, the
// record being run, the thread's local result slots and the shading point
// the graph is evaluated at.
#include <cstddef>
#include <cstdint>

namespace zvdx::kernels {

// Callable index of "call_empty"; the node of type k runs callable
// kCallEmptyCallableIndex + 1 + k.
inline constexpr uint32_t kCallEmptyCallableIndex = 5;
inline constexpr uint32_t kShadingUVChannels = 4;

struct PayloadShadingNode {
  const int32_t* nodes;       // the node stream
  uint32_t nodeWordCount;
  uint32_t record;            // word of the running record in the stream
  float* localResults;        // the thread's local result slots
  uint32_t localResultCount;  // slots the thread may use
  uint32_t localResultBase;   // slot 0 of the graph being run (sub-graphs run above their caller's)
  uint32_t depth;             // sub-graph nesting
  uint32_t reserved;
  float position[3];                  // shading point, world space
  float normal[3];
  float uvw[kShadingUVChannels][3];   // per UV channel
  float dUVWdx[kShadingUVChannels][3];
  float dUVWdy[kShadingUVChannels][3];
  float time;                         // frame time
};
static_assert(offsetof(PayloadShadingNode, nodes) == 0);
static_assert(offsetof(PayloadShadingNode, nodeWordCount) == 8);
static_assert(offsetof(PayloadShadingNode, record) == 12);
static_assert(offsetof(PayloadShadingNode, localResults) == 16);
static_assert(offsetof(PayloadShadingNode, localResultCount) == 24);
static_assert(offsetof(PayloadShadingNode, localResultBase) == 28);
static_assert(offsetof(PayloadShadingNode, position) == 40);
static_assert(offsetof(PayloadShadingNode, uvw) == 64);
static_assert(offsetof(PayloadShadingNode, time) == 208);
static_assert(sizeof(PayloadShadingNode) == 216);

}  // namespace zvdx::kernels
