#pragma once
// The engine's tables, for tests that fill them by hand instead of through
// a run.
#include <string>
#include <utility>
#include <vector>

#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {

struct ScatterCoreTestAccess {
  static Stack<ModelData>& models(ScatterCore& core) { return core.m_models; }
  static Stack<InstanceData>& instances(ScatterCore& core) { return core.m_instances; }
  static CachedConfig& cachedConfig(ScatterCore& core) { return core.m_cachedConfig; }
  static DependentConfig& dependentConfig(ScatterCore& core) { return core.m_dependentConfig; }
  static const Stack<ScatterCore::ModelLinkInfo>& modelLinks(const ScatterCore& core) {
    return core.m_modelLinks;
  }
  static MeshScatter& meshScatter(ScatterCore& core) { return core.m_meshScatter; }
  // Filters the run's first filter pass asks after its own.
  static Stack<SharedPtr<const IInstanceFilter>>& addedFilters(ScatterCore& core) {
    return core.m_addedFilters;
  }
  // The override map in its order.
  static std::vector<std::pair<uint64_t, AffineTm>> overrides(const ScatterCore& core) {
    std::vector<std::pair<uint64_t, AffineTm>> out;
    for (const auto& o : core.m_overrides) out.emplace_back(o.id, o.transform);
    return out;
  }
  // The placement fields and the id of every instance, as bytes.
  static std::string records(ScatterCore& core) {
    std::string out;
    const auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (const InstanceData& i : core.m_instances) {
      put(i.id);
      put(i.modelIndex);
      put(i.targetIndex);
      put(i.triangle);
      put(i.b);
      put(i.c);
      put(i.position);
      put(i.normal);
      put(i.tangent);
      put(i.translationRandom);
      put(i.rotationRandom);
      put(i.scaleRandom);
    }
    return out;
  }
  static size_t overrideCapacity(const ScatterCore& core) { return core.m_overrides.capacity(); }
  // A model with its link record (identity relative transforms for a root).
  static int32_t addModel(ScatterCore& core, const ModelData& model, const AffineTm& relative = {},
                          int32_t linkedCount = 0) {
    core.m_models.push_back(model);
    ScatterCore::ModelLinkInfo& link = core.m_modelLinks.emplace_back();
    link.linkedCount = linkedCount;
    link.relative = relative;
    link.inverseRelative = relative.inverse();
    return int32_t(core.m_models.size() - 1);
  }
};

}  // namespace Ostrel::Scatter
