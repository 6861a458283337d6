// The scatter object's update: the engine input from the object's
// properties and connections, one run of a fresh engine, and every
// generated instance published as a TLAS instance of its model or as a
// copy of its light.
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/ostrel/data_object_converter.h"
#include "platform/ostrel/scheduler.h"
#include "scatter/area_modifiers.h"
#include "scatter/distribution_object.h"
#include "scatter/i_scatter_core.h"
#include "scatter/scatter_startup.h"
#include "scatter/spline_scatter.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scatter_config_copy.h"
#include "zvdx/scene/scatter_texture_handler.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

namespace DO = Ostrel::DataObjects;
using ZUtils::Vector;

// Kinds 0 and 1 of instance material words that keep an instance out of
// scattering, and the bit every scattered instance carries.
constexpr uint32_t kNotScattered = 0x1000000u | 0x8000000u;
constexpr uint32_t kScatteredInstance = 0x20000000u;

// Two points (0, 1) and (1, 1) without points; else one point per entry.
Ostrel::Curve makeCurve(const MorvaScatterEx::SharedArray<ZUtils::Vector>& points, int32_t interpolation) {
  std::vector<Ostrel::Vector2> xy;
  if (!points || points->empty()) return Ostrel::Curve(std::vector<Ostrel::Vector2>{{0, 1}, {1, 1}}, 0);
  for (const Vector& p : *points) xy.emplace_back(p.x, p.y);
  return Ostrel::Curve(xy, std::clamp(interpolation, 0, 4));
}

// These readers take a property that may be null and answer false, 0, the given fallback or
// Vector(), so callers pass block members without testing them.
bool boolValueOf(const Property* p) { return p && p->value.boolValue(); }
int32_t intValueOf(const Property* p) { return p ? p->value.intValue() : 0; }
float floatValueOf(const Property* p, float fallback) { return p ? p->value.floatValue() : fallback; }
Vector translationOf(const Property* p) {
  const ZUtils::Transform* t = p ? p->value.transformValue() : nullptr;
  return t ? t->offset : Vector();
}

Ostrel::Dir asEngineDir(const Vector& v) { return {v.x, v.y, v.z}; }

ZUtils::Transform toTransform(const MorvaScatterEx::SplineTransform& s) {
  ZUtils::Transform t;
  for (int c = 0; c < 3; ++c) t.m.c[c] = {s.columns[c][0], s.columns[c][1], s.columns[c][2]};
  t.offset = {float(s.translation[0]), float(s.translation[1]), float(s.translation[2])};
  return t;
}

// A task that runs a function once, and what waits for it however the
// function that started it is left, as the task uses that function's
// locals.
class TaskGuard {
 public:
  Ostrel::SharedPtr<Ostrel::Task> task;
  // This may run while an exception is already unwinding, and a destructor that throws ends the
  // program, so errors of the task are dropped here. A caller that wants them calls wait() itself
  // before leaving.
  ~TaskGuard() {
    try {
      wait();
    } catch (...) {
    }
  }
  void wait() {
    // The member is emptied before waiting, so the destructor after an explicit wait() finds
    // nothing to do, even if that wait threw.
    const Ostrel::SharedPtr<Ostrel::Task> t = std::move(task);
    task = nullptr;
    if (t) t->wait();
  }
};

// A task that runs a function once.
class FunctionTask : public Ostrel::Task {
 public:
  explicit FunctionTask(std::function<void()> f) : m_f(std::move(f)) {}
  Ostrel::SharedPtr<Ostrel::Task> run() override {
    m_f();
    return nullptr;
  }

 private:
  std::function<void()> m_f;
};

// Passes f the source id and the kind of each connection at the slot that comes from an object
// node; others are skipped, and a missing list means no calls. The next link is read after f
// returns, so f must leave this slot's connections alone.
template <class F>
void forEachObjectConnection(Scene& scene, MovableUID id, const char* slot, F&& f) {
  const Graph::ConnectionList* list = scene.graph.connectionsTo({Graph::kObjectNode, id, slot});
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
    if (c->sourceType() == Graph::kObjectNode) f(MovableUID(c->sourceId()), c->kind());
}

}  // namespace

// Puts the record at the head of the list, so the newest comes first. Callers give either an
// instance id or a light slot, and -1 for the other.
void MorvaScatterEx::pushGenerated(int32_t instanceId, int32_t lightIndex) {
  GeneratedGeometryRecord* record = scene->newRemovalRequest(instanceId, lightIndex, kInvalidMovableUID);
  record->next = generatedGeometry;
  generatedGeometry = record;
}

void MorvaScatterEx::updateInstances() {
  if (!scene) return;
  Ostrel::SharedPtr<Ostrel::Scatter::IScatterCore> engine =
      enabled() ? Ostrel::Scatter::createScatterCore() : nullptr;
  // A scatter object that is switched off still withdraws what its last run published.
  if (!engine) {
    if (generatedGeometry) scene->updateDirtyGeometry(generatedGeometry);
    return;
  }

  ScatterRun run;
  buildEngineInput(run);
  // Overrides are ids of generated instances with their transforms as the
  // engine made them: no conversion.
  const size_t overrides = overrideTransforms ? overrideTransforms->size() : 0;
  // Ids come as pairs, one pair for each transform, and the loop stops at the first transform
  // without a full pair. Three transforms with five ids apply two overrides, as 2 * 2 + 1 is not
  // below 5.
  for (size_t i = 0; i < overrides && overrideIds && 2 * i + 1 < overrideIds->size(); ++i) {
    const uint64_t id = scatterOverrideId((*overrideIds)[2 * i], (*overrideIds)[2 * i + 1]);
    const SplineTransform& s = (*overrideTransforms)[i];
    Ostrel::AffineTm tm;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) tm.m[r][c] = s.columns[c][r];
      tm.m[r][3] = float(s.translation[r]);
    }
    engine->setInstanceOverride(id, tm);
  }
  // Must be fetched before generate() is handed run.input by move.
  Ostrel::SharedPtr<Ostrel::Scatter::TransformsCachedConfig> transforms =
      Ostrel::Scatter::getTransformsCachedConfig(run.input.config.transforms);
  const UpFixer fixer = run.targets.upFixer;
  // The last run is released on a worker while the engine runs here: the
  // engine reads only its input, which holds copies of what it needs.
  // Started inside a worker's task instead, the engine took two to three
  // times as long.
  {
    TaskGuard releasing;
    if (generatedGeometry) {
      releasing.task =
          Ostrel::makeShared<FunctionTask>([this] { scene->updateDirtyGeometry(generatedGeometry); });
      Ostrel::Scheduler::highPriorityInstance().submit(releasing.task, Ostrel::TaskPriority::High);
    }
    engine->generate(std::move(run.input), [] { return true; });
    // publish() adds to generatedGeometry, the same list the task is handing over, so the release
    // has to be finished first.
    releasing.wait();
  }
  if (transforms) publish(engine, *transforms, fixer);
}

// The order matters: the targets fix the UV range, the maps are baked over that range, and the map
// handlers are attached after that. The context in run.targets must be complete before addTargets,
// since the methods that add to the input read the TLAS and the axis conversion from it.
void MorvaScatterEx::buildEngineInput(ScatterRun& run) {
  Ostrel::Scatter::UserConfigData& config = run.input.config;
  {
    const DO::DataObjectConverter converter;
    // The config makes a round trip through a generic object: the properties are laid over its
    // current values, then the whole is read back. Fields set directly, such as the curves, have
    // to follow, or the last step would overwrite them.
    DO::GenericObject generic = converter.toGeneric(config);
    copyPropertiesToOstrelDataObject(generic, properties);
    converter.fromGeneric(generic, config);
  }
  config.surfaceScattering.altitudeLimitation.falloffCurve =
      makeCurve(altitudeFalloffCurve, altitudeFalloffInterpolation);
  // A missing property reads as 0 and gives PositionIndependent; any other number gives World.
  config.surfaceScattering.altitudeLimitation.limitMode =
      intValueOf(properties.find("surfaceScattering.altitudeLimitation.limitMode")) != 0
          ? Ostrel::Scatter::AltitudeLimitMode::World
          : Ostrel::Scatter::AltitudeLimitMode::PositionIndependent;
  const bool planar = boolValueOf(properties.find("surfaceScattering.uvScattering.planarMapping"));
  config.surfaceScattering.uvScattering.mapChannel = planar ? 0 : 1;

  run.targets.tlas = scene->tlas.get();
  run.targets.upFixer = UpFixer(UpFixer::converts(flipAxis, scene->mainSceneYUp));
  run.targets.tangentMode = intValueOf(block.targets_tangent_mode);
  run.targets.planarMapping = planar;
  run.uvBounds = ScatterUvBounds();

  addTargets(run);
  addSplineTargets(run);
  // If no target triangle added a coordinate, there is no rectangle to bake over. The maps share
  // one rectangle, and a map that already holds texels keeps them, as bakeTextureMap then returns
  // early.
  if (!run.uvBounds.untouched()) {
    bakeTextureMap(run.uvBounds, textureMaps[kDensityMap], 1);
    for (TextureMap m : {kTranslationMap, kRotationMap, kScaleMap}) bakeTextureMap(run.uvBounds, textureMaps[m], 0);
  }

  // Starts from an existing dependentConfig, so that settings not named here survive.
  Ostrel::Scatter::DependentConfig dependent =
      run.input.dependentConfig ? *run.input.dependentConfig : Ostrel::Scatter::DependentConfig();
  const bool trimming = boolValueOf(block.edge_trimming_enabled);
  dependent.edgeTrimming = trimming;
  dependent.edgeTrimmingEnabled = trimming;
  // A map without a texture stays an empty optional. The handler gets a pointer into textureMaps,
  // so the maps must not be released while the engine may read them.
  const auto mapOf = [&](TextureMap m) {
    Ostrel::Optional<Ostrel::ColorOrMap> map;
    if (textureMaps[m].texture) map.emplace(Ostrel::SharedPtr<Ostrel::IMap>(ScatterTextureHandler::make(this, &textureMaps[m], planar)));
    return map;
  };
  dependent.translationMap = mapOf(kTranslationMap);
  dependent.rotationMap = mapOf(kRotationMap);
  dependent.scaleMap = mapOf(kScaleMap);
  run.input.dependentConfig = dependent;

  run.modelIndex = 0;
  run.ancestry.clear();
  run.ancestry.reserve(1000);
  // addModel gets nothing but the object from the walk and finds the run through this member. The
  // run is a local of updateInstances, so the pointer is cleared right after the walk.
  m_run = &run;
  forEachObjectConnection(*scene, id, "models", [&](MovableUID model, int kind) {
    // The walk from -1 would visit every object of the scene.
    if (model == kInvalidMovableUID) return;
    // With a nonzero kind, addModel takes frequency and parent from the plug-in's arrays instead
    // of from the walk.
    run.pluginConnection = kind != 0;
    scene->objects.forEachInSubtree([this](MovableUID object) { return addModel(object); },
                                    [&run](MovableUID) {
                                      // Undoes the push that addModel makes when it returns true,
                                      // so that siblings find their common parent on top.
                                      if (!run.ancestry.empty()) run.ancestry.pop_back();
                                    },
                                    model);
  });
  m_run = nullptr;

  addAreaSplines(run);
  addAreaObjects(run);
  if (boolValueOf(properties.find("transforms.rotation.lookAt.enabled"))) setLookAt(run);
}

void MorvaScatterEx::addTargets(ScatterRun& run) {
  TLASWrapper* tlas = run.targets.tlas;
  const UpFixer& fixer = run.targets.upFixer;
  size_t factorsUsed = 0;
  forEachObjectConnection(*scene, id, "targets", [&](MovableUID target, int kind) {
    float weight = 1.0f;
    if (kind == 1) {
      if (targetFactors && factorsUsed < targetFactors->size()) weight = (*targetFactors)[factorsUsed];
      // Counted before the instance is looked up, so a target that is skipped below still uses up
      // its factor. With factors 0.5 and 2 and a first target without an instance, the second
      // target still gets 2.
      ++factorsUsed;
    }
    const int32_t instance = scene->objects.getInstanceId(target);
    const TLASWrapper::InstanceRecord* record = tlas && instance != -1 ? tlas->getInstance(instance) : nullptr;
    if (!record) return;
    auto input = Ostrel::makeShared<Ostrel::Scatter::DistributionObjectInput>();
    // Target handles carry the instance id, while those made in addModel carry the object id.
    input->handle = scatterHandle(int64_t(instance));
    input->transform = toAffineTm(fixer.transform(record->transform));
    input->weight = weight;
    const Vector pivot = fixer.point(-(record->transform.m * scene->objects.getPivot(target)));
    input->pivot = {pivot.x, pivot.y, pivot.z};
    if (textureMaps[kDensityMap].texture)
      input->densityMap.evaluator =
          ScatterTextureHandler::make(this, &textureMaps[kDensityMap], run.targets.planarMapping)->createEvaluator();
    // The null transform keeps the triangles in object space, as input->transform already holds
    // the placement; passing it here would apply it twice.
    buildTargetTriangles(run.targets, instance, nullptr, input->triangles, &run.uvBounds);
    run.input.distributionObjects.push_back(input);
  });
}

void MorvaScatterEx::addSplineTargets(ScatterRun& run) {
  if (!splineVertices || !splineVertexCounts) return;
  const UpFixer& fixer = run.targets.upFixer;
  const std::vector<Vector>& vertices = *splineVertices;
  size_t start = 0;
  for (size_t k = 0; k < splineVertexCounts->size(); ++k) {
    const int32_t count = (*splineVertexCounts)[k];
    const size_t at = start;
    // The start moves on before the run is checked, so a skipped run still uses up its vertices.
    // Counts of 3, 1 and 2 start at 0, 3 and 4, and the middle one gives no spline. A negative
    // count takes no vertices.
    start += size_t(std::max(count, 0));
    // A run too short for a segment, or past the list, is no spline; it
    // still takes its number.
    if (count < 2 || at + size_t(count) > vertices.size()) continue;
    auto spline = Ostrel::makeShared<Ostrel::Scatter::SplineObjectInput>();
    spline->handle = scatterHandle(int64_t(k));
    spline->up = {0, 0, 1};
    const auto enginePoint = [&](size_t i) {
      const Vector p = fixer.point(vertices[i]);
      return Ostrel::Float4(p.x, p.y, p.z, 0);
    };
    spline->segments.reserve(size_t(count - 1));
    // The chain is open: three points give the segments 0-1 and 1-2, and the last point is not
    // joined to the first.
    for (size_t i = at; i + 1 < at + size_t(count); ++i)
      spline->segments.push_back({enginePoint(i), enginePoint(i + 1)});
    if (splineTransforms && k < splineTransforms->size())
      spline->transform = toAffineTm(fixer.transform(toTransform((*splineTransforms)[k])));
    run.input.splines.push_back(spline);
  }
}

void MorvaScatterEx::addAreaObjects(ScatterRun& run) {
  TLASWrapper* tlas = run.targets.tlas;
  const struct {
    const char* slot;
    int32_t operation;
    AreaTable table;
  } slots[] = {{"area_inc", 0, kAreaIncludeObjects}, {"area_exc", 1, kAreaExcludeObjects}};
  for (const auto& s : slots) {
    size_t fromPlugin = 0;
    forEachObjectConnection(*scene, id, s.slot, [&](MovableUID area, int kind) {
      const int32_t instance = scene->objects.getInstanceId(area);
      const TLASWrapper::InstanceRecord* record = tlas && instance != -1 ? tlas->getInstance(instance) : nullptr;
      if (!record) return;
      auto modifier = Ostrel::makeShared<Ostrel::Scatter::MeshModifier>();
      // Connections of kind 1 take their settings from the slot's parameter table, in order. Those
      // of kind 0 share the block's one set, and the slot gives the operation.
      if (kind == 1) {
        const std::vector<AreaModifierParams>& params = areaParams[s.table];
        if (fromPlugin < params.size()) {
          const AreaModifierParams& p = params[fromPlugin];
          modifier->operation = p.operation != 0 ? 1 : 0;
          // The two distances may come in either order: 5 and 2 become near 2 and far 5.
          modifier->near = std::min(p.falloffNear, p.falloffFar);
          modifier->far = std::max(p.falloffNear, p.falloffFar);
          modifier->scale = p.scale;
          modifier->density = p.density;
          modifier->axis = uint8_t(run.targets.upFixer.axis(p.axis));
        }
        ++fromPlugin;
      } else if (kind == 0) {
        modifier->operation = s.operation;
        modifier->near = floatValueOf(block.areaIncExc_near, 0.0f);
        modifier->far = floatValueOf(block.areaIncExc_far, 0.0f);
        modifier->scale = floatValueOf(block.areaIncExc_scale, 1.0f);
        modifier->density = floatValueOf(block.areaIncExc_density, 1.0f);
        modifier->axis = uint8_t(intValueOf(block.areaIncExc_projection));
      }
      const ZUtils::Transform world = record->transform;
      // The modifier gets no transform of its own, so its triangles are placed in the world here.
      // The null bounds keep areas out of the UV range that the maps are baked over.
      buildTargetTriangles(run.targets, instance, &world, modifier->triangles, nullptr);
      run.input.meshModifiers.push_back(modifier);
    });
  }
}

void MorvaScatterEx::setLookAt(ScatterRun& run) {
  Ostrel::Scatter::LookAtRotationData& lookAt = run.input.config.transforms.rotation.lookAt;
  const UpFixer& fixer = run.targets.upFixer;
  const int32_t axis = fixer.axis(std::clamp(intValueOf(block.look_at_models_orientation_axis), 0, 2));
  Vector orientation;
  orientation[axis] = boolValueOf(block.look_at_models_orientation_axis_invert) ? -1.0f : 1.0f;
  lookAt.orientation = asEngineDir(orientation);

  Vector focus;
  // BoundVector goes with a focus that is a point to look at, FreeVector with one that is a
  // direction.
  auto type = Ostrel::Scatter::LookAtDirectionType::BoundVector;
  const int32_t external = intValueOf(block.look_at_use_external);
  if (external == 1) {
    focus = translationOf(block.look_at_external_p1);
  } else if (external == 2) {
    // Identical points give the zero direction: the look-at then turns nothing.
    focus = translationOf(block.look_at_external_p1) - translationOf(block.look_at_external_p2);
    type = Ostrel::Scatter::LookAtDirectionType::FreeVector;
  } else {
    // Just the first connection counts. If it is missing or does not come from an object, the
    // look-at is switched off without a warning, whatever the copied property said.
    const Graph::ConnectionList* list = scene->graph.connectionsTo({Graph::kObjectNode, id, "look_at"});
    const Graph::Connection* first = list ? list->head() : nullptr;
    if (!first || first->sourceType() != Graph::kObjectNode) {
      lookAt.enabled = false;
      return;
    }
    const MovableUID object = MovableUID(first->sourceId());
    if (object == kInvalidMovableUID) {
      logWarning(&logHandler, "Invalid object connected to 'look at' object in Morva Scatter.");
      lookAt.enabled = false;
      return;
    }
    const LightEx* light = scene->getLightData(object);
    const int32_t instance = scene->objects.getInstanceId(object);
    if (light && light->lightType() == kLightSun) {
      // For a sun the direction counts, not the position: the third column of its transform,
      // brought to unit length. A zero column would mean a division by zero and is passed on as it
      // is.
      const Vector z = light->getGizmoTransform().m.c[2];
      const float length = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
      const float largest = std::max({std::fabs(z.x), std::fabs(z.y), std::fabs(z.z)});
      focus = double(length) * 1e18 > double(largest) ? z * (1.0f / length) : z;
      type = Ostrel::Scatter::LookAtDirectionType::FreeVector;
    } else if (run.targets.tlas && instance != -1 && run.targets.tlas->getInstance(instance)) {
      // The middle of the world box, not the object's origin: 2 to 6 along an axis gives 4.
      const BLASBox box = run.targets.tlas->getInstanceWorldBounds(instance);
      focus = {0.5f * (box.lo[0] + box.hi[0]), 0.5f * (box.lo[1] + box.hi[1]), 0.5f * (box.lo[2] + box.hi[2])};
    } else {
      focus = scene->objects.getTransform(object).offset;
    }
  }
  lookAt.directionType = type;
  lookAt.focusDirection = asEngineDir(fixer.point(focus));
  lookAt.falloffCurve = makeCurve(lookAtFalloffCurve, lookAtFalloffInterpolation);
}

// Works in stages: a prototype per model, an entry per generated instance, masks for the trimmed
// ones, then the engine is released while entries and light copies go into the scene in engine
// order.
void MorvaScatterEx::publish(Ostrel::SharedPtr<Ostrel::Scatter::IScatterCore>& finished,
                             const Ostrel::Scatter::TransformsCachedConfig& transforms, const UpFixer& fixer) {
  // This reference is valid until the releasing task further down runs; nothing after that task's
  // submission may read the engine.
  const Ostrel::Scatter::IScatterCore& engine = *finished;
  TLASWrapper* tlas = scene->tlas.get();
  // What each model publishes.
  struct Source {
    LightEx* light = nullptr;  // a light model; infinite ones publish nothing
    bool lightModel = false;
    int32_t instance = -1;
    int32_t triangles = -1;  // of the model's mesh in engine space, once a mask needs it
  };
  const size_t modelCount = size_t(std::max(0, engine.getModelCount()));
  std::vector<Source> sources(modelCount);
  // The prototype's structure stays null where nothing is published.
  std::vector<TLASWrapper::InstancePrototype> prototypes(modelCount);
  for (size_t m = 0; m < modelCount; ++m) {
    Source& source = sources[m];
    const Ostrel::Scatter::ModelData* model = engine.getModel(int32_t(m));
    if (!model) continue;
    const MovableUID object = scatterHandleId(model->handle);
    source.instance = scene->objects.getInstanceId(object);
    const MovableObject* application = scene->objects.getMovableObject(object);
    if (application && application->kind == kObjectLight) {
      source.lightModel = true;
      LightEx* light = scene->getLightData(object);
      source.light = light && !light->isInfinite() ? light : nullptr;
      // A light leaves its prototype without a BLAS, which sends its instances to the copying
      // branch of the publication loop.
      continue;
    }
    if (!tlas || source.instance == -1) continue;
    BLASWrapper* blas = tlas->getInstanceBLAS(source.instance);
    const TLASWrapper::InstanceRecord* record = tlas->getInstance(source.instance);
    if (!blas || !record || (record->materialWord & kNotScattered)) continue;
    TLASWrapper::InstancePrototype& proto = prototypes[m];
    proto.blas = blas;
    proto.materialWord = record->materialWord | kScatteredInstance;
    // Every value of the source instance; the user value names the
    // generated instance.
    proto.hasParams = true;
    InstanceParams& params = proto.params;
    params.flags = 0x3ff;
    params.objectId = record->objectId;
    params.handle = record->handle;
    params.nameHash = record->nameHash;
    params.sceneNameHash = record->sceneNameHash;
    std::copy(record->colour, record->colour + 3, params.colour);
    std::copy(record->rcuv, record->rcuv + 2, params.rcuv);
    for (int i = 0; i < 2; ++i) {
      params.uvwScale[i] = record->uvwScale[i];
      // Chosen so that uvwScale0 times uvwScale gives the combined scale: a combined 6 with a
      // scale of 2 gives 3. A scale of 0 cannot be divided by and gets 1.
      params.uvwScale0[i] = record->uvwScale[i] != 0 ? record->combinedUvwScale[i] / record->uvwScale[i] : 1.0f;
    }
    params.thumbnailTarget = record->thumbnailTarget;
    // Exactly the source's pairs, not their quotient multiplied back.
    proto.exactUvwScale = true;
    proto.uvwScaled = record->uvwScaled;
    std::copy(record->combinedUvwScale, record->combinedUvwScale + 2, proto.combinedUvwScale);
  }

  const int32_t count = std::max(0, engine.getInstanceCount());
  std::vector<TLASWrapper::InstanceBatchEntry> entries(static_cast<size_t>(count));
  const std::vector<TLASWrapper::PreparedPrototype> prepared =
      tlas ? tlas->prepareInstances(prototypes.data(), prototypes.size())
           : std::vector<TLASWrapper::PreparedPrototype>();

  // Per instance in engine order, in one pass on the engine's workers: its
  // model and whether edge trimming cut it, which decide its publication,
  // and its transform.
  Ostrel::Scheduler& workers = Ostrel::Scheduler::highPriorityInstance();
  const auto sceneTransform = [&](const Ostrel::Scatter::InstanceInfo& info) {
    return fixer.back(fromAffineTm(info.transform));
  };
  // One byte per instance rather than vector<bool>: the workers write neighbouring elements at the
  // same time, and packed bits would share storage.
  std::vector<uint8_t> trimmed(static_cast<size_t>(count), 0);
  Ostrel::parallelFor(
      workers, 0, count, 1024,
      [&](int64_t n) {
        const Ostrel::Scatter::InstanceInfo info = engine.getInstance(int32_t(n), transforms);
        TLASWrapper::InstanceBatchEntry& e = entries[size_t(n)];
        const int32_t m = engine.getInstanceModelIndex(int32_t(n));
        // An index outside the models becomes -1, so the later loops test the sign alone before
        // using it.
        e.prototype = m >= 0 && size_t(m) < modelCount ? m : -1;
        e.transform = sceneTransform(info);
        e.userValue = int32_t(uint32_t(info.id));
        trimmed[size_t(n)] = !engine.isWholeInstanceVisible(int32_t(n));
      },
      Ostrel::TaskPriority::High);

  // Trimmed instances keep a mask of their visible triangles. Room for
  // every instance that may be published is made once.
  std::vector<int32_t> masked;
  std::vector<uint32_t> counts(modelCount, 0);
  for (int32_t n = 0; n < count; ++n) {
    const int32_t m = entries[size_t(n)].prototype;
    if (m < 0 || !prototypes[size_t(m)].blas) continue;
    // Instances trimmed away completely are counted too, though they end up unpublished, so this
    // is an upper limit for reserveInstances.
    ++counts[size_t(m)];
    if (!trimmed[size_t(n)]) continue;
    Source& source = sources[size_t(m)];
    // The mesh is read once per model, at its first trimmed instance; -1 means not read yet, while
    // an empty mesh stores 0.
    if (source.triangles < 0) {
      std::vector<int32_t> elements;
      std::vector<Vector> points;
      prototypes[size_t(m)].blas->getMeshData(elements, points, fixer.toEngine);
      source.triangles = int32_t(elements.size());
    }
    // Filled in rising order of n, which lets the publication loop walk the masks with a single
    // cursor.
    masked.push_back(n);
  }
  std::vector<ZUtils::PtrArray<int>> masks(masked.size());
  Ostrel::parallelFor(
      workers, 0, int64_t(masked.size()), 64,
      [&](int64_t i) {
        const int32_t n = masked[size_t(i)];
        const int32_t triangles = sources[size_t(entries[size_t(n)].prototype)].triangles;
        // Rounded up to whole words of 32 bits: 33 triangles need (33 + 31) / 32 = 2 words.
        ZUtils::PtrArray<int> mask((triangles + 31) / 32);
        for (int32_t w = 0; w < mask.count(); ++w) mask[w] = 0;
        bool any = false;
        for (int32_t k = 0; k < triangles; ++k) {
          const Ostrel::Optional<bool> visible = engine.isInstanceTriangleVisible(n, k);
          // A triangle the engine gives no answer for counts as hidden.
          if (!visible || !*visible) continue;
          // The first triangle of a word is its highest bit: triangle 33 sets 0x40000000 in word
          // 1.
          mask[k / 32] = int(uint32_t(mask[k / 32]) | (0x80000000u >> (k % 32)));
          any = true;
        }
        // Trimmed away completely: no mask, and the instance is not published.
        if (any) masks[size_t(i)] = std::move(mask);
      },
      Ostrel::TaskPriority::High);

  if (tlas) tlas->reserveInstances(prototypes.data(), counts.data(), prototypes.size());

  // Everything publication needs of the engine is read: it is let go of on
  // a worker while the instances are entered here.
  TaskGuard releasing;
  releasing.task = Ostrel::makeShared<FunctionTask>([&finished] { finished = nullptr; });
  workers.submit(releasing.task, Ostrel::TaskPriority::High);

  // Publication in engine order: instances are entered in batches, light
  // copies in between, so that ids and the list of what was generated
  // follow the engine's order. An entry that is not published as an
  // instance loses its prototype.
  std::vector<int32_t> ids(static_cast<size_t>(count), -1);
  size_t batchStart = 0, nextMask = 0;
  // Enters the entries from batchStart up to but not including end, and notes those that got an
  // id. Before a light at position 2 it is called with 2, so 0 and 1 go in first; the light's own
  // entry falls into the next batch without a prototype.
  const auto enterBatch = [&](size_t end) {
    if (tlas && end > batchStart) {
      tlas->enterInstances(prepared, entries.data() + batchStart, end - batchStart, ids.data() + batchStart);
      for (size_t i = batchStart; i < end; ++i)
        if (ids[i] != -1) pushGenerated(ids[i], -1);
    }
    batchStart = end;
  };
  for (int32_t n = 0; n < count; ++n) {
    TLASWrapper::InstanceBatchEntry& e = entries[size_t(n)];
    e.faceVisibilityHandle = -1;
    ZUtils::PtrArray<int> mask;
    // Fetched before any continue, so the cursor stays in step with n.
    if (nextMask < masked.size() && masked[nextMask] == n) mask = std::move(masks[nextMask++]);
    if (e.prototype < 0) continue;
    const Source& source = sources[size_t(e.prototype)];
    if (prototypes[size_t(e.prototype)].blas && (!trimmed[size_t(n)] || mask.count() != 0)) {
      // tlas is not null here, since a prototype gets its BLAS from it alone.
      if (trimmed[size_t(n)]) e.faceVisibilityHandle = tlas->addBuildCallback(std::move(mask));
      continue;
    }
    // A light copy, nothing to place, or trimmed away completely.
    e.prototype = -1;
    if (!source.lightModel || !source.light) continue;
    enterBatch(size_t(n));
    // A light that has a mesh instance gets its own clone of it; -1 stands for no mesh.
    const int32_t mesh = tlas && source.instance != -1 ? tlas->cloneInstance(source.instance) : -1;
    auto* copy = static_cast<LightEx*>(source.light->clone(kInvalidMovableUID, mesh, 0));
    if (!copy) continue;
    copy->transform = e.transform;
    copy->gpuRecordDirty[0] = copy->gpuRecordDirty[1] = true;
    scene->lightsDirty = true;
    pushGenerated(-1, copy->slotIndex);
  }
  enterBatch(size_t(count));

  // The records, written on the workers once every id is known.
  constexpr int64_t kGrain = 4096;
  if (tlas)
    Ostrel::parallelFor(
        workers, 0, (int64_t(count) + kGrain - 1) / kGrain, 1,
        [&](int64_t c) {
          tlas->writeInstances(prepared, entries.data(), ids.data(), size_t(c * kGrain),
                               size_t(std::min(int64_t(count), (c + 1) * kGrain)));
        },
        Ostrel::TaskPriority::High);
  // Waited for explicitly, since the guard's destructor would swallow an error from the release.
  releasing.wait();
}

}  // namespace zvdx
