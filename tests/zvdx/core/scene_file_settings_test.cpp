// What a scene file says besides its meshes and nodes, read through the
// translators on parsed files: units, handedness, host and output range;
// cameras; the displacement settings of geometry chains.
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/sample_room.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/physical_lens.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

constexpr float kSettingsPi = 3.14159265358979323846f;

class SceneFileSettingsTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-file-settings-"; }
  void TearDown() override {
    release();
    SceneFileTest::TearDown();
  }
  // Parses the text into the plug-in map (the previous parse is dropped).
  void parse(const std::string& text) {
    release();
    ZUtils::ErrorCode error;
    parsed = scene().parseDLLScene(write("s.zvscene", text).c_str(), error);
    ASSERT_FALSE(error) << error.toString().ptr() << "\n" << text;
    map.fillFromPlugman(parsed->getPluginManager());
  }
  void release() {
    map.clear();
    if (!parsed) return;
    PluginManager* manager = parsed->getPluginManager();
    delete parsed;
    ZUtils::deletePluginManager(manager);
    parsed = nullptr;
  }
  Plugin* plugin(const char* name) {
    for (auto it = map.types().begin(); it != map.types().end(); ++it)
      for (Plugin* p : *it.value())
        if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p); z->getName() && std::string(z->getName()) == name)
          return p;
    return nullptr;
  }
  int countLines(const std::string& text) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(text, 0) == 0;
    return n;
  }
  CameraParams& camera(size_t i = 0) { return *scene().cameras[i]; }

  ZUtils::ZorvScene* parsed = nullptr;
  ZorvPluginMap map;
};

// --- Settings ---

TEST_F(SceneFileSettingsTest, Units_FrameRateUpAxisAndScale) {
  struct Case {
    const char* units;
    float frameRate;
    const char* warning;  // null: none
    int upAxis;
  };
  const Case cases[] = {
      {"frames_scale = float 0; seconds_scale = float 0.04;", 25.0f, nullptr, 1},
      {"frames_scale = float 0; seconds_scale = float 0;", 24.0f, nullptr, 1},
      {"frames_scale = float 30;", 30.0f, nullptr, 1},
      // Every frame division of the load divides by the rate.
      {"frames_scale = float -5;", 24.0f, "SettingsUnitsInfo: Frame rate -5 is not usable", 1},
      {"scene_upDir = vector(0 1 0);", 24.0f, nullptr, 0},
      {"scene_upDir = vector(1 0 0);", 24.0f, "SettingsUnitsInfo: Unrecognized scene up direction, using Z axis !", 1},
      // The camera divides by the unit scale: the current one stays.
      {"meters_scale = float 0;", 24.0f, "SettingsUnitsInfo: Unit scale 0 is not usable, using 0.01 meters per unit.",
       1},
  };
  for (const Case& c : cases) {
    parse(std::string("SettingsUnitsInfo \"u\" { ") + c.units + " }\n");
    log->lines.clear();
    camera().changed = 0;
    camera().metersPerUnit = 0.01f;
    Scene::LoadTempData load(-1);
    const Scene::UnitsInfo units = scene().readUnitsInfo(map, load);
    EXPECT_GT(camera().metersPerUnit, 0.0f) << c.units;
    EXPECT_FLOAT_EQ(units.frameRate, c.frameRate) << c.units;
    EXPECT_DOUBLE_EQ(scene().fileFrameRate, c.frameRate) << c.units;
    EXPECT_EQ(camera().upAxis, c.upAxis) << c.units;
    EXPECT_EQ(camera().changed, 1) << c.units;
    EXPECT_EQ(units.unitScale, 1.0f) << c.units;
    if (c.warning) EXPECT_EQ(countLines(c.warning), 1) << c.units;
    if (!c.warning) EXPECT_EQ(countLines("SettingsUnitsInfo: "), 0) << c.units;
  }
}

TEST_F(SceneFileSettingsTest, Units_NewSceneSetsTheScaleAndAnAppendedFileAnswersItsRatio) {
  parse("SettingsUnitsInfo \"u\" { meters_scale = float 0.01; scene_upDir = vector(0 0 1); }\n");
  Scene::LoadTempData main(-1);
  scene().readUnitsInfo(map, main);
  EXPECT_FLOAT_EQ(camera().metersPerUnit, 0.01f);
  EXPECT_EQ(camera().upAxis, 1);
  EXPECT_FLOAT_EQ(materials->getSceneUnitsScale(scene().sceneId), 0.01f);

  // Appended: metres against centimetres, nothing of the scene changes.
  parse("SettingsUnitsInfo \"u\" { meters_scale = float 1; scene_upDir = vector(0 1 0); frames_scale = float 50; }\n");
  Scene::LoadTempData appended(30);
  const Scene::UnitsInfo units = scene().readUnitsInfo(map, appended);
  EXPECT_FLOAT_EQ(units.unitScale, 100.0f);
  EXPECT_FLOAT_EQ(units.frameRate, 50.0f);
  EXPECT_EQ(camera().upAxis, 1);
  EXPECT_FLOAT_EQ(camera().metersPerUnit, 0.01f);
  EXPECT_DOUBLE_EQ(scene().fileFrameRate, 24.0);

  // Without units the appended file keeps the scene's.
  parse("Node \"n\" {}\n");
  const Scene::UnitsInfo none = scene().readUnitsInfo(map, appended);
  EXPECT_EQ(none.unitScale, 1.0f);
  EXPECT_EQ(none.upDirection, ZUtils::Vector(0, 0, 1));
}

// Light power units and the option lengths in metres read the options'
// metres per unit: a new scene's file sets it, a file without units gets
// the defaults back, an appended file changes nothing.
TEST_F(SceneFileSettingsTest, Units_TheOptionsFollowTheNewScenesFile) {
  const struct {
    const char* text;
    int32_t parts;
    float metres, photometric;
  } steps[] = {
      {"SettingsUnitsInfo \"u\" { meters_scale = float 1; photometric_scale = float 2; }\n", -1, 1.0f, 2.0f},
      {"SettingsUnitsInfo \"u\" { meters_scale = float 0.025; }\n", 30, 1.0f, 2.0f},
      {"Node \"n\" {}\n", 30, 1.0f, 2.0f},
      {"Node \"n\" {}\n", -1, 0.01f, 1.0f},
      {"SettingsUnitsInfo \"u\" { meters_scale = float 0.025; }\n", -1, 0.025f, 1.0f},
  };
  ASSERT_TRUE(scene().rendererOptions);
  EXPECT_FLOAT_EQ(scene().rendererOptions->metresPerSceneUnit, 0.01f);
  int n = 0;
  for (const auto& s : steps) {
    parse(s.text);
    Scene::LoadTempData load(s.parts);
    scene().readUnitsInfo(map, load);
    EXPECT_FLOAT_EQ(scene().rendererOptions->metresPerSceneUnit, s.metres) << "step " << n;
    EXPECT_FLOAT_EQ(camera().metersPerUnit, s.metres) << "step " << n;
    EXPECT_FLOAT_EQ(scene().photometricScale, s.photometric) << "step " << n;
    ++n;
  }
}

TEST_F(SceneFileSettingsTest, Handedness_FirstRuleThatApplies) {
  const std::string mirrored = "RenderView \"v\" { transform = transform(-1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
  const std::string plain = "RenderView \"v\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";
  struct Case {
    std::string text;
    bool leftHanded;
  };
  const Case cases[] = {
      {mirrored + "InfoRenderEngine \"e\" { host = string \"Maya\"; }\n", true},
      {mirrored + "SettingsUnitsInfo \"u\" { coordinate_system = int 0; }\n", false},
      {plain + "SettingsUnitsInfo \"u\" { coordinate_system = int 1; }\n", true},
      {plain + "InfoRenderEngine \"e\" { host = string \"Cinema 4D\"; }\n", false},
      {"InfoRenderEngine \"e\" { host = string \"cinema 4d\"; }\n", true},
      {"Node \"n\" {}\n", false},
  };
  for (const Case& c : cases) {
    parse(c.text);
    Scene::LoadTempData load(-1);
    EXPECT_EQ(scene().needsUpAxisConversion(map, load), c.leftHanded) << c.text;
  }
}

TEST_F(SceneFileSettingsTest, Host_IdVersionsAndNames) {
  struct Case {
    const char* host;
    int32_t id;
  };
  for (const Case c : {Case{"cinema 4d", 7}, Case{"MAYA", 2}, Case{"Sketchup", 4}, Case{"Sketchup Pro", 4},
                       Case{"Unreal", 10}, Case{"Something", 0}}) {
    parse(std::string("InfoRenderEngine \"e\" { host = string \"") + c.host + "\"; }\n");
    Scene::LoadTempData load(-1);
    EXPECT_EQ(scene().readHostInfo(map, load), c.id) << c.host;
    EXPECT_EQ(scene().loadStatistics.hostApplication, c.id) << c.host;
    EXPECT_STREQ(scene().renderEngine.hostName, c.host);
  }

  parse("InfoRenderEngine \"e\" { version = string \"5.20.3\"; exporter_version = string \"6.1.2\";"
        " build = string \"1234\"; host_version = string \"2025\"; engine_type = string \"cpu\"; }\n");
  Scene::LoadTempData load(-1);
  scene().readHostInfo(map, load);
  const Scene::RenderEngineInfo& info = scene().renderEngine;
  EXPECT_EQ(info.rendererVersion[0], 5);
  EXPECT_EQ(info.rendererVersion[1], 20);
  EXPECT_EQ(info.rendererVersion[2], 3);
  EXPECT_EQ(info.exporterVersion[2], 2);
  EXPECT_EQ(info.build, 1234);
  EXPECT_STREQ(info.hostVersion, "2025");
  EXPECT_EQ(info.engineNotCPU, 0);
  EXPECT_EQ(scene().readRendererMajorVersion(map), 5);

  // Two parts leave the exporter version; "CPU" is not "cpu".
  parse("InfoRenderEngine \"e\" { exporter_version = string \"6.1\"; engine_type = string \"CPU\"; }\n");
  scene().readHostInfo(map, load);
  EXPECT_EQ(info.exporterVersion[0], 6);
  EXPECT_EQ(info.exporterVersion[1], 1);
  EXPECT_EQ(info.exporterVersion[2], 2);
  EXPECT_EQ(info.engineNotCPU, 1);

  // An appended file answers its host but leaves the scene's.
  parse("InfoRenderEngine \"e\" { host = string \"Blender\"; }\n");
  Scene::LoadTempData appended(30);
  EXPECT_EQ(scene().readHostInfo(map, appended), 9);
  EXPECT_EQ(scene().loadStatistics.hostApplication, 0);
}

TEST_F(SceneFileSettingsTest, Host_Cinema4dFileUsesUVChannelZero) {
  const std::string path = write("c4d.zvscene", "InfoRenderEngine \"e\" { host = string \"cinema 4d\"; }\n");
  Scene::LoadResult result;
  ZUtils::ErrorCode error;
  scene().load(error, path.c_str(), -1, nullptr, nullptr, {}, result);
  ASSERT_FALSE(error);
  ASSERT_TRUE(scene().mainAsset);
  EXPECT_EQ(scene().loadStatistics.hostApplication, 7);
  EXPECT_EQ(scene().mainAsset->primaryUVChannel, 0);
}

TEST_F(SceneFileSettingsTest, Output_FramesRangeAndRates) {
  // The range counts frames of the units' rate; the scene keeps seconds.
  struct Case {
    const char* output;
    float unitsRate;
    uint8_t animated;
    double startFrame, endFrame;
    double speedRatio;
  };
  const Case cases[] = {
      {"frames = list [list [int 0 int 9] int 20];", 24.0f, 1, 0.0, 20.0, 1.0},
      {"frames = list [int 5];", 24.0f, 0, 5.0, 5.0, 1.0},
      {"anim_start = float 2; anim_end = float 8; frames = list [list [int 0 int 9]];", 24.0f, 1, 2.0, 8.0, 1.0},
      // Without a "frames" list the range names the frames.
      {"anim_start = int 0; anim_end = int 2;", 24.0f, 1, 0.0, 2.0, 1.0},
      {"anim_start = int 3; anim_end = int 3;", 24.0f, 0, 3.0, 3.0, 1.0},
      // Output at 48 frames per second over units of 24: the same seconds.
      {"frames_per_second = float 48; frames = list [list [int 0 int 9]];", 24.0f, 1, 0.0, 9.0, 2.0},
      // Not usable: the units rate.
      {"frames_per_second = float 0; frames = list [list [int 0 int 9]];", 25.0f, 1, 0.0, 9.0, 1.0},
  };
  for (const Case& c : cases) {
    parse(std::string("SettingsOutput \"o\" { ") + c.output + " }\n");
    log->lines.clear();
    AnimationSettings settings;
    scene().readOutputSettings(map, settings, false, c.unitsRate, true);
    EXPECT_EQ(settings.animated, c.animated) << c.output;
    EXPECT_EQ(scene().sceneAnimated, c.animated != 0) << c.output;
    EXPECT_DOUBLE_EQ(scene().animationRangeStart, c.startFrame / c.unitsRate) << c.output;
    EXPECT_DOUBLE_EQ(scene().animationRangeEnd, c.endFrame / c.unitsRate) << c.output;
    EXPECT_DOUBLE_EQ(scene().currentTime, c.startFrame / c.unitsRate) << c.output;
    EXPECT_DOUBLE_EQ(settings.speedRatio, c.speedRatio) << c.output;
    EXPECT_DOUBLE_EQ(scene().outputFrameRate, c.unitsRate * c.speedRatio) << c.output;
    EXPECT_TRUE(std::isfinite(settings.frameDuration)) << c.output;
    EXPECT_EQ(countLines("SettingsOutput: frames_per_second 0 is not usable"), c.unitsRate == 25.0f ? 1 : 0);
  }

  // An appended file widens the range; with takeRange the frame window is kept.
  parse("SettingsOutput \"o\" { frames = list [list [int -4 int 30]]; }\n");
  AnimationSettings settings;
  scene().readOutputSettings(map, settings, true, 24.0f, false);
  EXPECT_DOUBLE_EQ(scene().animationRangeStart, -4.0 / 24.0);
  EXPECT_DOUBLE_EQ(scene().animationRangeEnd, 30.0 / 24.0);
  EXPECT_EQ(settings.timeOverride, 1);
  EXPECT_EQ(settings.start, int32_t(std::floor(-4.0 / 24.0 * scene().fileFrameRate + 0.5)));
  EXPECT_EQ(settings.length, int32_t(std::floor(30.0 / 24.0 * scene().fileFrameRate + 0.5)) - settings.start + 1);

  // Without the plug-in a new scene is not animated.
  parse("Node \"n\" {}\n");
  scene().readOutputSettings(map, settings, false, 24.0f, true);
  EXPECT_EQ(settings.animated, 0);
  EXPECT_FALSE(scene().sceneAnimated);
  EXPECT_EQ(scene().animationRangeEnd, 0.0);
}

TEST_F(SceneFileSettingsTest, UpAxisConversion_Modes) {
  const ZUtils::Vector z(0, 0, 1), y(0, 1, 0);
  EXPECT_EQ(Scene::makeUpAxisConversion(1, z, z, false), ZUtils::Matrix());
  EXPECT_EQ(Scene::makeUpAxisConversion(1, z, z, true),
            ZUtils::Matrix(ZUtils::Vector(1, 0, 0), ZUtils::Vector(0, 1, 0), ZUtils::Vector(0, 0, -1)));
  EXPECT_EQ(Scene::makeUpAxisConversion(0, y, z, false), ZUtils::Matrix());
  struct Case {
    int32_t mode;
    ZUtils::Vector target, file;
    bool mirror;
    ZUtils::Vector in, out;
  };
  const Case cases[] = {
      // A Z-up file into a Y-up scene: (x, y, z) -> (x, z, -y).
      {1, y, z, false, {1, 2, 3}, {1, 3, -2}},
      {2, y, z, false, {1, 2, 3}, {1, 3, -2}},
      // A Y-up file into a Z-up scene: (x, y, z) -> (x, -z, y).
      {1, z, y, false, {1, 2, 3}, {1, -3, 2}},
      // Mirrored in mode 2: the Z row changes sign.
      {2, y, z, true, {1, 2, 3}, {1, 3, 2}},
      // Mirrored in mode 3: the third column changes sign.
      {3, z, y, true, {1, 2, 3}, {1, 3, 2}},
  };
  for (const Case& c : cases) {
    const ZUtils::Vector got = Scene::makeUpAxisConversion(c.mode, c.target, c.file, c.mirror) * c.in;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6f) << c.mode << " " << c.mirror << " " << i;
  }
}

// Appending a Z-up model in metres to a Y-up scene in metres: the appended
// bounds are the box of the model's own vertices turned by (x, z, -y).
TEST_F(SceneFileSettingsTest, Append_ZUpModelIntoAYUpScene) {
  const char* model = "/usr/share/assimp/models/OBJ/spider.obj";
  if (!std::filesystem::exists(model)) GTEST_SKIP() << "assimp-testmodels is not installed";
  Assimp::Importer importer;
  const aiScene* ai = importer.ReadFile(model, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  ASSERT_TRUE(ai);
  std::ostringstream body;
  body.precision(9);
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (unsigned m = 0; m < ai->mNumMeshes; ++m) {
    const aiMesh* mesh = ai->mMeshes[m];
    body << "GeomStaticMesh \"mesh" << m << "\" {\n  vertices = vectors [";
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      body << ' ' << p.x << ' ' << p.y << ' ' << p.z;
      const float xyz[3] = {p.x, p.y, p.z};
      for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], xyz[i]), hi[i] = std::max(hi[i], xyz[i]);
    }
    body << " ];\n  faces = ints [";
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
      if (mesh->mFaces[f].mNumIndices == 3)
        for (int k = 0; k < 3; ++k) body << ' ' << mesh->mFaces[f].mIndices[k];
    body << " ];\n}\nNode \"node" << m << "\" {\n  geometry = ref \"mesh" << m << "\";\n}\n";
  }
  const std::string zUp = "SettingsUnitsInfo \"u\" { meters_scale = float 1; scene_upDir = vector(0 0 1); }\n";
  const std::string yUp = "SettingsUnitsInfo \"u\" { meters_scale = float 1; scene_upDir = vector(0 1 0); }\n";
  struct Case {
    const char* name;
    std::string text;
    // The expected box from the model's own box.
    std::vector<float> lo, hi;
  };
  const Case cases[] = {
      {"turned", zUp + body.str(), {lo[0], lo[2], -hi[1]}, {hi[0], hi[2], -lo[1]}},
      {"mirrored",
       "SettingsUnitsInfo \"u\" { meters_scale = float 1; scene_upDir = vector(0 0 1); coordinate_system = int 1; }\n" +
           body.str(),
       {-hi[0], lo[2], -hi[1]},
       {-lo[0], hi[2], -lo[1]}},
      {"same", yUp + body.str(), {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}},
  };
  for (const Case& c : cases) {
    ZUtils::ErrorCode error;
    Scene::LoadResult result;
    scene().load(error, write("main.zvscene", yUp).c_str(), -1, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
    ASSERT_EQ(camera().upAxis, 0);
    const std::string path = write(std::string(c.name) + ".zvscene", c.text);
    scene().load(error, path.c_str(), 30, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error) << c.name;
    float got[2][3] = {{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    int instances = 0;
    const int32_t live = scene().tlas->instanceCount();
    for (int32_t id = 0; instances < live && id < 4 * live + 16; ++id) {
      if (!scene().tlas->getInstance(id)) continue;
      const BLASBox box = scene().tlas->getInstanceWorldBounds(id);
      for (int i = 0; i < 3; ++i) got[0][i] = std::min(got[0][i], box.lo[i]), got[1][i] = std::max(got[1][i], box.hi[i]);
      ++instances;
    }
    ASSERT_EQ(instances, int(ai->mNumMeshes)) << c.name;
    const float tolerance = 1e-4f * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[0][i], c.lo[size_t(i)], tolerance) << c.name << " axis " << i;
      EXPECT_NEAR(got[1][i], c.hi[size_t(i)], tolerance) << c.name << " axis " << i;
    }
  }
}

// --- Cameras ---

TEST_F(SceneFileSettingsTest, Camera_ResolutionIsBroughtIntoTheUsableRange) {
  struct Case {
    int32_t w, h, outW, outH;
    bool logged;
  };
  const Case cases[] = {
      {20000, 10000, 16384, 8192, true}, {100, 50, 256, 128, true},   {50, 100, 128, 256, true},
      {64, 20000, 128, 16384, true},     {640, 0, -1, -1, false},     {640, 480, 640, 480, false},
      {-1, -1, -1, -1, false},           {16384, 128, 16384, 128, false},
      // No image has a negative side: the global size.
      {-20000, 10000, -1, -1, false},    {640, -5, -1, -1, false},
  };
  for (const Case& c : cases) {
    log->lines.clear();
    int32_t w = c.w, h = c.h;
    Scene::clampCameraResolution(w, h, "Cam");
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
    EXPECT_EQ(countLines("Resolution "), c.logged ? 1 : 0) << c.w << "x" << c.h;
  }
  log->lines.clear();
  parse("RenderView \"v\" { scene_name = string \"Cam\"; }\n"
        "SettingsCamera \"s\" { scene_name = string \"Cam\"; override_resolution = bool 1;"
        " override_width = int 20000; override_height = int 10000; }\n"
        "SettingsOutput \"o\" { img_width = int 800; img_height = int 600; }\n");
  Scene::LoadTempData load(-1);
  scene().loadCamera(map, load, true);
  EXPECT_EQ(camera().sceneWidth, 16384);
  EXPECT_EQ(camera().sceneHeight, 8192);
  EXPECT_EQ(countLines("Resolution 20000 x 10000 of Cam is outside the usable resolution range (128-16384). "
                       "Resolution of 16384 x 8192 is set instead."),
            1);
  // Without the override the output size applies.
  parse("RenderView \"v\" {}\nSettingsOutput \"o\" { img_width = int 800; img_height = int 600; }\n");
  scene().loadCamera(map, load, true);
  EXPECT_EQ(camera().sceneWidth, 800);
  EXPECT_EQ(camera().sceneHeight, 600);
}

TEST_F(SceneFileSettingsTest, Camera_RenderViewFieldOfViewClippingAndPlacement) {
  struct Case {
    const char* view;
    float fovDeg;
    float clipNear, clipFar;
  };
  const Case cases[] = {
      {"fov = float 3.5;", 75.0f, 0.0f, 1e27f},
      {"fov = float 2.6;", 2.443f * 180.0f / kSettingsPi, 0.0f, 1e27f},
      {"fov = float 0.000001;", 1.75e-5f * 180.0f / kSettingsPi, 0.0f, 1e27f},
      {"clipping_near = float 2; clipping_far = float 1e17;", 45.0f, 2.0f, 1e27f},
      {"clipping_near = float 2; clipping_far = float 500;", 45.0f, 2.0f, 500.0f},
      {"clipping_near = float 9; clipping_far = float 5;", 45.0f, 0.0f, 1e27f},
  };
  for (const Case& c : cases) {
    parse(std::string("RenderView \"v\" { clipping = bool 1; ") + c.view + " }\n");
    Scene::LoadTempData load(-1);
    scene().loadCamera(map, load, true);
    EXPECT_NEAR(camera().fov, c.fovDeg, 1e-3f) << c.view;
    EXPECT_EQ(camera().clipNear, c.clipNear) << c.view;
    EXPECT_EQ(camera().clipFar, c.clipFar) << c.view;
    EXPECT_EQ(camera().clippingEnabled, 1) << c.view;
    // The lens gives the field of view it was solved for.
    EXPECT_NEAR(cameraHorizontalFov(cameraLensParams(camera())), camera().fov * kSettingsPi / 180.0f, 1e-4f)
        << c.view;
  }

  // The base transform of the load goes before the view's own.
  parse("RenderView \"v\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 1 2 3); }\n");
  Scene::LoadTempData load(-1);
  load.upAxisTransform = ZUtils::Transform(
      ZUtils::Matrix(ZUtils::Vector(2, 0, 0), ZUtils::Vector(0, 2, 0), ZUtils::Vector(0, 0, 2)), ZUtils::Vector(10, 0, 0));
  scene().loadCamera(map, load, true);
  EXPECT_EQ(camera().transform.offset, ZUtils::Vector(12, 4, 6));
  EXPECT_EQ(camera().transform.m.c[0], ZUtils::Vector(2, 0, 0));

  // An orthographic view adjusted to an empty scene moves back 100000 units.
  parse("RenderView \"v\" { orthographic = bool 1; orthographicWidth = float 50; ortho_adjust_to_scene = bool 1;"
        " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n");
  Scene::LoadTempData ortho(-1);
  scene().loadCamera(map, ortho, true);
  EXPECT_TRUE(camera().isOrthographic());
  EXPECT_EQ(camera().orthoWidth, 50.0f);
  EXPECT_EQ(camera().transform.offset, ZUtils::Vector(0, 0, 100000));
}

TEST_F(SceneFileSettingsTest, Camera_SetsAndTheMainCamera) {
  const std::string two = "RenderView \"first\" { scene_name = string \"A\"; fov = float 0.5; }\n"
                          "RenderView \"second\" { scene_name = string \"B\"; fov = float 1.0; }\n"
                          "RenderView \"hidden\" { dont_affect_settings = bool 1; }\n"
                          "CameraPhysical \"pa\" { scene_name = string \"A\"; f_number = float 2; }\n";
  parse(two);
  Scene::LoadTempData load(-1);
  scene().loadCamera(map, load, true);
  ASSERT_EQ(scene().cameras.size(), 2u);
  EXPECT_STREQ(camera(0).name.ptr(), "B");
  EXPECT_NEAR(camera(0).fov, 1.0f * 180.0f / kSettingsPi, 1e-3f);
  EXPECT_EQ(camera(0).fNumber, 8.0f);  // the physical camera belongs to A
  EXPECT_STREQ(camera(1).name.ptr(), "A");
  EXPECT_EQ(camera(1).fNumber, 2.0f);
  EXPECT_EQ(camera(1).derived, 1);

  // Not replacing: camera 0 stays, the extra cameras are added.
  camera(0).fov = 33.0f;
  camera(0).changed = 0;
  Scene::LoadTempData partial(1);
  scene().loadCamera(map, partial, false);
  ASSERT_EQ(scene().cameras.size(), 3u);
  EXPECT_EQ(camera(0).fov, 33.0f);
  EXPECT_EQ(camera(0).changed, 0);
  EXPECT_STREQ(camera(2).name.ptr(), "A");

  // Replacing trims the table again; a file without views creates nothing.
  parse("Node \"n\" {}\n");
  scene().loadCamera(map, load, true);
  EXPECT_EQ(scene().cameras.size(), 1u);
  EXPECT_EQ(camera(0).fov, 33.0f);
}

TEST_F(SceneFileSettingsTest, Camera_PhysicalFilmAndDepthOfField) {
  camera().metersPerUnit = 0.001f;  // one scene unit per millimetre
  parse("RenderView \"v\" { scene_name = string \"C\"; }\n"
        "CameraPhysical \"p\" { scene_name = string \"C\"; specify_fov = bool 0; focal_length = float 50;"
        " film_width = float 36; f_number = float 2; use_dof = bool 1; blades_enable = bool 1; blades_num = int 7;"
        " blades_rotation = float 90; exposure = int 2; exposure_value = float 11; white_balance = color(1 0.5 0.25);"
        " specify_focus = bool 1; focus_distance = float 1000; }\n"
        "CameraFilmTransform \"f\" { scene_name = string \"C\"; postscale = float 0.001; transx = float 2;"
        " transy = float -4; }\n");
  Scene::LoadTempData load(-1);
  scene().loadCamera(map, load, true);
  const CameraParams& c = camera();
  EXPECT_EQ(c.fovDefinesLens, 0);
  EXPECT_FLOAT_EQ(c.focalLength, 50.0f);
  EXPECT_FLOAT_EQ(c.filmWidth, 36.0f);
  EXPECT_FLOAT_EQ(c.zoomFactor, 0.01f);
  EXPECT_FLOAT_EQ(c.horizontalOffset, 2.0f * 0.001f * -0.5f);
  EXPECT_FLOAT_EQ(c.verticalOffset, -4.0f * 0.001f * -0.5f);
  EXPECT_FLOAT_EQ(c.aperture, 25.0f);
  EXPECT_EQ(c.flags & 0x30u, 0x30u);
  EXPECT_EQ(c.bladeCount, 7);
  EXPECT_FLOAT_EQ(c.bladeRotationRad, kSettingsPi / 2);
  EXPECT_EQ(c.exposureMode, 2);
  EXPECT_EQ(c.exposureValue, 11.0f);
  EXPECT_EQ(c.whiteBalance[1], 0.5f);
  EXPECT_EQ(c.dofFromRenderSettings, 0);
  EXPECT_FLOAT_EQ(c.focusDistance, 1000.0f);
  EXPECT_NEAR(c.imageDistance, 50.0 * 1000.0 / 950.0, 1e-3);
  // The field of view follows the lens.
  EXPECT_NEAR(c.fov * kSettingsPi / 180.0f, cameraHorizontalFov(cameraLensParams(c)), 1e-5f);

  // Depth of field from the settings plug-in instead.
  parse("RenderView \"v\" { scene_name = string \"D\"; }\n"
        "SettingsCameraDof \"d\" { scene_name = string \"D\"; on = bool 1; aperture = float 3; focal_dist = float 42;"
        " sides_on = bool 1; sides_num = int 6; rotation = float 0.5; }\n");
  scene().loadCamera(map, load, true);
  EXPECT_EQ(camera().aperture, 3.0f);
  EXPECT_EQ(camera().focusDistance, 42.0f);
  EXPECT_EQ(camera().bladeCount, 6);
  EXPECT_FLOAT_EQ(camera().bladeRotationDeg, 0.5f * 180.0f / kSettingsPi);
  EXPECT_EQ(camera().dofFromRenderSettings, 1);
  EXPECT_EQ(camera().flags & 0x30u, 0x30u);
}

// A focus at the focal length and an f-number of 0 are divisions by zero:
// the fields keep their finite values.
TEST_F(SceneFileSettingsTest, Camera_DivisionsByZeroKeepTheFields) {
  camera().metersPerUnit = 0.001f;
  parse("RenderView \"v\" { scene_name = string \"C\"; }\n"
        "CameraPhysical \"p\" { scene_name = string \"C\"; specify_fov = bool 0; focal_length = float 40;"
        " specify_focus = bool 1; focus_distance = float 40; f_number = float 0; }\n");
  Scene::LoadTempData load(-1);
  scene().loadCamera(map, load, true);
  EXPECT_EQ(camera().focalLength, 40.0f);
  EXPECT_EQ(camera().imageDistance, 10.0f);
  EXPECT_EQ(camera().aperture, 1.0f);
  EXPECT_TRUE(std::isfinite(camera().fov));
}

TEST_F(SceneFileSettingsTest, Camera_SampleRoomLoadsItsOwnCamera) {
  const std::string room = testsupport::sampleRoomPath();
  Scene::LoadResult result;
  ZUtils::ErrorCode error;
  scene().load(error, room.c_str(), -1, nullptr, nullptr, {}, result);
  ASSERT_FALSE(error);
  const CameraParams& c = camera();
  EXPECT_STREQ(c.name.ptr(), "Camera");
  EXPECT_EQ(c.sceneWidth, 1280);
  EXPECT_EQ(c.sceneHeight, 720);
  // The physical camera does not specify its field of view: its 40 mm lens
  // on 36 mm film gives it.
  EXPECT_FALSE(c.fovDefinesLens);
  EXPECT_NEAR(c.focalLength, 0.04f, 1e-6f);
  EXPECT_NEAR(c.fov * kSettingsPi / 180.0f, cameraHorizontalFov(cameraLensParams(c)), 1e-5f);
  EXPECT_NEAR(c.transform.offset.y, -3.6f, 1e-5f);
  EXPECT_NEAR(c.transform.offset.z, 1.6f, 1e-5f);
  EXPECT_EQ(c.shutterSpeed, 60.0f);
}

// --- Displacement ---

TEST_F(SceneFileSettingsTest, Displacement_SettingsOfGeometryChains) {
  const std::string base =
      "GeomStaticMesh \"base\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
      "GeomStaticMesh \"osd7\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2];"
      " osd_subdiv_level = int 7; }\n"
      "GeomStaticMesh \"osdOff\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2];"
      " osd_subdiv_enable = bool 0; osd_subdiv_level = int 3; }\n"
      "TexFloat \"floatTexture\" {}\nTexChecker \"colorTexture\" {}\nTexMultiX \"multiTexture\" {}\n";
  struct Case {
    const char* name;
    std::string geometry;
    bool emulate2d;
    int32_t level, mode;
    bool found, texMulti;
    const char* message;  // null: none of the displacement messages
  };
  const Case cases[] = {
      {"vector1", "displacement_tex_float = ref \"floatTexture\"; vector_displacement = int 1;", false, 0, 0, true, false,
       "Unsupported displacement type (1) for mesh 'vector1'"},
      {"flat2dOff", "displacement_tex_color = ref \"colorTexture\"; displace_2d = bool 1;", false, 0, 0, true, false,
       "Skipping displacement of type \"2D\" for mesh 'flat2dOff'. Emulation through 3D displacement is disabled in "
       "settings."},
      {"flat2dOn", "displacement_tex_color = ref \"colorTexture\"; displace_2d = bool 1;", true, -1, 0, true, false,
       "Displacement type \"2D\" for mesh 'flat2dOn' is emulated with actual geometry tessellation and uses more "
       "memory."},
      {"floatTex", "displacement_tex_float = ref \"floatTexture\"; vector_displacement = int 3;", false, -1, 1, true, false,
       nullptr},
      {"vector3", "displacement_tex_color = ref \"colorTexture\"; vector_displacement = int 3;", false, -1, 2, true, false,
       nullptr},
      {"multi", "displacement_tex_color = ref \"multiTexture\";", false, -1, 0, true, true, nullptr},
  };
  std::string text = base;
  for (const Case& c : cases)
    text += std::string("GeomDisplacedMesh \"") + c.name + "\" { mesh = ref \"base\"; " + c.geometry + " }\n";
  text += "GeomDisplacedMesh \"plain\" { mesh = ref \"base\"; }\n"
          "GeomStaticSmoothedMesh \"subdivs9\" { mesh = ref \"base\"; use_globals = bool 0; max_subdivs = int 9; }\n"
          "GeomStaticSmoothedMesh \"subdivs8\" { mesh = ref \"base\"; use_globals = bool 0; max_subdivs = int 8; }\n"
          "GeomStaticSmoothedMesh \"globals\" { mesh = ref \"base\"; }\n"
          "GeomStaticSmoothedMesh \"overOsd7\" { mesh = ref \"osd7\"; use_globals = bool 0; max_subdivs = int 4; }\n"
          "GeomStaticSmoothedMesh \"overOsdOff\" { mesh = ref \"osdOff\"; use_globals = bool 0;"
          " max_subdivs = int 4; }\n"
          "GeomStaticSmoothedMesh \"loopA\" { mesh = ref \"loopB\"; use_globals = bool 0; max_subdivs = int 4; }\n"
          "GeomStaticSmoothedMesh \"loopB\" { mesh = ref \"loopA\"; }\n";
  parse(text);
  Scene::LoadTempData load(-1);
  for (const Case& c : cases) {
    log->lines.clear();
    scene().displacementEmulate2d = c.emulate2d;
    bool found = false;
    Scene::DisplacementSettings settings;
    scene().loadDisplacement(plugin(c.name), load, found, settings);
    EXPECT_EQ(settings.params.subdivLevel, c.level) << c.name;
    EXPECT_EQ(settings.params.mode, c.mode) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(settings.params.isTexMulti, c.texMulti ? 1 : 0) << c.name;
    if (c.level == -1) EXPECT_NE(settings.params.textureMaterial, kInvalidMaterialIndex) << c.name;
    if (c.message) EXPECT_EQ(countLines(c.message), 1) << c.name;
    if (!c.message) EXPECT_EQ(countLines("Displacement type"), 0) << c.name;
  }

  scene().defaultDisplacementLevel = 3;
  struct Level {
    const char* name;
    int32_t level;
  };
  for (const Level l : {Level{"plain", 0}, Level{"subdivs9", 1}, Level{"subdivs8", 5}, Level{"globals", 3},
                        Level{"overOsd7", 5}, Level{"overOsdOff", 2}, Level{"loopA", 0}, Level{"base", 0},
                        Level{"osd7", 5}}) {
    bool found = false;
    Scene::DisplacementSettings settings;
    scene().loadDisplacement(plugin(l.name), load, found, settings);
    EXPECT_EQ(settings.params.subdivLevel, l.level) << l.name;
  }
  for (const auto& [m, level] : std::vector<std::pair<int, int>>{
           {-1, 1}, {0, 1}, {1, 1}, {4, 2}, {7, 5}, {8, 5}, {9, 1}, {256, 2}, {1024, 3}, {4096, 4}})
    EXPECT_EQ(maxSubdivsToLevel(m), level) << m;
}

TEST_F(SceneFileSettingsTest, Displacement_DisplacedMeshKeyNamesItsLevel) {
  parse("GeomStaticMesh \"base\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
        "TexFloat \"floatTexture\" {}\n"
        "GeomDisplacedMesh \"rock\" { mesh = ref \"base\"; displacement_tex_float = ref \"floatTexture\"; }\n");
  Scene::LoadTempData load(-1);
  std::shared_ptr<Scene::LoadedAsset> asset = scene().createLoadedAsset((dir / "s.zvscene").c_str());
  load.asset = asset;
  scene().createMainTLAS();
  Scene::LoadGeometryResult result;
  result.blases = &load.newBLASes;
  BLASWrapper* blas = scene().loadGeometry(plugin("rock"), load, 0.0, asset, result, nullptr);
  ASSERT_TRUE(blas);
  // The key names the base mesh, as every geometry key does.
  EXPECT_STREQ(blas->name.ptr(), "base:-1:0.00");
  if (scene().asyncTaskManager) scene().asyncTaskManager->waitForAll(nullptr);
}

// --- Animation ---

struct AnimProgressLine {
  std::string text;
  int64_t current, total;
};
std::vector<AnimProgressLine> animProgress;
int recordAnimProgress(ToviraCore*, const char* text, int64_t current, int64_t total) {
  if (text && std::string(text).rfind("Loaded animation frame", 0) == 0) animProgress.push_back({text, current, total});
  return 0;
}

template <class T>
const AnimSequence<T>* animTrackOf(const AnimParamBinder::BoundParam* record) {
  return record ? dynamic_cast<const AnimSequence<T>*>(record->track) : nullptr;
}

TEST_F(SceneFileSettingsTest, Animation_TracksHoldTheFileKeys) {
  scene().animationSwitch = true;
  parse("SettingsOutput \"o\" { frames_per_second = float 48; frames = list [list [int -5 int 10]]; }\n"
        "RenderView \"v\" { scene_name = string \"Cam\"; }\n"
        "CameraPhysical \"p\" { scene_name = string \"Cam\"; focal_length = anim [0: float 30 10: float 50];"
        " f_number = anim [4: float 2]; }\n"
        "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
        "Node \"n\" { geometry = ref \"quad\"; transform = anim [-5: transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)"
        " 0: transform(0 1 0 -1 0 0 0 0 1 ; 4 5 6)]; }\n"
        "LightRectangle \"l\" { intensity = anim [0: float 1 3: float 7 3.5: float 9]; }\n"
        "TexChecker \"t\" { white_color = anim [1: acolor(1 0 0 1) 2: acolor(0 1 0 0.5)]; }\n"
        "LightRectangle \"still\" { transform = anim [1: transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)"
        " 2: transform(1 0 0 0 1 0 0 0 1 ; 3 0 0)]; u_size = anim [0: float 1 1: float 2]; }\n");
  Scene::LoadTempData load(-1);
  load.progress = &recordAnimProgress;
  scene().readOutputSettings(map, load.animationSettings, false, 24.0f, true);
  ASSERT_EQ(load.animationSettings.animated, 1);
  ASSERT_DOUBLE_EQ(load.animationSettings.speedRatio, 2.0);
  scene().createMainTLAS();
  scene().loadCamera(map, load, true);
  scene().loadNodes(map, load);
  if (scene().asyncTaskManager) scene().asyncTaskManager->waitForAll(nullptr);
  auto zorv = [&](const char* name) { return ZUtils::ZorvPlugin::fromObject(plugin(name)); };
  AnimParamBinder& binder = load.binder;
  AnimSequenceSet& tracks = scene().animation;
  const AnimParamBinder::BoundParam* intensity =
      binder.bindParam(zorv("l"), "intensity", tracks, load.animationSettings, kAnimFloat, nullptr, nullptr, -1, -1);
  const AnimParamBinder::BoundParam* white =
      binder.bindParam(zorv("t"), "white_color", tracks, load.animationSettings, kAnimAColor, nullptr, nullptr, -1, -1);
  // Two records keyed in one frame, bound with and without transforms.
  const ZUtils::Transform identity;
  const AnimParamBinder::BoundParam* still = binder.bindParam(zorv("still"), "transform", tracks,
                                                              load.animationSettings, kAnimTransform, &identity,
                                                              &identity, -1, -1);
  const AnimParamBinder::BoundParam* size =
      binder.bindParam(zorv("still"), "u_size", tracks, load.animationSettings, kAnimFloat, nullptr, nullptr, -1, -1);
  ASSERT_TRUE(intensity && white && still && size);
  EXPECT_EQ(still->hasPreTransform, 0);
  EXPECT_EQ(still->hasPostTransform, 0);
  // One key is no animation; neither is a parameter without keys.
  EXPECT_FALSE(binder.bindParam(zorv("p"), "f_number", tracks, load.animationSettings, kAnimFloat, nullptr, nullptr,
                                -1, -1));
  EXPECT_FALSE(binder.bindParam(zorv("l"), "u_size", tracks, load.animationSettings, kAnimFloat, nullptr, nullptr,
                                -1, -1));
  const std::vector<AnimParamBinder::BoundParam*> records = binder.records();
  // Camera: "transform" is constant; "focal_length"; the focus parameter is constant.
  ASSERT_EQ(records.size(), 6u);
  const AnimParamBinder::BoundParam* focal = records[0];
  const AnimParamBinder::BoundParam* node = records[1];
  EXPECT_EQ(focal->track->category, 1u);
  EXPECT_EQ(node->track->category, 8u);
  EXPECT_EQ(intensity->track->category, 2u);
  EXPECT_EQ(white->track->category, 4u);

  const AnimSequence<float>* focalTrack = animTrackOf<float>(focal);
  const AnimSequence<ZUtils::Transform>* nodeTrack = animTrackOf<ZUtils::Transform>(node);
  const AnimSequence<float>* intensityTrack = animTrackOf<float>(intensity);
  const AnimSequence<ZUtils::AColor>* whiteTrack = animTrackOf<ZUtils::AColor>(white);
  const AnimSequence<ZUtils::Transform>* stillTrack = animTrackOf<ZUtils::Transform>(still);
  const AnimSequence<float>* sizeTrack = animTrackOf<float>(size);
  ASSERT_TRUE(focalTrack && nodeTrack && intensityTrack && whiteTrack && stillTrack && sizeTrack);
  scene().loadAnimation(map, load);
  EXPECT_TRUE(binder.records().empty());
  EXPECT_EQ(focalTrack->owner, nullptr);

  // Key times are the file's times the speed ratio, in seconds of the
  // output's frames (48 per second: the file's frame 10 lies at 20/48 s);
  // values exactly the file's.
  const double secondsPerTime = load.animationSettings.speedRatio * load.animationSettings.frameDuration;
  EXPECT_DOUBLE_EQ(secondsPerTime, 1.0 / 24.0);
  auto expectFloats = [&](const AnimSequence<float>* track, std::vector<std::pair<double, float>> keys,
                          const char* what) {
    ASSERT_EQ(track->keys.count, int32_t(keys.size())) << what;
    for (int32_t k = 0; k < track->keys.count; ++k) {
      EXPECT_EQ(track->keys[k].time, keys[size_t(k)].first * secondsPerTime) << what << " key " << k;
      EXPECT_EQ(track->keys[k].value, keys[size_t(k)].second) << what << " key " << k;
    }
  };
  // The focal length in millimetres times the camera's factor.
  expectFloats(focalTrack, {{0.0, 30.0f}, {10.0, 50.0f}}, "focal_length");
  expectFloats(intensityTrack, {{0.0, 1.0f}, {3.0, 7.0f}, {3.5, 9.0f}}, "intensity");
  expectFloats(sizeTrack, {{0.0, 1.0f}, {1.0, 2.0f}}, "u_size");
  ASSERT_EQ(whiteTrack->keys.count, 2);
  EXPECT_EQ(whiteTrack->keys[1].time, 2.0 * secondsPerTime);
  EXPECT_EQ(whiteTrack->keys[1].value, ZUtils::AColor(0, 1, 0, 0.5f));
  ASSERT_EQ(nodeTrack->keys.count, 2);
  EXPECT_EQ(nodeTrack->keys[0].time, -5.0 * secondsPerTime);
  EXPECT_EQ(nodeTrack->keys[1].time, 0.0);
  EXPECT_EQ(nodeTrack->keys[1].value.offset, ZUtils::Vector(4, 5, 6));
  EXPECT_EQ(nodeTrack->keys[1].value.m.c[0], ZUtils::Vector(0, 1, 0));
  ASSERT_EQ(stillTrack->keys.count, 2);
  EXPECT_EQ(stillTrack->keys[1].value, ZUtils::Transform(ZUtils::Matrix(), ZUtils::Vector(3, 0, 0)));

  // A progress line for each frame that holds keys, in order.
  std::vector<int64_t> frames;
  for (const AnimProgressLine& line : animProgress) {
    EXPECT_EQ(line.total, 16) << line.text;  // frames -5 to 10
    EXPECT_EQ(line.text, "Loaded animation frame " + std::to_string(line.current) + " of 16");
    frames.push_back(line.current);
  }
  EXPECT_EQ(frames, (std::vector<int64_t>{1, 6, 7, 8, 9, 16}));
}

// The node's track moves its instance when the scene time lies between keys.
TEST_F(SceneFileSettingsTest, Animation_NodeMovesBetweenItsKeys) {
  scene().animationSwitch = true;
  const std::string path =
      write("moving.zvscene",
            "SettingsOutput \"o\" { frames = list [list [int -5 int 0]]; }\n"
            "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
            "Node \"n\" { geometry = ref \"quad\"; transform = anim [-5: transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)"
            " 0: transform(1 0 0 0 1 0 0 0 1 ; 10 0 0)]; visible = anim [-5: bool 1 -1: bool 0]; }\n");
  Scene::LoadResult result;
  ZUtils::ErrorCode error;
  scene().load(error, path.c_str(), -1, nullptr, nullptr, {}, result);
  ASSERT_FALSE(error);
  ASSERT_EQ(scene().tlas->instanceCount(), 1);
  EXPECT_EQ(scene().loadStatistics.animatedNodes, 1);
  int32_t id = 0;
  while (!scene().tlas->getInstance(id)) ++id;
  const double fps = scene().animation.fps;
  struct Case {
    double frame;
    uint32_t flags;
    float x;
  };
  // Snapped (255), the time between frames reads the nearest frame.
  for (const Case c : {Case{-5.0, 255, 0.0f}, Case{-2.5, 0x1FF, 5.0f}, Case{-2.4, 255, 6.0f}, Case{-1.0, 255, 8.0f},
                       Case{0.0, 255, 10.0f}, Case{7.0, 255, 10.0f}}) {
    scene().setAnimationTime(c.frame / fps, c.flags, nullptr, nullptr);
    EXPECT_NEAR(scene().tlas->getInstance(id)->transform.offset.x, c.x, 1e-5f) << c.frame;
  }
  // Removing the instance removes its tracks.
  const int32_t before = scene().animation.trackCount();
  EXPECT_EQ(before, 2);
  scene().removeInstance(id);
  EXPECT_EQ(scene().animation.trackCount(), 0);
}

// Keys at 0 and 1e9 load at once: only the frames that hold keys are stepped.
TEST_F(SceneFileSettingsTest, Animation_FarApartKeysLoadAtOnce) {
  scene().animationSwitch = true;
  parse("SettingsOutput \"o\" { frames = list [list [int 0 int 1000000000]]; }\n"
        "LightRectangle \"l\" { intensity = anim [0: float 1 1e9: float 5]; }\n");
  Scene::LoadTempData load(-1);
  load.progress = &recordAnimProgress;
  animProgress.clear();
  scene().readOutputSettings(map, load.animationSettings, false, 24.0f, true);
  const AnimParamBinder::BoundParam* record =
      load.binder.bindParam(ZUtils::ZorvPlugin::fromObject(plugin("l")), "intensity", scene().animation,
                            load.animationSettings, kAnimFloat, nullptr, nullptr, -1, -1);
  ASSERT_TRUE(record);
  const AnimSequence<float>* track = animTrackOf<float>(record);
  scene().loadAnimation(map, load);
  ASSERT_EQ(track->keys.count, 2);
  EXPECT_DOUBLE_EQ(track->keys[1].time, 1e9 / 24.0);  // seconds at 24 frames per second
  EXPECT_EQ(track->keys[1].value, 5.0f);
  ASSERT_EQ(animProgress.size(), 2u);
  EXPECT_EQ(animProgress[0].text, "Loaded animation frame 1 of 1000000001");
  EXPECT_EQ(animProgress[1].text, "Loaded animation frame 1000000001 of 1000000001");

  // Times beyond the precision of whole frames load as well; the counts
  // stop at the int range.
  parse("SettingsOutput \"o\" { frames = list [list [int 0 int 10]]; }\n"
        "LightRectangle \"l\" { intensity = anim [-1e300: float 1 0: float 2 1e300: float 5]; }\n");
  Scene::LoadTempData far(-1);
  far.progress = &recordAnimProgress;
  animProgress.clear();
  scene().readOutputSettings(map, far.animationSettings, false, 24.0f, true);
  const AnimParamBinder::BoundParam* farRecord =
      far.binder.bindParam(ZUtils::ZorvPlugin::fromObject(plugin("l")), "intensity", scene().animation,
                           far.animationSettings, kAnimFloat, nullptr, nullptr, -1, -1);
  ASSERT_TRUE(farRecord);
  const AnimSequence<float>* farTrack = animTrackOf<float>(farRecord);
  scene().loadAnimation(map, far);
  ASSERT_EQ(farTrack->keys.count, 3);
  EXPECT_EQ(farTrack->keys[2].value, 5.0f);
  ASSERT_FALSE(animProgress.empty());
  EXPECT_EQ(animProgress.back().total, INT_MAX);
}

// Files keyed within 100 frames: the tracks equal a literal walk over every
// frame of the key range.
TEST_F(SceneFileSettingsTest, Animation_TracksEqualALiteralFrameWalk) {
  const char* params[] = {"focal_length", "film_width", "zoom_factor", "lens_shift", "horizontal_shift"};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int file = 0; file < 6; ++file) {
    const int fps = std::vector<int>{24, 30, 48, 12, 25, 60}[size_t(file)];
    std::ostringstream text;
    text.precision(9);
    text << "SettingsOutput \"o\" { frames_per_second = float " << fps << "; frames = list [list [int 0 int 99]]; }\n";
    for (int p = 0; p < 3; ++p) {
      text << "CameraPhysical \"p" << p << "\" {\n";
      for (const char* name : params) {
        const int n = 2 + int(next() % 6);
        double t = -10.0 + double(next() % 200) / 10.0;
        text << "  " << name << " = anim [";
        for (int k = 0; k < n; ++k) {
          text << ' ' << t << ": float " << double(next() % 10000) / 100.0;
          t += 0.25 + double(next() % 300) / 10.0;
        }
        text << " ];\n";
      }
      text << "}\n";
    }
    parse(text.str());
    Scene::LoadTempData load(-1);
    scene().readOutputSettings(map, load.animationSettings, false, 24.0f, true);
    const double ratio = load.animationSettings.speedRatio;
    AnimSequenceSet oracleTracks;
    AnimParamBinder oracle;
    std::vector<AnimParamBinder::BoundParam*> ours;
    for (int p = 0; p < 3; ++p)
      for (const char* name : params) {
        ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin(("p" + std::to_string(p)).c_str()));
        ours.push_back(load.binder.bindParam(z, name, scene().animation, load.animationSettings, kAnimFloat, nullptr,
                                             nullptr, -1, -1));
        oracle.bindParam(z, name, oracleTracks, load.animationSettings, kAnimFloat, nullptr, nullptr, -1, -1);
      }
    std::vector<const AnimSequence<float>*> loaded;
    for (AnimParamBinder::BoundParam* r : ours) loaded.push_back(animTrackOf<float>(r));
    scene().loadAnimation(map, load);

    // The walk as written: every whole frame from the smallest to the largest
    // key time, the keys compared in frames of the output (the file's times
    // the speed ratio) and read at the file's times.
    double lo = FLT_MAX, hi = -FLT_MAX;
    std::vector<std::vector<double>> fileTimes;
    for (AnimParamBinder::BoundParam* r : oracle.records()) {
      auto* keys = static_cast<ZUtils::ZorvKeyTimesInterface*>(
          r->parameter->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID));
      auto* track = static_cast<AnimSequence<float>*>(r->track);
      track->resize(keys->getKeyCount());
      std::vector<double>& times = fileTimes.emplace_back();
      for (int k = 0; k < keys->getKeyCount(); ++k) {
        times.push_back(keys->getKeyTime(k));
        track->setKeyTime(k, keys->getKeyTime(k) * ratio * load.animationSettings.frameDuration);
        lo = std::min(lo, keys->getKeyTime(k));
        hi = std::max(hi, keys->getKeyTime(k));
      }
      r->parameter->deleteInterface(keys);
    }
    for (double f = std::floor(lo); f <= std::ceil(hi); f += 1.0) {
      const double limit = (f + 1.0) * ratio + 1e-6;
      for (size_t i = 0; i < oracle.records().size(); ++i) {
        AnimParamBinder::BoundParam* r = oracle.records()[i];
        auto* track = static_cast<AnimSequence<float>*>(r->track);
        const std::vector<double>& times = fileTimes[i];
        for (; r->nextKey < track->keyCount() && times[size_t(r->nextKey)] * ratio <= limit; ++r->nextKey)
          track->keys[r->nextKey].value = r->parameter->getFloat(0, times[size_t(r->nextKey)]);
      }
    }
    ASSERT_EQ(loaded.size(), oracle.records().size());
    for (size_t i = 0; i < loaded.size(); ++i) {
      const auto* expected = static_cast<const AnimSequence<float>*>(oracle.records()[i]->track);
      ASSERT_TRUE(loaded[i]);
      ASSERT_EQ(loaded[i]->keys.count, expected->keys.count) << "file " << file << " track " << i;
      for (int32_t k = 0; k < expected->keys.count; ++k) {
        EXPECT_DOUBLE_EQ(loaded[i]->keys[k].time, expected->keys[k].time) << "file " << file << " track " << i;
        EXPECT_EQ(loaded[i]->keys[k].value, expected->keys[k].value) << "file " << file << " track " << i;
        // Every key was read.
        EXPECT_EQ(oracle.records()[i]->nextKey, expected->keyCount());
      }
    }
  }
}

TEST_F(SceneFileSettingsTest, Animation_FloatTrackTakesAVectorComponent) {
  parse("SettingsOutput \"o\" { frames = list [list [int 0 int 5]]; }\n"
        "SettingsUnitsInfo \"u\" { scene_upDir = anim [0: vector(1 2 3) 5: vector(4 5 6)]; }\n");
  Scene::LoadTempData load(-1);
  scene().readOutputSettings(map, load.animationSettings, false, 24.0f, true);
  const AnimParamBinder::BoundParam* record =
      load.binder.bindParam(ZUtils::ZorvPlugin::fromObject(plugin("u")), "scene_upDir", scene().animation,
                            load.animationSettings, kAnimFloat, nullptr, nullptr, -1, 2);
  ASSERT_TRUE(record);
  const AnimSequence<float>* track = animTrackOf<float>(record);
  scene().loadAnimation(map, load);
  ASSERT_EQ(track->keys.count, 2);
  EXPECT_EQ(track->keys[0].value, 3.0f);
  EXPECT_EQ(track->keys[1].value, 6.0f);

  // A file with one frame binds nothing.
  parse("SettingsOutput \"o\" { frames = list [int 3]; }\n"
        "SettingsUnitsInfo \"u\" { scene_upDir = anim [0: vector(1 2 3) 5: vector(4 5 6)]; }\n");
  Scene::LoadTempData single(-1);
  scene().readOutputSettings(map, single.animationSettings, false, 24.0f, true);
  EXPECT_FALSE(single.binder.bindParam(ZUtils::ZorvPlugin::fromObject(plugin("u")), "scene_upDir",
                                       scene().animation, single.animationSettings, kAnimFloat, nullptr, nullptr, -1,
                                       2));
}

}  // namespace
}  // namespace zvdx::testing
