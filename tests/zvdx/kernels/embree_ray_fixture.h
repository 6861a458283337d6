#pragma once
// Embree asked directly, as the outside answer a traced image is checked
// against: the distance along one ray to the closest of a set of triangles,
// or which of several meshes a ray meets first.
#include <embree3/rtcore.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zvdx::testing {

// Three floats per vertex, three indices per triangle; `origin` and
// `direction` are anything with x, y and z. Infinity on a miss.
template <class Index, class Vec>
float embreeHitDistance(const std::vector<float>& positions, const std::vector<Index>& indices,
                        const Vec& origin, const Vec& direction) {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, positions.size() / 3));
  std::copy(positions.begin(), positions.end(), v);
  auto* i = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, indices.size() / 3));
  for (size_t k = 0; k < indices.size(); ++k) i[k] = unsigned(indices[k]);
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);

  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = origin.x;
  rh.ray.org_y = origin.y;
  rh.ray.org_z = origin.z;
  rh.ray.dir_x = direction.x;
  rh.ray.dir_y = direction.y;
  rh.ray.dir_z = direction.z;
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = std::numeric_limits<float>::infinity();
  rh.ray.mask = ~0u;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  const float distance =
      rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? std::numeric_limits<float>::infinity() : rh.ray.tfar;
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  return distance;
}

// Meshes numbered in the order they are added (Embree geometry ids from 0).
class EmbreeMeshes {
 public:
  EmbreeMeshes() : m_device(rtcNewDevice(nullptr)), m_scene(rtcNewScene(m_device)) {}
  ~EmbreeMeshes() {
    rtcReleaseScene(m_scene);
    rtcReleaseDevice(m_device);
  }
  EmbreeMeshes(const EmbreeMeshes&) = delete;
  EmbreeMeshes& operator=(const EmbreeMeshes&) = delete;

  template <class Index>
  void add(const std::vector<float>& positions, const std::vector<Index>& indices) {
    RTCGeometry g = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, positions.size() / 3));
    std::copy(positions.begin(), positions.end(), v);
    auto* i = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, indices.size() / 3));
    for (size_t k = 0; k < indices.size(); ++k) i[k] = unsigned(indices[k]);
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(m_scene, g, m_count++);
    rtcReleaseGeometry(g);
  }
  void commit() { rtcCommitScene(m_scene); }

  // The mesh rtcIntersect1 meets first along the ray, -1 on a miss.
  template <class Vec>
  int firstHit(const Vec& origin, const Vec& direction) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = origin.x;
    rh.ray.org_y = origin.y;
    rh.ray.org_z = origin.z;
    rh.ray.dir_x = direction.x;
    rh.ray.dir_y = direction.y;
    rh.ray.dir_z = direction.z;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(m_scene, &context, &rh);
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : int(rh.hit.geomID);
  }

 private:
  RTCDevice m_device;
  RTCScene m_scene;
  unsigned m_count = 0;
};

}  // namespace zvdx::testing
