#pragma once
// Owner of every shading graph and of the texture plug-in types graphs can
// hold: the registry of node types with their callable names, the graphs,
// and the node stream with the local-result buffers uploaded per device.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "zvdx/device/gpu_resource_ref.h"
#include "zvdx/shading/shading_graph_services.h"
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
    GpuResourceRef CPU;  // "ShadingGraphManager::NodesData::CPU", upload heap, a copy of the stream
    GpuResourceRef GPU;  // "ShadingGraphManager::NodesData::GPU", what the shaders read
    ID3D12ResourcePtr localResults;  // 32-bit local result slots, unordered access
    int32_t localResultCount = 0;
  };

  // Also fills the texture pass-through table (once per process) and
  // registers every node type, looking the plug-in types up in
  // `pluginManager` (null: no type is known).
  ShadingGraphManager(const ZUtils::Table<Device*, 100>& devices, PluginManager* pluginManager);
  ~ShadingGraphManager();
  ShadingGraphManager(const ShadingGraphManager&) = delete;
  ShadingGraphManager& operator=(const ShadingGraphManager&) = delete;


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
  // Textures and UV channels for graph building; installed by the material
  // manager. Outlives every graph: the destructor deletes the graphs first.
  std::unique_ptr<ShadingGraphServices> services;
  ZUtils::Table<ShadingNodeType*, 0> plugins;
  ZUtils::StringHashMap<ShadingNodeType*> pluginsByName{10, 0.8f, 0.25f};
  ZUtils::Table<NodesData> nodesData;  // one per device

  // A graph without parent, appended to `graphs`.
  ShadingGraph* createGraph();
  // Removes the graph from `graphs` (flags set only when it was listed) and
  // destroys it either way; null is ignored.
  void deleteGraph(ShadingGraph* graph);
  int32_t graphCount() const { return graphs.count; }

  // Writes every graph into `nodeStream` and the stream into every device's
  // node buffers; sizes the local-result buffers for the most demanding
  // graph. False when a node buffer could not be made. `changedOut` (null
  // only for a full upload) says whether stream positions moved.
  bool uploadNodes(bool incremental, bool* changedOut, bool logMemory, ZUtils::HashSet<int32_t>* changedMaterials,
                   ZUtils::HashMap<int32_t, bool>* geometryGraphs);
  // True when some graph reads the frame time; recomputed when stale.
  bool graphsTimeDependent();

  ZUtils::Table<ShadingGraph*, 0> graphs;
  ZUtils::Table<int32_t, 0> nodeStream;
  int32_t localResultSlotsX32 = 0;
  bool nodeParamsDirty = false;
  bool graphsChanged = false;
  bool timeDependenceStale = false;
  bool anyGraphTimeDependent = false;
  int64_t bufferGeneration = 0;

 private:
  ShadingNodeType* addNodeType(uint32_t id, int32_t origin, const char* name, uint32_t nodeWords,
                               ShadingInitAdditionalParams initAdditionalParams,
                               ShadingPrepareParams prepareParams, ShadingIsIdentity isIdentity,
                               int32_t paramCount, ShadingNodeParamTemplate* params, int32_t outputCount,
                               const ShadingNodeOutputTemplate* outputs);

  // Drops both node buffers of a device.
  static void releaseNodeBuffers(NodesData& data);
};

}  // namespace zvdx
