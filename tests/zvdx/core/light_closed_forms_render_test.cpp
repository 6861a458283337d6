// Each light kind loaded from a scene file and traced through the core on a
// diffuse plane gives its closed-form irradiance at three points: spheres,
// points, spots and 3ds Max spots, discs, IES profiles, mesh lights against the
// rectangle of the same size and radiance, and the sun, which is also seen
// as a disc of its record's angular size. A rectangle with a constant
// texture lights as an untextured one of the scaled intensity, and a disc of
// an environment image as its closed form, turned by the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_environment.h"
#include "zvdx/materials/hdr_file_writer.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

constexpr double kCfPi = 3.14159265358979323846;
constexpr double kCfDeg = kCfPi / 180.0;

const char kCfPlane[] =
    "GeomStaticMesh \"plane\" { vertices = vectors [ -20 -20 0 20 -20 0 20 20 0 -20 20 0 ];"
    " faces = ints [ 0 1 2 0 2 3 ]; }\n"
    "Node \"floor\" { geometry = ref \"plane\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";

class LightClosedForms : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 64; }
  int coreHeight() override { return 48; }
  // Whether the scene gets the material and shading graph managers that textured lights need.
  virtual bool withLightTextures() const { return false; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-closed-forms-");
    std::filesystem::create_directories(dir);
    // IES profiles become textures of a texture manager the scene heap shows.
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    ies = std::make_unique<IESManager>(nullptr, textures.get());
    saved = core->scene->textureManager;
    core->scene->textureManager = textures.get();
    core->scene->iesLibrary = ies.get();
    if (withLightTextures()) {
      // Light textures become texture-only materials the bake evaluates.
      graphs = std::make_unique<ShadingGraphManager>(hub.devices, hub.pluginManager);
      hub.shadingGraphs = graphs.get();
      materials = std::make_unique<MaterialManager>(hub.devices, nullptr, textures.get(), graphs.get());
      core->scene->materialManager = materials.get();
      core->scene->shadingGraphManager = graphs.get();
    }
  }
  void TearDown() override {
    if (core) {
      // Lights hold profile handles: they go before the managers.
      core->scene->clear(0);
      core->scene->iesLibrary = nullptr;
      core->scene->textureManager = saved;
      if (materials)
        for (int32_t p = 0; p < materials->brdfCount(); ++p) materials->releaseMaterialSlot(~p);
      core->scene->materialManager = nullptr;
      core->scene->shadingGraphManager = nullptr;
    }
    core.reset();
    materials.reset();
    hub.shadingGraphs = nullptr;
    // The node buffers wait on the wrapper, which outlives the devices here.
    for (auto& d : direct) d->waitForIdle();
    graphs.reset();
    ies.reset();
    textures.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // Loads the plane and the lights, renders `frames` frames from above and
  // returns false on a fatal failure.
  void render(const std::string& lights, int frames, bool tree = true) {
    const std::string path = (dir / "lights.zvscene").string();
    std::ofstream(path) << kCfPlane << lights;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    if (graphs) {
      pipelines.setCount(1, true);
      createSlotStateObject(pipelines, 0, d3dDevice, core->scene->deviceData[0].sceneRootSignature,
                            createSceneGeometryLRS(d3dDevice), graphs.get());
      ASSERT_TRUE(pipelines[0].stateObject);
      hub.pipelines = &pipelines;
    } else {
      ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    }
    core->refreshShaderTables();
    initLightPasses();
    RendererOptionsImpl& ro = *core->rendererOptions;
    ro.env_intensity->setValue(Variant(0.0f));
    // Sixteen light samples per vertex, through the tree as by default.
    ro.num_area_light_samples->setValue(Variant(int32_t(16)));
    ro.light_tree_num_samples->setValue(Variant(int32_t(16)));
    ro.enable_light_tree->setValue(Variant(tree));
    ro.light_rect_sampling_strategy->setValue(Variant(int32_t(2)));
    if (configure) configure(ro);
    CameraParams& camera = *core->scene->currentCameraParams();
    camera.transform.offset = ZUtils::Vector(0.0f, -2.2f, 3.2f);
    camera.lookAt(ZUtils::Vector(0.0f, 0.3f, 0.0f));
    camera.fov = 70.0f;
    camera.updateFov();
    camera.changed = 1;
    for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
    beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
    albedo = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputAlbedo));
  }

  // The irradiance traced near the world point `at` of the plane (pi x
  // radiance / albedo of the pixel it falls in) beside the closed form at
  // the point that pixel's centre sees; with `block` > 0 both are summed over
  // the (2 block + 1)^2 pixels around it.
  void expectIrradiance(std::array<double, 2> at, const std::function<double(double, double)>& closedForm,
                        double tolerance = 0.02, int block = 0) {
    const kernels::PathCamera traced = kernels::PathCamera::fromRecord(core->scene->perFrameData.camera);
    float fx = 0.0f, fy = 0.0f;
    ASSERT_TRUE(traced.project({float(at[0]), float(at[1]), 0.0f}, fx, fy));
    const int W = core->renderWidth, H = core->renderHeight;
    const int cx = std::clamp(int(fx), block, W - 1 - block), cy = std::clamp(int(fy), block, H - 1 - block);
    double measured = 0.0, expected = 0.0, x = 0.0, y = 0.0;
    for (int py = cy - block; py <= cy + block; ++py)
      for (int px = cx - block; px <= cx + block; ++px) {
        const kernels::PathRay ray = traced.ray(float(px) + 0.5f, float(py) + 0.5f);
        ASSERT_LT(ray.direction.z, 0.0f);
        const double t = -ray.origin.z / ray.direction.z;
        x = ray.origin.x + ray.direction.x * t;
        y = ray.origin.y + ray.direction.y * t;
        const size_t q = 4 * (size_t(py) * size_t(W) + size_t(px));
        ASSERT_LT(q + 3, beauty.size());
        ASSERT_GT(albedo[q + 1], 0.0f);
        measured += kCfPi * beauty[q + 1] / albedo[q + 1];
        expected += closedForm(x, y);
      }
    EXPECT_NEAR(measured, expected, tolerance * expected + 1e-6) << "at " << x << ", " << y;
  }

  const HLSLLightData& record(uint32_t type) {
    Scene& s = *core->scene;
    for (int i = 0; i < s.lightRecords.count; ++i)
      if ((s.lightRecords[i].typeAndFlags & 0xFu) == type) return s.lightRecords[i];
    ADD_FAILURE() << "no record of type " << type;
    static HLSLLightData none{};
    return none;
  }

  std::filesystem::path dir;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<IESManager> ies;
  std::unique_ptr<ShadingGraphManager> graphs;
  std::unique_ptr<MaterialManager> materials;
  TextureManager* saved = nullptr;
  std::vector<float> beauty, albedo;
  // Options a case sets on top of the defaults above.
  std::function<void(RendererOptionsImpl&)> configure;
};

// I cos(theta) / d^2 of a light at height h above the origin, 0 beyond `cut` off its axis.
double cfPoint(double intensity, double h, double x, double y, double cut = kCfPi) {
  const double d2 = x * x + y * y + h * h, c = h / std::sqrt(d2);
  return std::acos(c) <= cut ? intensity * c / d2 : 0.0;
}

TEST_F(LightClosedForms, Sphere) {
  ASSERT_NO_FATAL_FAILURE(render(
      "LightSphere \"bulb\" { radius = float 0.3; intensity = float 5;"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.5); }\n",
      48));
  const HLSLLightData& r = record(8);
  const double L = r.color[1], radius = r.uSize;
  for (const auto at : {std::array<double, 2>{0, 0}, {0.7, 0.4}, {-0.9, 1.1}})
    expectIrradiance(at, [&](double x, double y) { return cfPoint(kCfPi * L * radius * radius, 1.5, x, y); });
}

// A point light's `color` is its intensity: I cos / d^2. Spots give that
// inside their cones and nothing beyond them.
TEST_F(LightClosedForms, PointSpotAndMaxSpot) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t type;
    double cut;  // off the axis, nothing beyond
    std::array<double, 3> angles;  // of the three probes off the axis
  };
  const double h = 1.5;
  const Case cases[] = {
      {"point", "LightOmni \"l\" { intensity = float 4; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.5); }\n", 0,
       kCfPi, {0, 25, 45}},
      {"spot",
       "LightSpot \"l\" { intensity = float 4; coneAngle = float 1.0471976; penumbraAngle = float 0; decay = float 2;"
       " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.5); }\n",
       1, 30 * kCfDeg, {0, 22, 40}},
      {"3ds Max spot",
       "LightSpotMax \"l\" { intensity = float 4; hotspot = float 0.6981317; fallsize = float 1.0471976;"
       " decay_type = int 2; decay_start = float 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.5); }\n",
       4, 20 * kCfDeg, {0, 15, 35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(render(c.text, 32));
    const double intensity = record(c.type).color[1];
    EXPECT_GT(intensity, 0.0);
    for (const double a : c.angles) {
      const double x = h * std::tan(a * kCfDeg) * 0.8, y = h * std::tan(a * kCfDeg) * 0.6;
      expectIrradiance({x, y}, [&](double px, double py) { return cfPoint(intensity, h, px, py, c.cut); });
    }
  }
}

// A Lambertian profile I0 cos(theta) of 1 cd gives I0 cos^2(theta) / d^2,
// times the record's `color` (its profile texture holds candela / pi); the
// photometric scale keeps the image within half-float range only for a dim
// profile.
TEST_F(LightClosedForms, IesLambertianProfile) {
  std::ostringstream file;
  file << "IESNA91\nTILT=NONE\n1 1000 1 37 1 1 2 0 0 0\n1 1 0\n";
  for (int i = 0; i <= 180; i += 5) file << i << ' ';
  file << "\n0\n";
  for (int i = 0; i <= 180; i += 5) file << std::max(0.0, std::cos(i * kCfDeg)) << ' ';
  file << "\n";
  std::ofstream((dir / "lambert.ies").string()) << file.str();
  ASSERT_NO_FATAL_FAILURE(render(
      "LightIES \"l\" { ies_file = string \"lambert.ies\"; filter_color = color(1 1 1); color = color(1 1 1);"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.5); }\n",
      32));
  const HLSLLightData& r = record(6);
  EXPECT_TRUE(r.typeAndFlags & 0x100000u) << "one-dimensional profile";
  const double scale = r.color[1], h = 1.5;
  for (const auto at : {std::array<double, 2>{0, 0}, {0.5, 0.3}, {-1.0, 0.8}})
    expectIrradiance(at, [&](double x, double y) {
      const double d2 = x * x + y * y + h * h, c = h / std::sqrt(d2);
      return scale * c * c / d2;
    });
}

// A disc of radius R at height h, parallel to the plane, at the distance a
// off its axis: pi L / 2 (1 - (h^2 + a^2 - R^2) / sqrt((h^2 + a^2 + R^2)^2 -
// 4 R^2 a^2)), which is pi L R^2 / (R^2 + h^2) on the axis.
double cfDisc(double L, double R, double h, double x, double y) {
  const double a2 = x * x + y * y, s = h * h + a2 + R * R;
  return kCfPi * L * 0.5 * (1.0 - (h * h + a2 - R * R) / std::sqrt(s * s - 4.0 * R * R * a2));
}

// The disc is the rectangle's square masked by its baked disc texture and
// sampled through that texture's importance map.
TEST_F(LightClosedForms, Disc) {
  const double R = 0.5, h = 1.2;
  ASSERT_NO_FATAL_FAILURE(render(
      "LightRectangle \"d\" { is_disc = bool 1; u_size = float 0.5; intensity = float 6;"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.2); }\n",
      64));
  const HLSLLightData& r = record(7);
  EXPECT_NE(r.typeAndFlags & 0x100000u, 0u) << "the disc samples its baked mask";
  EXPECT_GE(r.impMapTexID, 0);
  const double L = r.color[1];
  EXPECT_NEAR(L, 6.0, 1e-4);
  for (const auto at : {std::array<double, 2>{0, 0}, {0.5, 0.3}, {-0.9, 0.8}})
    expectIrradiance(at, [&](double x, double y) { return cfDisc(L, R, h, x, y); });
}

// The 1 x 0.8 square of the rectangle and mesh cases, 1.2 above the plane.
const std::vector<std::array<double, 3>> kCfSquare = {
    {-0.5, -0.4, 1.2}, {0.5, -0.4, 1.2}, {0.5, 0.4, 1.2}, {-0.5, 0.4, 1.2}};

// The irradiance of a polygon of radiance L above the plane at (x, y, 0), by
// the sum over its edges of the angles they subtend.
double cfPolygon(double L, const std::vector<std::array<double, 3>>& polygon, double x, double y) {
  double sum = 0.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const auto& p0 = polygon[i];
    const auto& p1 = polygon[(i + 1) % polygon.size()];
    const double a[3] = {p0[0] - x, p0[1] - y, p0[2]}, b[3] = {p1[0] - x, p1[1] - y, p1[2]};
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    sum += std::acos(std::clamp((a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb), -1.0, 1.0)) * c[2] / lc;
  }
  return L * 0.5 * std::fabs(sum);
}

// A mesh light of the two triangles of a square gives the rectangle light
// of that size and radiance: the square's form factor.
TEST_F(LightClosedForms, MeshSquareMatchesTheRectangle) {
  const std::string square =
      "GeomStaticMesh \"square\" { vertices = vectors [ -0.5 -0.4 1.2 0.5 -0.4 1.2 0.5 0.4 1.2 -0.5 0.4 1.2 ];"
      " faces = ints [ 0 2 1 0 3 2 ]; }\n";
  const std::string mesh = square + "LightMesh \"m\" { geometry = ref \"square\"; intensity = float 6; }\n";
  const std::string lights[3] = {
      mesh, mesh,
      "LightRectangle \"r\" { u_size = float 0.5; v_size = float 0.4; intensity = float 6;"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.2); }\n"};
  const std::array<std::array<double, 2>, 3> points = {{{0, 0}, {0.6, 0.5}, {-1.0, -0.3}}};
  // The mesh through the tree and through the light PDF texture's weights.
  std::vector<double> images[3];
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k == 0 ? "mesh, light tree" : k == 1 ? "mesh, PDF texture" : "rectangle");
    ASSERT_NO_FATAL_FAILURE(render(lights[k], 96, k != 1));
    const double L = record(k < 2 ? 11 : 7).color[1];
    EXPECT_NEAR(L, 6.0, 1e-4);
    for (const auto& at : points)
      expectIrradiance(at, [&](double x, double y) { return cfPolygon(L, kCfSquare, x, y); });
    for (size_t p = 0; p < beauty.size(); p += 4) images[k].push_back(beauty[p + 1]);
  }
  // The images agree with the rectangle's within their noise.
  for (int k = 0; k < 2; ++k) {
    double sum = 0.0, diff = 0.0;
    for (size_t p = 0; p < images[2].size(); ++p) {
      sum += images[2][p];
      diff += images[k][p] - images[2][p];
    }
    EXPECT_LT(std::fabs(diff), 0.01 * sum) << k;
  }
}

// The sun's `color` is twice its irradiance: a plane facing it gets color / 2
// x cos; looking at it, its disc covers the record's solid angle.
TEST_F(LightClosedForms, SunIrradianceAndDisc) {
  ASSERT_NO_FATAL_FAILURE(render(
      "SunLight \"sun\" { transform = transform(1 0 0 0 0.8660254 0.5 0 -0.5 0.8660254 ; 0 0 0);"
      " intensity_multiplier = float 0.0001; size_multiplier = float 6; }\n",
      2));
  Scene& s = *core->scene;
  ASSERT_GE(s.sunLightIndex, 0);
  const HLSLLightData& sun = s.lightRecords[s.sunLightIndex];
  const double axis[3] = {sun.c0[2], sun.c1[2], sun.c2[2]};
  const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  ASSERT_GT(axis[2] / len, 0.2) << "above the horizon";
  const double E = sun.color[1] * 0.5 * axis[2] / len;
  for (const auto at : {std::array<double, 2>{0, 0}, {0.8, 0.4}, {-1.0, 1.2}})
    expectIrradiance(at, [&](double, double) { return E; });

  // Seen from below along its axis, with a field of view of eight of its radii.
  const double radius = std::acos(double(sun.uSize));
  ASSERT_GT(radius, 0.0);
  CameraParams& camera = *s.currentCameraParams();
  camera.transform.offset = ZUtils::Vector(0.0f, 0.0f, 0.5f);
  camera.lookAt(ZUtils::Vector(float(axis[0] / len), float(axis[1] / len), float(0.5 + axis[2] / len)));
  camera.fov = float(8.0 * radius / kCfDeg);
  camera.updateFov();
  camera.changed = 1;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  const double discRadiance = sun.color[1] * 0.5 * sun.vSize / (2.0 * kCfPi);
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(s.perFrameData.camera);
  const int W = core->renderWidth, H = core->renderHeight;
  double seen = 0.0;
  const auto angle = [](const kernels::PathRay& a, const kernels::PathRay& b) {
    return std::acos(std::clamp(double(dot(a.direction, b.direction)), -1.0, 1.0));
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The pixel's solid angle: the angles its edges span.
      const kernels::PathRay corner = traced.ray(float(x), float(y));
      const double solidAngle = angle(corner, traced.ray(float(x) + 1.0f, float(y))) *
                                angle(corner, traced.ray(float(x), float(y) + 1.0f));
      seen += beauty[4 * (size_t(y) * size_t(W) + size_t(x)) + 1] / discRadiance * solidAngle;
    }
  const double disc = 2.0 * kCfPi * (1.0 - std::cos(radius));
  EXPECT_NEAR(seen, disc, 0.05 * disc);
}

class LightClosedFormsTextured : public LightClosedForms {
 protected:
  bool withLightTextures() const override { return true; }
};

// A rectangle whose texture is the constant 0.5 lights the plane as an
// untextured one of half its intensity does: the baked texture scales the
// radiance and is sampled through its importance map.
TEST_F(LightClosedFormsTextured, ConstantTextureLightsAsHalfTheIntensity) {
  const std::string frame =
      " u_size = float 0.5; v_size = float 0.4; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1.2); }\n";
  const std::string lights[2] = {
      "TexAColor \"grey\" { texture = acolor(0.5 0.5 0.5 0.5); }\n"
      "LightRectangle \"r\" { intensity = float 6; use_rect_tex = bool 1; rect_tex = ref \"grey\";"
      " tex_resolution = int 64;" + frame,
      "LightRectangle \"r\" { intensity = float 3;" + frame};
  const std::array<std::array<double, 2>, 3> points = {{{0, 0}, {0.6, 0.5}, {-1.0, -0.3}}};
  std::vector<double> images[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "textured" : "untextured");
    ASSERT_NO_FATAL_FAILURE(render(lights[k], 96));
    const HLSLLightData& r = record(7);
    EXPECT_EQ((r.typeAndFlags & 0x100000u) != 0, k == 0) << "sampled through the baked texture";
    for (const auto& at : points)
      expectIrradiance(at, [&](double x, double y) { return cfPolygon(3.0, kCfSquare, x, y); });
    for (size_t p = 0; p < beauty.size(); p += 4) images[k].push_back(beauty[p + 1]);
  }
  double sum = 0.0, diff = 0.0;
  for (size_t p = 0; p < images[1].size(); ++p) {
    sum += images[1][p];
    diff += images[0][p] - images[1][p];
  }
  EXPECT_LT(std::fabs(diff), 0.01 * sum);
}

// A Radiance file, black but for a disc of radiance 5 and angular radius a,
// centred t from the image's zenith: the plane gets pi L sin^2(a) cos(t) at
// 64 samples a pixel (summed over 5 x 5 pixels) whatever the turn, and
// looking along the disc's direction shows it, a quarter turn further round
// with "env_tex_rotation" 0.25. The scene is z-up: the image's zenith is +z,
// its azimuth 0 is +x.
TEST_F(LightClosedForms, EnvironmentImageDisc) {
  const double tilt = 35.0 * kCfDeg, radius = 12.0 * kCfDeg, L = 5.0;
  const uint32_t w = 512, h = 256;
  std::vector<std::array<uint8_t, 4>> pixels(size_t(w) * h, {0, 0, 0, 0});
  const kernels::PtVec3 centre{float(std::sin(tilt)), float(std::cos(tilt)), 0.0f};
  const kernels::LatLongLayout layout{w, h, 0.0f, false};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (dot(layout.direction(float(x) + 0.5f, float(y) + 0.5f), centre) >= std::cos(radius))
        pixels[size_t(y) * w + x] = {160, 160, 160, 131};  // 5 = 160 x 2^(131 - 136)
  const std::string path = (dir / "disc.hdr").string();
  writeHdrFile(path, int(w), int(h), pixels);

  const double expected = kCfPi * L * std::sin(radius) * std::sin(radius) * std::cos(tilt);
  // Azimuth 0 of the image is +x; a quarter turn brings it to -y.
  const kernels::PtVec3 towardsX{float(std::sin(tilt)), 0.0f, float(std::cos(tilt))};
  const kernels::PtVec3 towardsMinusY{0.0f, -float(std::sin(tilt)), float(std::cos(tilt))};
  const struct {
    float rotation;
    kernels::PtVec3 lit, dark;  // world directions
  } cases[] = {{0.0f, towardsX, towardsMinusY}, {0.25f, towardsMinusY, towardsX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rotation " << c.rotation);
    configure = [&](RendererOptionsImpl& ro) {
      ro.env_use_texture->setValue(Variant(int32_t(1)));
      ro.env_image_path->setValue(Variant(ZUtils::CharString(path.c_str())));
      ro.env_intensity->setValue(Variant(1.0f));
      ro.env_use_importance_sampling->setValue(Variant(true));
      ro.env_tex_rotation->setValue(Variant(c.rotation));
    };
    ASSERT_NO_FATAL_FAILURE(render("", 64));
    EXPECT_GE(core->renderConstants.envTextureIndex, 0);
    EXPECT_GE(core->renderConstants.envImportanceMapIndex, 0);
    for (const auto at : {std::array<double, 2>{0, 0}, {0.7, 0.4}, {-0.9, 1.1}})
      expectIrradiance(at, [&](double, double) { return expected; }, 0.02, 2);

    // Seen from the plane: the disc along `lit`, nothing along `dark`.
    Scene& s = *core->scene;
    CameraParams& camera = *s.currentCameraParams();
    for (const bool lit : {true, false}) {
      const kernels::PtVec3 d = lit ? c.lit : c.dark;
      camera.transform.offset = ZUtils::Vector(0.0f, 0.0f, 0.5f);
      camera.lookAt(ZUtils::Vector(d.x, d.y, 0.5f + d.z));
      camera.fov = 8.0f;
      camera.updateFov();
      camera.changed = 1;
      // A turn alone keeps the accumulated samples: start again.
      core->restartRendering(0x20, false, false);
      for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
      beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
      const size_t q =
          4 * (size_t(core->renderHeight / 2) * size_t(core->renderWidth) + size_t(core->renderWidth / 2));
      ASSERT_LT(q + 1, beauty.size());
      EXPECT_NEAR(beauty[q + 1], lit ? L : 0.0, 0.02 * L) << (lit ? "lit" : "dark");
    }
  }
}

}  // namespace
}  // namespace zvdx::testing
