/*
 * Runs a scatter and answers queries about its result. A run copies the configuration and models,
 * lets the mesh or spline generator place root instances, gives them ids, drops colliding and
 * filtered ones, then appends the linked instances behind the surviving roots and trims at edges.
 * Queries read the state the last run left, by index into that one instance array. Overrides are
 * kept apart in a list sorted by instance id, which a new run does not clear, so they apply again
 * wherever an id recurs.
 */
#include "scatter/scatter_core.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/ostrel/timer.h"
#include "scatter/collision_avoidance_filter.h"
#include "scatter/instanceFiltering/altitude_limitation.h"
#include "scatter/instanceFiltering/camera_clipping.h"
#include "scatter/instanceFiltering/edge_trimming.h"
#include "scatter/instanceFiltering/include_exclude.h"
#include "scatter/instanceFiltering/slope_limitation.h"
#include "scatter/scatter_random.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {

ScatterCore::ScatterCore() : ScatterCore(Scheduler::highPriorityInstance()) {}

// The scheduler is held by pointer and not owned, so it must outlive the core. A default
// configuration is built here so that m_cachedConfig is usable before the first run.
ScatterCore::ScatterCore(Scheduler& scheduler)
    : m_cachedConfig(makeCachedConfig(UserConfigData(), DependentConfig())), m_scheduler(&scheduler) {}

ScatterCore::~ScatterCore() = default;

namespace {

// Above this many instances ids are numbered in parallel, in tasks of
// kIdTask: tasks of the whole threshold would give a million instances
// only four lanes.
constexpr size_t kIdGrain = 300000, kIdTask = 65536;
// Records per task when a large run's records are destroyed.
constexpr size_t kClearGrain = 65536;

// The value is sign-extended and hashed low word first, so -1 feeds in two words of 0xffffffff and
// 1 feeds in 1 and 0.
uint64_t hashInt(int32_t v) {
  const uint64_t wide = uint64_t(int64_t(v));
  const uint32_t words[2] = {uint32_t(wide), uint32_t(wide >> 32)};
  return hashStirredWords(kFnvOffset, words, 2);
}

}  // namespace

// An id depends on mode, seed, target key and position in the array, not on how the work is split
// over threads: each call writes one record of its own. Records before `first` keep their ids,
// which lets linked instances be numbered later without disturbing the roots.
void generateInstanceIds(ScatteringMode mode, int32_t seed, ArrayView<const uint64_t> keys,
                         Scheduler& scheduler, Stack<InstanceData>& instances, size_t first) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::generateInstanceIds",
                                               "generateInstanceIds", "Scatter: Instance IDs");
  const uint64_t e = combineHash(hashInt(int32_t(mode)), hashInt(seed));
  const auto number = [&](int64_t i) {
    InstanceData& instance = instances[size_t(i)];
    const size_t target = size_t(instance.targetIndex);
    // A negative target index becomes a huge size_t, so it falls back to key 0 just like one past
    // the end.
    const uint64_t t = combineHash(e, target < keys.size() ? keys[target] : 0);
    // The hash is folded to 32 bits for the upper half, and the index fills the lower half. A hash
    // of 0x0000000500000003 folds to 5 ^ 3 = 6, so index 7 gets 0x0000000600000007.
    instance.id = (((t >> 32) ^ (t & 0xffffffffu)) << 32) + uint64_t(i);
  };
  // This test must precede the subtraction below, which is unsigned and would wrap to a huge count
  // if `first` lay past the end.
  if (first >= instances.size()) return;
  if (instances.size() - first > kIdGrain)
    parallelFor(scheduler, int64_t(first), int64_t(instances.size()), int64_t(kIdTask), number,
                TaskPriority::High);
  else
    for (size_t i = first; i < instances.size(); ++i) number(int64_t(i));
}

// The view looks along -z and the angle spans the full width. Distance 10, a right angle and
// aspect 2 give w = 10 and h = 5, hence corners (±10, ±5, -10) before `tm`. The angle is kept just
// under pi, where the half-angle tangent is still finite and positive.
StaticArray<Pos, 4> getPyramidOrCuboidCorners(float distance, float fieldOfView, float aspect,
                                              const AffineTm& tm) {
  const float a = std::max(distance, 1e-6f);
  const float angle = std::clamp(fieldOfView, 1e-6f, 3.1415918f);
  const float w = std::tan(angle / 2) * a;
  const float h = w / std::max(aspect, 1e-6f);
  return {tm.transformPoint(Pos(w, h, -a)), tm.transformPoint(Pos(w, -h, -a)),
          tm.transformPoint(Pos(-w, -h, -a)), tm.transformPoint(Pos(-w, h, -a))};
}

// `keepGoing` is polled between stages, and an empty function means go on. A stop before clear()
// leaves the previous result untouched; a later stop leaves whatever stages were done, possibly
// instances without ids or not yet filtered.
void ScatterCore::generate(InputData&& input, Function<bool()> keepGoing) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::ScatterCore::generate", "generate");
  const auto going = [&] { return !keepGoing || keepGoing(); };
  if (!isStarted()) return;
  if (!going()) return;
  // This has to come before prepareModels, which appends to the cumulative frequencies and root
  // indices without emptying them.
  clear();
  m_dependentConfig = input.dependentConfig ? *input.dependentConfig : DependentConfig();
  m_cachedConfig = makeCachedConfig(input.config, m_dependentConfig);
  m_models.reserve(input.models.size());
  // A null entry becomes a default model instead of being skipped, because parents are given as
  // indices into this table and must not shift. Copies are needed as prepareModels rewrites
  // parents, transforms and boxes.
  for (const SharedPtr<ModelData>& model : input.models) m_models.push_back(model ? *model : ModelData());
  input.models.clear();

  const Stack<Stack<int32_t>> linked = prepareModels();
  // Written as a negated comparison so that a NaN total also ends the run, leaving models but no
  // instances.
  if (m_cumulativeFrequencies.empty() || !(m_cumulativeFrequencies.back() > 1e-6f)) return;
  if (!going()) return;

  // Boxes are filled only when collisions are avoided.
  Stack<OrientedBoundingBox> boxes;
  Stack<uint64_t> keys;
  switch (m_cachedConfig.mode) {
    case ScatteringMode::SurfaceRandom:
    case ScatteringMode::VolumeRandom:
      m_meshScatter.generateRandom(input.distributionObjects, m_cachedConfig.instanceCountLimit, m_instances,
                                   boxes);
      break;
    case ScatteringMode::SurfaceUv:
      m_meshScatter.generateUvGrid(input.distributionObjects, m_cachedConfig.instanceCountLimit, m_instances,
                                   boxes);
      break;
    case ScatteringMode::Spline:
      m_splineScatter.generate(input.splines, m_cachedConfig.instanceCountLimit, m_instances, boxes);
      break;
    default:
      Ostrel::Detail::throwStopException("ScatterCore/ScatterCore", 849);
  }
  // Keys are listed in target order, so an instance's targetIndex selects the key of the spline or
  // mesh object it sits on.
  if (m_cachedConfig.mode == ScatteringMode::Spline)
    for (const SplineRecord& s : m_splineScatter.splines()) keys.push_back(s.identityKey);
  else
    for (const DistributionObject& o : m_meshScatter.objects()) keys.push_back(o.identityKey);
  if (!going()) return;
  // Ids must exist before collision avoidance and filtering, since both look up overrides by id.
  generateInstanceIds(m_cachedConfig.mode, m_cachedConfig.seed, keys, *m_scheduler, m_instances, 0);
  if (!going()) return;
  if (m_cachedConfig.avoidCollisions) avoidCollisions(boxes);
  if (!going()) return;

  const SharedPtr<EdgeTrimmingSolver> solver = prepareEdgeTrimmingSolver();
  SharedPtr<IncludeExcludeFilter> areas;
  if (m_cachedConfig.mode != ScatteringMode::Spline && (!input.splineModifiers.empty() || !input.meshModifiers.empty()))
    areas = makeShared<IncludeExcludeFilter>(m_meshScatter.triangles(), input.splineModifiers, input.meshModifiers,
                                             solver);
  applyInstanceFilters(areas);
  // Taken after filtering and before linked instances are added: indices below this count are
  // roots, and those from it on are linked.
  m_rootInstanceCount = int32_t(m_instances.size());
  bool hasLinked = false;
  for (const Stack<int32_t>& list : linked) hasLinked = hasLinked || !list.empty();
  if (hasLinked) {
    appendLinkedInstances(linked);
    generateInstanceIds(m_cachedConfig.mode, m_cachedConfig.seed, keys, *m_scheduler, m_instances,
                        size_t(m_rootInstanceCount));
  }
  applyFinalFilters(areas, solver);
}

// Returns null when no trimming is performed, which applyFinalFilters takes as nothing to do. The
// callback captures `this` and reads the configuration at the time of the call, so the solver must
// not be used after the core is gone.
SharedPtr<EdgeTrimmingSolver> ScatterCore::prepareEdgeTrimmingSolver() const {
  if (!m_cachedConfig.edgeTrimmingPerformed) return {};
  return makeShared<EdgeTrimmingSolver>(
      m_models, [this](const InstanceData& i) { return computeTransform(i, m_cachedConfig.transforms); });
}

// Builds the list for the root instances: slope, altitude, areas and camera, each if configured,
// then the added filters. The predicate picks out overridden instances by id.
void ScatterCore::applyInstanceFilters(const SharedPtr<IncludeExcludeFilter>& areas) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::ScatterCore::applyInstanceFilters",
                                               "applyInstanceFilters", "Scatter: Instance filtering");
  const ArrayView<const DistributionObject> objects(m_meshScatter.objects());
  const ArrayView<const DistributionTriangle> triangles(m_meshScatter.triangles());
  Stack<SharedPtr<const IInstanceFilter>> filters;
  const CachedConfig& c = m_cachedConfig;
  if (c.slopeLimitation && c.slopeLimitation->enabled)
    filters.push_back(makeShared<SlopeLimitationFilter>(objects, triangles, *c.slopeLimitation));
  if (c.altitudeLimitation && c.altitudeLimitation->enabled)
    filters.push_back(makeShared<AltitudeLimitationFilter>(objects, triangles, *c.altitudeLimitation));
  if (areas) {
    // One filter object serves both filtering stages, so the pass has to be chosen before each
    // use; applyFinalFilters switches it to element trimming.
    areas->setPasses(IncludeExcludeFilter::kAreaTest);
    filters.push_back(areas);
  }
  if (c.cameraClipping && m_dependentConfig.hasCamera)
    filters.push_back(makeShared<CameraClippingFilter>(
        *c.cameraClipping, m_dependentConfig.cameraClipping, [this](const InstanceData& i) {
          return Pos(computeTransform(i, m_cachedConfig.transforms).translationPart());
        }));
  for (const SharedPtr<const IInstanceFilter>& f : m_addedFilters) filters.push_back(f);
  parallelApplyInstanceFilters([this](const InstanceData& i) { return findOverride(i.id) != nullptr; }, filters,
                               *m_scheduler, m_instances);
}

// Runs after linked instances are appended, so that they are covered as well as the roots. The
// predicate is left empty, so overridden instances are not singled out here.
void ScatterCore::applyFinalFilters(const SharedPtr<IncludeExcludeFilter>& areas,
                                    const SharedPtr<EdgeTrimmingSolver>& solver) {
  if (!solver) return;
  Stack<SharedPtr<const IInstanceFilter>> filters;
  // Without a solver neither filter could change an instance.
  if (areas) {
    areas->setPasses(IncludeExcludeFilter::kElementTrimming);
    filters.push_back(areas);
  }
  filters.push_back(makeShared<TargetEdgeTrimmingFilter>(solver, ArrayView<const DistributionTriangle>(
                                                                     m_meshScatter.triangles())));
  parallelApplyInstanceFilters({}, filters, *m_scheduler, m_instances);
}

void ScatterCore::avoidCollisions(Stack<OrientedBoundingBox>& boxes) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::ScatterCore::generate", "generate",
                                               "Scatter: Collision avoidance");
  CollisionAvoidanceFilter filter(1, 20, 5, true);
  // Left empty, this exempts no instance by override; the dependent configuration decides whether
  // overridden ones are picked out.
  Function<bool(const InstanceData&)> exempt;
  if (m_dependentConfig.keepOverriddenInCollisionAvoidance)
    exempt = [this](const InstanceData& i) { return findOverride(i.id) != nullptr; };
  applyCollisionAvoidance(filter, exempt, m_instances, boxes);
}

// Flattens model hierarchies to one level: each instanceable descendant is tied straight to its
// topmost root, and the returned list at a root's index names those models. It also builds the
// cumulative frequencies that pickRootModel searches. Models with a broken parent chain stay
// unlinked.
Stack<Stack<int32_t>> ScatterCore::prepareModels() {
  const size_t count = m_models.size();
  m_modelLinks.clear();
  m_modelLinks.resize(count);
  Stack<Stack<int32_t>> linked;
  linked.resize(count);
  // The topmost root of each parent index, once found; -2 marks a parent
  // whose chain leaves the table or loops.
  Stack<int32_t> rootOf;
  rootOf.resize(count);
  for (int32_t& r : rootOf) r = -1;
  const auto topmostRoot = [&](int32_t parent) {
    if (parent < 0 || size_t(parent) >= count) return -2;
    if (rootOf[size_t(parent)] != -1) return rootOf[size_t(parent)];
    int32_t at = parent;
    size_t steps = 0;
    while (!isRootModel(m_models[size_t(at)])) {
      const int32_t next = *m_models[size_t(at)].parent;
      // A chain without a loop visits each model at most once, so more than `count` steps proves a
      // loop.
      if (next < 0 || size_t(next) >= count || ++steps > count) return rootOf[size_t(parent)] = -2;
      at = next;
    }
    return rootOf[size_t(parent)] = at;
  };
  float sum = 0;
  Stack<bool> relinked;
  relinked.resize(count);
  for (size_t i = 0; i < count; ++i) {
    ModelData& model = m_models[i];
    if (isRootModel(model)) {
      sum += model.frequency;
      // Frequencies 2, 1 and 3 give cumulative values 2, 3 and 6. m_rootModelIndices grows in
      // step, so a position found in one array is valid in the other.
      model.cumulativeFrequency = sum;
      m_cumulativeFrequencies.push_back(sum);
      m_rootModelIndices.push_back(int32_t(i));
      // A root that is not instanceable hands its own record to its first linked model in
      // appendLinkedInstances, so one record fewer is appended: starting from -1, three linked
      // models later in the table give 2.
      if (!model.instanceable) m_modelLinks[i].linkedCount = -1;
      continue;
    }
    if (!model.instanceable) continue;
    const int32_t root = topmostRoot(*model.parent);
    if (root < 0) continue;
    ModelData& rootModel = m_models[size_t(root)];
    model.parent = root;
    // Takes the model into the root's space directly from the two placements, so models between
    // them in the chain play no part.
    const AffineTm rel = rootModel.placement.inverse() * model.placement;
    model.modelTransform = rootModel.modelTransform * rel;
    // The root's box grows to enclose its linked models, so a collision test on the root covers
    // the whole group.
    rootModel.boundingBox.add(transformBox(rel, model.boundingBox));
    m_modelLinks[i].relative = rel;
    m_modelLinks[i].inverseRelative = rel.inverse();
    ++m_modelLinks[size_t(root)].linkedCount;
    linked[size_t(root)].push_back(int32_t(i));
    relinked[i] = true;
  }
  // Needs its own pass, because a root's box is complete only once every linked model has been
  // added to it.
  for (size_t i = 0; i < count; ++i) {
    ModelData& model = m_models[i];
    if (relinked[i]) {
      const ModelData& root = m_models[size_t(*model.parent)];
      // As modelTransform is the root's times `rel`, this product is the inverse of `rel`. It
      // brings the group box into the linked model's space, so a root record that takes over that
      // model still collides with the box of the whole group.
      model.collisionBox =
          transformBox(model.modelTransform.inverse() * root.modelTransform, root.boundingBox);
    } else if (isRootModel(model)) {
      model.collisionBox = model.boundingBox;
    }
  }
  return linked;
}

// Appends a copy of each root for each of its linked models, those of one root side by side from
// firstLinked on. With a root that is not instanceable and linked models 4, 7 and 9, the root's
// record becomes model 4 and copies for 7 and 9 are appended.
void ScatterCore::appendLinkedInstances(const Stack<Stack<int32_t>>& linked) {
  const size_t roots = m_instances.size();
  for (size_t j = 0; j < roots; ++j) {
    // Read once before the inner loop, which may change the record's modelIndex.
    const int32_t m = m_instances[j].modelIndex;
    if (m < 0 || size_t(m) >= linked.size()) continue;
    const Stack<int32_t>& list = linked[size_t(m)];
    m_instances[j].firstLinked = int32_t(m_instances.size());
    for (const int32_t k : list) {
      // Fetched anew on each turn, because push_back below may move the array and leave an older
      // reference dangling.
      InstanceData& root = m_instances[j];
      if (!m_models[size_t(root.modelIndex)].instanceable) {
        root.modelIndex = k;
        // The sole linked model has taken the root's record, so nothing is appended for
        // firstLinked to point at.
        if (list.size() < 2) root.firstLinked = -1;
        continue;
      }
      InstanceData copy = root;
      copy.modelIndex = k;
      copy.trimmedTriangles.clear();
      copy.firstLinked = -1;
      // The link back to the root is what overriddenTransform follows to find the override shared
      // by the group.
      copy.root = int32_t(j);
      m_instances.push_back(std::move(copy));
    }
  }
}

// Maps `r` in 0 to 1 to a root model, weighted by frequency. With cumulative values 2, 3 and 6, r
// = 0.4 gives limit 2.4 and the second root, r = 0.5 gives limit 3 and the third. At r = 1 no
// value exceeds the limit, so the position is clamped to the last root. Without roots the result
// is -1.
int32_t ScatterCore::pickRootModel(float r) const {
  if (m_cumulativeFrequencies.empty()) return -1;
  const float limit = r * m_cumulativeFrequencies.back();
  const auto at = std::upper_bound(m_cumulativeFrequencies.begin(), m_cumulativeFrequencies.end(), limit);
  const size_t i = std::min(size_t(at - m_cumulativeFrequencies.begin()), m_cumulativeFrequencies.size() - 1);
  return m_rootModelIndices[i];
}

// Adds the expected number of linked instances plus 5 percent, weighting each linked model by its
// parent's share of the frequency. Roots of frequency 1 and 3 with two models linked to the first
// give, for 100 roots, 100 + trunc(1.05 * 200 / 4) = 152.
int32_t ScatterCore::estimateInstanceCapacity(int32_t rootCount) const {
  double linkedFrequency = 0, rootFrequency = 0;
  for (const ModelData& model : m_models) {
    if (isRootModel(model)) {
      rootFrequency += double(model.frequency);
    } else if (*model.parent >= 0 && size_t(*model.parent) < m_models.size()) {
      linkedFrequency += double(m_models[size_t(*model.parent)].frequency);
    }
  }
  const double l = double(rootCount) * linkedFrequency;
  return int32_t(double(rootCount) - std::trunc(-1.05 / rootFrequency * l));
}

OrientedBoundingBox ScatterCore::computeInstanceBoundingBox(const InstanceData& instance) const {
  BoundingBox<Pos> box = m_models[size_t(instance.modelIndex)].collisionBox;
  const float s = m_cachedConfig.collisionStrictness;
  if (m_cachedConfig.avoidCollisions && s != 1 && !box.isEmpty()) {
    const Pos m = box.centre();
    const Pos h = (box.max - box.min) * 0.5f;
    const float big = std::max({h.x, h.y, h.z});
    // Above 1 the second term wins and all sides grow by the same amount; below 1 the first wins
    // and they shrink in proportion without turning negative. Half extents 1, 2, 4 become 3, 4, 6
    // at strictness 1.5 and 0.5, 1, 2 at 0.5.
    const auto grown = [&](float e) { return std::max(s * e, e + (s - 1) * big); };
    const Pos g(grown(h.x), grown(h.y), grown(h.z));
    box = BoundingBox<Pos>(m - g, m + g);
  }
  return OrientedBoundingBox(box, computeTransform(instance, m_cachedConfig.transforms));
}

Optional<TrianglePoint> ScatterCore::getInstanceTargetTrianglePoint(
    int32_t index, Flags<GetInstanceTargetTrianglePointFlag> flags) const {
  const InstanceData& instance = m_instances[size_t(index)];
  if (!instance.onSurface) return {};
  int32_t triangle = instance.triangle;
  // Stored triangle indices run across all targets. With a target starting at triangle 120, stored
  // triangle 125 becomes 5.
  if (flags.test(GetInstanceTargetTrianglePointFlag::LocalToTarget)) {
    const Stack<DistributionObject>& targets = m_meshScatter.objects();
    if (size_t(instance.targetIndex) < targets.size())
      triangle -= targets[size_t(instance.targetIndex)].firstTriangle;
  }
  return TrianglePoint{triangle, instance.b, instance.c};
}

// Overrides, added filters and configuration survive; pointers from getModel or into the target
// lists do not.
void ScatterCore::clear() {
  m_models.clear();
  // A million records take a tenth of a UV-grid run to destroy one by one.
  if (m_instances.size() > kClearGrain && m_scheduler->workerCount() > 1)
    m_instances.clearBy([this](InstanceData* first, size_t count) {
      parallelFor(
          *m_scheduler, 0, int64_t((count + kClearGrain - 1) / kClearGrain), 1,
          [&](int64_t slice) {
            // 150000 records make three slices, the last running from 131072 and cut off at
            // 150000, so each record is destroyed exactly once.
            const size_t from = size_t(slice) * kClearGrain;
            std::destroy(first + from, first + std::min(count, from + kClearGrain));
          },
          TaskPriority::High);
    });
  else
    m_instances.clear();
  m_splineScatter.clear();
  m_meshScatter.clear();
  m_cumulativeFrequencies.clear();
  m_rootModelIndices.clear();
  m_modelLinks.clear();
  m_rootInstanceCount = 0;
}

Optional<int32_t> ScatterCore::getRestPoseTime() const { return m_dependentConfig.restPoseTime; }

int32_t ScatterCore::getModelCount() const { return int32_t(m_models.size()); }

const ModelData* ScatterCore::getModel(int32_t modelIndex) const { return &m_models[size_t(modelIndex)]; }

int32_t ScatterCore::getInstanceCount() const { return int32_t(m_instances.size()); }

// A linked instance uses its root's id, so one override moves the whole group. The stored
// transform is in the root model's space, and `relative` takes it to the instance's own model.
Optional<AffineTm> ScatterCore::overriddenTransform(const InstanceData& instance) const {
  const uint64_t key = instance.root < 0 ? instance.id : m_instances[size_t(instance.root)].id;
  const InstanceOverride* o = findOverride(key);
  if (!o) return {};
  return o->transform * m_modelLinks[size_t(instance.modelIndex)].relative;
}

// An override wins over `transforms`, which then has no effect on the result. The index is not
// checked.
InstanceInfo ScatterCore::getInstance(int32_t index, const TransformsCachedConfig& transforms) const {
  InstanceInfo info;
  const InstanceData& instance = m_instances[size_t(index)];
  info.id = instance.id;
  info.modelIndex = instance.modelIndex;
  if (const Optional<AffineTm> overridden = overriddenTransform(instance)) {
    info.transform = *overridden;
    info.overridden = true;
  } else {
    info.transform = computeTransform(instance, transforms);
  }
  return info;
}

int32_t ScatterCore::getInstanceModelIndex(int32_t index) const {
  return m_instances[size_t(index)].modelIndex;
}

// trimmedTriangles is indexed by element, non-zero meaning visible, and empty means nothing was
// trimmed. An untrimmed instance answers true before the triangle index is looked at; otherwise a
// triangle without a known element gives no answer.
Optional<bool> ScatterCore::isInstanceTriangleVisible(int32_t index, int32_t triangle) const {
  if (!isValidInstance(index)) return {};
  const InstanceData& instance = m_instances[size_t(index)];
  if (instance.trimmedTriangles.empty()) return true;
  const ModelData& model = m_models[size_t(instance.modelIndex)];
  if (!model.edgeTrimming || triangle < 0 || size_t(triangle) >= model.edgeTrimming->triangleElements.size())
    return {};
  return instance.trimmedTriangles[size_t(model.edgeTrimming->triangleElements[size_t(triangle)])] != 0;
}

bool ScatterCore::isInstanceElementVisible(int32_t index, int32_t element) const {
  if (!isValidInstance(index)) return false;
  const InstanceData& instance = m_instances[size_t(index)];
  return instance.trimmedTriangles.empty() || instance.trimmedTriangles[size_t(element)] != 0;
}

bool ScatterCore::isWholeInstanceVisible(int32_t index) const {
  return isValidInstance(index) && m_instances[size_t(index)].trimmedTriangles.empty();
}

// The first position whose id is not less than `id`: where it is stored or where it must be
// inserted, and the list size if all ids are smaller.
size_t ScatterCore::overrideIndex(uint64_t id) const {
  return size_t(std::lower_bound(m_overrides.begin(), m_overrides.end(), id,
                                 [](const InstanceOverride& o, uint64_t v) { return o.id < v; }) -
                m_overrides.begin());
}

// The pointer is good until the overrides next change, as inserting or erasing moves entries.
const ScatterCore::InstanceOverride* ScatterCore::findOverride(uint64_t id) const {
  const size_t at = overrideIndex(id);
  return at < m_overrides.size() && m_overrides[at].id == id ? &m_overrides[at] : nullptr;
}

// An absent transform removes the override. Instance records are not touched: getInstance shows
// the change at once, while filtering takes it into account in the next run.
void ScatterCore::setInstanceOverride(uint64_t id, Optional<const AffineTm&> transform) {
  const size_t at = overrideIndex(id);
  const bool present = at < m_overrides.size() && m_overrides[at].id == id;
  if (!transform) {
    if (present) m_overrides.erase(at, at + 1);
    return;
  }
  if (present) {
    m_overrides[at].transform = *transform;
    return;
  }
  m_overrides.emplace_back(InstanceOverride{id, *transform});
  // Moves the appended entry into its sorted place, which the binary search relies on. Adding 20
  // to 10, 30 makes 10, 30, 20 and then 10, 20, 30.
  std::rotate(m_overrides.begin() + at, m_overrides.end() - 1, m_overrides.end());
}

void ScatterCore::clearInstanceOverrides() { m_overrides.clear(); }

bool ScatterCore::getLinkedInstancesInfo(int32_t index, int32_t& first, int32_t& count) const {
  const InstanceData& instance = m_instances[size_t(index)];
  if (instance.firstLinked < 0) {
    first = count = -1;
    return false;
  }
  first = instance.firstLinked;
  const ModelData& model = m_models[size_t(instance.modelIndex)];
  // A root record may have taken over a linked model, so the count is read from that model's
  // parent. When it is below 1 the result is false and `first` points at nothing of this instance.
  count = m_modelLinks[size_t(model.parent ? *model.parent : instance.modelIndex)].linkedCount;
  return count >= 1;
}

int32_t ScatterCore::getRootInstanceCount() const { return m_rootInstanceCount; }

AffineTm ScatterCore::calculateOverrideTransform(int32_t index, const AffineTm& delta) const {
  const InstanceData& instance = m_instances[size_t(index)];
  const ModelData& model = m_models[size_t(instance.modelIndex)];
  // The instance's current transform: its override, or what the engine's
  // own settings give.
  const AffineTm base = getInstance(index, m_cachedConfig.transforms).transform;
  // Dividing out `relative` gives a transform to be stored under the root's id.
  // overriddenTransform multiplies it in again, so this instance ends up at exactly delta * base.
  if (model.parent) return delta * (base * m_modelLinks[size_t(instance.modelIndex)].inverseRelative);
  return delta * base;
}

// Unlike getInstanceTargetTrianglePoint, this accepts an invalid index and gives the triangle
// relative to its target.
Optional<InstanceSurfaceLocation> ScatterCore::getInstanceSurfaceLocation(int32_t index) const {
  if (!isValidInstance(index)) return {};
  const InstanceData& instance = m_instances[size_t(index)];
  if (!instance.onSurface) return {};
  const Stack<DistributionObject>& targets = m_meshScatter.objects();
  const int32_t first =
      size_t(instance.targetIndex) < targets.size() ? targets[size_t(instance.targetIndex)].firstTriangle : 0;
  return InstanceSurfaceLocation{instance.targetIndex, instance.triangle - first, instance.b, instance.c};
}

int32_t ScatterCore::getTargetCount() const {
  // A run fills either the splines or the mesh objects, depending on the mode, so the larger size
  // is the number of targets.
  return int32_t(std::max(m_splineScatter.splines().size(), m_meshScatter.objects().size()));
}

const ColorOrMap::Evaluator* ScatterCore::getTargetDiffuseMap(int32_t target) const {
  if (m_meshScatter.objects().empty()) return nullptr;
  return &m_meshScatter.objects()[size_t(target)].diffuseMap;
}

OpaqueHandle ScatterCore::getTargetNativeObject(int32_t target) const {
  if (!m_meshScatter.objects().empty()) return m_meshScatter.objects()[size_t(target)].handle;
  if (!m_splineScatter.splines().empty()) return m_splineScatter.splines()[size_t(target)].handle;
  return {};
}

// `point.triangle` must be the index across all targets, not one made local to its target. The
// context keeps a pointer into the triangle list and so must not be used after the next clear().
ShadeContext ScatterCore::getTargetShadeContext(const TrianglePoint& point) const {
  const DistributionTriangle& triangle = m_meshScatter.triangles()[size_t(point.triangle)];
  ShadeContext sc = m_meshScatter.objects()[size_t(triangle.object)].restShadeContextTemplate;
  TriangleSample at = trianglePointAt(triangle.restGeometry, triangle.uvw, point.b, point.c);
  sc.triangle = &triangle;
  sc.position = at.position;
  sc.normal = at.normal;
  sc.uvw = std::move(at.uvw);
  sc.flag = 0;
  return sc;
}

}  // namespace Ostrel::Scatter
