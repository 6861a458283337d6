#include "zvdx/shading/shading_graph_manager.h"

#include "utils/char_string.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/texture_pass_through_table.h"

namespace zvdx {

ShadingGraphManager::ShadingGraphManager(const ZUtils::Table<Device*, 100>& devices,
                                         PluginManager* pluginManager)
    : pluginManager(pluginManager) {
  initTexturePassThroughTable();
  nodesData.setCount(devices.count, true);
  for (int32_t i = 0; i < devices.count; ++i) nodesData[i].device = devices[i];
  registerAllNodeTypes();
  linkTextureParams();
}

ShadingGraphManager::~ShadingGraphManager() {
  clear();
  for (ShadingNodeType* type : plugins) delete type;
}

void ShadingGraphManager::clear() {
  for (auto& g : m_graphs) g->m_index = -1;
  m_graphs.clear();
  for (NodesData& data : nodesData) {
    if (data.nodeData.allocation.resource() && data.device && data.device->directWrapper)
      data.device->directWrapper->deferRelease(data.nodeData.allocation, 0);  // queued work may read it
    data.nodeData = GpuBuffer();
  }
  nodesChanged = true;
}

ShadingGraph* ShadingGraphManager::createGraph() {
  m_graphs.push_back(std::make_unique<ShadingGraph>());
  m_graphs.back()->m_index = int32_t(m_graphs.size()) - 1;
  nodesChanged = true;
  return m_graphs.back().get();
}

void ShadingGraphManager::deleteGraph(ShadingGraph* graph) {
  if (!graph || graph->m_index < 0 || size_t(graph->m_index) >= m_graphs.size() ||
      m_graphs[size_t(graph->m_index)].get() != graph)
    return;
  m_graphs.erase(m_graphs.begin() + graph->m_index);
  for (size_t i = 0; i < m_graphs.size(); ++i) m_graphs[i]->m_index = int32_t(i);
  nodesChanged = true;
}

ShadingGraph* ShadingGraphManager::graph(int32_t index) const {
  return index >= 0 && size_t(index) < m_graphs.size() ? m_graphs[size_t(index)].get() : nullptr;
}

std::vector<uint32_t> ShadingGraphManager::nodeDataWords() const {
  std::vector<uint32_t> words;
  words.push_back(uint32_t(m_graphs.size()));
  words.resize(1 + m_graphs.size());
  for (size_t g = 0; g < m_graphs.size(); ++g) {
    words[1 + g] = uint32_t(words.size());
    m_graphs[g]->streamStart = int32_t(words.size());
    m_graphs[g]->appendNodeWords(words);
  }
  return words;
}

bool ShadingGraphManager::uploadNodes() {
  if (!nodesChanged) return true;
  const std::vector<uint32_t> words = nodeDataWords();
  bool ok = true;
  for (NodesData& data : nodesData) {
    if (!data.device) continue;
    data.device->createBufferWithData(data.nodeData, words.data(), int(words.size()), 4,
                                      ZUtils::CharString("Shading Graph Nodes"), nullptr);
    ok = ok && data.nodeData.allocation.resource();
  }
  nodesChanged = !ok;
  return ok;
}

std::u16string ShadingGraphManager::getCallableName(int32_t index) const {
  if (index < 0 || index >= plugins.count) return {};
  const ShadingNodeType& type = *plugins[index];
  const char* prefix = type.origin == 0   ? "tarsil_"
                       : type.origin == 1 ? "internal_"
                       : type.origin == 2 ? "zorv_"
                                          : "";
  std::u16string out = u"call_";
  for (const char* p = prefix; *p; ++p) out += char16_t(uint8_t(*p));
  for (const char* p = type.name; *p; ++p) out += char16_t(uint8_t(*p));
  return out;
}

}  // namespace zvdx
