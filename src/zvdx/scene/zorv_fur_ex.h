#pragma once
// A fur object: hair grown on the faces of one or more source meshes, its
// look described by the "Fur" properties, read from the renderer's hair
// plug-in or edited in the application.
#include <cstdint>
#include <functional>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/kernels/records/hair_constants.h"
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

// Test hook: device `device`'s strand counts read back change by `delta`;
// a negative device clears every change.
void setHairCountAdjustmentForTests(int32_t device, int32_t delta);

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
  using HairConstants = zvdx::HairConstants;
  // One chunk of a part's strands: its six buffers on every device.
  using HairChunk = GPUHairBuffers;
  // The per-device buffers of one call: the interval tree and the lists.
  using DeviceHairState = HairDeviceState;

  // Budgets: "segmentLimit" clamped to 1..500, in millions of segments; a
  // source's share of `budget` among `sources`.
  static int64_t segmentBudget(int32_t segmentLimit);
  static int64_t sourceBudget(int64_t budget, int32_t sources);
  // Strands per chunk and chunks for `strands` of `knots` knots (at most 32 chunks).
  struct ChunkPlan {
    int32_t strandsPerChunk = 0;
    int32_t chunkCount = 0;
  };
  static ChunkPlan planChunks(int64_t strands, int32_t knots);
  // The counting loop of one part: `count` fills one strand count per
  // device and answers false when a device refused its dispatch. The part
  // is capped once when its segments reach `partBudget` (offsets 172 and
  // 176 reduced, the warning names `sourceBudgetSegments`); answers the
  // largest count.
  struct PartCount {
    int64_t strands = 0;
    int32_t passes = 0;
    bool refused = false;
    double keptFraction = 1.0;
  };
  static PartCount countPart(HairConstants& c, int64_t partBudget, int64_t sourceBudgetSegments,
                             const std::function<bool(const HairConstants&, std::vector<int32_t>&)>& count);
  // Which BLAS of the part each chunk joins: 0 the current one, 1, 2, ...
  // new ones, -1 left out ("debug_isolate_shard_idx"). `currentSegments` are
  // those the current BLAS holds already.
  static std::vector<int32_t> assignChunks(const std::vector<int64_t>& capacities, int32_t isolated,
                                           int64_t currentSegments);
  // The hair-generation constants the properties give (offsets 152 to 303).
  void fillConstants(HairConstants& c) const;
  // Offsets 32 to 188 for one source.
  void prepareSourceConstants(HairConstants& c, int32_t sourceInstance, const ZUtils::Transform& transform,
                              bool useLists) const;

  // Regenerates the hair: releases the previous run's, grows strands on
  // every device for each source and collects the new structures in
  // `newBLASes`; sets the four statistics.
  void updateSources(std::vector<BLASWrapper*>& newBLASes);
  void updateSources() {
    std::vector<BLASWrapper*> ignored;
    updateSources(ignored);
  }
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
  // The object id ("objectID") of the fur's node, which its hair instances
  // carry for the Object Mask and the multimattes.
  int32_t nodeObjectId = 0;

 private:
  void afterValueChange(Property&) override { requestUpdate(); }
  void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override { requestUpdate(); }
  void onGraphCleared() override { observersRegistered = false; }
  void requestUpdate();
  void deleteTextureGraph();
  struct GenerationRun;
  void generateForSource(GenerationRun& run, int32_t sourceInstance, BLASWrapper* source,
                         const ZUtils::Transform& transform, uint32_t materialWord, bool useLists,
                         const ZUtils::CharString& blasName, int64_t budget);
  void generateStrands(GenerationRun& run, const ZUtils::CharString& blasName, BLASWrapper* firstBLAS,
                       BLASWrapper* source, HairConstants& c, bool useLists, int64_t budget);
};

}  // namespace zvdx
