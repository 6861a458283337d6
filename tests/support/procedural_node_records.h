#pragma once
// One procedural node as graph building writes it, fed (u, v, w) by a
// coordinate node's slot, and its callable run on that record at given
// coordinates and footprints with the hub's noise table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/shading_graph_building.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {

struct ProceduralRecord {
  std::vector<int32_t> words;  // the node's record alone, then -1
  int32_t type = -1;
  uint32_t uvwSlot = 0;  // the coordinate node's slot
  uint32_t outSlot = 0;
  uint32_t width = 4;
  uint32_t slots = 0;  // the graph's local result slots
  ShadingNodeInstance* node = nullptr;
};

// The node of `type` (its `output` of `kind`) with "uvwgen" fed by a node;
// `configure` sets its parameters before the graph is finalised.
template <class F>
ProceduralRecord proceduralRecord(ShadingGraphManager& manager, const char* type, F&& configure,
                                  const char* output = nullptr, uint32_t kind = kParamTexAColor) {
  keepPassThroughNodes(manager);
  ProceduralRecord r;
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* uvw = addShadingNode(*g, "TexAColor");
  ShadingNodeInstance* node = addShadingNode(*g, type, output, kind, true);
  if (!uvw || !node) return r;
  feedShadingInput(*node, "uvwgen", nodeRef(uvw));
  configure(*g, *node);
  g->finalize("procedural", false);
  ZUtils::Table<int32_t, 0> stream;
  bool changed = false;
  if (!g->serialize(stream, false, &changed, false)) return r;
  for (int32_t at = 0; at + 1 < stream.count && stream[at] >= 0; at += stream[at + 1]) {
    if (stream[at] != int32_t(node->desc->id)) continue;
    r.words.assign(stream.begin() + at, stream.begin() + at + stream[at + 1]);
    r.words.push_back(-1);
  }
  r.type = int32_t(node->desc->id);
  r.uvwSlot = uint32_t(uvw->slot);
  r.outSlot = uint32_t(node->slot);
  r.width = kind == kParamTexVector ? 3 : (kind == kParamTexFloat ? 1 : 4);
  r.slots = uint32_t(g->ownSlots) + 8;
  r.node = node;
  return r;
}

inline void setFloat(ShadingNodeInstance& node, const char* name, float v) {
  ShadingNodeParamValue* p = node.param(name);
  ASSERT_NE(p, nullptr) << name;
  p->value.f = v;
}
inline void setInt(ShadingNodeInstance& node, const char* name, int32_t v) {
  ShadingNodeParamValue* p = node.param(name);
  ASSERT_NE(p, nullptr) << name;
  p->value.i = v;
}
inline void setBool(ShadingNodeInstance& node, const char* name, bool v) {
  ShadingNodeParamValue* p = node.param(name);
  ASSERT_NE(p, nullptr) << name;
  p->value.b = v ? 1 : 0;
}
inline void feedColor(ShadingGraph& g, ShadingNodeInstance& node, const char* name, std::array<float, 4> c) {
  feedShadingInput(node, name, g.addAColorConstant(c[0], c[1], c[2], c[3]));
}
inline void feedFloat(ShadingGraph& g, ShadingNodeInstance& node, const char* name, float v) {
  feedShadingInput(node, name, g.addFloatConstant(v));
}

// Runs a record's callable straight from its words, as the evaluator would.
class ProceduralRunner {
 public:
  static constexpr float kUntouched = 12345.0f;

  ProceduralRunner(const ProceduralRecord& r, const int32_t* noiseTable)
      : m_record(r), m_slots(r.slots, kUntouched) {
    m_payload.nodes = m_record.words.data();
    m_payload.nodeWordCount = uint32_t(m_record.words.size());
    m_payload.localResults = m_slots.data();
    m_payload.localResultCount = uint32_t(m_slots.size());
    m_payload.noiseTable = noiseTable;
  }

  // The result at (u, v, w) with a footprint of `footprint` UV units.
  std::array<float, 4> at(float u, float v, float w = 0.0f, float footprint = 0.0f) {
    float* c = m_slots.data() + m_record.uvwSlot;
    c[0] = u, c[1] = v, c[2] = w;
    m_payload.dUVWdx[0][0] = footprint;
    m_payload.dUVWdy[0][1] = footprint;
    const auto callables = kernels::shadingNodeCallables();
    callables[size_t(m_record.type)].callable(&m_payload, m_context);
    std::array<float, 4> out{};
    for (uint32_t k = 0; k < m_record.width; ++k) out[k] = m_slots[m_record.outSlot + k];
    return out;
  }
  std::vector<float>& slots() { return m_slots; }
  kernels::PayloadShadingNode& payload() { return m_payload; }

 private:
  ProceduralRecord m_record;  // its uvwSlot: three slots, as a generator's vector output
  std::vector<float> m_slots;
  kernels::PayloadShadingNode m_payload{};
  NodeCallableContext m_context;
};

inline ZUtils::Table<int> perlinTable() {
  ZUtils::Table<int> t;
  buildPerlinNoiseTable(t);
  return t;
}

}  // namespace zvdx::testing
