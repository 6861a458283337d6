#pragma once
// The engine: the records of its last run (dependent and cached
// configuration, models, instances, targets), the overrides that outlive
// runs, and the scheduler its parallel sections run on.
#include "platform/ostrel/scheduler.h"
#include "scatter/i_scatter_core.h"
#include "scatter/instance_filter.h"
#include "scatter/mesh_scatter.h"
#include "scatter/spline_scatter.h"

namespace Ostrel::Scatter {

class EdgeTrimmingSolver;
class IncludeExcludeFilter;

enum class GetInstanceTargetTrianglePointFlag : uint32_t { LocalToTarget = 1 };

// Numbers instances[first, end): the high half from the mode, the seed and
// the instance's target key, the low half the instance's index.
OSTREL_SCATTER_API void generateInstanceIds(ScatteringMode mode, int32_t seed, ArrayView<const uint64_t> keys,
                                            Scheduler& scheduler, Stack<InstanceData>& instances,
                                            size_t first);
// The four far corners of a camera's view pyramid at `distance` along its
// local -z axis, placed by `tm`.
OSTREL_SCATTER_API StaticArray<Pos, 4> getPyramidOrCuboidCorners(float distance, float fieldOfView,
                                                                 float aspect, const AffineTm& tm);

class OSTREL_SCATTER_API ScatterCore final : public IScatterCore, public Object {
 public:
  // On Scheduler::highPriorityInstance().
  ScatterCore();
  explicit ScatterCore(Scheduler& scheduler);
  ScatterCore(const ScatterCore&) = delete;
  ScatterCore& operator=(const ScatterCore&) = delete;
  ~ScatterCore() override;

  void generate(InputData&& input, Function<bool()> keepGoing) override;
  void clear() override;
  Optional<int32_t> getRestPoseTime() const override;
  int32_t getModelCount() const override;
  const ModelData* getModel(int32_t modelIndex) const override;
  int32_t getInstanceCount() const override;
  InstanceInfo getInstance(int32_t index, const TransformsCachedConfig& transforms) const override;
  int32_t getInstanceModelIndex(int32_t index) const override;
  Optional<bool> isInstanceTriangleVisible(int32_t index, int32_t triangle) const override;
  bool isInstanceElementVisible(int32_t index, int32_t element) const override;
  bool isWholeInstanceVisible(int32_t index) const override;
  void setInstanceOverride(uint64_t id, Optional<const AffineTm&> transform) override;
  void clearInstanceOverrides() override;
  bool getLinkedInstancesInfo(int32_t index, int32_t& first, int32_t& count) const override;
  int32_t getRootInstanceCount() const override;
  AffineTm calculateOverrideTransform(int32_t index, const AffineTm& delta) const override;
  Optional<InstanceSurfaceLocation> getInstanceSurfaceLocation(int32_t index) const override;

  // The larger of the number of spline targets and of surface or volume
  // targets.
  int32_t getTargetCount() const;
  // The diffuse map of a surface or volume target; null without such targets.
  const ColorOrMap::Evaluator* getTargetDiffuseMap(int32_t target) const;
  // The handle of a surface or volume target, or else of a spline target.
  OpaqueHandle getTargetNativeObject(int32_t target) const;
  // The context of a point on a target triangle, on the target's rest pose.
  ShadeContext getTargetShadeContext(const TrianglePoint& point) const;
  // The instance's transform from its placement data, the settings and its
  // model's transform; the instance's model index must be valid.
  AffineTm computeTransform(const InstanceData& instance, const TransformsCachedConfig& transforms) const;
  // The root model for r in [0, 1): the first whose cumulative frequency
  // exceeds r times the total.
  int32_t pickRootModel(float r) const;
  // rootCount plus the expected linked instances, with 5 % headroom.
  int32_t estimateInstanceCapacity(int32_t rootCount) const;
  // The instance's collision box, grown or shrunk by the strictness.
  OrientedBoundingBox computeInstanceBoundingBox(const InstanceData& instance) const;
  // Where an on-surface instance stands; the index must be valid.
  Optional<TrianglePoint> getInstanceTargetTrianglePoint(
      int32_t index, Flags<GetInstanceTargetTrianglePointFlag> flags = {}) const;
  Scheduler& scheduler() const { return *m_scheduler; }
  // The surface and volume targets of the last run.
  const MeshScatter& meshScatter() const { return m_meshScatter; }
  // The spline targets of the last run.
  const SplineScatter& splineScatter() const { return m_splineScatter; }
  // The settings of the last run (of the defaults before the first).
  const CachedConfig& getCachedConfig() const { return m_cachedConfig; }

 private:
  struct InstanceOverride {
    uint64_t id;
    AffineTm transform;
  };
  // Per model: linked instances per root instance, and the transform to
  // the root model and back (identity for root models).
  struct ModelLinkInfo {
    int32_t linkedCount = 0;
    AffineTm relative, inverseRelative;
  };
  // Steps 5 and 8 of a run: link records, cumulative frequencies and
  // collision boxes; returns the linked models of each root model.
  Stack<Stack<int32_t>> prepareModels();
  void appendLinkedInstances(const Stack<Stack<int32_t>>& linked);
  // Removes every instance whose box meets the box of an earlier kept one.
  void avoidCollisions(Stack<OrientedBoundingBox>& boxes);
  // The solver of the final pass, when edge trimming is performed.
  SharedPtr<EdgeTrimmingSolver> prepareEdgeTrimmingSolver() const;
  // The first pass: slope, altitude, the areas' test (when `areas` is
  // given) and camera, then any added filters; instances with an override
  // are exempt.
  void applyInstanceFilters(const SharedPtr<IncludeExcludeFilter>& areas);
  // The final pass, with a solver: the areas' element trimming, then edge
  // trimming; both keep every instance.
  void applyFinalFilters(const SharedPtr<IncludeExcludeFilter>& areas, const SharedPtr<EdgeTrimmingSolver>& solver);
  bool isValidInstance(int32_t index) const { return index >= 0 && size_t(index) < m_instances.size(); }
  // The first override whose id is not below `id`.
  size_t overrideIndex(uint64_t id) const;
  const InstanceOverride* findOverride(uint64_t id) const;
  // The override of the instance's root instance, times the relative
  // transform of the instance's model; none without an override.
  Optional<AffineTm> overriddenTransform(const InstanceData& instance) const;

  friend struct ScatterCoreTestAccess;
  // Asked by the first filter pass after the run's own filters; only tests
  // add any.
  Stack<SharedPtr<const IInstanceFilter>> m_addedFilters;

  DependentConfig m_dependentConfig;
  CachedConfig m_cachedConfig;
  Stack<ModelData> m_models;
  Stack<InstanceData> m_instances;
  // Sorted by id as unsigned numbers, one entry per id.
  Stack<InstanceOverride> m_overrides;
  SplineScatter m_splineScatter{*this, m_cachedConfig};
  MeshScatter m_meshScatter{*this, m_cachedConfig, m_dependentConfig};
  Scheduler* m_scheduler;
  // Of the root models, in model order.
  Stack<float> m_cumulativeFrequencies;
  Stack<int32_t> m_rootModelIndices;
  Stack<ModelLinkInfo> m_modelLinks;
  int32_t m_rootInstanceCount = 0;
};

}  // namespace Ostrel::Scatter
