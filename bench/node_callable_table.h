#pragma once
// CallShader as the software device runs it for the node callables: a table
// of callables by index, which the evaluator may also resolve ahead
// (resolveCallable), as it does on the device.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_node_kernels.h"

namespace benchsupport {

// The evaluator's payload over a node stream and its local result slots.
inline zvdx::kernels::PayloadShadingNode graphPayload(const std::vector<int32_t>& stream, std::vector<float>& slots) {
  zvdx::kernels::PayloadShadingNode p{};
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  return p;
}

class NodeCallableTable final : public d3d12::rt::ShaderContext {
 public:
  NodeCallableTable() : ShaderContext({0, 0, 0}, {1, 1, 1}), m_callables(zvdx::kernels::shadingNodeCallables()) {}
  const d3d12::engine::BindingContext& bindings() override { throw std::logic_error("no bindings"); }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t index, void* parameter) override {
    const uint32_t k = index - (zvdx::kernels::kCallEmptyCallableIndex + 1);
    if (k < m_callables.size()) m_callables[k].callable(parameter, *this);
  }
  ResolvedCallable resolveCallable(uint32_t index) override {
    const uint32_t k = index - (zvdx::kernels::kCallEmptyCallableIndex + 1);
    return k < m_callables.size() ? ResolvedCallable{m_callables[k].callable, this} : ResolvedCallable{};
  }

 private:
  std::span<const d3d12::rt::CallableKernel> m_callables;
};

}  // namespace benchsupport
