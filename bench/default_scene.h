#pragma once
// The default scene of the benchmarks and the demo: a glossy sphere with
// smooth normals on a floor, under a rectangle light, the light alone and
// one bounce of it.
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/core/table.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace benchscene {

using ZUtils::Vector;

// The small view of the default scene that the own denoiser's quality test
// renders and compares with the converged reference.
constexpr int kDenoiserViewWidth = 128, kDenoiserViewHeight = 96;

inline Vector unit(Vector v) { return v * (1.0f / v.length()); }

inline zvdx::GeometryChannel demoChannel(int32_t kind, const std::vector<Vector>& v, const std::vector<int>& f) {
  zvdx::GeometryChannel c;
  c.kind = kind;
  c.vertices = ZUtils::PtrArray<Vector>(int32_t(v.size()));
  for (size_t i = 0; i < v.size(); ++i) c.vertices[int32_t(i)] = v[i];
  c.faces = ZUtils::PtrArray<int>(int32_t(f.size()));
  for (size_t i = 0; i < f.size(); ++i) c.faces[int32_t(i)] = f[i];
  return c;
}

// A UV sphere of 64 rings with its radial normals, so that it shades smoothly.
inline zvdx::MeshGeometryData sphereMesh(Vector centre, float radius) {
  constexpr int kRings = 64, kSegments = 128;
  std::vector<Vector> positions, normals;
  std::vector<int> tris;
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const float th = 3.14159265f * float(i) / kRings, ph = 6.2831853f * float(j) / kSegments;
      const Vector n(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
      normals.push_back(n);
      positions.push_back(centre + n * radius);
    }
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const int a = i * kSegments + j, b = i * kSegments + (j + 1) % kSegments;
      tris.insert(tris.end(), {a, a + kSegments, b, b, a + kSegments, b + kSegments});
    }
  zvdx::MeshGeometryData m;
  m.name = "sphere";
  m.triangleCount = int32_t(tris.size() / 3);
  m.channels.append(demoChannel(zvdx::GeometryChannel::kPositions, positions, tris));
  m.channels.append(demoChannel(zvdx::GeometryChannel::kNormals, normals, tris));
  return m;
}

inline zvdx::MeshGeometryData floorMesh(float half) {
  zvdx::MeshGeometryData m;
  m.name = "floor";
  m.triangleCount = 2;
  const std::vector<int> tris = {0, 1, 2, 0, 2, 3};
  m.channels.append(demoChannel(zvdx::GeometryChannel::kPositions,
                                {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
                                tris));
  m.channels.append(demoChannel(zvdx::GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0, 0, 0, 0}));
  return m;
}

// Builds the mesh's structure as loading does and instances it once.
inline bool addMesh(zvdx::Scene& scene, const zvdx::MeshGeometryData& mesh, uint32_t materialWord) {
  zvdx::TLASWrapper& tlas = *scene.tlas;
  zvdx::BLASWrapper* blas = tlas.createBLAS(mesh.name.ptr());
  if (!blas || blas->addGeometry(mesh, false) != 0) return false;
  const ZUtils::Transform identity;
  if (tlas.addInstance(blas, &identity, materialWord) < 0) return false;
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> barriers;
  blas->packGeometryBuffers(barriers);
  for (size_t d = 0; d < barriers.size() && d < size_t(scene.devices.count); ++d)
    if (!barriers[d].empty())
      scene.devices[int32_t(d)]->directWrapper->commandList->ResourceBarrier(UINT(barriers[d].size()),
                                                                             barriers[d].data());
  ZUtils::Table<zvdx::BLASWrapper*> build;
  build.append(blas);
  ZUtils::ErrorCode error;
  tlas.buildAndCompactBLASes(error, build);
  return !error;
}

// The rectangle light: its record, and the scene's unit rectangle instanced
// where it is, as lights place "UnitLightRect". The unit rectangle emits from
// its -Z side; the record emits along cross(edge U, edge V), the same way.
inline bool addRectangleLight(zvdx::Scene& scene, Vector centre, Vector towards, float width, float height,
                       float radiance, zvdx::HLSLLightData& record) {
  const Vector z = unit(centre - towards);  // local +Z, away from what it lights
  const Vector x = unit(ZUtils::cross(Vector(0, 0, 1), z)), y = ZUtils::cross(z, x);
  const ZUtils::Transform placement(ZUtils::Matrix(x * width, y * height, z), centre);
  if (!scene.unitLightRect || scene.tlas->addInstance(scene.unitLightRect, &placement, 0x8000000u) < 0)
    return false;
  const Vector corner = centre - x * (0.5f * width) - y * (0.5f * height), u = y * height, v = x * width;
  record = zvdx::kernels::makeRectLightRecord({corner.x, corner.y, corner.z}, {u.x, u.y, u.z}, {v.x, v.y, v.z},
                                              zvdx::kernels::PtVec3{radiance}, false, true);
  return true;
}

// A diffuse colour under a dielectric reflection of IOR `ior`.
inline zvdx::HLSLBRDFData plainMaterial(Vector diffuse, float ior, float glossiness) {
  zvdx::HLSLBRDFData r;
  r.setDefaults();
  r.inputs[0].value[0] = diffuse.x;
  r.inputs[0].value[1] = diffuse.y;
  r.inputs[0].value[2] = diffuse.z;
  r.brdfFlags = 0x1u | 0x8u;
  r.inputs[4].value[0] = r.inputs[4].value[1] = r.inputs[4].value[2] = 1.0f;
  r.inputs[6].value[0] = glossiness;
  r.inputs[7].value[0] = ior;
  return r;
}

// Builds the default scene into the core's scene and sets its camera and
// options; false when a part cannot be made.
inline bool buildDefaultScene(zvdx::ToviraCore& core) {
  zvdx::Scene& scene = *core.scene;
  // The default scene. Materials: 0 the floor, 1 the sphere.
  const Vector ball(0.0f, 0.0f, 1.0f);
  const zvdx::HLSLBRDFData materials[] = {plainMaterial({0.55f, 0.55f, 0.55f}, 1.25f, 0.4f),
                                          plainMaterial({0.75f, 0.22f, 0.12f}, 1.5f, 0.75f)};
  zvdx::HLSLLightData light;
  if (!addMesh(scene, floorMesh(30.0f), 0x2000000u) || !addMesh(scene, sphereMesh(ball, 1.0f), 0x2000001u) ||
      !addRectangleLight(scene, Vector(-2.4f, -1.2f, 2.9f), ball, 1.4f, 0.9f, 36.0f, light) ||
      !scene.setPathTables(&light, 1, materials, 2))
    return false;

  zvdx::CameraParams& camera = *scene.currentCameraParams();
  camera.transform.offset = Vector(1.2f, -7.4f, 1.8f);
  camera.lookAt(Vector(-0.7f, 0.0f, 1.45f));
  camera.fov = 55.0f;
  camera.updateFov();
  zvdx::RendererOptionsImpl& options = *core.rendererOptions;
  // The light alone, and one bounce of it: enough for the floor to light the
  // sphere's underside, and cheap enough for a quick demo.
  options.env_intensity->setValue(zvdx::Variant(0.0f));
  options.num_total_bounces->setInt(2);
  options.enable_rr_termination->setValue(zvdx::Variant(true));

  return true;
}

}  // namespace benchscene
