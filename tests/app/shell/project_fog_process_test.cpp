// The simple fog of a project's "options" reaching a job of the real
// program: a light panel filling the view at three distances, seen through
// black fog of full opacity, keeps exp(-sigma d) of its light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/console_job.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"

namespace project_fog_test {

using testsupport::readWholeFile;

constexpr int kSize = 128;
constexpr double kFov = 1.2;
constexpr double kRangeKm = 0.01;  // a tenth of the light is left after 10 m

// Red channel of an EXR, row by row.
std::vector<float> redOf(const std::string& path) {
  int width = 0, height = 0;
  return apptest::readExrChannels(path, width, height)["R"];
}

class ProjectFogProcess : public ::testing::Test {
 protected:
  ProjectFogProcess() { std::filesystem::create_directories(T / "o"); }

  int run(const std::vector<std::string>& args, const std::string& name) {
    return apptest::runConsoleJob(T, args, name, 300);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = T / name;
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    return path;
  }
  // The camera at the origin looks down -Z at a panel `depth` away.
  std::string panelScene(double depth) {
    return write("panel" + std::to_string(int(depth)) + ".zvscene",
                 "SettingsUnitsInfo \"units\" { meters_scale = float 1; scene_upDir = vector(0 0 1); }\n"
                 "RenderView \"view\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); fov = float 1.2; }\n"
                 "LightRectangle \"panel\" { u_size = float 200; v_size = float 200; intensity = float 1;"
                 " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 " +
                     std::to_string(-depth) + "); }\n");
  }
  std::string render(const std::string& scene, const std::vector<std::string>& extra, const std::string& name) {
    const std::string exr = T / ("o/" + name + ".exr");
    std::vector<std::string> args = {"-s", scene, "-o", exr, "-ow", std::to_string(kSize), "-oh",
                                     std::to_string(kSize), "-samples", "1", "-denoiser", "false", "-headless"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args, name), 0) << readWholeFile(T / (name + ".out"));
    return exr;
  }

  testsupport::TempFolder T;
};

// Without "env_intensity" or another member of an older file, the options
// are those of a current file: the fog applies all the same.
TEST_F(ProjectFogProcess, FogInACurrentProjectsOptionsDimsAPanelByItsDistance) {
  const std::string project =
      write("fog.solvane", "{\"options\": {\"fog_enable\": 1, \"fog_range_km\": 0.01, \"fog_start_meters\": 0,"
                           " \"fog_max_opacity\": 1, \"fog_height_meters\": 1000, \"fog_color\": [0, 0, 0]},"
                           " \"version\": 11}");
  const double sigma = std::log(10.0) / (kRangeKm * 1000.0);
  const double f = kSize / 2.0 / std::tan(kFov / 2.0);
  for (const double depth : {2.0, 5.0, 10.0}) {
    SCOPED_TRACE(depth);
    const std::string scene = panelScene(depth);
    const std::string name = std::to_string(int(depth));
    const std::vector<float> clear = redOf(render(scene, {}, "clear" + name));
    const std::vector<float> foggy = redOf(render(scene, {"-configFile", project}, "fog" + name));
    ASSERT_EQ(clear.size(), size_t(kSize) * kSize);
    ASSERT_EQ(foggy.size(), clear.size());
    // The central pixels, each through its own ray's length to the panel.
    double ratio = 0;
    int n = 0;
    for (int y = kSize / 2 - 8; y < kSize / 2 + 8; ++y)
      for (int x = kSize / 2 - 8; x < kSize / 2 + 8; ++x) {
        const size_t p = size_t(y) * kSize + size_t(x);
        ASSERT_GT(clear[p], 0.0f);
        const double dx = (x + 0.5 - kSize / 2.0) / f, dy = (y + 0.5 - kSize / 2.0) / f;
        const double distance = depth * std::sqrt(1.0 + dx * dx + dy * dy);
        ratio += foggy[p] / clear[p] / std::exp(-sigma * distance);
        ++n;
      }
    ratio /= n;
    RecordProperty("transmittance_over_closed_form_" + name, std::to_string(ratio));
    EXPECT_NEAR(ratio, 1.0, 1e-3);
  }
}

// Fog switched on in the window is saved with the project and on again,
// and in the frames, when the project opens.
class ProjectFogRoom : public apptest::RoomAppTest {
 protected:
  void TearDown() override {
    setMessageAnswerer(nullptr);
    apptest::RoomAppTest::TearDown();
  }
};

TEST_F(ProjectFogRoom, AProjectSavedWithFogOnReopensWithFog) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  setMessageAnswerer([](MessageRequest&) { return QMessageBox::Discard; });
  zvdx::RendererOptionsImpl& options = *app->core()->rendererOptions;
  options.fog_enable->setValue(zvdx::Variant(true));
  options.fog_range_km->setValue(zvdx::Variant(0.05f));
  const std::string project = folder / "foggy.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(project)));
  options.fog_enable->setValue(zvdx::Variant(false));
  options.fog_range_km->setValue(options.fog_range_km->desc->defaultValue);

  ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(project), true));
  EXPECT_TRUE(options.fog_enable->value.boolValue());
  EXPECT_EQ(options.fog_range_km->value, zvdx::Variant(0.05f));
  for (int i = 0; i < 3; ++i) app->onIdleTick();
  EXPECT_NE(app->core()->renderConstants.fogEnable, 0u) << "the frames trace the fog";
}

}  // namespace project_fog_test
