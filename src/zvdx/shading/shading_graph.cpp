#include "zvdx/shading/shading_graph.h"

#include <bit>

namespace zvdx {

ShadingNode* ShadingGraph::addTextureNode(ShadingNode::Kind kind, const float parameters[4]) {
  auto node = std::make_unique<ShadingNode>();
  node->kind = kind;
  if (parameters)
    for (int i = 0; i < 4; ++i) node->parameters[i] = parameters[i];
  node->outputIndex = int32_t(m_nodes.size());
  m_nodes.push_back(std::move(node));
  return m_nodes.back().get();
}

const ShadingNode* ShadingGraph::output(int32_t outputIndex) const {
  if (outputIndex < 0 || size_t(outputIndex) >= m_nodes.size()) return nullptr;
  return m_nodes[size_t(outputIndex)].get();
}

void ShadingGraph::appendNodeWords(std::vector<uint32_t>& words) const {
  const size_t table = words.size();
  const uint32_t outputs = uint32_t(m_nodes.size());
  words.push_back(outputs);
  uint32_t record = uint32_t(table) + 1 + outputs;
  for (uint32_t i = 0; i < outputs; ++i, record += kNodeRecordWords) words.push_back(record);
  for (const auto& node : m_nodes) {
    words.push_back(uint32_t(node->kind));
    for (float p : node->parameters) words.push_back(std::bit_cast<uint32_t>(p));
  }
}

}  // namespace zvdx
