// Procedural noises seen by the path tracer: a floor coloured by a noise shows
// the noise's pattern, not one flat value (its mean), because the tracer's
// graph runs read the Perlin table the device binds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// A floor with UVs 0..1 across its 80 units, lit by a panel above it.
std::string floorWith(const std::string& texture) {
  return "SettingsOutput \"o\" { }\n"
         "LightRectangle \"panel\" { u_size = float 400; v_size = float 400; intensity = float 2;"
         " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 60); }\n"
         "GeomStaticMesh \"plane\" { vertices = vectors [ -40 -40 0 40 -40 0 40 40 0 -40 40 0 ];"
         " faces = ints [ 0 1 2 0 2 3 ];"
         " map_channels = list [ list [ int 1 vectors [0 0 0 1 0 0 1 1 0 0 1 0] ints [0 1 2 0 2 3] ] ]; }\n" +
         texture +
         "BRDFZorvMtl \"brdf\" { diffuse = ref \"tex\"; }\n"
         "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
         "Node \"floor\" { geometry = ref \"plane\"; material = ref \"mtl\";"
         " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
}

class ProceduralNoiseRender : public ManagedSceneCoreTest {
 protected:
  int coreWidth() override { return 32; }
  int coreHeight() override { return 32; }
  const char* folderPrefix() const override { return "solvane-noise-render-"; }
  void SetUp() override {
    ManagedSceneCoreTest::SetUp();
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    // The hub gives every device the shared tables at start-up.
    SharedShaderTables tables;
    buildSharedShaderTables(tables);
    devices[0]->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
  }
  // The red channel after `frames` accumulated frames, looking straight down
  // at the floor's middle.
  std::vector<float> render(const std::string& texture, int frames) {
    loadText("noise.zvscene", floorWith(texture));
    if (::testing::Test::HasFatalFailure()) return {};
    initLightPasses();
    CameraParams& camera = *scene().currentCameraParams();
    camera.transform.offset = ZUtils::Vector(0.0f, -1.0f, 50.0f);
    camera.lookAt(ZUtils::Vector(0.0f, 0.0f, 0.0f));
    camera.fov = 60.0f;
    camera.updateFov();
    camera.changed = 1;
    for (int i = 0; i < frames; ++i) EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
    const std::vector<float> rgba = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
    std::vector<float> red(rgba.size() / 4);
    for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[4 * i];
    return red;
  }
  // Spread of the 4 × 4 block means over their mean: the pattern, with each
  // block's sample noise averaged down.
  static double blockSpread(const std::vector<float>& red, int width) {
    std::vector<double> blocks;
    const int height = int(red.size()) / width;
    for (int by = 0; by + 4 <= height; by += 4)
      for (int bx = 0; bx + 4 <= width; bx += 4) {
        double s = 0.0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) s += red[size_t(y) * width + x];
        blocks.push_back(s / 16.0);
      }
    double mean = 0.0, squares = 0.0;
    for (double b : blocks) mean += b;
    mean /= double(blocks.size());
    for (double b : blocks) squares += (b - mean) * (b - mean);
    return mean > 0.0 ? std::sqrt(squares / double(blocks.size())) / mean : 0.0;
  }
};

TEST_F(ProceduralNoiseRender, AFloorColouredByANoiseShowsItsPatternNotItsMean) {
  const std::string noise =
      "UVWGenChannel \"uvw\" { uvw_channel = int 1; }\n"
      "TexNoise \"tex\" { uvwgen = ref \"uvw\"; color1 = acolor(0.05 0.05 0.05 1);"
      " color2 = acolor(0.9 0.9 0.9 1); frequency1 = float 4; frequency_mult = float 1; amplitude1 = float 1;"
      " amplitude_mult = float 1; octaves = int 5; persistence = float 0.5; frequency_ratio = float 2; }\n";
  const std::string flat = "TexChecker \"tex\" { white_color = acolor(0.45 0.45 0.45 1);"
                           " black_color = acolor(0.45 0.45 0.45 1); }\n";
  const std::vector<float> patterned = render(noise, 16);
  const std::vector<float> even = render(flat, 16);
  ASSERT_EQ(patterned.size(), even.size());
  ASSERT_FALSE(even.empty());
  const double patternSpread = blockSpread(patterned, 32), evenSpread = blockSpread(even, 32);
  // The even floor's spread is its light falloff and noise alone.
  EXPECT_GT(patternSpread, 3.0 * evenSpread + 0.05) << "noise " << patternSpread << ", even " << evenSpread;
}

}  // namespace
}  // namespace zvdx::testing
