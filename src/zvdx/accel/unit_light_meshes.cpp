/*
 * Generates a rectangle and a sphere as indexed triangle meshes and adds them to a BLASWrapper as
 * geometry. Each generator fills a MeshGeometryData with channels, and every channel pairs its
 * values with its own corner indices, three per triangle. All channels of a mesh list the
 * triangles in the same order, so a corner can use different indices for position and normal.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "zvdx/accel/unit_light_meshes.h"

#include "zvdx/accel/blas_wrapper.h"

namespace zvdx {
namespace {

GeometryChannel makeUnitChannel(int32_t kind, const std::vector<ZUtils::Vector>& v, const std::vector<int>& f) {
  GeometryChannel c;
  c.kind = kind;
  c.vertices = ZUtils::PtrArray<ZUtils::Vector>(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) c.vertices[int32_t(i)] = v[i];
  c.faces = ZUtils::PtrArray<int>(int32_t(f.size()));
  for (size_t i = 0; i < f.size(); ++i) c.faces[int32_t(i)] = f[i];
  return c;
}

}  // namespace

MeshGeometryData makeUnitRectangleGeometry(float w, float h) {
  MeshGeometryData m;
  m.name = "rectangle";
  m.triangleCount = 2;
  // This winding makes the cross product of the edges point to -Z, in agreement with the normal
  // below.
  const std::vector<int> tris = {0, 2, 1, 0, 3, 2};
  m.channels.append(makeUnitChannel(GeometryChannel::kPositions,
                                    {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}},
                                    tris));
  m.channels.append(makeUnitChannel(GeometryChannel::kNormals, {{0, 0, -1}}, {0, 0, 0, 0, 0, 0}));
  m.channels.append(makeUnitChannel(GeometryChannel::kUVs, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, tris));
  return m;
}

MeshGeometryData makeUnitSphereGeometry(float r, int32_t segments) {
  const int32_t n = std::max(segments, 3);
  const float pi = 3.1415927f;
  std::vector<ZUtils::Vector> dirs;
  dirs.reserve(size_t(n * (n - 1) + 2));
  dirs.push_back({0, 0, -1});
  // Rings leave out the poles: n = 4 gives latitudes -45, 0 and 45 degrees. Vertex j of ring i has
  // index (i - 1) * n + j + 1.
  for (int32_t i = 1; i < n; ++i) {
    const float phi = float(i) * pi / float(n) - pi / 2;
    for (int32_t j = 0; j < n; ++j) {
      const float theta = 2 * pi * float(j) / float(n);
      dirs.push_back({std::cos(theta) * std::cos(phi), std::sin(theta) * std::cos(phi), std::sin(phi)});
    }
  }
  dirs.push_back({0, 0, 1});

  std::vector<int> tris;
  tris.reserve(size_t(6 * n * (n - 1)));
  auto tri = [&](int a, int b, int c) { tris.insert(tris.end(), {a, b, c}); };
  for (int32_t j = 0; j < n; ++j) tri(0, (j + 1) % n + 1, j % n + 1);
  // Joins neighbouring rings with two triangles per segment; the modulo closes the seam. For n =
  // 4, b = 1, k = 0 they are (5, 6, 10) and (5, 10, 9).
  for (int32_t b = 0; b <= n - 3; ++b) {
    const int32_t o = b * n, t = o + n;
    for (int32_t k = 0; k < n; ++k) {
      tri(k + o + 1, (k + 1) % n + o + 1, (k + 1) % n + t + 1);
      tri(k + o + 1, (k + 1) % n + t + 1, k + t + 1);
    }
  }
  // For n = 4 the last ring starts at 9 and the pole is 13.
  const int32_t v = n * (n - 2) + 1, last = n * (n - 1) + 1;
  for (int32_t k = 0; k < n; ++k) tri(v + k, v + (k + 1) % n, last);

  // Scales a copy, because dirs must stay unit length to serve as normals.
  std::vector<ZUtils::Vector> positions(dirs);
  for (ZUtils::Vector& p : positions) p = {p.x * r, p.y * r, p.z * r};
  MeshGeometryData m;
  m.name = "sphere";
  m.triangleCount = int32_t(tris.size() / 3);
  m.channels.append(makeUnitChannel(GeometryChannel::kPositions, positions, tris));
  m.channels.append(makeUnitChannel(GeometryChannel::kNormals, dirs, tris));
  return m;
}

void BLASWrapper::addUnitRectangle(float width, float height) {
  addGeometry(makeUnitRectangleGeometry(width, height), false);
}

void BLASWrapper::addUnitSphere(float radius, int32_t segments) {
  addGeometry(makeUnitSphereGeometry(radius, segments), false);
}

}  // namespace zvdx
