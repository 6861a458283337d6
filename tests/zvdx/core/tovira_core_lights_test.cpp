// Lights on the software GPU through the scene loader and the frame loop:
// the emissive triangles of a mesh light written by the triangle-light pass,
// the light PDF texture with its mips, and a rectangle light lighting a
// diffuse plane by its closed-form irradiance.
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/records/hlsl_triangle_light_data.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {
namespace {

// Each test writes a scene text to its own temporary folder and calls load before it renders. load
// leaves the core ready for renderFrame, with pipeline, shader tables and light passes in place.
class CoreLights : public PipelineSlotCoreTest {
 protected:
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    // The software device runs registered kernels, so they have to be there before a test creates
    // passes and renders.
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-lights-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The folder goes first, while the rest of the fixture is still alive; the base class is torn
    // down last, in reverse order of SetUp.
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // Loads the scene text as the main scene and makes it renderable with the
  // device's light passes, as the hub's pipeline job would.
  void load(const std::string& text) {
    const std::string path = (dir / "lights.zvscene").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    // A failed ASSERT inside a helper only returns from that helper; this wrapper makes load stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    // Has to follow the pipeline creation, since the tables refer to the shaders of the new
    // pipeline.
    core->refreshShaderTables();
    initLightPasses();
    Device& device = *devices[0];
    // A pass without a pipeline state could not run, and the later checks would then fail far from
    // the cause.
    ASSERT_TRUE(device.computePasses[7].pipelineState && device.computePasses[0].pipelineState);
  }

  // Mip `mip` of a 2D R32_FLOAT texture resting in UNORDERED_ACCESS, tightly packed.
  std::vector<float> readMip(ID3D12Resource* texture, UINT mip, UINT& width, UINT& height) {
    // Counted in floats, not bytes, as it indexes the float vector below. It can exceed the width,
    // so the copy takes only the first width values of each row and drops the padding.
    uint32_t pitch = 0;
    const std::vector<float> raw =
        readTextureFloats(texture, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, &pitch, mip);
    const D3D12_RESOURCE_DESC desc = texture->GetDesc();
    // Mip sizes halve and round down but stay at least 1: a 4 x 2 texture has 1 x 1 at mip 2,
    // where the plain shift would give a height of 0.
    width = std::max(UINT(desc.Width >> mip), 1u);
    height = std::max(desc.Height >> mip, 1u);
    std::vector<float> out;
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x) out.push_back(raw[size_t(y) * pitch + x]);
    return out;
  }

  std::filesystem::path dir;
};

std::string vectorsText(const std::vector<std::array<float, 3>>& points) {
  std::ostringstream s;
  // Nine significant digits are enough for a float to survive the way through text unchanged, so
  // the loader gets the same vertices the test compares with.
  s.precision(9);
  for (const auto& p : points) s << p[0] << ' ' << p[1] << ' ' << p[2] << ' ';
  return s.str();
}

// Takes the triangles the light pass wrote to the device and checks them against the same cube
// transformed on the CPU: positions, area, power and the record they belong to.
TEST_F(CoreLights, MeshLight_TrianglesOfTheCubeAreWrittenInWorldSpaceByTheLightPass) {
  Assimp::Importer importer;
  // Triangulation splits the faces into triangles, as the scene's index list needs groups of
  // three.
  const aiScene* cube = importer.ReadFile("/usr/share/assimp/models/PLY/cube.ply", aiProcess_Triangulate);
  ASSERT_TRUE(cube && cube->mNumMeshes == 1);
  const aiMesh& mesh = *cube->mMeshes[0];
  std::vector<std::array<float, 3>> vertices;
  for (unsigned v = 0; v < mesh.mNumVertices; ++v)
    vertices.push_back({mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
  std::ostringstream faces;
  std::vector<std::array<unsigned, 3>> triangles;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    ASSERT_EQ(mesh.mFaces[f].mNumIndices, 3u);
    triangles.push_back({mesh.mFaces[f].mIndices[0], mesh.mFaces[f].mIndices[1], mesh.mFaces[f].mIndices[2]});
    faces << triangles.back()[0] << ' ' << triangles.back()[1] << ' ' << triangles.back()[2] << ' ';
  }
  // Six square sides of two triangles each.
  ASSERT_EQ(triangles.size(), 12u);
  ASSERT_NO_FATAL_FAILURE(load("GeomStaticMesh \"cube\" { vertices = vectors [ " + vectorsText(vertices) +
                               "]; faces = ints [ " + faces.str() +
                               "]; }\n"
                               "LightMesh \"glow\" { geometry = ref \"cube\"; intensity = float 2;\n"
                               "  transform = transform(0 2 0 -1 0 0 0 0 0.5 ; 3 -1 2); }\n"
                               "LightRectangle \"panel\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 4); }\n"
                               "LightSphere \"bulb\" { radius = float 0.2; }\n"));
  Scene& s = *core->scene;
  EXPECT_TRUE(logged(kLogDebug, "Using 3 lights (of which 1 mesh lights with 12 triangles in total)."));
  ASSERT_EQ(s.emissiveTriangleCount, 12);
  LightEx* light = nullptr;
  // The light list can contain empty and deleted entries, so both are skipped before the type is
  // asked for.
  for (LightEx* l : s.lights)
    if (l && !l->deleted && l->lightType() == kLightMesh) light = l;
  ASSERT_TRUE(light);
  ASSERT_EQ(s.meshLightOffsets.count, 1);
  // With a single mesh light its triangles start at the front of the shared triangle list.
  EXPECT_EQ(s.meshLightOffsets[0].firstTriangle, 0u);
  // The offset entry must name the place of the light's geometry as the acceleration structure
  // numbers it, since that is how the pass finds the triangles.
  EXPECT_EQ(int32_t(s.meshLightOffsets[0].geometryIdx),
            s.tlas->geometryOffset(s.tlas->getInstanceBLAS(light->geometryInstance)));
  EXPECT_EQ(int32_t(s.meshLightOffsets[0].recordIdx), light->recordIndex);

  // The triangle buffer is filled during a frame and not by the load, so one frame has to run
  // before the read.
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ASSERT_TRUE(s.deviceData[0].triangleLights.resource);
  const std::vector<uint8_t> bytes = readBytes(s.deviceData[0].triangleLights.resource.get());
  // No padding is expected here: the buffer is exactly 12 records long.
  ASSERT_EQ(bytes.size(), 12 * sizeof(HLSLTriangleLightData));
  const ZUtils::Transform& t = light->transform;
  // The light's matrix rotates and stretches unevenly and its offset moves the cube, so vertices
  // left in object space could not match.
  const auto world = [&](unsigned v) {
    const ZUtils::Vector p = t.m * ZUtils::Vector(vertices[v][0], vertices[v][1], vertices[v][2]) + t.offset;
    return std::array<float, 3>{p.x, p.y, p.z};
  };
  const float* radiance = s.lightRecords[light->recordIndex].color;
  const float meanRadiance = (radiance[0] + radiance[1] + radiance[2]) / 3.0f;
  // Marks each source triangle once it is used. Twelve records that each find an unused partner
  // among twelve triangles prove a one-to-one match, with no duplicates and none left out.
  std::vector<bool> matched(12, false);
  for (int i = 0; i < 12; ++i) {
    HLSLTriangleLightData gpu;
    std::memcpy(&gpu, bytes.data() + size_t(i) * sizeof gpu, sizeof gpu);
    EXPECT_EQ(int32_t(gpu.meshLightIdx), light->recordIndex);
    const float* v[3] = {gpu.v0, gpu.v1, gpu.v2};
    // The structure may keep each triangle starting at another corner.
    bool found = false;
    for (size_t k = 0; k < triangles.size() && !found; ++k) {
      // Tries the corner orders 0 1 2, 1 2 0 and 2 0 1. These keep the winding, so a triangle
      // written the wrong way round finds no match.
      for (int shift = 0; shift < 3 && !found; ++shift) {
        bool same = true;
        for (int c = 0; c < 3 && same; ++c) {
          const std::array<float, 3> e = world(triangles[k][size_t((c + shift) % 3)]);
          // Compares with a small tolerance, because the pass and this test may round the
          // transform differently.
          for (int a = 0; a < 3; ++a) same = same && std::fabs(v[c][a] - e[a]) < 1e-5f;
        }
        if (same && !matched[k]) found = matched[k] = true;
      }
    }
    EXPECT_TRUE(found) << "triangle " << i;
    // Two edges from the first corner; half the length of their cross product is the triangle's
    // area in world space.
    const float e1[3] = {gpu.v1[0] - gpu.v0[0], gpu.v1[1] - gpu.v0[1], gpu.v1[2] - gpu.v0[2]};
    const float e2[3] = {gpu.v2[0] - gpu.v0[0], gpu.v2[1] - gpu.v0[1], gpu.v2[2] - gpu.v0[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float area = 0.5f * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    EXPECT_NEAR(gpu.area, area, 1e-5f * area) << i;
    // The power used for choosing triangles is area times the mean of the three radiance channels,
    // so a triangle twice as large gets twice the weight.
    EXPECT_NEAR(gpu.power, area * meanRadiance, 1e-4f * area * meanRadiance) << i;
  }
  // The pass ran once: the next frame leaves the pending flag down.
  EXPECT_FALSE(s.runLightPasses(0, true));
}

// Five weights do not fit in 2 x 2 texels, so the texture is 4 x 2 and the last three texels stay
// 0. Its sizes 4 x 2, 2 x 1 and 1 x 1 make three mips.
TEST_F(CoreLights, LightPdf_FiveRecordsGiveAFourByTwoTextureOfWeightsWithBoxMeanMips) {
  ASSERT_NO_FATAL_FAILURE(load(
      "LightRectangle \"a\" { u_size = float 0.5; v_size = float 0.25; intensity = float 3; }\n"
      "LightRectangle \"b\" { u_size = float 1; v_size = float 2; color = color(1 0.5 0.25); }\n"
      "LightSphere \"c\" { radius = float 0.3; intensity = float 7; }\n"
      "LightOmni \"d\" { intensity = float 2; }\n"
      "LightSpot \"e\" { intensity = float 5; }\n"));
  Scene& s = *core->scene;
  ASSERT_EQ(s.lightRecords.count, 5);
  ASSERT_EQ(s.emissiveTriangleCount, 0);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ID3D12Resource* texture = s.deviceData[0].lightPdfTexture.get();
  ASSERT_TRUE(texture);
  EXPECT_EQ(s.deviceData[0].lightPdfWidth, 4);
  EXPECT_EQ(s.deviceData[0].lightPdfHeight, 2);
  EXPECT_EQ(texture->GetDesc().MipLevels, 3);

  UINT w = 0, h = 0;
  const std::vector<float> level0 = readMip(texture, 0, w, h);
  ASSERT_EQ(w, 4u);
  ASSERT_EQ(h, 2u);
  for (int i = 0; i < 8; ++i) {
    // Texels follow the record order row by row: records 0 to 3 fill the first row and record 4
    // starts the second.
    const float expected = i < 5 ? kernels::lightRecordWeight(s.lightRecords[i]) : 0.0f;
    EXPECT_FLOAT_EQ(level0[size_t(i)], expected) << "texel " << i;
  }
  // A rectangle weighs its radiance by its area: 4 u v.
  EXPECT_FLOAT_EQ(kernels::lightRecordArea(s.lightRecords[0]), 4.0f * 0.5f * 0.25f);
  // A positive weight shows that the comparisons above did not merely match zeros.
  EXPECT_GT(level0[0], 0.0f);

  const std::vector<float> level1 = readMip(texture, 1, w, h);
  ASSERT_EQ(w, 2u);
  ASSERT_EQ(h, 1u);
  for (int x = 0; x < 2; ++x) {
    // A texel of mip 1 is the mean of a 2 x 2 block: for x = 1 these are the texels 2, 3, 6 and 7,
    // all but two of them empty.
    const float mean = (level0[size_t(2 * x)] + level0[size_t(2 * x + 1)] + level0[size_t(4 + 2 * x)] +
                        level0[size_t(5 + 2 * x)]) / 4.0f;
    // The tolerance is relative for means above 1 and absolute below, so that a mean of 0 can
    // still pass.
    EXPECT_NEAR(level1[size_t(x)], mean, 1e-5f * std::max(mean, 1.0f)) << x;
  }
  const std::vector<float> level2 = readMip(texture, 2, w, h);
  ASSERT_EQ(w, 1u);
  // Mip 1 is only one row high, so the last level averages two texels and not four.
  EXPECT_NEAR(level2[0], (level1[0] + level1[1]) / 2.0f, 1e-5f * std::max(level2[0], 1.0f));
}

// The irradiance of a uniformly emitting polygon at point p with normal n
// (the form factor, by the edges of the polygon seen from p).
double polygonIrradiance(const std::vector<std::array<double, 3>>& polygon, const std::array<double, 3>& p,
                         const std::array<double, 3>& n, double radiance) {
  // Adds one term per edge: the angle the edge covers as seen from p, times the cosine between n
  // and the normal of the plane through p and that edge.
  double sum = 0.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    std::array<double, 3> a, b;
    for (int k = 0; k < 3; ++k) {
      a[size_t(k)] = polygon[i][size_t(k)] - p[size_t(k)];
      // The modulo joins the last corner to the first and closes the outline.
      b[size_t(k)] = polygon[(i + 1) % polygon.size()][size_t(k)] - p[size_t(k)];
    }
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const std::array<double, 3> c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Rounding can push the cosine just past 1, where acos would return NaN; the clamp prevents
    // that.
    const double angle = std::acos(std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0, 1.0));
    // Dividing by lc normalises the cross product, so p must not lie on the line through an edge,
    // where lc is 0.
    sum += angle * (c[0] * n[0] + c[1] * n[1] + c[2] * n[2]) / lc;
  }
  // The absolute value makes the corner order irrelevant. A polygon that fills the whole
  // hemisphere sums to 2 pi, which gives pi times the radiance.
  return radiance * 0.5 * std::fabs(sum);
}

// Renders a lit floor, turns three pixels back into irradiance and compares them with the form
// factor of the panel.
TEST_F(CoreLights, RectangleLight_LightsADiffusePlaneByTheFormFactorAndGoesOutWhenDisabled) {
  ASSERT_NO_FATAL_FAILURE(load(
      "GeomStaticMesh \"plane\" { vertices = vectors [ -20 -20 0 20 -20 0 20 20 0 -20 20 0 ];"
      " faces = ints [ 0 1 2 0 2 3 ]; }\n"
      "Node \"floor\" { geometry = ref \"plane\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n"
      "LightRectangle \"panel\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0.2 0.4 1.2);\n"
      "  u_size = float 0.5; v_size = float 0.3; intensity = float 6; color = color(1 1 1); }\n"));
  Scene& s = *core->scene;
  RendererOptionsImpl& ro = *core->rendererOptions;
  // Without the environment the panel is the only source, as the closed form assumes.
  ro.env_intensity->setValue(Variant(0.0f));
  ro.num_area_light_samples->setValue(Variant(int32_t(16)));
  ro.light_rect_sampling_strategy->setValue(Variant(int32_t(2)));
  CameraParams& camera = *s.currentCameraParams();
  camera.transform.offset = ZUtils::Vector(0.3f, -3.0f, 0.9f);
  camera.lookAt(ZUtils::Vector(0.2f, 0.4f, 0.0f));
  camera.fov = 50.0f;
  // Setting fov alone is not enough; this call brings the values derived from it up to date.
  camera.updateFov();
  // The frames accumulate with 16 light samples each, which brings the noise below the 2 percent
  // allowed later.
  for (int i = 0; i < 48; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  ASSERT_EQ(s.lightRecords.count, 1);
  // The low four bits hold the light type; the bits above are masked off as flags.
  EXPECT_EQ(s.lightRecords[0].typeAndFlags & 0xFu, 7u);

  const int W = core->renderWidth, H = core->renderHeight;
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  const std::vector<float> albedo = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputAlbedo));
  // Taken from the data the last frame used, so the rays computed here go through the same points
  // the renderer saw.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(s.perFrameData.camera);
  // The sizes are half extents: the centre (0.2, 0.4) with 0.5 and 0.3 gives x from -0.3 to 0.7
  // and y from 0.1 to 0.7.
  const std::vector<std::array<double, 3>> panel = {
      {-0.3, 0.1, 1.2}, {0.7, 0.1, 1.2}, {0.7, 0.7, 1.2}, {-0.3, 0.7, 1.2}};
  const int pixels[3][2] = {{W / 2, H / 2}, {W / 4, 3 * H / 4}, {3 * W / 4, 2 * H / 3}};
  for (const auto& px : pixels) {
    // Half a pixel is added to aim through the pixel's centre.
    const kernels::PathRay ray = traced.ray(float(px[0]) + 0.5f, float(px[1]) + 0.5f);
    // The ray has to point downwards, or it would never reach the floor and t would be negative or
    // infinite.
    ASSERT_LT(ray.direction.z, 0.0f);
    // Solves origin.z + t * direction.z = 0 for the hit on the floor at z = 0.
    const float t = -ray.origin.z / ray.direction.z;
    const std::array<double, 3> p{ray.origin.x + ray.direction.x * t, ray.origin.y + ray.direction.y * t, 0.0};
    const double expected = polygonIrradiance(panel, p, {0, 0, 1}, 6.0);
    // Four floats per pixel, row by row; q + 1 is then the green channel.
    const size_t q = 4 * (size_t(px[1]) * size_t(W) + size_t(px[0]));
    ASSERT_GT(albedo[q + 1], 0.0f);
    // A diffuse surface reflects albedo / pi times the irradiance, so dividing by the albedo and
    // multiplying by pi gives the irradiance back.
    const double measured = 3.14159265358979 * beauty[q + 1] / albedo[q + 1];
    EXPECT_NEAR(measured, expected, 0.02 * expected) << "pixel " << px[0] << "," << px[1];
  }

  // Disabled in the next frame, only the (black) environment is left.
  for (LightEx* l : s.lights)
    if (l && !l->deleted && l->lightType() == kLightRectangle) l->enabled->setValue(Variant(false));
  // One frame has to suffice: samples kept from the lit frames would leave the pixel above 0.
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(s.lightRecords.count, 0);
  EXPECT_EQ(s.perFrameData.lightCount, 0);
  const std::vector<float> dark = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  // The same centre pixel that was measured as lit above.
  const size_t centre = 4 * (size_t(H / 2) * size_t(W) + size_t(W / 2));
  EXPECT_EQ(dark[centre + 1], 0.0f);
}

TEST_F(CoreLights, HeapAndPerFrameData_ShowTheUploadsBuffersAndCounts) {
  ASSERT_NO_FATAL_FAILURE(load("LightDirect \"d\" { intensity = float 1; }\n"
                               "LightRectangle \"r\" { intensity = float 2; }\n"
                               "LightSphere \"s\" { intensity = float 3; }\n"
                               "LightOmni \"black\" { color = color(0 0 0); }\n"));
  Scene& s = *core->scene;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  // The light gizmos get the records and the black light's placeholder.
  ASSERT_TRUE(s.rasterGizmos);
  // Three lights with a record plus one placeholder make four entries.
  EXPECT_EQ(s.rasterGizmos->lightBuffer.count, 4);
  EXPECT_EQ(s.lightPlaceholders.count, 1);
  const PerFrameData& pf = s.perFrameData;
  // The black light gets no record and is not counted, so four lights in the text give 3.
  EXPECT_EQ(pf.lightCount, 3);
  EXPECT_EQ(pf.distantLightCount, 1);
  EXPECT_EQ(pf.meshLightCount, 0);
  EXPECT_EQ(pf.emissiveTriangleCount, 0);
  // -1 means that no light serves as the sun, although the scene has a distant light.
  EXPECT_EQ(pf.sunLightIndex, -1);
  const SceneDescriptorHeap::DeviceHeaps& heaps = s.descriptorHeaps.perDevice[0];
  const Scene::DeviceData& data = s.deviceData[0];
  // The slots must point at the buffers the scene holds now; a stale pointer would have the
  // shaders read an older upload.
  EXPECT_EQ(heaps.sources[58].resource, data.pathLights.allocation.resource());
  EXPECT_EQ(heaps.sources[58].elements, 3u);
  EXPECT_EQ(heaps.sources[59].resource, data.lightTree.allocation.resource());
  EXPECT_EQ(heaps.sources[59].elements, 3u);  // two positioned lights: a root and two leaves
  // A slot without data holds null and does not keep a leftover resource.
  EXPECT_EQ(heaps.sources[60].resource, nullptr);  // no emissive triangles
  EXPECT_EQ(heaps.sources[62].resource, nullptr);
  ASSERT_TRUE(data.lightPdfTexture);
  // Both slots show the same texture, so they have to change together whenever it is made again.
  EXPECT_EQ(heaps.sources[107].resource, data.lightPdfTexture.get());
  EXPECT_EQ(heaps.sources[108].resource, data.lightPdfTexture.get());
}

}  // namespace
}  // namespace zvdx::testing
