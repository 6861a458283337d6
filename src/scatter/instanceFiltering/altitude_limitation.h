#pragma once
// Keeps an instance when the height of its base point lies in the configured
// band, thinned towards the band's ends by a falloff curve.
#include "scatter/cached_config.h"
#include "scatter/distribution_object.h"
#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API AltitudeLimitationFilter final : public IInstanceFilter {
 public:
  AltitudeLimitationFilter(ArrayView<const DistributionObject> objects,
                           ArrayView<const DistributionTriangle> triangles,
                           const AltitudeLimitationCachedConfig& config);
  bool filterOrModify(InstanceData& instance) const override;

  // In [0, 1), one of 1000 values: the same for the same instance id and
  // object-space base point, wherever the target stands.
  static float thinningThreshold(uint64_t id, const Pos& objectPoint);

 private:
  ArrayView<const DistributionObject> m_objects;
  ArrayView<const DistributionTriangle> m_triangles;
  const AltitudeLimitationCachedConfig* m_config;
};

}  // namespace Ostrel::Scatter
