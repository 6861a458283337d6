#pragma once
// One shading graph of the shading-graph manager: its place in the manager
// (what kernels select it by) and its texture nodes, each at its output index.
#include <cstdint>
#include <memory>
#include <vector>

#include "zvdx/shading/shading_node.h"

namespace zvdx {

class ShadingGraph {
 public:
  // Index in the manager; -1 once the manager dropped the graph.
  int32_t index() const { return m_index; }

  // The node takes the next output index. The graph owns it.
  ShadingNode* addTextureNode(ShadingNode::Kind kind, const float parameters[4]);
  int32_t outputCount() const { return int32_t(m_nodes.size()); }
  const ShadingNode* output(int32_t outputIndex) const;

  // The graph's table of the node-data words: the output count, each
  // output's record offset (in words from the start of `words`), then the
  // records of five words (kind, four parameters). Appended to `words`.
  void appendNodeWords(std::vector<uint32_t>& words) const;

  // Word offset of the graph's table in the manager's node data, written
  // when the node data is built; -1 before.
  int32_t streamStart = -1;

  // Five words per output record.
  static constexpr uint32_t kNodeRecordWords = 5;

 private:
  friend class ShadingGraphManager;
  int32_t m_index = -1;
  std::vector<std::unique_ptr<ShadingNode>> m_nodes;
};

}  // namespace zvdx
