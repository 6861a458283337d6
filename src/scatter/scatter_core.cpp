#include "scatter/scatter_core.h"

#include <algorithm>

#include "platform/ostrel/timer.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {

ScatterCore::ScatterCore() : ScatterCore(Scheduler::highPriorityInstance()) {}

ScatterCore::ScatterCore(Scheduler& scheduler)
    : m_cachedConfig(makeCachedConfig(UserConfigData(), DependentConfig())), m_scheduler(&scheduler) {}

ScatterCore::~ScatterCore() = default;

void ScatterCore::generate(InputData&& input, Function<bool()> keepGoing) {
  const Timer timer(1000);
  const Ostrel::Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::ScatterCore::generate", "generate");
  if (!isStarted()) return;
  if (keepGoing && !keepGoing()) return;
  clear();
  m_dependentConfig = input.dependentConfig ? *input.dependentConfig : DependentConfig();
  m_cachedConfig = makeCachedConfig(input.config, m_dependentConfig);
}

void ScatterCore::clear() {
  m_models.clear();
  m_instances.clear();
  m_splineTargets.clear();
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

Optional<AffineTm> ScatterCore::overriddenTransform(const InstanceData& instance) const {
  const uint64_t key = instance.root < 0 ? instance.id : m_instances[size_t(instance.root)].id;
  const InstanceOverride* o = findOverride(key);
  if (!o) return {};
  return o->transform * m_modelLinks[size_t(instance.modelIndex)].relative;
}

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

size_t ScatterCore::overrideIndex(uint64_t id) const {
  return size_t(std::lower_bound(m_overrides.begin(), m_overrides.end(), id,
                                 [](const InstanceOverride& o, uint64_t v) { return o.id < v; }) -
                m_overrides.begin());
}

const ScatterCore::InstanceOverride* ScatterCore::findOverride(uint64_t id) const {
  const size_t at = overrideIndex(id);
  return at < m_overrides.size() && m_overrides[at].id == id ? &m_overrides[at] : nullptr;
}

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
  if (model.parent) return delta * (base * m_modelLinks[size_t(instance.modelIndex)].inverseRelative);
  return delta * base;
}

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
  return int32_t(std::max(m_splineTargets.size(), m_meshScatter.objects().size()));
}

const ColorOrMap::Evaluator* ScatterCore::getTargetDiffuseMap(int32_t target) const {
  if (m_meshScatter.objects().empty()) return nullptr;
  return &m_meshScatter.objects()[size_t(target)].diffuseMap;
}

OpaqueHandle ScatterCore::getTargetNativeObject(int32_t target) const {
  if (!m_meshScatter.objects().empty()) return m_meshScatter.objects()[size_t(target)].handle;
  if (!m_splineTargets.empty()) return m_splineTargets[size_t(target)].handle;
  return {};
}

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
