#pragma once
// Removes instances a camera cannot see: outside its view volume (a pyramid,
// a box or a cone, enlarged by a margin) or, with near/far clipping,
// nearer than the near or farther than the far distance.
#include "platform/ostrel/frustum.h"
#include "scatter/cached_config.h"
#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API CameraClippingFilter final : public IInstanceFilter {
 public:
  // `positionOf` gives an instance's final world position.
  CameraClippingFilter(const CameraClippingCachedConfig& config,
                       const DependentConfig::CameraClipping& camera,
                       Function<Pos(const InstanceData&)>&& positionOf);
  bool filterOrModify(InstanceData& instance) const override;

 private:
  struct Cone {
    Pos apex;
    float cosHalfAngle = 0;
  };

  const CameraClippingCachedConfig* m_config;
  const DependentConfig::CameraClipping* m_camera;
  Function<Pos(const InstanceData&)> m_positionOf;
  Optional<Frustum> m_frustum;
  Optional<Cone> m_cone;
};

}  // namespace Ostrel::Scatter
