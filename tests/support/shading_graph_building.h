#pragma once
// Small steps for building shading graphs in tests the way graph building
// does: nodes by type name with a selected output, inputs fed by nodes or
// constants, and a context whose CallShader runs the node callables.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {

// A node of the named type with the named output (null: the first unnamed
// one of `kind`), or a test failure when the type is not registered.
inline ShadingNodeInstance* addShadingNode(ShadingGraph& graph, const char* type, const char* output = nullptr,
                                           uint32_t kind = kParamTexAColor, bool isOutput = false) {
  ShadingNodeInstance* node = graph.addNode(type);
  EXPECT_NE(node, nullptr) << type;
  if (!node) return nullptr;
  node->selectOutput(output, kind);
  node->isOutput = isOutput;
  return node;
}

// Feeds a texture input with a reference (a node index, or a constant's
// reference) and marks it present.
inline void feedShadingInput(ShadingNodeInstance& node, const char* param, int32_t input) {
  ShadingNodeParamValue* v = node.param(param);
  ASSERT_NE(v, nullptr) << param;
  v->value.tex.input = input;
  v->present = 1;
}

inline int32_t nodeRef(const ShadingNodeInstance* node) { return int32_t(node->index); }

// For tests of finalisation and the stream, which look at chains of
// TexAColor and TexFloat nodes themselves: the manager's two types keep
// every node instead of bypassing it.
inline void keepPassThroughNodes(ShadingGraphManager& manager) {
  for (const char* type : {"TexAColor", "TexFloat"})
    if (const ShadingNodeType* t = manager.findPlugin(type)) const_cast<ShadingNodeType*>(t)->isIdentity = nullptr;
}

// Runs CallShader(index) as the ray-tracing pipeline binds the node
// callables: "call_empty" at kCallEmptyCallableIndex, the type k right after.
class NodeCallableContext final : public d3d12::rt::ShaderContext {
 public:
  NodeCallableContext() : ShaderContext({0, 0, 0}, {1, 1, 1}) {}
  // Nothing bound: the noises find no table and give their mean.
  const d3d12::engine::BindingContext& bindings() override { return m_nothingBound; }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t index, void* parameter) override {
    const auto callables = kernels::shadingNodeCallables();
    const uint32_t first = kernels::kCallEmptyCallableIndex + 1;
    ++calls;
    if (index >= first && index - first < callables.size()) callables[index - first].callable(parameter, *this);
  }
  int32_t calls = 0;

 private:
  d3d12::engine::FixedBindings m_nothingBound;
};

}  // namespace zvdx::testing
