// A glass sphere under a uniform white dome, rendered headless into an EXR by
// the real program from a scene file: a dielectric that absorbs nothing shows
// the dome, so the mean over the sphere's pixels is 1. Scene files cannot set
// the refraction limit; the renderer's default of 8 lets a smooth sphere's
// internal paths out, while a rough one keeps some light trapped near its rim
// by total internal reflection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ChildProcess;

const std::string kGlassBin = SOLVANE_TEST_BIN_DIR;

// A unit sphere at the origin with smooth normals, a dome of radiance 1 and
// a camera 4 units away on -y, with `brdf` as the sphere's material "glass".
std::string glassSceneText(const std::string& brdf) {
  constexpr int kRings = 48, kSegments = 96;
  constexpr double kPi = 3.14159265358979323846;
  std::ostringstream v, f;
  for (int r = 0; r <= kRings; ++r) {
    const double theta = kPi * r / kRings;
    for (int s = 0; s <= kSegments; ++s) {
      const double phi = 2.0 * kPi * s / kSegments;
      v << std::sin(theta) * std::cos(phi) << ' ' << std::sin(theta) * std::sin(phi) << ' ' << std::cos(theta)
        << ' ';
    }
  }
  const int row = kSegments + 1;
  for (int r = 0; r < kRings; ++r) {
    for (int s = 0; s < kSegments; ++s) {
      const int a = r * row + s, b = a + 1, c = a + row, d = b + row;
      if (r > 0) f << a << ' ' << c << ' ' << b << ' ';
      if (r < kRings - 1) f << b << ' ' << c << ' ' << d << ' ';
    }
  }
  // The vertices of a unit sphere are its normals.
  return "GeomStaticMesh \"mesh\" {\n  vertices = vectors [ " + v.str() + "];\n  normals = vectors [ " +
         v.str() + "];\n  faces = ints [ " + f.str() + "];\n  faceNormals = ints [ " + f.str() + "];\n}\n" +
         brdf +
         "MtlSingleBRDF \"mtl\" { brdf = ref \"glass\"; }\n"
         "LightDome \"dome\" { color = color(1 1 1); intensity = float 1; }\n"
         "SettingsUnitsInfo \"units\" { meters_scale = float 1; scene_upDir = vector(0 0 1); }\n"
         "RenderView \"view\" { transform = transform(1 0 0 0 0 1 0 -1 0 ; 0 -4 0); fov = float 0.6; }\n"
         "Node \"sphere\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); geometry = ref \"mesh\"; "
         "material = ref \"mtl\"; visible = bool 1; }\n";
}

struct GlassRenderCase {
  const char* name;
  std::string brdf;
  double low, high;  // the sphere's mean
};

class RenderJobGlass : public ::testing::TestWithParam<GlassRenderCase> {
 protected:
  testsupport::TempFolder T;
};

TEST_P(RenderJobGlass, SphereUnderAWhiteDomeShowsTheDome) {
  const std::string scene = T / "glass.zvscene", exr = T / "glass.exr";
  {
    std::FILE* f = std::fopen(scene.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(glassSceneText(GetParam().brdf).c_str(), f);
    std::fclose(f);
  }
  ChildProcess::Options o;
  o.args = {"-s",       scene, "-o",        exr,     "-ow",           "128",   "-oh",      "128",
            "-samples", "32",  "-denoiser", "false", "-autoExposure", "false", "-headless"};
  o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  o.set = {{"XDG_DATA_HOME", T.path()}, {"TMPDIR", T.path()}};
  o.stdoutPath = T / "run.out";
  ChildProcess job(kGlassBin + "/solvane_console", o);
  ASSERT_EQ(job.wait(120), 0) << testsupport::readWholeFile(T / "run.out");

  // The beauty and alpha as floats, one line of values per pixel.
  const std::string rgba = T / "rgba.exr";
  testsupport::runTool("oiiotool '" + exr + "' --ch R,G,B,A -d float -o '" + rgba + "'");
  std::istringstream dump(testsupport::runTool("oiiotool --info --dumpdata '" + rgba + "'"));
  double sphere = 0.0, sky = 0.0;
  int spherePixels = 0, skyPixels = 0;
  for (std::string line; std::getline(dump, line);) {
    const size_t colon = line.find("): ");
    if (line.find("Pixel (") == std::string::npos || colon == std::string::npos) continue;
    std::istringstream values(line.substr(colon + 3));
    double r = 0, g = 0, b = 0, a = 0;
    if (!(values >> r >> g >> b >> a)) continue;
    // Only pixels wholly on the sphere: its antialiased rim mixes in the sky.
    if (a > 0.999) {
      sphere += (r + g + b) / 3.0;
      ++spherePixels;
    } else if (a < 0.001) {
      sky += (r + g + b) / 3.0;
      ++skyPixels;
    }
  }
  ASSERT_GT(spherePixels, 5000);
  ASSERT_GT(skyPixels, 5000);
  EXPECT_NEAR(sky / skyPixels, 1.0, 1e-3);
  const double mean = sphere / spherePixels;
  EXPECT_GE(mean, GetParam().low);
  EXPECT_LE(mean, GetParam().high);
  RecordProperty("sphere_mean", std::to_string(mean));
}

INSTANTIATE_TEST_SUITE_P(
    Materials, RenderJobGlass,
    ::testing::Values(
        GlassRenderCase{"LayeredSmooth",
                        "BRDFZorvMtl \"glass\" { diffuse = acolor(0 0 0 1); reflect = acolor(1 1 1 1); "
                        "fresnel = bool 1; refract = acolor(1 1 1 1); refract_ior = float 1.5; }\n",
                        0.995, 1.005},
        GlassRenderCase{"GlassSmooth", "BRDFGlass \"glass\" { ior = float 1.5; }\n", 0.995, 1.005},
        // Rough: the rim keeps about 3 % inside after 8 refraction bounces.
        GlassRenderCase{"LayeredGlossy",
                        "BRDFZorvMtl \"glass\" { diffuse = acolor(0 0 0 1); reflect = acolor(1 1 1 1); "
                        "reflect_glossiness = float 0.8; fresnel = bool 1; refract = acolor(1 1 1 1); "
                        "refract_glossiness = float 0.8; refract_ior = float 1.5; }\n",
                        0.95, 1.002}),
    [](const ::testing::TestParamInfo<GlassRenderCase>& i) { return std::string(i.param.name); });

}  // namespace
