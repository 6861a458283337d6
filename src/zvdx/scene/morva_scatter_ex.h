#pragma once
// A scatter object: copies of "model" objects scattered over "target"
// objects, along splines or inside a volume, limited by include and exclude
// areas. Its properties (class "Scatter") mirror the scatter configuration;
// any change of them or of its five graph slots asks the scene to
// regenerate it.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/shared_ptr.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/scene/graph.h"
#include "zvdx/translation/param_copy_context.h"

class Plugin;

namespace Ostrel::Scatter {
class IScatterCore;
struct InputData;
struct Triangle;
struct TransformsCachedConfig;
}  // namespace Ostrel::Scatter

namespace zvdx {

class Scene;
class ShadingGraph;
class ShadingGraphManager;
struct ParamCopyContext;
struct ShadingGraphBuildContext;
struct ShadingNodeInstance;
struct ScatterRun;
struct ScatterTargetContext;
struct ScatterUvBounds;
struct UpFixer;

class MorvaScatterEx : public MovableObject, public PropertyObserver, public GraphObserver {
 public:
  // The graph slots, in the order they are observed and copied.
  static constexpr const char* kSlots[5] = {"targets", "models", "area_inc", "area_exc", "look_at"};

  template <class T>
  using SharedArray = std::shared_ptr<std::vector<T>>;

  // Three float columns and a translation of three doubles.
  struct SplineTransform {
    float columns[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double translation[3] = {0, 0, 0};
  };
  struct AreaModifierParams {
    int32_t operation = 0;  // 0 include, any other value exclude
    int32_t axis = 2;       // 0 X, 1 Y, 2 Z, in scene space
    float falloffNear = 0, falloffFar = 0, scale = 1, density = 1;
    int32_t mode = 2;  // 0 spline, 1 area, 2 decided by the shape
  };
  struct TextureData {
    ShadingGraph* graph = nullptr;           // released through the texture context
    ShadingNodeInstance* texture = nullptr;  // null: no map
    std::vector<float> texels;               // four floats per texel; empty until baked
    int32_t stride = 0;                      // floats per row
    int32_t width = 1024, height = 1024;
    float minU = 0, maxU = 1, minV = 0, maxV = 1;
    uint8_t baked = 0;
  };
  enum AreaTable { kAreaSplinesA, kAreaSplinesB, kAreaIncludeObjects, kAreaExcludeObjects, kAreaTableCount };
  enum TextureMap { kDensityMap, kTranslationMap, kRotationMap, kScaleMap, kTextureMapCount };

  // Registers the five slots and enters the scene's pending set whatever the
  // sign of the id.
  MorvaScatterEx(Scene* owner, MovableUID id);
  ~MorvaScatterEx() override;

  // A copy for `newObjectId`: with `flag` every connection of the five
  // slots, else only the application's own (kind 0); a fresh "common.seed".
  MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) override;
  void initNew() override;
  void afterLoad() override;

  // Regenerates what the object shows: the previous run's instances and
  // light copies go, a fresh engine scatters the models over the targets
  // and every instance it makes becomes a TLAS instance of its model, or a
  // copy of its light.
  void updateInstances();

  // The engine input of one run, built from the properties and
  // connections (no texture maps are baked yet).
  void buildEngineInput(ScatterRun& run);
  // The triangles of an instance's BLAS in engine space: with `transform`
  // (area objects) placed by it, without (targets) in object space, whose
  // transform goes with the target's record. `bounds` (targets only) is
  // widened by the UVs used.
  static void buildTargetTriangles(const ScatterTargetContext& context, int32_t instanceId,
                                   const ZUtils::Transform* transform,
                                   Ostrel::Stack<Ostrel::Scatter::Triangle>& out, ScatterUvBounds* bounds);
  // The model walk's filter: one model record for `object` in the run's
  // input; true when the object's children are visited.
  bool addModel(MovableUID object);
  // Every instance of a finished run as a TLAS instance of its model (an
  // instance trimmed partly with its triangle mask) or a light copy. The
  // engine is let go of once its instances are read.
  void publish(Ostrel::SharedPtr<Ostrel::Scatter::IScatterCore>& finished,
               const Ostrel::Scatter::TransformsCachedConfig& transforms, const UpFixer& fixer);

  bool enabled() const { return block.enabled && block.enabled->value.boolValue(); }

  MorvaScatterProperties block;
  bool observersRegistered = false;
  SharedArray<float> targetFactors, modelFrequencies;
  SharedArray<int32_t> modelParents;
  SharedArray<ZUtils::Vector> splineVertices;
  SharedArray<int32_t> splineVertexCounts;
  SharedArray<SplineTransform> splineTransforms;
  SharedArray<ZUtils::Vector> areaSplineVerticesA, areaSplineVerticesB;
  SharedArray<int32_t> areaSplineVertexCountsA, areaSplineVertexCountsB;
  std::vector<AreaModifierParams> areaParams[kAreaTableCount];
  SharedArray<ZUtils::Vector> altitudeFalloffCurve, lookAtFalloffCurve;
  int32_t altitudeFalloffInterpolation = 0, lookAtFalloffInterpolation = 0;
  int32_t flipAxis = 1;
  SharedArray<int32_t> overrideIds;
  SharedArray<SplineTransform> overrideTransforms;
  ShadingGraphManager* textureContext = nullptr;  // not owned
  TextureData textureMaps[kTextureMapCount];
  int32_t bakeResolution = 1024;

  // Fills the properties, lists and texture maps from a GeomScatter plug-in
  // read at time 0; `textures` (may be null) is where its maps' graphs go.
  void readFromPlugin(Plugin* generator, ShadingGraphManager* textures, ParamCopyContext& context,
                      ShadingGraphBuildContext* textureContext = nullptr);
  // Connects the plug-in's targets, models, area objects and look-at object
  // (one id per plug-in of each list, the invalid id where a plug-in has no
  // object) and keeps the per-connection tables of the connections made.
  void readSplinesAndAreas(bool yUp, Plugin* generator, std::vector<MovableUID> targets,
                           std::vector<MovableUID> models, std::vector<MovableUID> areaModifiers,
                           std::vector<Plugin*> areaModifierPlugins, MovableUID lookAt);
  // The map of the texture connected to `parameter`, or none.
  void readTextureMap(TextureData& map, Plugin* plugin, const char* parameter,
                      ShadingGraphBuildContext* textureContext);
  // Bakes a map that has a texture and is not baked yet over the request's
  // UV rectangle at the bake resolution.
  void bakeTextureMap(ScatterUvBounds& request, TextureData& map, uint8_t flag);
  // Every map back to its defaults, its graph removed from the texture context.
  void releaseTextureMaps();
  // One row of the plug-in parameter table; a vector gives three rows.
  static void mapPluginParameter(const char* keyPath, const char* pluginParameter, ParamConverter converter,
                                 bool isVector);

 private:
  void afterValueChange(Property& property) override;
  void onConnectionChanged(const Graph::ConnectionKey& key, int64_t sequence, bool removed) override;
  void onGraphCleared() override { observersRegistered = false; }
  void requestUpdate();
  void applyVersionDefaults();
  void addTargets(ScatterRun& run);
  // One spline target per run of the spline vertex lists that holds a
  // segment, in engine space.
  void addSplineTargets(ScatterRun& run);
  // Each area spline as a triangulated area or a chain of segments.
  void addAreaSplines(ScatterRun& run);
  void addAreaObjects(ScatterRun& run);
  void setLookAt(ScatterRun& run);
  void pushGenerated(int32_t instanceId, int32_t lightIndex);
  ScatterRun* m_run = nullptr;  // during buildEngineInput
};

}  // namespace zvdx
