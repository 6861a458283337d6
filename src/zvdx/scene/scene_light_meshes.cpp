// The shared unit meshes that rectangle and sphere lights are instanced
// from, and the default sun of a new scene.
#include <algorithm>
#include <cmath>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

GeometryChannel makeChannel(int32_t kind, const std::vector<ZUtils::Vector>& v, const std::vector<int>& f) {
  GeometryChannel c;
  c.kind = kind;
  c.vertices = ZUtils::PtrArray<ZUtils::Vector>(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) c.vertices[int32_t(i)] = v[i];
  c.faces = ZUtils::PtrArray<int>(int32_t(f.size()));
  for (size_t i = 0; i < f.size(); ++i) c.faces[int32_t(i)] = f[i];
  return c;
}

// Faces -Z, the emitting side of a rectangle light.
void addUnitRectangle(BLASWrapper& blas, float w, float h) {
  MeshGeometryData m;
  m.name = "rectangle";
  m.triangleCount = 2;
  const std::vector<int> tris = {0, 2, 1, 0, 3, 2};
  m.channels.append(makeChannel(GeometryChannel::kPositions,
                                {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}},
                                tris));
  m.channels.append(makeChannel(GeometryChannel::kNormals, {{0, 0, -1}}, {0, 0, 0, 0, 0, 0}));
  m.channels.append(makeChannel(GeometryChannel::kUVs, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, tris));
  blas.addGeometry(m, false);
}

// Poles on -Z and +Z, n - 1 rings of n vertices; every triangle faces outward.
void addUnitSphere(BLASWrapper& blas, float r, int32_t segments) {
  const int32_t n = std::max(segments, 3);
  const float pi = 3.1415927f;
  std::vector<ZUtils::Vector> dirs;
  dirs.reserve(size_t(n * (n - 1) + 2));
  dirs.push_back({0, 0, -1});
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
  for (int32_t b = 0; b <= n - 3; ++b) {
    const int32_t o = b * n, t = o + n;
    for (int32_t k = 0; k < n; ++k) {
      tri(k + o + 1, (k + 1) % n + o + 1, (k + 1) % n + t + 1);
      tri(k + o + 1, (k + 1) % n + t + 1, k + t + 1);
    }
  }
  const int32_t v = n * (n - 2) + 1, last = n * (n - 1) + 1;
  for (int32_t k = 0; k < n; ++k) tri(v + k, v + (k + 1) % n, last);

  std::vector<ZUtils::Vector> positions(dirs);
  for (ZUtils::Vector& p : positions) p = {p.x * r, p.y * r, p.z * r};
  MeshGeometryData m;
  m.name = "sphere";
  m.triangleCount = int32_t(tris.size() / 3);
  m.channels.append(makeChannel(GeometryChannel::kPositions, positions, tris));
  m.channels.append(makeChannel(GeometryChannel::kNormals, dirs, tris));
  blas.addGeometry(m, false);
}

}  // namespace

BLASWrapper* Scene::getUnitLightRectMesh(ZUtils::Table<BLASWrapper*>& newBLASes) {
  if (unitLightRect) return unitLightRect;
  createMainTLAS();
  unitLightRect = tlas->createBLAS("UnitLightRect");
  addUnitRectangle(*unitLightRect, 1.0f, 1.0f);
  newBLASes.append(unitLightRect);
  return unitLightRect;
}

BLASWrapper* Scene::getUnitSphereMesh(ZUtils::Table<BLASWrapper*>& newBLASes, int32_t segments) {
  if (auto it = unitSpheres.find(segments); it != unitSpheres.end()) return it->second;
  createMainTLAS();
  BLASWrapper* sphere = tlas->createBLAS("UnitSphere");
  addUnitSphere(*sphere, 1.0f, segments);
  unitSpheres[segments] = sphere;
  newBLASes.append(sphere);
  return sphere;
}

int32_t Scene::createDefaultSun(bool yUp) {
  LightEx* light = allocateLight();
  const ZUtils::CharString name("Solvane Default Sun");
  // Altitude 45 degrees, azimuth 0, about the scene's up axis.
  const float c = std::sqrt(0.5f);
  ZUtils::Transform placement;
  if (yUp) {
    placement.m = ZUtils::Matrix(ZUtils::Vector(1, 0, 0), ZUtils::Vector(0, c, -c), ZUtils::Vector(0, c, c));
  } else {
    placement.m = ZUtils::Matrix(ZUtils::Vector(1, 0, 0), ZUtils::Vector(0, c, c), ZUtils::Vector(0, -c, c));
  }
  light->transform = placement;
  light->objectId = objects.addObject(placement, name, name, kInvalidMovableUID, yUp ? 1 : 0, -1);
  objects.setMovableObject(light->objectId, light);
  registerLight(light);
  sunLight = light;
  light->sceneSunMark = 1;
  sunEnabled = false;  // callers that want it lit enable it
  if (rendererOptions && rendererOptions->env_has_sun) rendererOptions->env_has_sun->setValue(Variant(true));
  return light->slotIndex;
}

}  // namespace zvdx
