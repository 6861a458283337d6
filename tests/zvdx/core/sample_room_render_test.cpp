// The shipped sample room loaded through the core and rendered at 1280 x 720
// through the file's own camera, lit by its two rectangle lights with the
// BRDF records of its materials. The centre pixel's depth is
// Embree's along the same ray against the room's triangles, built here from
// the file's own arrays and node transforms. The image is written as a PNG
// file to look at. The sphere subdivided is seen where its mesh is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/sample_room.h"
#include "support/temp_folder.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/core/sample_room_render_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/device/hub_pipelines.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/subdivision_kernels.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// The core and its material manager of the small renders, at the file's own size.
class SampleRoomRender : public SampleRoomRenderTest {
 protected:
  int coreWidth() override { return 1280; }
  int coreHeight() override { return 720; }
};

// The world-space triangles of every node of the file: its mesh's vertices
// through the node's transform.
void roomTriangles(Scene& scene, const std::string& path, std::vector<float>& positions, std::vector<int>& indices) {
  ZUtils::ErrorCode error;
  ZUtils::ZorvScene* parsed = scene.parseDLLScene(path.c_str(), error);
  ASSERT_FALSE(error);
  ZorvPluginMap map;
  map.fillFromPlugman(parsed->getPluginManager());
  if (const ZorvPluginMap::PluginTable* nodes = map.findType("Node")) {
    for (Plugin* p : *nodes) {
      ZUtils::ZorvPlugin* node = ZUtils::ZorvPlugin::fromObject(p);
      ZUtils::ZorvPlugin* mesh = getParamPluginByName(node, "geometry");
      ASSERT_TRUE(mesh);
      const ZUtils::Transform t = getParamTransform(node, getParamIndex(node, "transform"));
      ZUtils::PtrArray<ZUtils::Vector> vertices;
      mesh->getParameter("vertices")->getVectorList(vertices, 0.0);
      ZUtils::PtrArray<int> faces;
      mesh->getParameter("faces")->getIntList(faces, 0.0);
      const int base = int(positions.size() / 3);
      for (const ZUtils::Vector& v : vertices) {
        const ZUtils::Vector w = t * v;
        positions.insert(positions.end(), {w.x, w.y, w.z});
      }
      for (int i : faces) indices.push_back(base + i);
    }
  }
  map.clear();
  PluginManager* manager = parsed->getPluginManager();
  delete parsed;
  ZUtils::deletePluginManager(manager);
}

TEST_F(SampleRoomRender, RendersThroughItsOwnCameraWithEmbreesDepth) {
  const std::string path = testsupport::sampleRoomPath();
  Scene::LoadParams params;
  Scene::LoadResult result;
  ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
  Scene& scene = *core->scene;
  const CameraParams& camera = *scene.currentCameraParams();
  ASSERT_STREQ(camera.name.ptr(), "Camera");
  EXPECT_EQ(camera.sceneWidth, 1280);
  EXPECT_EQ(camera.sceneHeight, 720);
  EXPECT_EQ(scene.perFrameData.lightCount, 2u);
  // The four materials are single-BRDF materials.
  ASSERT_GE(materials->brdfCount(), 4);
  EXPECT_NEAR(materials->brdfRecord(0)->inputs[0].value[0], 0.78f, 1e-6f);

  ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
  ASSERT_NO_FATAL_FAILURE(createScenePipeline());
  core->refreshShaderTables();
  core->rendererOptions->env_intensity->setValue(Variant(0.0f));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  const int W = core->renderWidth, H = core->renderHeight;
  ASSERT_EQ(W, 1280);
  ASSERT_EQ(H, 720);
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  const std::vector<uint8_t> depthBytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));
  ASSERT_GE(depthBytes.size(), 4 * size_t(W) * size_t(H));
  std::vector<float> depth(size_t(W) * size_t(H));
  std::memcpy(depth.data(), depthBytes.data(), 4 * depth.size());

  // The traced camera is the file's: its position, and the centre ray's
  // depth is Embree's for the room's own triangles.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const kernels::PathRay ray = traced.ray(float(W / 2) + 0.5f, float(H / 2) + 0.5f);
  EXPECT_NEAR(ray.origin.y, -3.6f, 1e-4f);
  EXPECT_NEAR(ray.origin.z, 1.6f, 1e-4f);
  std::vector<float> positions;
  std::vector<int> indices;
  ASSERT_NO_FATAL_FAILURE(roomTriangles(scene, path, positions, indices));
  ASSERT_FALSE(indices.empty());
  const float expected = embreeHitDistance(positions, indices, ray.origin, ray.direction);
  ASSERT_TRUE(std::isfinite(expected));
  EXPECT_NEAR(depth[size_t(H / 2) * size_t(W) + size_t(W / 2)], expected, 1e-4f * expected);

  // Every pixel sees the room, and the lights reach it.
  float brightest = 0.0f;
  size_t missed = 0;
  for (size_t p = 0; p < depth.size(); ++p) {
    brightest = std::max(brightest, beauty[4 * p]);
    missed += depth[p] > 0.0f ? 0 : 1;
  }
  EXPECT_EQ(missed, 0u);
  EXPECT_GT(brightest, 0.2f);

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
  const std::string image = ::testing::TempDir() + "solvane_sample_room.png";
  ImageDescriptor descriptor;
  descriptor.width = uint32_t(W);
  descriptor.height = uint32_t(H);
  EXPECT_FALSE(::SavePNGFile(image.c_str(), toImageDescription(descriptor), png.data())) << image;
  RecordProperty("png", image);
}


// A mesh with a subdivision level is built from the triangles its
// subdivision writes. The room's sphere at level 2 is seen at the centre
// pixel where Embree hits the sphere's own triangles (its subdivided surface
// lies within a few per cent of them); without the subdivision the build
// finds no triangles and the ray goes on to the wall behind.
using SampleRoomSubdivision = SampleRoomRenderTest;

TEST_F(SampleRoomSubdivision, ASubdividedSphereIsSeenWhereItsMeshIs) {
  const testsupport::TempFolder folder;
  const std::filesystem::path room = std::filesystem::path(testsupport::sampleRoomPath()).parent_path();
  for (const char* name : {"room.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(room / name, folder / name);
  std::ifstream in(room / "room_geometry.zvscene", std::ios::binary);
  std::string geometry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string sphere = "GeomStaticMesh \"mesh_sphere\" {";
  const size_t at = geometry.find(sphere);
  ASSERT_NE(at, std::string::npos);
  geometry.insert(at + sphere.size(), "\n  osd_subdiv_level = int 2;");
  std::ofstream(folder / "room_geometry.zvscene", std::ios::binary) << geometry;
  const std::string path = folder / "room.zvscene";
  // The hub gives a program's devices their subdivision pass; this core's
  // device gets it here.
  Device& device = *devices[0];
  const std::span<const std::byte> subdivision = kernels::subdivisionShader();
  device.computePasses[8].init(direct[0].get(), createSubdivRootSig(device.device), subdivision.data(),
                               subdivision.size());
  ASSERT_TRUE(device.computePasses[8].pipelineState);
  ASSERT_NO_FATAL_FAILURE(loadRoom(path));
  Scene& scene = *core->scene;
  core->rendererOptions->env_intensity->setValue(Variant(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(2));
  const int W = core->renderWidth, H = core->renderHeight;
  const std::vector<uint8_t> depthBytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
  ASSERT_GE(depthBytes.size(), 4 * size_t(W) * size_t(H));
  const auto depthAt = [&](int x, int y) {
    float d = 0.0f;
    std::memcpy(&d, depthBytes.data() + 4 * (size_t(y) * size_t(W) + size_t(x)), 4);
    return d;
  };

  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  std::vector<float> positions;
  std::vector<int> indices;
  ASSERT_NO_FATAL_FAILURE(roomTriangles(scene, path, positions, indices));
  const auto embreeAt = [&](int x, int y) {
    const kernels::PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
    return embreeHitDistance(positions, indices, ray.origin, ray.direction);
  };
  const float expected = embreeAt(W / 2, H / 2);
  ASSERT_TRUE(std::isfinite(expected));
  EXPECT_NEAR(depthAt(W / 2, H / 2), expected, 0.03f * expected);
  // Over the whole image only the sphere's silhouette may differ: vertices
  // read with another stride than the subdivision wrote would scatter
  // triangles across the room.
  int differing = 0, sampled = 0;
  for (int y = 2; y < H; y += 4)
    for (int x = 2; x < W; x += 4, ++sampled) {
      const float e = embreeAt(x, y);
      differing += std::isfinite(e) && std::fabs(depthAt(x, y) - e) <= 0.05f * e ? 0 : 1;
    }
  EXPECT_LE(differing, sampled / 20) << "of " << sampled;
}

// The camera's depth of field reaches the traced image: focused in front of
// everything with a wide aperture, the edges of the boxes and the sphere
// blur; with it off again they are as sharp as before. Means of 3 x 3
// pixels keep the edges and take out most of the lens's noise.
using SampleRoomDepthOfField = SampleRoomRenderTest;

TEST_F(SampleRoomDepthOfField, AWideApertureBlursTheEdgesAndThePinholeKeepsThemSharp) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  CameraParams& camera = *core->scene->currentCameraParams();
  constexpr int kBlock = 3, kBlocksX = kWidth / kBlock, kBlocksY = kHeight / kBlock;
  const auto luminanceBlocks = [&] {
    const std::vector<float> image = beauty();
    std::vector<double> blocks;
    for (int by = 0; by < kBlocksY; ++by)
      for (int bx = 0; bx < kBlocksX; ++bx) {
        double sum = 0.0;
        for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
          for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
            const size_t p = 4 * (size_t(y) * kWidth + size_t(x));
            sum += 0.2126 * image[p] + 0.7152 * image[p + 1] + 0.0722 * image[p + 2];
          }
        blocks.push_back(sum / (kBlock * kBlock));
      }
    return blocks;
  };
  // The mean step between neighbouring blocks along the rows.
  const auto steps = [&](const std::vector<double>& b) {
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if ((i + 1) % kBlocksX != 0) sum += std::fabs(b[i + 1] - b[i]), ++n;
    return sum / n;
  };
  std::vector<double> images[3];
  for (int i = 0; i < 3; ++i) {
    if (i == 1)
      camera.flags |= 0x10u;
    else
      camera.flags &= ~0x10u;
    camera.aperture = 0.3f;
    camera.focusDistance = 1.0f;
    camera.changed = 1;
    core->cameraParamsChanged = 1;
    core->restartRendering(1, false, false);
    ASSERT_NO_FATAL_FAILURE(render(64));
    images[i] = luminanceBlocks();
  }
  const double sharp = steps(images[0]), blurred = steps(images[1]), again = steps(images[2]);
  EXPECT_GT(sharp, 0.005) << "the edges show";
  EXPECT_LT(blurred, 0.7 * sharp) << "blurred";
  EXPECT_NEAR(again, sharp, 0.1 * sharp) << "sharp again";
}

}  // namespace
}  // namespace zvdx::testing
