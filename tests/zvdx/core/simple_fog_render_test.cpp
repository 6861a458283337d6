// The simple fog traced through the core on scenes loaded from files, with
// the renderer options set on the core (no scene plug-in carries them): a
// light panel seen at known distances gives the fog's closed form, a lit
// floor under two layers keeps the render elements summing to the beauty
// with the fog's light in "Atmosphere", and without fog "Atmosphere" is black.
// The scattering fog on the same scenes: an absorbing one keeps e^(-sigma d)
// of the panel, a lit one puts its scattered light in "Atmosphere".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_fog.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Metres per scene unit stated by the file, so the expectations follow the
// value the options hold after loading.
const char kFogUnits[] = "SettingsUnitsInfo \"units\" { meters_scale = float 0.01; }\n";
// A panel emitting to both sides, filling the view from above.
const char kFogPanel[] =
    "LightRectangle \"panel\" { u_size = float 400; v_size = float 400; intensity = float 2;"
    " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
const char kFogFloor[] =
    "GeomStaticMesh \"plane\" { vertices = vectors [ -400 -400 0 400 -400 0 400 400 0 -400 400 0 ];"
    " faces = ints [ 0 1 2 0 2 3 ]; }\n"
    "Node \"floor\" { geometry = ref \"plane\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";

class SimpleFogRender : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 48; }
  int coreHeight() override { return 32; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-simple-fog-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (core) core->scene->clear(0);
    core.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  void load(const std::string& text) {
    const std::string path = (dir / "fog.zvscene").string();
    std::ofstream(path) << kFogUnits << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    // Every render element, so that their partition can be read back.
    core->updateOutputFlags(0x7FFF, false);
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    core->refreshShaderTables();
    initLightPasses();
    CameraParams& camera = *core->scene->currentCameraParams();
    camera.transform.offset = ZUtils::Vector(0.0f, -30.0f, 25.0f);
    camera.lookAt(ZUtils::Vector(0.0f, 10.0f, 0.0f));
    camera.fov = 60.0f;
    camera.updateFov();
    camera.changed = 1;
  }

  void render(int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
    beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  }
  // A buffer's floats; the summed elements divided by each pixel's sample count.
  std::vector<float> readFloats(int kind) {
    ID3D12Resource* buffer = core->outputBuffer(0, core->frameSlot, kind);
    EXPECT_NE(buffer, nullptr) << kind;
    if (!buffer) return {};
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    if (!isSummedOutputKind(kind)) return out;
    const std::vector<uint8_t> countBytes = readBytes(coreScenePixelSampleCounts(*core, 0));
    std::vector<uint32_t> counts(countBytes.size() / 4);
    std::memcpy(counts.data(), countBytes.data(), counts.size() * 4);
    const size_t components = size_t(outputBufferChannelCount(kind));
    EXPECT_EQ(out.size(), counts.size() * components);
    for (size_t i = 0; i < out.size() && i / components < counts.size(); ++i)
      out[i] = counts[i / components] ? out[i] / float(counts[i / components]) : 0.0f;
    return out;
  }
  // Distance from the camera to the floor through the centre of pixel (x, y).
  double floorDistance(int x, int y) const {
    const kernels::PathCamera traced = kernels::PathCamera::fromRecord(core->scene->perFrameData.camera);
    const kernels::PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
    return ray.direction.z < 0.0f ? -ray.origin.z / ray.direction.z : -1.0;
  }

  std::filesystem::path dir;
  std::vector<float> beauty;
};

TEST_F(SimpleFogRender, APanelBehindFogGivesTheClosedFormOfItsDistance) {
  ASSERT_NO_FATAL_FAILURE(load(kFogPanel));
  RendererOptionsImpl& ro = *core->rendererOptions;
  ro.env_intensity->setValue(Variant(0.0f));
  // A camera ray's first hit on a light is exact: one frame through the pixel centres.
  ASSERT_NO_FATAL_FAILURE(render(1));
  const std::vector<float> clear = beauty;

  const float rangeKm = 0.001f, startMetres = 0.1f, maxOpacity = 0.8f;
  ro.fog_enable->setValue(Variant(true));
  ro.fog_range_km->setValue(Variant(rangeKm));
  ro.fog_start_meters->setValue(Variant(startMetres));
  ro.fog_max_opacity->setValue(Variant(maxOpacity));
  ro.fog_color->setValue(Variant(ZUtils::Color(0.3f, 0.5f, 0.9f)));
  ASSERT_NO_FATAL_FAILURE(render(1));
  const std::vector<float> atmosphere = readFloats(kOutputAtmosphere);

  const double L = ro.metresPerSceneUnit;
  const double sigma = std::log(10.0) / (rangeKm * 1000.0 / L), start = startMetres / L;
  const float* colour = core->renderConstants.fogColor;
  int checked = 0;
  double smallest = 1.0, largest = 0.0;
  for (int y = 0; y < core->renderHeight; y += 3)
    for (int x = 0; x < core->renderWidth; x += 3) {
      const double d = floorDistance(x, y);
      ASSERT_GT(d, 0.0);
      const double alpha = maxOpacity * (1.0 - std::exp(-sigma * std::max(0.0, d - start)));
      smallest = std::min(smallest, alpha);
      largest = std::max(largest, alpha);
      const size_t p = size_t(y) * size_t(core->renderWidth) + size_t(x);
      for (int c = 0; c < 3; ++c) {
        ASSERT_GT(clear[4 * p + c], 0.0f);
        const double expected = colour[c] * alpha + (1.0 - alpha) * clear[4 * p + c];
        EXPECT_NEAR(beauty[4 * p + c], expected, 0.005 * expected) << x << ", " << y << " channel " << c;
        EXPECT_NEAR(atmosphere[3 * p + c], colour[c] * alpha, 1e-5 + 1e-4 * colour[c] * alpha);
      }
      ++checked;
    }
  EXPECT_GT(checked, 100);
  // The view spans thin and thick fog.
  EXPECT_LT(smallest, 0.45);
  EXPECT_GT(largest, 0.6);
}

TEST_F(SimpleFogRender, TwoLayersOverALitFloorKeepTheElementsSummingToTheBeauty) {
  ASSERT_NO_FATAL_FAILURE(load(kFogFloor));
  RendererOptionsImpl& ro = *core->rendererOptions;
  // A uniform environment lights the floor.
  ro.env_use_texture->setValue(Variant(int32_t(0)));
  ro.env_color->setValue(Variant(ZUtils::Color(1.0f, 1.0f, 1.0f)));
  ASSERT_NO_FATAL_FAILURE(render(4));
  for (const float a : readFloats(kOutputAtmosphere)) ASSERT_EQ(a, 0.0f);

  // A thin haze everywhere, and a dense layer lower than the camera whose
  // density falls off above its height.
  ro.fog_enable->setValue(Variant(true));
  ro.fog_range_km->setValue(Variant(0.002f));
  ro.fog_enable_2->setValue(Variant(true));
  ro.fog_range_km_2->setValue(Variant(0.001f));
  ro.fog_height_meters_2->setValue(Variant(0.05f));
  ro.fog_max_opacity_2->setValue(Variant(0.7f));
  ASSERT_NO_FATAL_FAILURE(render(4));

  std::vector<std::vector<float>> parts;
  for (const int kind : {kOutputLighting, kOutputGi, kOutputReflection, kOutputSpecular, kOutputRefraction,
                         kOutputAtmosphere})
    parts.push_back(readFloats(kind));
  const std::vector<float> additional = readFloats(kOutputAdditional);
  const std::vector<float> atmosphere = parts.back();
  const kernels::PathFog fog = kernels::pathFogFromRenderConstants(core->renderConstants);
  ASSERT_EQ(fog.layerCount, 2);
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(core->scene->perFrameData.camera);
  double fogShare = 0.0, total = 0.0;
  for (int y = 0; y < core->renderHeight; ++y)
    for (int x = 0; x < core->renderWidth; ++x) {
      const size_t p = size_t(y) * size_t(core->renderWidth) + size_t(x);
      for (int c = 0; c < 3; ++c) {
        double sum = additional[4 * p + c];
        for (const auto& part : parts) sum += part[3 * p + c];
        EXPECT_NEAR(sum, beauty[4 * p + c], 2e-3 * beauty[4 * p + c] + 1e-5) << x << ", " << y;
        fogShare += atmosphere[3 * p + c];
        total += beauty[4 * p + c];
      }
      // At the pixel centre the first sample's fog is that of the ray to its
      // depth; the jittered samples move it little.
      const double d = floorDistance(x, y);
      const kernels::PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
      const kernels::PathFogBlend blend = kernels::pathFogAlong(fog, ray.origin, ray.direction, d > 0.0 ? d : 1e30);
      EXPECT_NEAR(atmosphere[3 * p + 1], blend.added.y, 0.02 * blend.added.y + 1e-6) << x << ", " << y;
    }
  // The fog takes a good part of the light, the floor keeps the rest.
  EXPECT_GT(fogShare, 0.2 * total);
  EXPECT_LT(fogShare, 0.9 * total);
}

// A fog that only absorbs (albedo and emission 0) keeps e^(-sigma d) of a
// light panel seen through d of it.
TEST_F(SimpleFogRender, AnAbsorbingScatteringFogKeepsTheTransmittanceOfItsDistance) {
  ASSERT_NO_FATAL_FAILURE(load(kFogPanel));
  RendererOptionsImpl& ro = *core->rendererOptions;
  ro.env_intensity->setValue(Variant(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  const std::vector<float> clear = beauty;

  const float distanceMetres = 1.0f, transparency = 0.2f;
  ro.scatter_fog_enable->setValue(Variant(true));
  ro.scatter_fog_color->setValue(Variant(ZUtils::Color(0.0f, 0.0f, 0.0f)));
  ro.scatter_fog_emission->setValue(Variant(ZUtils::Color(0.0f, 0.0f, 0.0f)));
  ro.scatter_fog_transparency->setValue(Variant(ZUtils::Color(transparency, transparency, transparency)));
  ro.scatter_fog_distance_meters->setValue(Variant(distanceMetres));
  ro.scatter_fog_height_meters->setValue(Variant(100000.0f));
  ASSERT_NO_FATAL_FAILURE(render(1));

  // 0.375^k = the transparency; sigma = k over the fog distance in scene units.
  const double sigma =
      std::log(double(transparency)) / std::log(0.375) / (distanceMetres / ro.metresPerSceneUnit);
  int checked = 0;
  double smallest = 1.0, largest = 0.0;
  for (int y = 0; y < core->renderHeight; y += 3)
    for (int x = 0; x < core->renderWidth; x += 3) {
      const double d = floorDistance(x, y);
      ASSERT_GT(d, 0.0);
      const double kept = std::exp(-sigma * d);
      smallest = std::min(smallest, kept);
      largest = std::max(largest, kept);
      const size_t p = size_t(y) * size_t(core->renderWidth) + size_t(x);
      for (int c = 0; c < 3; ++c) {
        ASSERT_GT(clear[4 * p + c], 0.0f);
        EXPECT_NEAR(beauty[4 * p + c] / clear[4 * p + c], kept, 0.02 * kept)
            << x << ", " << y << " channel " << c;
      }
      ++checked;
    }
  EXPECT_GT(checked, 100);
  // The view spans thin and thick fog.
  EXPECT_LT(smallest, 0.4);
  EXPECT_GT(largest, 0.5);

  // The built-in smoke, marched: with an exponent near 0 its density is
  // about 1 and it keeps what the even fog keeps; with a steep one it is
  // thinner everywhere and uneven.
  ro.scatter_fog_tex_mode->setValue(Variant(int32_t(1)));
  ro.scatter_fog_tex_enable_ground_fog->setValue(Variant(false));
  ro.scatter_fog_raymarch_step_size_meters->setValue(Variant(0.02f));
  ro.scatter_fog_raymarch_max_steps->setValue(Variant(int32_t(1000)));
  ro.scatter_fog_tex_exponent->setValue(Variant(0.001f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  const std::vector<float> even = beauty;
  ro.scatter_fog_tex_exponent->setValue(Variant(4.0f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  double evenRatio = 0.0, steepMin = 1e30, steepMax = 0.0;
  int thinner = 0, samples = 0;
  for (int y = 0; y < core->renderHeight; y += 3)
    for (int x = 0; x < core->renderWidth; x += 3) {
      const double kept = std::exp(-sigma * floorDistance(x, y));
      const size_t p = 4 * (size_t(y) * size_t(core->renderWidth) + size_t(x));
      evenRatio += double(even[p]) / double(clear[p]) / kept;
      const double steep = double(beauty[p]) / double(clear[p]);
      thinner += steep >= double(even[p]) / double(clear[p]) * 0.999;
      steepMin = std::min(steepMin, steep / kept);
      steepMax = std::max(steepMax, steep / kept);
      ++samples;
    }
  EXPECT_NEAR(evenRatio / samples, 1.0, 0.02);
  EXPECT_EQ(thinner, samples);
  EXPECT_GT(steepMax, 1.5 * steepMin) << "the smoke is uneven";
}

// A scattering fog lit by the panel: its light goes to "Atmosphere", the
// elements still sum to the beauty, and twice the light boost gives twice
// the scattered light.
TEST_F(SimpleFogRender, AScatteringFogAddsThePanelsScatteredLightToAtmosphere) {
  // The panel high above the camera, out of its view, lights the floor and the fog below it.
  ASSERT_NO_FATAL_FAILURE(
      load(std::string(kFogFloor) +
           "LightRectangle \"high\" { u_size = float 400; v_size = float 400; intensity = float 2;"
           " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 60); }\n"));
  RendererOptionsImpl& ro = *core->rendererOptions;
  ro.env_intensity->setValue(Variant(0.0f));
  ro.scatter_fog_enable->setValue(Variant(true));
  ro.scatter_fog_color->setValue(Variant(ZUtils::Color(0.9f, 0.9f, 0.9f)));
  ro.scatter_fog_distance_meters->setValue(Variant(1.0f));
  ro.scatter_fog_height_meters->setValue(Variant(0.4f));
  double means[2] = {0.0, 0.0};
  for (int round = 0; round < 2; ++round) {
    ro.scatter_fog_light_boost->setValue(Variant(round == 0 ? 1.0f : 2.0f));
    ASSERT_NO_FATAL_FAILURE(render(64));
    std::vector<std::vector<float>> parts;
    for (const int kind : {kOutputLighting, kOutputGi, kOutputReflection, kOutputSpecular, kOutputRefraction,
                           kOutputAtmosphere})
      parts.push_back(readFloats(kind));
    const std::vector<float> additional = readFloats(kOutputAdditional);
    double fog = 0.0;
    for (size_t p = 0; p < size_t(core->renderWidth) * size_t(core->renderHeight); ++p)
      for (int c = 0; c < 3; ++c) {
        double sum = additional[4 * p + c];
        for (const auto& part : parts) sum += part[3 * p + c];
        ASSERT_NEAR(sum, beauty[4 * p + c], 2e-3 * beauty[4 * p + c] + 1e-5) << p;
        fog += parts.back()[3 * p + c];
      }
    means[round] = fog;
  }
  ASSERT_GT(means[0], 0.0);
  EXPECT_NEAR(means[1] / means[0], 2.0, 0.1);
}

}  // namespace
}  // namespace zvdx::testing
