#pragma once
// Owner of every shading graph and of the texture plug-in types graphs can
// hold. This build keeps the parts the hub and the ray-tracing pipeline use:
// the per-device records, the registry of node types with their callable
// names, and the teardown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/string_hash_map.h"
#include "utils/table.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/shading/shading_node_type.h"

class PluginManager;

namespace zvdx {

class Device;
class ShadingGraph;
class TextureManager;

class ShadingGraphManager {
 public:
  struct NodesData {
    Device* device = nullptr;
    GpuBuffer nodeData;  // "Shading Graph Nodes", the node-data words (stride 4)
  };

  // Also fills the texture pass-through table (once per process) and
  // registers every node type, looking the plug-in types up in
  // `pluginManager` (null: no type is known).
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
  // The type registered under exactly that name, or null.
  const ShadingNodeType* findPlugin(const char* name) const;

  // Registration, run once by the constructor: every type in id order, then
  // the common and mapped parameter maps of the types that carry them.
  void registerAllNodeTypes();
  void registerShadingNodeType(uint32_t id, int32_t origin, const char* name, uint32_t nodeWords,
                               ShadingInitAdditionalParams initAdditionalParams,
                               ShadingPrepareParams prepareParams, ShadingIsIdentity isIdentity,
                               int32_t paramCount, ShadingNodeParamTemplate* params, int32_t outputCount,
                               const ShadingNodeOutputTemplate* outputs);
  void linkTextureParams();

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
  ShadingNodeType* addNodeType(uint32_t id, int32_t origin, const char* name, uint32_t nodeWords,
                               ShadingInitAdditionalParams initAdditionalParams,
                               ShadingPrepareParams prepareParams, ShadingIsIdentity isIdentity,
                               int32_t paramCount, ShadingNodeParamTemplate* params, int32_t outputCount,
                               const ShadingNodeOutputTemplate* outputs);

  std::vector<std::unique_ptr<ShadingGraph>> m_graphs;
};

}  // namespace zvdx
