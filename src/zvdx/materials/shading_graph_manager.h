#pragma once
// Owner of every shading graph and of the texture plug-in types graphs can
// hold. This build keeps the parts the hub and the ray-tracing pipeline use:
// the per-device records, the registered types (none yet) with their
// callable names, and the teardown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/string_hash_map.h"
#include "utils/table.h"
#include "zvdx/device/gpu_buffer.h"

class PluginManager;

namespace zvdx {

class Device;
class ShadingGraph;
class TextureManager;
struct ShadingNodeType;

class ShadingGraphManager {
 public:
  struct NodesData {
    Device* device = nullptr;
    GpuBuffer nodeData;  // "Shading Graph Nodes", the node-data words (stride 4)
  };

  // Also fills the texture pass-through table (once per process).
  ShadingGraphManager(const ZUtils::Table<Device*, 100>& devices, PluginManager* pluginManager);
  ~ShadingGraphManager();
  ShadingGraphManager(const ShadingGraphManager&) = delete;
  ShadingGraphManager& operator=(const ShadingGraphManager&) = delete;

  // Deletes every graph and releases the node buffers.
  void clear();

  // Number of registered types: each has a callable shader.
  int32_t callableCount() const { return plugins.count; }
  // "call_" + the origin's prefix + the type name; empty outside the types.
  std::u16string getCallableName(int32_t index) const;

  PluginManager* pluginManager;
  TextureManager* textureManager = nullptr;  // set by the hub once it exists
  ZUtils::Table<ShadingNodeType*, 0> plugins;
  ZUtils::StringHashMap<ShadingNodeType*> pluginsByName{10, 0.8f, 0.25f};
  ZUtils::Table<NodesData> nodesData;  // one per device

  // Graphs and their node data. A graph's index is its place in the table;
  // deleting one moves the later ones down.
  ShadingGraph* createGraph();
  void deleteGraph(ShadingGraph* graph);
  int32_t graphCount() const { return int32_t(m_graphs.size()); }
  ShadingGraph* graph(int32_t index) const;
  // The node-data words of every graph: the graph count, each graph's table
  // offset (in words), then the tables (ShadingGraph::appendNodeWords).
  std::vector<uint32_t> nodeDataWords() const;
  // Writes the node data into every device's buffer when the graphs changed
  // since the last upload; false when a device's buffer could not be made.
  bool uploadNodes();
  bool nodesChanged = true;

 private:
  std::vector<std::unique_ptr<ShadingGraph>> m_graphs;
};

// A registered texture plug-in type, as far as callables need it.
struct ShadingNodeType {
  int32_t id = 0;
  int32_t origin = 0;  // 0 "tarsil_", 1 "internal_", 2 "zorv_", else no prefix
  const char* name = "";
};

}  // namespace zvdx
