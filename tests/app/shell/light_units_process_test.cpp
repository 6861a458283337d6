// Light power units end to end: scene files with one light over a white
// Lambert plane rendered by the real console program into EXR, the radiance
// at the point straight under the light against the closed form E x albedo / pi.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ChildProcess;

constexpr double kPi = 3.14159265358979;
constexpr double kAlbedo = 0.8;
constexpr int kSize = 128;

// A plane at z = 0 seen from the side, the image centre on the origin; s
// scales the camera and the plane (s scene units per metre).
std::string planeScene(const std::string& units, double s, const std::string& light) {
  char text[2048];
  std::snprintf(text, sizeof text,
                "%s"
                "RenderView \"view\" { transform = transform(1 0 0 0 0.4472136 0.8944272 0 -0.8944272 0.4472136 ; "
                "0 %g %g); fov = float 0.3; }\n"
                "GeomStaticMesh \"plane\" { vertices = vectors [ %g %g 0 %g %g 0 %g %g 0 %g %g 0 ]; "
                "normals = vectors [ 0 0 1 0 0 1 0 0 1 0 0 1 ]; faces = ints [ 0 1 2 0 2 3 ]; "
                "faceNormals = ints [ 0 1 2 0 2 3 ]; }\n"
                "BRDFZorvMtl \"white\" { diffuse = acolor(%g %g %g 1); reflect = acolor(0 0 0 1); "
                "fresnel = bool 0; }\n"
                "MtlSingleBRDF \"mtl\" { brdf = ref \"white\"; }\n"
                "Node \"floor\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); geometry = ref \"plane\"; "
                "material = ref \"mtl\"; visible = bool 1; }\n",
                units.c_str(), -2 * s, s, -100 * s, -100 * s, 100 * s, -100 * s, 100 * s, 100 * s, -100 * s,
                100 * s, kAlbedo, kAlbedo, kAlbedo);
  return text + light + "\n";
}

class LightUnitsProcess : public ::testing::Test {
 protected:
  // Renders the scene; the mean of R, G and B over the centre's 8 x 8 pixels, or NaN.
  double footRadiance(const std::string& name, const std::string& text, int samples) {
    const std::string scene = T / (name + ".zvscene"), image = T / (name + ".exr");
    std::ofstream(scene, std::ios::binary) << text;
    ChildProcess::Options o;
    o.args = {"-s", scene, "-o", image, "-samples", std::to_string(samples), "-ow", std::to_string(kSize),
              "-oh", std::to_string(kSize), "-q", "-denoiser", "false", "-autoExposure", "false"};
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.set = {{"XDG_DATA_HOME", T.path()}, {"TMPDIR", T.path()}};
    o.stdoutPath = T / (name + ".out");
    o.stderrPath = T / (name + ".err");
    ChildProcess console(std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console", o);
    if (console.wait(120) != 0) return NAN;

    Imf::InputFile file(image.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const int width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
    std::vector<float> pixels(size_t(width) * height * 3);
    Imf::FrameBuffer buffer;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      char* base = reinterpret_cast<char*>(pixels.data() + c) -
                   (size_t(window.min.x) + size_t(window.min.y) * width) * 3 * sizeof(float);
      buffer.insert(names[c], Imf::Slice(Imf::FLOAT, base, 3 * sizeof(float), 3 * sizeof(float) * width));
    }
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    double sum = 0;
    int n = 0;
    for (int y = height / 2 - 4; y < height / 2 + 4; ++y)
      for (int x = width / 2 - 4; x < width / 2 + 4; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum += pixels[(size_t(y) * width + x) * 3 + c];
    return sum / (3.0 * n);
  }

  testsupport::TempFolder T;
};

TEST_F(LightUnitsProcess, FootPointRadianceMatchesTheClosedForm) {
  const std::string metres = "SettingsUnitsInfo \"u\" { meters_scale = float 1; scene_upDir = vector(0 0 1); }\n";
  const std::string centimetres =
      "SettingsUnitsInfo \"u\" { meters_scale = float 0.01; photometric_scale = float 2.5; "
      "scene_upDir = vector(0 0 1); }\n";
  const double d = 2.0;  // metres from the light to the plane
  // A spot of cone 1 with a penumbra 0.2 ramped in angle: its solid angle.
  const double spotCone = 2 * kPi * (1 - (std::sin(0.7) - std::sin(0.5)) / 0.2);
  const struct {
    const char* what;
    std::string text;
    int samples;
    double irradiance;
  } cases[] = {
      // 0.2 W at 683 lm/W from a point: I = P / 4 pi, E = I / d^2.
      {"omni_watts",
       planeScene(metres, 1,
                  "LightOmni \"l\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 2); intensity = float 0.2; "
                  "units = int 3; }"),
       4, 0.2 * 683 / (4 * kPi * d * d)},
      // Lengths in centimetres; every lumen counts 2.5.
      {"spot_lumen_cm",
       planeScene(centimetres, 100,
                  "LightSpot \"l\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 200); intensity = float 100; "
                  "units = int 1; coneAngle = float 1; penumbraAngle = float 0.2; }"),
       4, 2.5 * 100 / (spotCone * d * d)},
      // A disc of luminance L: E = pi L R^2 / (R^2 + d^2).
      {"disc_luminance",
       planeScene(metres, 1,
                  "LightRectangle \"l\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 2); intensity = float 50; "
                  "units = int 2; u_size = float 0.4; v_size = float 0.4; is_disc = bool 1; }"),
       32, kPi * 50 * 0.16 / (0.16 + d * d)},
  };
  for (const auto& c : cases) {
    const double expected = c.irradiance * kAlbedo / kPi;
    const double measured = footRadiance(c.what, c.text, c.samples);
    EXPECT_NEAR(measured, expected, 0.01 * expected) << c.what;
  }
}

}  // namespace
