// Shading graphs that change after loading reach the image: a keyed texture
// parameter, a graph reading the frame time and a texture edited after load
// each give, after the change, the picture a render made with that state
// from the start gives, within noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

const char kShadingSettings[] =
    "SettingsOutput \"o\" { frames_per_second = float 24; frames = list [list [int 0 int 24]]; }\n";
// A floor filling the view, lit by a panel above the camera.
const char kShadingFloor[] =
    "LightRectangle \"panel\" { u_size = float 800; v_size = float 800; intensity = float 2;"
    " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 60); }\n"
    "GeomStaticMesh \"plane\" { vertices = vectors [ -400 -400 0 400 -400 0 400 400 0 -400 400 0 ];"
    " faces = ints [ 0 1 2 0 2 3 ]; }\n"
    "BRDFZorvMtl \"brdf\" { diffuse = ref \"tex\"; }\n"
    "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
    "Node \"floor\" { geometry = ref \"plane\"; material = ref \"mtl\";"
    " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
// Both colours of a checker keyed from dark at frame 0 to light at frame 24.
const char kKeyedChecker[] =
    "TexChecker \"tex\" { white_color = anim [0: acolor(0.1 0.1 0.1 1) 24: acolor(0.8 0.8 0.8 1)];"
    " black_color = anim [0: acolor(0.1 0.1 0.1 1) 24: acolor(0.8 0.8 0.8 1)]; }\n";
// A sampler's frame time: the frame number as the floor's colour.
const char kFrameTimeFloor[] =
    "TexSampler \"sampler\" { }\n"
    "TexChecker \"tex\" { white_color = ref \"sampler\":\"frame_time\"; black_color = ref "
    "\"sampler\":\"frame_time\"; }\n";
// The same checker held at one colour.
std::string fixedChecker(float v) {
  const std::string c =
      "acolor(" + std::to_string(v) + " " + std::to_string(v) + " " + std::to_string(v) + " 1)";
  return "TexChecker \"tex\" { white_color = " + c + "; black_color = " + c + "; }\n";
}

class AnimatedShadingRender : public ManagedSceneCoreTest {
 protected:
  int coreWidth() override { return 32; }
  int coreHeight() override { return 24; }
  const char* folderPrefix() const override { return "solvane-animated-shading-"; }
  void SetUp() override {
    ManagedSceneCoreTest::SetUp();
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    scene().animationSwitch = true;
  }

  void load(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(loadText("shading.zvscene", kShadingSettings + text));
    initLightPasses();
    CameraParams& camera = *scene().currentCameraParams();
    camera.transform.offset = ZUtils::Vector(0.0f, -30.0f, 40.0f);
    camera.lookAt(ZUtils::Vector(0.0f, 0.0f, 0.0f));
    camera.fov = 40.0f;
    camera.updateFov();
    camera.changed = 1;
  }
  // The application's animation driver: tracks, then the per-frame content.
  void setTime(double seconds) {
    scene().setAnimationTime(seconds, 0x1FF, nullptr, nullptr);
    core->setAnimationTime(seconds);
  }
  // The accumulated beauty's red channel after `frames` frames.
  std::vector<float> render(int frames) {
    for (int i = 0; i < frames; ++i) EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
    const std::vector<float> rgba = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
    std::vector<float> red(rgba.size() / 4);
    for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[4 * i];
    return red;
  }
  static constexpr int kShadingFrames = 24;
  // References: the floor's checker held light and dark from the start.
  void renderReferences(std::vector<float>& light, std::vector<float>& dark) {
    ASSERT_NO_FATAL_FAILURE(load(fixedChecker(0.8f) + kShadingFloor));
    light = render(kShadingFrames);
    ASSERT_NO_FATAL_FAILURE(load(fixedChecker(0.1f) + kShadingFloor));
    dark = render(kShadingFrames);
    ASSERT_GT(mean(light), 4.0 * mean(dark));
  }
  // The two pictures agree within `sigmas` standard errors of their mean difference.
  static void expectSameWithinNoise(const std::vector<float>& a, const std::vector<float>& b,
                                    double sigmas = 4.0) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    double sum = 0.0, squares = 0.0, level = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = double(a[i]) - double(b[i]);
      sum += d;
      squares += d * d;
      level += b[i];
    }
    const double n = double(a.size()), mean = sum / n;
    const double error = std::sqrt(std::max(0.0, squares / n - mean * mean) / n);
    // A small floor for a noiseless pair.
    EXPECT_LE(std::fabs(mean), sigmas * error + 1e-3 * level / n) << "mean difference " << mean;
  }
  static double mean(const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += x;
    return v.empty() ? 0.0 : s / double(v.size());
  }
};

TEST_F(AnimatedShadingRender, AKeyedTextureParameterShowsTheColourOfTheFrame) {
  std::vector<float> light, dark;
  ASSERT_NO_FATAL_FAILURE(renderReferences(light, dark));

  ASSERT_NO_FATAL_FAILURE(load(std::string(kKeyedChecker) + kShadingFloor));
  setTime(0.0);
  const std::vector<float> first = render(kShadingFrames);
  expectSameWithinNoise(first, dark);
  setTime(1.0);
  const std::vector<float> last = render(kShadingFrames);
  expectSameWithinNoise(last, light);
}

TEST_F(AnimatedShadingRender, AGraphConstantEditedAfterLoadingReachesTheImage) {
  std::vector<float> light, dark;
  ASSERT_NO_FATAL_FAILURE(renderReferences(light, dark));

  // The checker's two colour constants become light, written as a keyed value writes them.
  int edited = 0;
  for (ShadingGraph* g : graphs->graphs) {
    if (!g) continue;
    for (auto& constant : g->constants)
      if (std::fabs(constant[0] - 0.1f) < 1e-6f) {
        constant[0] = constant[1] = constant[2] = 0.8f;
        ++edited;
      }
    for (ShadingNodeInstance* node : g->nodes) node->paramsChanged = true;
    g->markDirty();
  }
  ASSERT_GT(edited, 0);
  const std::vector<float> after = render(kShadingFrames);
  expectSameWithinNoise(after, light);
}

TEST_F(AnimatedShadingRender, AGraphReadingTheFrameTimeShowsTheFrame) {
  std::vector<float> light, dark;
  ASSERT_NO_FATAL_FAILURE(renderReferences(light, dark));

  ASSERT_NO_FATAL_FAILURE(load(std::string(kFrameTimeFloor) + kShadingFloor));
  // At 24 frames per second: frame 0.1, then frame 0.8.
  setTime(0.1 / 24.0);
  expectSameWithinNoise(render(kShadingFrames), dark);
  EXPECT_TRUE(graphs->graphsTimeDependent());
  setTime(0.8 / 24.0);
  expectSameWithinNoise(render(kShadingFrames), light);
}

// A textured panel filling the view: camera rays that hit it see its baked texture.
std::string texturedPanel(const std::string& white) {
  return "TexChecker \"lighttex\" { white_color = " + white +
         "; black_color = acolor(0.5 0.5 0.5 1); }\n"
         "LightRectangle \"panel\" { u_size = float 800; v_size = float 800; intensity = float 2;"
         " doubleSided = bool 1; use_rect_tex = bool 1; rect_tex = ref \"lighttex\"; tex_resolution = int 64;"
         " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
}

// Largest difference of two pictures over the largest value of the second.
double largestRelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double largest = 0.0, scale = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    scale = std::max(scale, std::fabs(double(b[i])));
  }
  return scale > 0.0 ? largest / scale : largest;
}

TEST_F(AnimatedShadingRender, AKeyedLightTextureIsBakedAgainForTheFrame) {
  // One frame: a camera ray's first hit on a light is exact.
  ASSERT_NO_FATAL_FAILURE(load(texturedPanel("acolor(0.1 0.1 0.1 1)")));
  const std::vector<float> dark = render(1);
  ASSERT_NO_FATAL_FAILURE(load(texturedPanel("acolor(0.9 0.9 0.9 1)")));
  const std::vector<float> light = render(1);
  ASSERT_GT(largestRelativeDifference(dark, light), 0.2) << "the two textures look different";

  ASSERT_NO_FATAL_FAILURE(load(texturedPanel("anim [0: acolor(0.1 0.1 0.1 1) 24: acolor(0.9 0.9 0.9 1)]")));
  setTime(0.0);
  EXPECT_LT(largestRelativeDifference(render(1), dark), 0.01);
  setTime(1.0);
  EXPECT_LT(largestRelativeDifference(render(1), light), 0.01);
  setTime(0.0);
  EXPECT_LT(largestRelativeDifference(render(1), dark), 0.01);
}

// A 2 x 2 grey PNG with stored (uncompressed) image data.
void writeGreyPng(const std::string& path, const int (&levels)[4]) {
  const auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (int y = 0; y < 2; ++y) raw += std::string{char(0), char(levels[2 * y]), char(levels[2 * y + 1])};
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521u;
    b = (b + a) % 65521u;
  }
  const uint16_t n = uint16_t(raw.size());
  const std::string deflated = std::string{char(0x78),
                                           char(0x01),
                                           char(1),
                                           char(n & 0xFF),
                                           char(n >> 8),
                                           char(~n & 0xFF),
                                           char((~n >> 8) & 0xFF)} +
                               raw + be32((b << 16) | a);
  const std::string header = be32(2) + be32(2) + std::string{char(8), char(0), char(0), char(0), char(0)};
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header)
                                        << chunk("IDAT", deflated) << chunk("IEND", "");
}

std::string bitmapPanel(const std::string& file) {
  return "BitmapBuffer \"buf\" { file = string \"" + file +
         "\"; color_space = int 0; filter_type = int 0; }\n"
         "TexBitmap \"lighttex\" { bitmap = ref \"buf\"; }\n"
         // Small enough that the view holds the whole picture.
         "LightRectangle \"panel\" { u_size = float 10; v_size = float 10; intensity = float 2;"
         " doubleSided = bool 1; use_rect_tex = bool 1; rect_tex = ref \"lighttex\"; tex_resolution = int 64;"
         " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
}

TEST_F(AnimatedShadingRender, AnImageSequenceLightTextureShowsTheFileOfTheFrame) {
  const std::string first = (dir / "seq.0000.png").string(), second = (dir / "seq.0024.png").string();
  writeGreyPng(first, {20, 200, 200, 20});
  writeGreyPng(second, {200, 20, 20, 200});
  ASSERT_NO_FATAL_FAILURE(load(bitmapPanel(first)));
  const std::vector<float> frame0 = render(1);
  ASSERT_NO_FATAL_FAILURE(load(bitmapPanel(second)));
  const std::vector<float> frame24 = render(1);
  ASSERT_GT(largestRelativeDifference(frame0, frame24), 0.2) << "the two files look different";

  ASSERT_NO_FATAL_FAILURE(load(bitmapPanel((dir / "seq.<frameNum>.png").string())));
  ASSERT_EQ(scene().animatedLightTextures.size(), 1u);
  setTime(0.0);
  EXPECT_LT(largestRelativeDifference(render(1), frame0), 0.01);
  setTime(1.0);
  EXPECT_LT(largestRelativeDifference(render(1), frame24), 0.01);
}

}  // namespace
}  // namespace zvdx::testing
