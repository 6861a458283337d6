#pragma once
// The ray library used directly as a reference for what the renderer traced:
// triangle soups as geometries and one ray's first hit.
#include <embree3/rtcore.h>

#include <cstddef>
#include <limits>

#include "zvdx/kernels/path_camera.h"

namespace zvdx::testing {

// A committed triangle geometry of `count` corners (x, y, z each), three a
// triangle, each transformed by `place` (a callable taking and giving three floats).
template <class Place>
RTCGeometry newTriangleSoup(RTCDevice device, const float* corners, size_t count, const Place& place) {
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, count));
  for (size_t k = 0; k < count; ++k) place(corners + 3 * k, v + 3 * k);
  auto* i = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, count / 3));
  for (size_t k = 0; k < count; ++k) i[k] = unsigned(k);
  rtcCommitGeometry(geometry);
  return geometry;
}

// The first hit of `ray` in `scene`; geomID is RTC_INVALID_GEOMETRY_ID on a miss.
inline RTCRayHit firstHit(RTCScene scene, const kernels::PathRay& ray) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = ray.origin.x;
  rh.ray.org_y = ray.origin.y;
  rh.ray.org_z = ray.origin.z;
  rh.ray.dir_x = ray.direction.x;
  rh.ray.dir_y = ray.direction.y;
  rh.ray.dir_z = ray.direction.z;
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = std::numeric_limits<float>::infinity();
  rh.ray.mask = ~0u;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  return rh;
}

}  // namespace zvdx::testing
