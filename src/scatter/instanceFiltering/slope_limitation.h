#pragma once
// Keeps an instance when the angle between an up direction and the target's
// surface normal at its base point lies in the configured range.
#include "scatter/cached_config.h"
#include "scatter/distribution_object.h"
#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API SlopeLimitationFilter final : public IInstanceFilter {
 public:
  SlopeLimitationFilter(ArrayView<const DistributionObject> objects,
                        ArrayView<const DistributionTriangle> triangles,
                        const SlopeLimitationCachedConfig& config);
  bool filterOrModify(InstanceData& instance) const override;

 private:
  ArrayView<const DistributionObject> m_objects;
  ArrayView<const DistributionTriangle> m_triangles;
  const SlopeLimitationCachedConfig* m_config;
};

}  // namespace Ostrel::Scatter
