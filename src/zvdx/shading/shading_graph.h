#pragma once
// The GPU form of one texture input: typed nodes fed by each other, by the
// graph's constants or by owned sub-graphs. Finalisation orders the nodes
// and gives them local result slots; the node stream holds the records of
// the evaluated nodes, closed by -1.
#include <cstdint>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "zvdx/shading/shading_graph_anim_dst.h"
#include "zvdx/shading/shading_graph_services.h"
#include "zvdx/shading/shading_node_instance.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class AnimSequenceBase;
class AnimSequenceSet;
class ShadingGraphManager;
struct AnimSequenceNode;
struct ShadingGraphBuildContext;

inline constexpr int32_t kShadingGraphNone = 2147483647;

class ShadingGraph {
 public:
  ShadingGraph(ShadingGraphManager* manager, ShadingGraph* parent);
  ~ShadingGraph();
  ShadingGraph(const ShadingGraph&) = delete;
  ShadingGraph& operator=(const ShadingGraph&) = delete;

  ShadingGraphManager* manager;
  ShadingGraph* parent;
  bool dirty = false;
  AnimSequenceNode* tracks = nullptr;  // cells of the track set's pool
  AnimSequenceSet* trackSet = nullptr;
  ZUtils::CharString name;
  ZUtils::Table<ShadingNodeInstance*, 0> nodes;
  // Destinations of the graph's animated parameters; their tracks go
  // before the graph does.
  ShadingGraphAnimDst::Pool animDstPool;
  OwnedAnimDestination* animDsts = nullptr;
  ZUtils::StringHashMap<ShadingNodeInstance*> nodesByKey{16, 0.8f, 0.25f};
  ZUtils::StringHashMap<ShadingGraph*> subGraphs{16, 0.8f, 0.25f};
  ZUtils::Table<int32_t, 100> evalOrder;
  ZUtils::Table<int32_t> redirects;
  bool noMipMaps = false;
  int32_t materialIndex = kShadingGraphNone;
  int32_t geometryKey = kShadingGraphNone;
  bool hasCycle = false;
  int32_t totalSlots = 0;
  int32_t ownSlots = 0;
  bool slotsExhausted = false;
  uint32_t flags = 0;
  bool finalized = false;
  bool isSubGraph = false;
  int32_t streamStart = -1;
  int32_t streamEnd = -1;
  bool usableAsInput = false;
  bool usesUVWGenIds = false;
  bool hasAnimatedParams = false;
  bool timeDependent = false;
  ZUtils::Table<ZUtils::CharString> unsupportedTypes;
  ZUtils::Table<float[4], 0> constants;
  std::vector<ShadingTextureRef> textures;          // bitmaps that keep their file
  std::vector<ShadingTextureRef> animatedTextures;  // bitmaps whose file follows the frame

  static constexpr int32_t kSlotsPerGraph = 1024;
  static constexpr int32_t kSubGraphOverhead = 12;
  static constexpr int32_t kUVWGenIdMinimum = 14;
  static constexpr int32_t kLogThreshold = 20;
  static constexpr int32_t kSerializedLogBytes = 30000;

  ShadingNodeInstance* addNode(ShadingNodeType* desc);
  // Null, and the name recorded once, when no type of that name is registered.
  ShadingNodeInstance* addNode(const char* typeName);
  // An owned sub-graph under a building key; it replaces nothing already there.
  ShadingGraph* addSubGraph(const char* key);

  // Input references of the new constants.
  int32_t addFloatConstant(float value);
  int32_t addVectorConstant(float x, float y, float z);
  int32_t addAColorConstant(float r, float g, float b, float a);

  // --- Graph building ---
  // The node answering a request for the plug-in's output (null: none) as
  // kind 9, 10 or 11; null for a null plug-in or when nothing could be built.
  ShadingNodeInstance* addTexture(ZUtils::ZorvPlugin* plugin, const char* outputName, uint32_t kind,
                                  bool isOutput, ShadingGraphBuildContext* context);
  // A default UV generator for a node whose "uvwgen" is not a node.
  void ensureUVWGen(ShadingNodeInstance* node);
  // Owned sub-graphs of on-demand inputs: one plug-in output, or one
  // parameter (a plug-in it references, else its value).
  ShadingGraph* getTextureSubGraph(ZUtils::ZorvPlugin* plugin, const char* outputName, uint32_t kind,
                                   ShadingGraphBuildContext* context);
  ShadingGraph* getParamSubGraph(ZUtils::ZorvPlugin* plugin, int32_t definitionIndex, uint32_t kind,
                                 ShadingGraphBuildContext* context, int32_t element);
  // Destroys the node when it is the last one; otherwise does nothing.
  void dropLastNode(ShadingNodeInstance* node);
  // The networks of the plug-in types converted into other nodes; null for
  // every other type.
  ShadingNodeInstance* addConvertedTexture(ZUtils::ZorvPlugin* plugin, uint32_t kind,
                                           ShadingGraphBuildContext* context);
  // The fallback of a type without descriptor: the plug-in in its main
  // input, or a constant node of the inputs' value. Without `follow` no
  // plug-in is followed (a network that feeds itself).
  ShadingNodeInstance* addPassThroughTexture(ZUtils::ZorvPlugin* plugin, uint32_t kind, bool isOutput,
                                             ShadingGraphBuildContext* context, bool follow = true);
  ShadingGraphServices* services() const;

  void linkTrack(AnimSequenceSet* set, AnimSequenceBase* track);
  void markDirty();
  // Binds an animated parameter of a node to a track writing into `slot`
  // (null: a bitmap's file or frame field); false when nothing was bound.
  bool bindParam(ShadingNodeInstance* node, ShadingNodeParamValue* slot, ZUtils::ZorvPlugin* plugin,
                 const char* paramName, int32_t valueType, ShadingGraphAnimDst::FrameField frameField,
                 ShadingGraphBuildContext* context, int32_t element);
  // The bitmaps whose file follows the frame at `frame`, through the
  // context's path resolver; true when a texture slot changed.
  bool refreshAnimatedTextures(const MaterialContext* context, int32_t frame);

  // Once; a second call does nothing.
  void finalize(const char* graphName, bool asSubGraph);
  void redirectNode(int32_t from, int32_t to);

  // Writes the graph (sub-graphs first) into the stream; false when it
  // cannot be written. `changed` is raised when a record changed length.
  bool serialize(ZUtils::Table<int32_t, 0>& stream, bool incremental, bool* changed, bool log);
};

}  // namespace zvdx
