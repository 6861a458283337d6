// The environment and the fog of a scene file through the scene loader: the
// dome or settings colour, intensity and texture chain, the bitmap rotation,
// the sky's sun, the global light level and the scattering fog with its
// texture graphs.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>

#include "utils/core/error_code.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/core/tovira_core_frame_hooks.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/shading_node_instance.h"

namespace zvdx::testing {
namespace {

// Checks how environment, sky, sun and fog plug-ins of a scene text become renderer options and
// scene state. Each test writes a small text, loads it with `loadText` through the normal scene
// loader, then reads back the options, the scene's lights, its fog graphs and the captured log
// lines. Loads within one test go into the same scene, so a second load also shows what is reset
// from the one before. The fixture supplies the shading graph manager, which has to outlive the
// fog graphs the scene builds in it.
class EnvironmentTranslation : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-environment-"; }
  // The base set-up runs first because the devices and the scene used here come from it. The
  // material manager takes a plain pointer to the graph manager, so the graph manager is built
  // first.
  void SetUp() override {
    SceneFileTest::SetUp();
    graphs = std::make_unique<ShadingGraphManager>(hub.devices, nullptr);
    graphMaterials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, graphs.get());
    scene().shadingGraphManager = graphs.get();
  }
  // The order matters. The fog graphs are deleted while the scene can still reach their manager,
  // then the scene's pointer is cleared so that it does not dangle once the manager is gone.
  void TearDown() override {
    scene().deleteFogGraphs();
    scene().shadingGraphManager = nullptr;
    // The managers' node buffers go before the devices' objects are counted.
    graphMaterials.reset();
    // Goes after the material manager, which was given a pointer to this one.
    graphs.reset();
    SceneFileTest::TearDown();
  }

  // Loads a text as the scene and fails the test on a loader error. A fatal assertion in a helper
  // leaves only the helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void loadText(const std::string& text) {
    // Clearing the log first makes `countLines` count the messages of the latest load alone, which
    // the rows of a table need since they share one log.
    log->lines.clear();
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, write("environment.zvscene", text).c_str(), -1, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  // Finds a renderer option by key. The short readers below dereference the result directly, so a
  // key has to name an existing option.
  Property* opt(const char* key) { return core->rendererOptions->properties->find(key); }
  int i(const char* key) { return opt(key)->value.intValue(); }
  float f(const char* key) { return opt(key)->value.floatValue(); }
  bool b(const char* key) { return opt(key)->value.boolValue(); }
  ZUtils::Color c(const char* key) { return opt(key)->value.colorValue(); }
  // An unset string option can hold a null pointer. It is returned as an empty string, so tests
  // can compare it without a null check.
  std::string s(const char* key) {
    const char* t = opt(key)->value.stringValue().ptr();
    return t ? t : "";
  }
  // Counts log lines that start with the prefix. `rfind` with position 0 can match only at the
  // start, so a test may give just the fixed beginning of a message.
  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  // Returns the first live light of that name, or null. Deleted lights can still be in the list
  // and a light may have no name, so both are skipped before the comparison.
  LightEx* light(const char* name) {
    for (LightEx* l : scene().lights)
      if (!l->deleted && l->name.ptr() && std::string(l->name.ptr()) == name) return l;
    return nullptr;
  }
  // Counts the suns not marked deleted, whether enabled or not, so the disabled sun made for a sky
  // counts too.
  int liveSuns() {
    int n = 0;
    for (LightEx* l : scene().lights) n += !l->deleted && l->lightType() == kLightSun;
    return n;
  }

  // Declared before the material manager so that default destruction, which runs in reverse order,
  // also drops the user of the graphs first.
  std::unique_ptr<ShadingGraphManager> graphs;
  std::unique_ptr<MaterialManager> graphMaterials;
};

// Compares red, green and blue within 1e-6, because normalised colours come out of a division.
void expectEnvColor(const ZUtils::Color& got, float r, float g, float b) {
  EXPECT_NEAR(got.r, r, 1e-6f);
  EXPECT_NEAR(got.g, g, 1e-6f);
  EXPECT_NEAR(got.b, b, 1e-6f);
}

// Shared bitmap chain for the texture rows. Its colour multiplier of 0.5 is what shows up as
// intensity 0.5, and behind a gamma multiplier of 3 as 3 * 0.5 = 1.5.
constexpr const char* kBitmap =
    "TexBitmap \"bmp\" { bitmap = ref \"buf\"; color_mult = color(0.5 0.5 0.5); }\n"
    "BitmapBuffer \"buf\" { file = string \"sky.hdr\"; }\n";

TEST_F(EnvironmentTranslation, DomeAndSettings_GiveColourIntensityAndMode) {
  const struct {
    const char* what;
    std::string text;
    // Expected `env_use_texture`. It is 1 in every row, for plain colours as well as bitmaps; the
    // value 2 appears in the sky test.
    int32_t mode;
    std::optional<ZUtils::Color> color;  // none: a texture's, as the runtime reads it
    float intensity;
    // Only whether a path was set is compared, since the full path depends on the test's folder.
    bool hasPath;
    // Expected rotation in turns: an offset of 0.25 is expected as 0.75.
    float rotation;
    // Start of a message that must appear exactly once. With null, the only message checked to be
    // absent is the one about unsupported textures.
    const char* warning;
  } rows[] = {
      {"the first enabled dome",
       "LightDome \"off\" { intensity = float 0; color = color(1 0 0); }\n"
       "LightDome \"first\" { color = color(0.5 0.25 0.5); intensity = float 2; }\n"
       "LightDome \"second\" { color = color(0 1 0); intensity = float 3; }\n",
       1, ZUtils::Color(0.5f, 0.25f, 0.5f), 2.0f, false, 0.0f,
       "2 enabled dome lights found in the scene. Using 'first' as environment."},
      {"a bright colour", "LightDome \"d\" { color = color(4 2 1); intensity = float 1; }\n", 1, ZUtils::Color(1, 0.5f, 0.25f),
       4.0f, false, 0.0f, nullptr},
      {"a bitmap", std::string("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"bmp\"; }\n") + kBitmap, 1,
       {}, 0.5f, true, 0.0f, nullptr},
      {"a gamma texture in front",
       std::string("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"gamma\"; }\n"
                   "TexMaxGamma \"gamma\" { input = ref \"bmp\"; multiplier = float 3; }\n") +
           kBitmap,
       1, {}, 1.5f, true, 0.0f, nullptr},
      {"a non-linear gamma",
       std::string("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"gamma\"; }\n"
                   "TexMaxGamma \"gamma\" { input = ref \"bmp\"; color_space = int 2; }\n") +
           kBitmap,
       1, {}, 0.5f, true, 0.0f, "Unsupported non-linear gamma for environment/dome texture !"},
      {"a mix without a sky in its first colour",
       std::string("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"mix\"; }\n"
                   "TexMix \"mix\" { color1 = ref \"checker\"; color2 = ref \"bmp\"; }\n"
                   "TexChecker \"checker\" { }\n") +
           kBitmap,
       1, {}, 0.5f, true, 0.0f, nullptr},
      {"an unsupported texture",
       "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"checker\"; }\nTexChecker \"checker\" { }\n", 1,
       {}, 1.0f, false, 0.0f,
       "Unsupported texture with type 'TexChecker' used as an environment texture! Only bitmaps (TexBitmap) and Zorv "
       "Sky (TexSky) are supported !"},
      {"a chain that feeds itself",
       "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"loop\"; }\n"
       "TexCompMax \"loop\" { sourceA = ref \"other\"; }\nTexRGBTintMax \"other\" { texture = ref \"loop\"; }\n",
       1, {}, 1.0f, false, 0.0f, nullptr},
      {"a constant colour texture",
       "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"c\"; }\n"
       "TexAColor \"c\" { texture = acolor(0.1 0.2 0.3 1); }\n",
       1, ZUtils::Color(0.1f, 0.2f, 0.3f), 1.0f, false, 0.0f, nullptr},
      {"a rotated bitmap",
       "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"bmp\"; }\n"
       "TexBitmap \"bmp\" { bitmap = ref \"buf\"; uvwgen = ref \"uvw\"; }\n"
       "BitmapBuffer \"buf\" { file = string \"sky.hdr\"; }\n"
       "UVWGenEnvironment \"uvw\" { uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 0.25 0 0); }\n",
       1, {}, 1.0f, true, 0.75f, nullptr},
      {"the settings' GI colour",
       "SettingsEnvironment { gi_color = color(0.2 0.3 0.4); bg_color = color(1 1 1); gi_tex_mult = float 2; }\n", 1,
       ZUtils::Color(0.2f, 0.3f, 0.4f), 2.0f, false, 0.0f, nullptr},
      {"the settings' background colour",
       "SettingsEnvironment { bg_color = color(0.5 0.6 0.7); bg_tex_mult = float 3; }\n", 1, ZUtils::Color(0.5f, 0.6f, 0.7f),
       3.0f, false, 0.0f, nullptr},
      {"the settings without GI", "SettingsEnvironment { use_gi = bool 0; gi_color = color(1 1 1); }\n", 1,
       ZUtils::Color(0, 0, 0), 1.0f, false, 0.0f, nullptr},
      {"nothing: a forced black environment", "SettingsUnitsInfo \"units\" { frames_scale = float 24; }\n", 1, ZUtils::Color(0, 0, 0), 1.0f, false, 0.0f, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // An empty file will do, because the rows look at the path and the options and not at pixels.
    write("sky.hdr", "");
    ASSERT_NO_FATAL_FAILURE(loadText(r.text));
    EXPECT_EQ(i("env_use_texture"), r.mode);
    // Texture rows leave the colour empty and skip this check.
    if (r.color) expectEnvColor(c("env_color"), r.color->r, r.color->g, r.color->b);
    EXPECT_NEAR(f("env_intensity"), r.intensity, 1e-6f);
    EXPECT_EQ(!s("env_image_path").empty(), r.hasPath) << s("env_image_path");
    EXPECT_NEAR(f("env_tex_rotation"), r.rotation, 1e-6f);
    EXPECT_FALSE(b("env_tex_flip_hor"));
    EXPECT_FALSE(b("env_clamp_tex_to_one"));
    if (r.warning) EXPECT_EQ(countLines(r.warning), 1);
    // The count must be 1 in the row that expects this message and 0 in all others. That includes
    // the self-feeding chain, which has to end without it, and the gamma row, whose warning starts
    // differently. The null test comes first because a std::string must not be built from null.
    EXPECT_EQ(countLines("Unsupported texture"), r.warning && std::string(r.warning).rfind("Unsupported texture", 0) == 0);
  }
}

// The expected rotation is one minus the horizontal offset, wrapped into 0 to 1. Offset 0.25 gives
// 0.75, offset -0.75 gives 1.75 and so 0.75, and offset 5.25 gives -4.25 and so 0.75 again. The
// matrix row is a quarter turn without an offset and gives 0.25.
TEST_F(EnvironmentTranslation, BitmapRotation_FromTheEnvironmentPlacement) {
  const struct {
    const char* what;
    // Host name written to the scene, or null to leave the host plug-in out. The first and fourth
    // rows share a placement, so the host alone accounts for the flip.
    const char* host;
    // Null selects a generator of another type, whose rotation must stay 0.
    const char* placement;
    float rotation;
    bool flip;
  } rows[] = {
      {"offset", nullptr, "uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 0.25 0 0);", 0.75f, false},
      {"offset past half a turn", nullptr, "uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; -0.75 0 0);", 0.75f, false},
      {"offset of several turns", nullptr, "uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 5.25 0 0);", 0.75f, false},
      {"3ds Max flips an unrotated placement", "3ds Max",
       "uvw_transform = transform(1 0 0 0 1 0 0 0 1 ; 0.25 0 0);", 0.75f, true},
      {"matrix, Z up", nullptr, "uvw_matrix = matrix(0 1 0 -1 0 0 0 0 1);", 0.25f, false},
      {"other generators are left alone", nullptr, nullptr, 0.0f, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The shared bitmap text is not used here because it has no `uvwgen`; each branch below adds a
    // bitmap that refers to its own generator.
    std::string text = "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"bmp\"; }\n"
                       "BitmapBuffer \"buf\" { file = string \"sky.hdr\"; }\n";
    if (r.host) text += std::string("InfoRenderEngine { host = string \"") + r.host + "\"; }\n";
    if (r.placement) {
      text += std::string("UVWGenEnvironment \"uvw\" { ") + r.placement + " }\n";
      text += "TexBitmap \"bmp\" { bitmap = ref \"buf\"; uvwgen = ref \"uvw\"; }\n";
    } else {
      // The generator keeps the name `uvw`, so only its type differs from the other rows.
      text += "UVWGenChannel \"uvw\" { }\nTexBitmap \"bmp\" { bitmap = ref \"buf\"; uvwgen = ref \"uvw\"; }\n";
    }
    ASSERT_NO_FATAL_FAILURE(loadText(text));
    EXPECT_NEAR(f("env_tex_rotation"), r.rotation, 1e-6f);
    EXPECT_EQ(b("env_tex_flip_hor"), r.flip);
  }
}

// The failure is reported through an option and not as a load error: `loadText` still succeeds,
// the mode stays 1, and both the path and the scene's image stay empty.
TEST_F(EnvironmentTranslation, RawBitmap_ThatCannotBeLoadedIsReported) {
  ASSERT_FALSE(scene().textureManager);  // nothing can load it here
  ASSERT_NO_FATAL_FAILURE(loadText("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"bmp\"; }\n"
                                   "TexBitmap \"bmp\" { bitmap = ref \"raw\"; }\n"
                                   "RawBitmapBuffer \"raw\" { width = int 2; height = int 1; }\n"));
  EXPECT_EQ(s("env_image_path_error"), "failed to load a rawbitmapbuffer");
  EXPECT_EQ(i("env_use_texture"), 1);
  EXPECT_EQ(s("env_image_path"), "");
  EXPECT_TRUE(scene().environmentImage.empty());
}

// The correction is stored on the scene itself and not in the options, while the bitmap behind it
// still sets the environment.
TEST_F(EnvironmentTranslation, ColorCorrection_InFrontOfTheTextureReachesTheScene) {
  ASSERT_NO_FATAL_FAILURE(loadText(std::string("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"cc\"; }\n"
                                               "ColorCorrection \"cc\" { texture_map = ref \"bmp\"; hue_shift = float 20;"
                                               " saturation = float -0.5; hue_tint = acolor(0 0 1 1);"
                                               " tint_strength = float 0.25; brightness = float 0.1;"
                                               " contrast = float 1.5; }\n") +
                                   kBitmap));
  const Scene::ColorCorrection& cc = scene().environmentColorCorrection;
  EXPECT_FLOAT_EQ(cc.hueShift, 20.0f);
  EXPECT_FLOAT_EQ(cc.saturation, -0.5f);
  // Index 2 is the blue channel of the tint (0 0 1).
  EXPECT_FLOAT_EQ(cc.tint[2], 1.0f);
  EXPECT_FLOAT_EQ(cc.tintStrength, 0.25f);
  EXPECT_FLOAT_EQ(cc.brightness, 0.1f);
  EXPECT_FLOAT_EQ(cc.contrast, 1.5f);
  EXPECT_EQ(i("env_use_texture"), 1);

  // Processed again without one: back to none.
  ASSERT_NO_FATAL_FAILURE(loadText("LightDome \"d\" { }\n"));
  // The neutral values differ by field: a hue shift of 0 but a contrast of 1.
  EXPECT_FLOAT_EQ(scene().environmentColorCorrection.hueShift, 0.0f);
  EXPECT_FLOAT_EQ(scene().environmentColorCorrection.contrast, 1.0f);
}

// A sky that names a translated sun uses that light directly, so one sun is live and it carries
// the scene sun mark. With `sun_dir_only` the sky gets a second, disabled sun under its own name,
// and the mark moves to that one.
TEST_F(EnvironmentTranslation, Sky_UsesTheTranslatedSunOrMakesOneFromTheSky) {
  // The last three numbers of the matrix, 0 1 0, equal the up vector. That is what puts the sun at
  // an altitude of 90 degrees further down.
  const std::string sun =
      "SunLight \"sunA\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 1 2 3); up_vector = vector(0 1 0); }\n";
  ASSERT_NO_FATAL_FAILURE(loadText(sun +
                                   "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"sky\"; }\n"
                                   "TexSky \"sky\" { sun = ref \"sunA\"; }\n"));
  // Mode 2 is expected for a sky, unlike the 1 of colours and bitmaps.
  EXPECT_EQ(i("env_use_texture"), 2);
  EXPECT_TRUE(b("env_has_sun"));
  EXPECT_EQ(liveSuns(), 1);
  ASSERT_TRUE(light("sunA"));
  EXPECT_EQ(scene().sunLight, light("sunA"));
  EXPECT_EQ(light("sunA")->sceneSunMark, 1);

  // Direction only: a disabled sun of the sky's own, placed by the sun plug-in.
  ASSERT_NO_FATAL_FAILURE(loadText(sun +
                                   "LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"sky\"; }\n"
                                   "TexSky \"sky\" { sun = ref \"sunA\"; sun_dir_only = bool 1; turbidity = float 6;"
                                   " filter_color = color(2 1 1); intensity_multiplier = float 0.5;"
                                   " clouds_on = bool 1; }\n"));
  // The named sun stays in the scene next to the one made for the sky.
  EXPECT_EQ(liveSuns(), 2);
  LightEx* made = light("sky");
  ASSERT_TRUE(made);
  EXPECT_EQ(scene().sunLight, made);
  EXPECT_EQ(made->lightType(), kLightSun);
  EXPECT_FALSE(made->enabled->value.boolValue());
  EXPECT_EQ(made->transform, light("sunA")->transform);
  EXPECT_EQ(made->up, ZUtils::Vector(0, 1, 0));
  EXPECT_FLOAT_EQ(made->turbidity->value.floatValue(), 6.0f);
  // The filter colour (2 1 1) is divided by its largest component to give (1 0.5 0.5). The factor
  // 2 goes into the intensity, where 2 * 0.5 = 1.
  expectEnvColor(made->color->value.colorValue(), 1, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(made->intensity->value.floatValue(), 1.0f);
  EXPECT_FLOAT_EQ(made->shadowBias->value.floatValue(), 0.001f);
  EXPECT_TRUE(made->use_global_light_level->value.boolValue());
  // Only one light may carry the mark, so the named sun has to lose it.
  EXPECT_FALSE(light("sunA")->sceneSunMark);
  EXPECT_TRUE(b("env_cloud_enable"));
  // The sun stands straight above in the Y-up frame of its up vector.
  EXPECT_NEAR(made->altitude->value.floatValue(), 90.0f, 1e-3f);
  // The id is checked before it is used to look up the object's name.
  ASSERT_GE(made->id, 0);
  EXPECT_STREQ(scene().objects.getName(made->id).ptr(), "sky");
}

// Calls the translation directly, without a reload, to show that a sun made for a sky is found
// again and not made a second time.
TEST_F(EnvironmentTranslation, SkySun_IsOneSlotAcrossTranslations) {
  ASSERT_NO_FATAL_FAILURE(loadText("LightDome \"d\" { use_dome_tex = bool 1; dome_tex = ref \"sky\"; }\n"
                                   "TexSky \"sky\" { }\n"));
  LightEx* made = light("sky");
  ASSERT_TRUE(made);
  // Remembered to show at the end that the light still has the same slot.
  const int32_t slot = made->slotIndex;
  Scene::LoadTempData load;
  // Answers every plug-in type with an empty table, as if the scene had nothing for the
  // environment.
  const Scene::PluginsOfType none = [](const char*) { return ZUtils::Table<ZUtils::ZorvPlugin*>(); };
  // Not forced and nothing to read: nothing changes.
  opt("env_intensity")->setValue(Variant(7.0f));
  scene().translateEnvironment(none, load, ZUtils::Vector(0, 0, 1), false);
  EXPECT_FLOAT_EQ(f("env_intensity"), 7.0f);
  EXPECT_EQ(scene().sunLight, made);
  // Forced: black, intensity 1, mode 1; the scene sun is found again among the lights.
  scene().translateEnvironment(none, load, ZUtils::Vector(0, 0, 1), true);
  // Back from the 7 set above, which proves that the forced call wrote the option.
  EXPECT_FLOAT_EQ(f("env_intensity"), 1.0f);
  EXPECT_EQ(i("env_use_texture"), 1);
  expectEnvColor(c("env_color"), 0, 0, 0);
  EXPECT_EQ(scene().sunLight, made);
  EXPECT_EQ(made->slotIndex, slot);
}

// The largest component becomes the multiplier and the colour is divided by it, with negatives cut
// to 0: (4 -1 2) gives 4 and (1 0 0.5).
TEST_F(EnvironmentTranslation, GlobalLightLevel_IsNormalisedIntoTheMultiplier) {
  ASSERT_NO_FATAL_FAILURE(loadText("SettingsEnvironment { global_light_level = color(4 -1 2); }\n"));
  EXPECT_FLOAT_EQ(scene().globalLightMult, 4.0f);
  EXPECT_FLOAT_EQ(scene().globalLightMultColor[0], 1.0f);
  EXPECT_FLOAT_EQ(scene().globalLightMultColor[1], 0.0f);
  EXPECT_FLOAT_EQ(scene().globalLightMultColor[2], 0.5f);
  EXPECT_FLOAT_EQ(f("global_light_mult"), 4.0f);
  EXPECT_EQ(countLines("Loading global light level."), 1);
}

TEST_F(EnvironmentTranslation, Fog_RaymarchStepsHeightAndWarnings) {
  const struct {
    const char* what;
    std::string fog;
    // Metres per scene unit, written into the scene as `meters_scale`.
    float metres;
    int32_t steps;
    float stepSize, height, distance;
    const char* warning;
  } rows[] = {
      {"clamped steps", "max_steps = int 250; step_size = float 0.1; use_height = bool 0;", 1, 100, 0.25f, 100000,
       10,
       "Environment fog max steps clamped down from 250 to 100 to ensure real time performance ! Step size changed "
       "from 0.100 to 0.250 to compensate !"},
      {"kept steps", "max_steps = int 50; step_size = float 0.1; use_height = bool 0;", 1, 50, 0.1f, 100000, 10,
       nullptr},
      {"scaled distances", "max_steps = int 50; step_size = float 0.1; height = float 5; distance = float 3;", 2, 50,
       0.2f, 10, 6, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(
        loadText("SettingsUnitsInfo { meters_scale = float " + std::to_string(r.metres) +
                 "; }\n"
                 "SettingsEnvironment { environment_volume = refs [\"fog\"]; }\n"
                 "EnvironmentFog \"fog\" { " +
                 r.fog + " affect_gi = bool 1; color = color(0.1 0.2 0.3); }\n"));
    EXPECT_TRUE(b("scatter_fog_enable"));
    EXPECT_EQ(i("scatter_fog_raymarch_max_steps"), r.steps);
    EXPECT_NEAR(f("scatter_fog_raymarch_step_size_meters"), r.stepSize, 1e-6f);
    EXPECT_FLOAT_EQ(f("scatter_fog_height_meters"), r.height);
    EXPECT_FLOAT_EQ(f("scatter_fog_distance_meters"), r.distance);
    EXPECT_TRUE(b("scatter_fog_affect_sec_rays"));
    expectEnvColor(c("scatter_fog_color"), 0.1f, 0.2f, 0.3f);
    // Also checked in rows without a warning, so 50 steps must pass silently.
    EXPECT_EQ(countLines("Environment fog max steps"), r.warning ? 1 : 0);
    if (r.warning) EXPECT_EQ(countLines(r.warning), 1);
  }
}

// The disabled fog comes first in the list and the checker is no fog, so neither counts: two
// remain and the first of them wins. The distances 1, 2 and 3 tell which fog was read.
TEST_F(EnvironmentTranslation, Fog_FirstEnabledOfSeveralAndOnlyFogs) {
  ASSERT_NO_FATAL_FAILURE(loadText("SettingsEnvironment { environment_volume = refs [\"off\" \"chk\" \"fog1\" \"fog2\"]; }\n"
                                   "EnvironmentFog \"off\" { enabled = bool 0; distance = float 1; }\n"
                                   "EnvironmentFog \"fog1\" { distance = float 2; }\n"
                                   "EnvironmentFog \"fog2\" { distance = float 3; }\n"
                                   "TexChecker \"chk\" { }\n"));
  EXPECT_EQ(countLines("Found 2 enabled environment fogs, but only one is supported. Using fog1 !"), 1);
  EXPECT_EQ(countLines("Ignoring unsupported volume plug-in : chk (type TexChecker) !"), 1);
  EXPECT_FLOAT_EQ(f("scatter_fog_distance_meters"), 2.0f);

  // A forced translation without fog switches it off.
  ASSERT_NO_FATAL_FAILURE(loadText("SettingsEnvironment { }\n"));
  EXPECT_FALSE(b("scatter_fog_enable"));
}

// Follows the fog's textures from the scene text to the seven indices handed to the tracer, then
// loads an untextured fog to see all of it undone. Density and colour each get a graph; the nodes
// for transparency and emission stay null because no texture feeds them.
TEST_F(EnvironmentTranslation, Fog_TextureGraphs) {
  ASSERT_NO_FATAL_FAILURE(loadText("SettingsEnvironment { environment_volume = refs [\"fog\"]; }\n"
                                   "EnvironmentFog \"fog\" { density_tex = ref \"noise\"; color_tex = ref \"chk\";"
                                   " color_mult = float 0.5; }\n"
                                   "TexChecker \"chk\" { }\nTexNoise \"noise\" { }\n"));
  // A reference to the scene's own record, so it follows the later load. Its graphs are read only
  // before that load, which deletes them.
  const Scene::FogGraphs& g = scene().fogGraphs;
  ASSERT_TRUE(g.density && g.color);
  EXPECT_TRUE(g.densityNode);
  EXPECT_FALSE(g.transparencyNode);
  EXPECT_TRUE(g.colorNode);
  EXPECT_FALSE(g.emissionNode);
  EXPECT_TRUE(g.density->finalized);
  EXPECT_EQ(i("scatter_fog_tex_mode"), 2);
  EXPECT_FALSE(b("scatter_fog_tex_enable_ground_fog"));
  EXPECT_TRUE(b("scatter_fog_has_color_tex"));
  EXPECT_FALSE(b("scatter_fog_has_emission_tex"));
  EXPECT_FLOAT_EQ(f("scatter_fog_color_tex_mult"), 0.5f);
  // Taken while both fog graphs exist, so that the last load can be checked to remove exactly two
  // from the manager.
  const int32_t graphCount = int32_t(graphs->graphs.count);

  // Once the graphs are in the node stream the frame hands the tracer their
  // starts and their nodes' slots and widths; a missing node is -1.
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  // A missing graph is written as -1, so both starts must be valid here or the comparison below
  // could pass for the wrong reason.
  ASSERT_GE(g.density->streamStart, 0);
  ASSERT_GE(g.color->streamStart, 0);
  int32_t indices[7];
  coreFrameFogGraphIndices(*core, indices);
  // Packs a node the way the frame does: the slot in the low 20 bits and the output width, capped
  // at 4, from bit 20 up. Slot 3 with width 3 gives 3 + 3 * 1048576 = 3145731.
  const auto node = [](const ShadingNodeInstance* n) {
    return n->slot | (std::min(n->outputWidth, 4) << 20);
  };
  // A graph's start comes before its nodes. The -1 at index 2 is the missing transparency node.
  const int32_t expected[7] = {
      g.density->streamStart, node(g.densityNode), -1, g.color->streamStart, node(g.colorNode), -1, -1};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(indices[k], expected[k]) << k;

  // A fog without textures: the old graphs go, nothing textured remains.
  ASSERT_NO_FATAL_FAILURE(loadText("SettingsEnvironment { environment_volume = refs [\"fog\"]; }\n"
                                   "EnvironmentFog \"fog\" { }\n"));
  EXPECT_FALSE(scene().fogGraphs.density || scene().fogGraphs.color);
  // Both graphs must leave the manager too, not just the scene's pointers to them.
  EXPECT_EQ(int32_t(graphs->graphs.count), graphCount - 2);
  EXPECT_EQ(i("scatter_fog_tex_mode"), 0);
  EXPECT_TRUE(b("scatter_fog_tex_enable_ground_fog"));
  EXPECT_FALSE(b("scatter_fog_has_color_tex"));
  // Read again without another upload: with the graphs gone, all seven entries must fall back to
  // -1 and keep nothing from the earlier fog.
  coreFrameFogGraphIndices(*core, indices);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(indices[k], -1) << k;
}

}  // namespace
}  // namespace zvdx::testing
