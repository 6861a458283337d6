#pragma once
// A fur object: hair grown on the faces of one or more source meshes, its
// look described by the "Fur" properties, read from the renderer's hair
// plug-in or edited in the application.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/scene/graph.h"

class Plugin;

namespace zvdx {

class BLASWrapper;
class Scene;
class ShadingGraph;
class ShadingGraphManager;
struct ParamCopyContext;
struct ShadingGraphBuildContext;
struct ShadingNodeInstance;

class ZorvFurEx : public MovableObject, public PropertyObserver, public GraphObserver {
 public:
  // The texture parameters of the hair plug-in, in the order of `textureNodes`.
  static constexpr int kTextureCount = 8;
  static constexpr const char* kTextureParams[kTextureCount] = {
      "bend_direction_tex", "initial_direction_tex", "length_tex", "thickness_tex", "gravity_tex",
      "bend_tex",           "density_tex",           "curl_tex"};
  // The word a new instance-word slot holds until its instance is made.
  static constexpr int32_t kUnsetInstanceWord = 0x1000000;
  // Hair instances are traced without the opaque shortcut.
  static constexpr uint32_t kHairInstanceBit = 0x20000000;

  // The properties come from the scene's descriptions of the "Fur" class,
  // when it has them.
  // With an id that is not negative, observes its source slot "src_objs"
  // and asks to be regenerated on every change.
  ZorvFurEx(Scene* owner, MovableUID id);
  ~ZorvFurEx() override;
  static constexpr const char* kSourceSlot = "src_objs";

  // The property values, the material, the placement and the face and area
  // lists (sharing their storage) under `newObjectId`.
  MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) override;
  // Stores the material and, for a fur with a record, gives its hair
  // instances the material's word (or, for no material, the words they were
  // created with).
  void setMaterial(int32_t materialIndex) override;
  // Reads a "GeomHair" plug-in: the copied properties, the face, area and
  // material-id lists, the placement and the texture graph. `textureContext`
  // (optional) is what the graph's textures are built with.
  void readFromPlugin(Plugin* hair, ShadingGraphManager* graphs, ParamCopyContext& context,
                      ShadingGraphBuildContext* textureContext = nullptr);
  // Releases the previous run's hair. Growing the strands comes with the hair
  // generation.
  void updateSources();
  // The base mesh the fur carries itself (a live-link scene): holds one use
  // of it, giving back the use of the one it replaces.
  void setOwnMesh(BLASWrapper* mesh);
  // The slot's entry of the instance-word table, grown as needed.
  int32_t& instanceWordAt(int32_t slot);

  bool enabled() const;

  ZorvFurProperties block;
  int32_t material = 0x7FFFFFFF;            // the fur's material index; 0x7FFFFFFF none
  ZUtils::Table<int32_t, 0> instanceWords;  // the word each hair instance was created with
  bool observersRegistered = false;
  int32_t placement = 0;   // 1 by the face list, 2 by material id, 0 neither
  int32_t fixedAreas = 0;  // non-zero: the area list is used
  ZUtils::PtrArray<int> faceList;
  ZUtils::PtrArray<float> areaList;
  int32_t materialId = 0;
  ZUtils::PtrArray<int> materialIdList;          // ascending
  ShadingGraphManager* shadingGraphs = nullptr;  // not owned
  ShadingGraph* textureGraph = nullptr;          // owned through `shadingGraphs`
  ShadingNodeInstance* textureNodes[kTextureCount] = {};
  // The base mesh the fur carries itself (written in a live-link scene).
  bool nameSet = false;
  ZUtils::CharString sourceName;
  BLASWrapper* sourceBLAS = nullptr;  // one use held
  ZUtils::Transform sourceTransform;
  int32_t materialIndex = 0x7FFFFFFF;  // the base mesh's material

 private:
  void afterValueChange(Property&) override { requestUpdate(); }
  void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override { requestUpdate(); }
  void onGraphCleared() override { observersRegistered = false; }
  void requestUpdate();
  void deleteTextureGraph();
};

}  // namespace zvdx
