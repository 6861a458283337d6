#include "scatter/instanceFiltering/camera_clipping.h"

#include <cmath>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel::Scatter {

namespace {

// Each corner pair spans a side plane with the camera position: none of the
// four cross products may vanish (a NaN component does not count).
bool usableCorners(const StaticArray<Pos, 4>& corners, const Pos& p) {
  for (size_t k = 0; k < 4; ++k) {
    const Dir c = cross(Dir(corners[k] - p), Dir(corners[(k + 1) % 4] - p));
    const auto nonZero = [](float v) { return v != 0 && !std::isnan(v); };
    if (!nonZero(c.x) && !nonZero(c.y) && !nonZero(c.z)) return false;
  }
  return true;
}

}  // namespace

CameraClippingFilter::CameraClippingFilter(const CameraClippingCachedConfig& config,
                                           const DependentConfig::CameraClipping& camera,
                                           Function<Pos(const InstanceData&)>&& positionOf)
    : m_config(&config), m_camera(&camera), m_positionOf(std::move(positionOf)) {
  switch (camera.shape) {
    case 0:
    case 1:
      if (usableCorners(camera.corners, camera.position))
        m_frustum.emplace(camera.corners, camera.shape == 0, camera.position, camera.direction,
                          Optional<float>(config.extendView));
      break;
    case 2: {
      const float half = camera.fieldOfView / 2;
      // The cone's sides lie extendView outside the camera's own cone; an
      // opening of 0 or less makes no cone test.
      if (camera.fieldOfView > 0)
        m_cone.emplace(
            Cone{Pos(Dir(camera.position) - camera.direction * (config.extendView / std::sin(half))),
                 std::cos(half)});
      break;
    }
    case 3:
      break;
    default:
      Ostrel::Detail::throwStopException("ScatterCore/instanceFiltering/CameraClipping", 63);
  }
}

bool CameraClippingFilter::filterOrModify(InstanceData& instance) const {
  const Pos p = m_positionOf(instance);
  if (m_frustum && !m_frustum->isPointInside(p)) return false;
  if (m_config->hasNearFar) {
    const float d = length(m_camera->position - p);
    if (!(d >= m_config->near) || d > m_config->far) return false;
  }
  if (m_cone) {
    const Dir v(p - m_cone->apex);
    const float l = length(v);
    if (l >= 1e-6f) {
      const float cosine = dot(v / l, m_camera->direction);
      if (!(cosine > m_cone->cosHalfAngle)) return false;
    }
  }
  return true;
}

}  // namespace Ostrel::Scatter
