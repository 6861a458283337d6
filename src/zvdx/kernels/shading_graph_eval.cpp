#include "zvdx/kernels/shading_graph_eval.h"

#include <algorithm>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

namespace {
constexpr uint32_t kMaxSubGraphDepth = 8;
}

void evaluateShadingGraph(PayloadShadingNode& p, d3d12::rt::ShaderContext& context, int32_t start) {
  if (start < 0 || !p.nodes) return;
  using Callable = d3d12::rt::ShaderContext::ResolvedCallable;
  // Graphs use few node types, each in many records: their callables are resolved once per
  // run (direct-mapped by type), not found again by every call.
  constexpr uint32_t kTypeCache = 8;
  // Only the types are cleared: an entry is read once its type is set, and the run is
  // too short to clear 8 callables each time.
  int32_t cachedType[kTypeCache] = {-1, -1, -1, -1, -1, -1, -1, -1};
  void (*cachedRun[kTypeCache])(void*, d3d12::rt::ShaderContext&);
  d3d12::rt::ShaderContext* cachedContext[kTypeCache];
  int32_t lastType = -1;  // the type of the record before, with its callable
  Callable last;
  const int32_t* const nodes = p.nodes;
  const uint64_t words = p.nodeWordCount;
  const uint32_t saved = p.record;
  for (uint64_t at = uint32_t(start); at + 2 <= words;) {
    const int32_t type = nodes[at];
    const int32_t length = nodes[at + 1];
    if (type < 0 || length < 2 || at + uint64_t(length) > words) break;
    if (type != 0 || length != 2) {
      p.record = uint32_t(at);
      const uint32_t index = kCallEmptyCallableIndex + 1 + uint32_t(type);
      if (type != lastType) {
        const uint32_t k = uint32_t(type) % kTypeCache;
        if (cachedType[k] != type) {
          const Callable c = context.resolveCallable(index);
          cachedRun[k] = c.run;
          cachedContext[k] = c.context;
          cachedType[k] = type;
        }
        last = {cachedRun[k], cachedContext[k]};
        lastType = type;
      }
      if (last.run) [[likely]]
        last.run(&p, *last.context);
      else
        context.callShader(index, &p);
    }
    at += uint64_t(length);
  }
  p.record = saved;
}

void evaluateOnDemandInput(PayloadShadingNode& p, d3d12::rt::ShaderContext& context, int32_t start,
                           uint32_t ownSlots, uint32_t width, float* out) {
  std::fill_n(out, width, 0.0f);
  if (start < 0 || p.depth >= kMaxSubGraphDepth) return;
  // A base past the thread's slots (a corrupt own-slot word) must not wrap onto the caller's.
  const uint64_t base = uint64_t(p.localResultBase) + ownSlots;
  if (base >= p.localResultCount) return;
  PayloadShadingNode sub = p;
  sub.localResultBase = uint32_t(base);
  ++sub.depth;
  evaluateShadingGraph(sub, context, start);
  if (const float* r = shadingSlot(sub, 0, width)) std::copy_n(r, width, out);
}

const int32_t* boundNoiseTable(const d3d12::engine::BindingContext& b) {
  const d3d12::engine::ResourceView v = b.shaderResource(kNoiseTableRegister, 0);
  if (!v.bound() || v.kind != d3d12::engine::ViewKind::Buffer || v.stride != 4 ||
      v.numElements < kShadingNoiseTableWords || v.size < 4 * uint64_t(kShadingNoiseTableWords) ||
      reinterpret_cast<uintptr_t>(v.data) % alignof(int32_t) != 0)
    return nullptr;
  return reinterpret_cast<const int32_t*>(v.data);
}

}  // namespace zvdx::kernels
