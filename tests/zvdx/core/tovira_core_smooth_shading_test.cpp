// A 64-ring sphere through the whole core, lit by one rectangle light of the
// scene's path tables: with the vertex normals its mesh upload keeps, the
// shading has no facet bands; without them (the faceted control) it has.
// The centre-pixel depth is Embree's either way. The images are written as
// PNG files to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr int kSmoothRings = 64, kSmoothSegments = 128;

// A unit sphere at the origin: positions, three indices per triangle, and
// the radial normals of its vertices.
struct SmoothSphere {
  std::vector<ZUtils::Vector> positions;
  std::vector<int> indices;
};

SmoothSphere smoothSphere() {
  SmoothSphere s;
  const float pi = 3.14159265f;
  for (int i = 0; i <= kSmoothRings; ++i)
    for (int j = 0; j < kSmoothSegments; ++j) {
      const float th = pi * float(i) / kSmoothRings, ph = 2.0f * pi * float(j) / kSmoothSegments;
      s.positions.emplace_back(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  for (int i = 0; i < kSmoothRings; ++i)
    for (int j = 0; j < kSmoothSegments; ++j) {
      const int a = i * kSmoothSegments + j, b = i * kSmoothSegments + (j + 1) % kSmoothSegments;
      s.indices.insert(s.indices.end(),
                       {a, b, a + kSmoothSegments, b, b + kSmoothSegments, a + kSmoothSegments});
    }
  return s;
}

class CoreSmoothShading : public PipelineSlotCoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  int coreWidth() override { return 256; }
  int coreHeight() override { return 256; }

  void addSphere(const MeshGeometryData& mesh, uint32_t materialWord) {
    addBuiltMesh(*core->scene->tlas, "sphere", mesh, materialWord);
  }
};

// Mean |second difference| of the diffuse shading along rows, over pixels
// whose whole 5-pixel neighbourhood is lit sphere, relative to its mean:
// facet edges make steps there, smooth shading only a gentle curve. Red
// minus blue is the diffuse part alone: the grey highlight adds to both.
double rowBanding(const std::vector<float>& rgba, const std::vector<float>& depth, int w, int h) {
  std::vector<float> lum(size_t(w) * size_t(h));
  float brightest = 0.0f;
  for (size_t p = 0; p < lum.size(); ++p) {
    lum[p] = rgba[4 * p] - rgba[4 * p + 2];
    brightest = std::max(brightest, lum[p]);
  }
  double sum = 0.0, level = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 2; x + 2 < w; ++x) {
      bool inside = true;
      for (int k = -2; k <= 2; ++k) {
        const size_t q = size_t(y) * size_t(w) + size_t(x + k);
        inside = inside && depth[q] > 0.0f && lum[q] > 0.2f * brightest;
      }
      if (!inside) continue;
      const size_t p = size_t(y) * size_t(w) + size_t(x);
      sum += std::fabs(lum[p - 1] - 2.0f * lum[p] + lum[p + 1]);
      level += lum[p];
    }
  return level > 0.0 ? sum / level : 0.0;
}

TEST_P(CoreSmoothShading, VertexNormalsTakeTheBandsOffTheSphereAndKeepEmbreesDepth) {
  const bool smooth = GetParam();
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  Scene& scene = *core->scene;
  const SmoothSphere sphere = smoothSphere();
  MeshGeometryData mesh;
  mesh.name = "sphere";
  mesh.triangleCount = int32_t(sphere.indices.size() / 3);
  mesh.channels.append(channel(GeometryChannel::kPositions, sphere.positions, sphere.indices));
  if (smooth) mesh.channels.append(channel(GeometryChannel::kNormals, sphere.positions, sphere.indices));
  ASSERT_NO_FATAL_FAILURE(addSphere(mesh, 0x2000000u));  // BRDF record 0

  CameraParams& camera = *scene.currentCameraParams();
  const ZUtils::Vector eye(0.3f, -3.6f, 0.2f);
  camera.transform.offset = eye;
  camera.lookAt(ZUtils::Vector(0, 0, 0));
  camera.fov = 45.0f;
  camera.updateFov();

  // A small light up and to the left of the camera, far enough to be nearly
  // a point: next-event samples then vary little, so the image is smooth
  // where the shading is. It has no mesh: only next-event estimation sees it.
  const ZUtils::Vector r = camera.lookRight, u = camera.lookUp, f = camera.lookForward;
  ZUtils::Vector toLight = u * 0.8f - r * 0.6f - f * 0.5f;
  toLight = toLight * (1.0f / toLight.length());
  const ZUtils::Vector centre = toLight * 20.0f, a = r * 0.1f, b = ZUtils::cross(toLight, r) * 0.1f;
  const ZUtils::Vector corner = centre - a * 0.5f - b * 0.5f;
  const kernels::PtVec3 c3{corner.x, corner.y, corner.z}, a3{a.x, a.y, a.z}, b3{b.x, b.y, b.z};
  // It emits along cross(edge U, edge V): towards the sphere.
  const bool towards = ZUtils::dot(ZUtils::cross(a, b), toLight) < 0.0f;
  const HLSLLightData light =
      kernels::makeRectLightRecord(c3, towards ? a3 : b3, towards ? b3 : a3, kernels::PtVec3{1e5f}, false, false);
  // Clay: a diffuse colour under a dielectric reflection of IOR 1.5.
  HLSLBRDFData clay;
  clay.setDefaults();
  const float colour[3] = {0.8f, 0.35f, 0.2f};
  std::memcpy(clay.inputs[0].value, colour, 12);
  clay.brdfFlags = 0x1u | 0x8u;
  clay.inputs[4].value[0] = clay.inputs[4].value[1] = clay.inputs[4].value[2] = 1.0f;
  clay.inputs[6].value[0] = 0.7f;
  clay.inputs[7].value[0] = 1.5f;
  ASSERT_TRUE(scene.setPathTables(&light, 1, &clay, 1));
  core->rendererOptions->env_intensity->setValue(Variant(0.0f));

  for (int i = 0; i < 32; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  const int W = core->renderWidth, H = core->renderHeight;
  ASSERT_EQ(W, 256);
  ASSERT_EQ(H, 256);
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  const std::vector<uint8_t> depthBytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));
  ASSERT_GE(depthBytes.size(), 4 * size_t(W) * size_t(H));
  std::vector<float> depth(size_t(W) * size_t(H));
  std::memcpy(depth.data(), depthBytes.data(), 4 * depth.size());

  // The centre ray's depth is Embree's answer for the same triangles.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const kernels::PathRay ray = traced.ray(float(W / 2) + 0.5f, float(H / 2) + 0.5f);
  std::vector<float> flat;
  for (const ZUtils::Vector& p : sphere.positions) flat.insert(flat.end(), {p.x, p.y, p.z});
  const float expected = embreeHitDistance(flat, sphere.indices, ray.origin, ray.direction);
  ASSERT_TRUE(std::isfinite(expected));
  EXPECT_NEAR(depth[size_t(H / 2) * size_t(W) + size_t(W / 2)], expected, 1e-4f * expected);

  // The light reached the sphere: its lit side is bright, its far side dark.
  float brightest = 0.0f;
  for (size_t p = 0; p < depth.size(); ++p) brightest = std::max(brightest, beauty[4 * p]);
  EXPECT_GT(brightest, 0.3f);

  const double banding = rowBanding(beauty, depth, W, H);
  if (smooth)
    EXPECT_LT(banding, 0.005);
  else
    EXPECT_GT(banding, 0.008);  // the faceted control: the measure sees facets
  RecordProperty("banding", std::to_string(banding));

  // For the eye: clamped, sRGB-encoded.
  std::vector<uint8_t> png(4 * size_t(W) * size_t(H));
  for (size_t p = 0; p < depth.size(); ++p) {
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(beauty[4 * p + c], 0.0f, 1.0f);
      const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
      png[4 * p + c] = uint8_t(std::lround(255.0f * e));
    }
    png[4 * p + 3] = 255;
  }
  const std::string path =
      ::testing::TempDir() + (smooth ? "solvane_sphere_smooth.png" : "solvane_sphere_faceted.png");
  ImageDescriptor image;
  image.width = uint32_t(W);
  image.height = uint32_t(H);
  EXPECT_FALSE(::SavePNGFile(path.c_str(), toImageDescription(image), png.data())) << path;
  RecordProperty("png", path);
}

INSTANTIATE_TEST_SUITE_P(Normals, CoreSmoothShading, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("VertexNormals") : std::string("FacetedControl");
                         });

}  // namespace
}  // namespace zvdx::testing
