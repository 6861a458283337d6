/*
 * Decides for one instance at a time whether the surface at its base point is tilted acceptably,
 * comparing the cosine between an up direction and the interpolated rest-pose normal with two
 * configured bounds. The filter keeps views and a pointer, so the arrays and the configuration
 * must outlive it.
 */
#include "scatter/instanceFiltering/slope_limitation.h"

#include "platform/ostrel/ostrel_lib.h"
#include "scatter/mesh_scatter.h"

namespace Ostrel::Scatter {

SlopeLimitationFilter::SlopeLimitationFilter(ArrayView<const DistributionObject> objects,
                                             ArrayView<const DistributionTriangle> triangles,
                                             const SlopeLimitationCachedConfig& config)
    : m_objects(objects), m_triangles(triangles), m_config(&config) {}

bool SlopeLimitationFilter::filterOrModify(InstanceData& instance) const {
  const SlopeLimitationCachedConfig& config = *m_config;
  // The whole range of angles needs no normal.
  if (config.upperCosine - config.lowerCosine >= 2) return true;
  const DistributionTriangle& triangle = m_triangles[size_t(instance.triangle)];
  const Dir n = trianglePointAt(triangle.restGeometry, instance.b, instance.c).normal;
  Dir up;
  switch (config.upMode) {
    case 0:
      up = normalize(m_objects[size_t(instance.targetIndex)].restTransform.column(2));
      break;
    case 1:
      up = Dir(0, 0, 1);
      break;
    default:
      Ostrel::Detail::throwStopException("ScatterCore/instanceFiltering/SlopeLimitation", 43);
  }
  // A product that is not a number (a degenerate normal) keeps the instance.
  const float cosine = dot(up, n);
  // Cosines fall as angles grow: bounds of 0.5 and 1 keep slopes from 0 to 60 degrees.
  return !(cosine < config.lowerCosine || cosine > config.upperCosine);
}

}  // namespace Ostrel::Scatter
