// Light plug-ins of a scene file through the scene loader: the kinds'
// properties, colour normalisation, the readers of shared parameter groups,
// the warnings of what cannot be translated, and translating a light again.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// Each test writes a small scene text, loads it whole through the scene loader and then looks the
// lights up by name. Expectations are set on the finished LightEx properties and on the log lines,
// so reading, translating and logging are covered together.
class LightTranslationTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-lights-"; }
  void SetUp() override {
    SceneFileTest::SetUp();
    // A uniform 100 cd profile beside the scene: its flux is 400 pi.
    write("lamp.ies", "IESNA91\nTILT=NONE\n1 1000 1 2 1 1 2 0 0 0\n1 1 0\n0 180\n0\n100 100\n");
    // The scene only borrows the library; the fixture owns it as a member.
    scene().iesLibrary = &ies;
  }
  void TearDown() override {
    // Cleared before the base class tears down. Members of a derived fixture are destroyed before
    // those of its base, so a scene still holding this pointer would point at a destroyed library.
    scene().iesLibrary = nullptr;
    SceneFileTest::TearDown();
  }

  // A failed assertion in a void helper returns from the helper alone and the test body goes on.
  // That is one reason the tests assert a looked-up light before reading its properties.
  void loadText(const std::string& text) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, write("lights.zvscene", text).c_str(), -1, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  // Deleted lights can remain in the list, so they are passed over here, and so is a light without
  // a name, because building a std::string from null is undefined. The null result is used on
  // purpose by tests that expect no light.
  LightEx* light(const char* name) {
    for (LightEx* l : scene().lights)
      if (!l->deleted && l->name.ptr() && std::string(l->name.ptr()) == name) return l;
    return nullptr;
  }
  int countLines(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes this a
    // starts-with test; the comparison adds 0 or 1 to the count.
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  static ZUtils::Color colorOf(const LightEx* l) { return l->color->value.colorValue(); }
  static float f(const Property* p) { return p->value.floatValue(); }
  static int i(const Property* p) { return p->value.intValue(); }
  static bool b(const Property* p) { return p->value.boolValue(); }

  IESManager ies{nullptr, nullptr};
};

// The tolerance is absolute, 1e-5 per channel, which leaves room for the rounding of the divisions
// and products behind a translated colour.
void expectLightColor(const ZUtils::Color& c, float r, float g, float bl) {
  EXPECT_NEAR(c.r, r, 1e-5f);
  EXPECT_NEAR(c.g, g, 1e-5f);
  EXPECT_NEAR(c.b, bl, 1e-5f);
}

// All kinds share one scene, so the properties one light sets must not show up on another. The
// "direct" and "spot" pair relies on this: both use the names hotspot and fallsize, which land in
// different properties.
TEST_F(LightTranslationTest, Kinds_ColoursIntensitiesAndShapes) {
  loadText(
      "LightOmni \"omni0\" { color = color(2 1 0.5); intensity = float 3; units = int 0; }\n"
      "LightOmni \"omni1\" { color = color(2 1 0.5); intensity = float 3; units = int 1; }\n"
      "SunLight \"sun\" { filter_color = color(2 2 2); intensity_multiplier = float 0.5;"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n"
      "LightIES \"ies\" { ies_file = string \"lamp.ies\"; color = color(1 2 3); filter_color = color(1 0.5 1);"
      " power = float 0; rescale_max_intensty = bool 0; ies_light_shape = int -1; }\n"
      "LightRectangle \"disc\" { is_disc = bool 1; tex_resolution = int 64; }\n"
      "LightRectangle \"portal\" { lightPortal = int 2; }\n"
      "LightSphere \"ball\" { sphere_segments = int 8; radius = float 2; }\n"
      "LightSphere \"ball2\" { sphere_segments = int 8; }\n"
      "LightDirectMax \"direct\" { hotspot = float 0.3; fallsize = float 0.6; overshoot = bool 1;"
      " shape_type = int 1; rect_aspect = float 2; }\n"
      "LightSpotMax \"spot\" { hotspot = float 0.2; fallsize = float 0.4; }\n");

  LightEx* omni0 = light("omni0");
  LightEx* omni1 = light("omni1");
  ASSERT_TRUE(omni0 && omni1);
  EXPECT_EQ(omni0->lightType(), kLightOmni);
  expectLightColor(colorOf(omni0), 1, 0.5f, 0.25f);
  // With units 0 the colour is divided by its largest channel and the intensity takes that factor:
  // (2, 1, 0.5) becomes (1, 0.5, 0.25), and 3 becomes 3 * 2 = 6.
  EXPECT_FLOAT_EQ(f(omni0->intensity), 6.0f);
  expectLightColor(colorOf(omni1), 1, 0.5f, 0.25f);
  // With units 1 the colour is normalised in the same way, but the factor 2 is dropped and the
  // intensity stays 3.
  EXPECT_FLOAT_EQ(f(omni1->intensity), 3.0f);

  LightEx* sun = light("sun");
  ASSERT_TRUE(sun);
  EXPECT_EQ(sun->lightType(), kLightSun);
  expectLightColor(colorOf(sun), 1, 1, 1);
  // The sun's factor goes into its intensity: filter colour (2, 2, 2) turns white and 0.5 * 2
  // gives 1.
  EXPECT_FLOAT_EQ(f(sun->intensity), 1.0f);
  // The date and time of the translation, flagged modified.
  const std::time_t now = std::time(nullptr);
  // Local time, not UTC, is what the light's date is compared with. The day and the clock time are
  // left out of the comparison, since they can move on between the load and this point.
  std::tm local{};
  localtime_r(&now, &local);
  const Variant::DateValue date = sun->date->value.dateValue();
  // tm_year counts from 1900 and tm_mon from 0, while the light's date holds the full year and
  // months from 1.
  EXPECT_EQ(date.year, local.tm_year + 1900);
  EXPECT_EQ(date.month, local.tm_mon + 1);
  EXPECT_TRUE(sun->date->isModified());
  EXPECT_TRUE(sun->time->isModified());

  LightEx* iesLight = light("ies");
  ASSERT_TRUE(iesLight);
  EXPECT_EQ(iesLight->lightType(), kLightIES);
  ASSERT_TRUE(iesLight->hasValidIES());
  // A uniform intensity times the full sphere of 4 pi gives 100 * 4 pi, about 1256.6. The
  // tolerance of 4 is roughly 0.3 percent and allows for numeric integration.
  EXPECT_NEAR(iesLight->iesInfo().integratedFlux, 400.0f * float(M_PI), 4.0f);
  // The scene gives power 0, and the profile's own flux then serves as the intensity. It is
  // compared with the integrated value itself, not with 400 pi, so the integration error cancels
  // out.
  EXPECT_FLOAT_EQ(f(iesLight->intensity), iesLight->iesInfo().integratedFlux);
  EXPECT_EQ(i(iesLight->ies_intensity_mode), 0);
  expectLightColor(colorOf(iesLight), 0.5f, 0.5f, 1.5f);  // over its mean 2, times the filter; not normalised
  // The scene's -1 is not passed on as it stands: the light ends up with shape 1 and with the
  // override flag off.
  EXPECT_EQ(i(iesLight->ies_light_shape), 1);
  EXPECT_FALSE(b(iesLight->ies_override_file_shape));
  // The scene sets no sizes and the profile lists its width, length and height as 0, yet the light
  // must end up with 0.1 in all four, never with a zero extent.
  for (const Property* p : {iesLight->ies_light_width, iesLight->ies_light_length, iesLight->ies_light_height,
                            iesLight->ies_light_diameter})
    EXPECT_FLOAT_EQ(f(p), 0.1f);

  LightEx* disc = light("disc");
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->lightType(), kLightRectangle);
  // The scene asks for 64, but this light has no texture and is expected to hold 512.
  EXPECT_EQ(i(disc->tex_resolution), 512);
  EXPECT_FALSE(b(disc->use_texture));
  // Portal mode 2 sets the simple portal flag and keeps the light. Mode 1 is skipped with a
  // warning, as the warnings test below shows.
  EXPECT_TRUE(b(light("portal")->simpleLightPortal));
  EXPECT_FALSE(b(disc->simpleLightPortal));

  LightEx* ball = light("ball");
  LightEx* ball2 = light("ball2");
  ASSERT_TRUE(ball && ball2);
  EXPECT_EQ(ball->lightType(), kLightSphere);
  EXPECT_FLOAT_EQ(f(ball->radius), 2.0f);
  // A negative index would mean that the light has no instance, and the lookups below need a real
  // one.
  ASSERT_GE(ball->geometryInstance, 0);
  // Both spheres ask for 8 segments and must share one mesh, although only the first sets a
  // radius. The radius therefore has to be applied outside the mesh.
  EXPECT_EQ(scene().tlas->getInstanceBLAS(ball->geometryInstance),
            scene().tlas->getInstanceBLAS(ball2->geometryInstance));
  // A disc uses the same shared unit rectangle as its mesh, so the disc shape is not a mesh of its
  // own.
  EXPECT_EQ(scene().tlas->getInstanceBLAS(disc->geometryInstance), scene().unitLightRect);

  LightEx* direct = light("direct");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->lightType(), kLightMaxDirect);
  EXPECT_FLOAT_EQ(f(direct->hotspot_direct), 0.3f);
  EXPECT_FLOAT_EQ(f(direct->fallsize_direct), 0.6f);
  EXPECT_FLOAT_EQ(f(direct->hotspot_spot), 0.0f);  // the defaults
  EXPECT_FLOAT_EQ(f(direct->fallsize_spot), 1.0f);
  EXPECT_TRUE(b(direct->overshoot));
  EXPECT_EQ(i(direct->shape_type), 1);
  EXPECT_FLOAT_EQ(f(direct->rect_aspect), 2.0f);
  LightEx* spot = light("spot");
  EXPECT_FLOAT_EQ(f(spot->hotspot_spot), 0.2f);
  EXPECT_FLOAT_EQ(f(spot->fallsize_spot), 0.4f);
}

// One minimal light per plug-in type, checked through a table, so a new kind needs a line in the
// scene text, a row in the table and a higher live count.
TEST_F(LightTranslationTest, OneOfEachKind_GetsItsKindAndTheDomeNone) {
  loadText(
      "LightOmni \"omni\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 3); color = color(1 0.9 0.8); intensity = float 30; }\n"
      "LightSpot \"spot\" { coneAngle = float 0.8; penumbraAngle = float 0.1; }\n"
      "LightDirect \"direct\" { intensity = float 2; }\n"
      "LightOmniMax \"omniMax\" { decay_type = int 2; }\n"
      "LightSpotMax \"spotMax\" { hotspot = float 0.4; fallsize = float 0.6; }\n"
      "LightDirectMax \"directMax\" { hotspot = float 1; fallsize = float 2; }\n"
      "LightIES \"ies\" { ies_file = string \"lamp.ies\"; ies_light_shape = int -1; }\n"
      "LightRectangle \"panel\" { u_size = float 0.5; v_size = float 0.25; lightPortal = int 0; }\n"
      "LightSphere \"bulb\" { radius = float 0.1; sphere_segments = int 16; }\n"
      "GeomStaticMesh \"strip\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
      "LightMesh \"neon\" { geometry = ref \"strip\"; intensity = float 5; }\n"
      "SunLight \"sun\" { transform = transform(1 0 0 0 0.7071 0.7071 0 -0.7071 0.7071 ; 0 0 0); intensity_multiplier = float 1; }\n"
      "LightDome \"dome\" { }\n");
  const struct {
    const char* name;
    int32_t kind;
  } cases[] = {{"omni", kLightOmni},          {"spot", kLightSpot},       {"direct", kLightDirect},
               {"omniMax", kLightMaxOmni},    {"spotMax", kLightMaxSpot}, {"directMax", kLightMaxDirect},
               {"ies", kLightIES},            {"panel", kLightRectangle}, {"bulb", kLightSphere},
               {"neon", kLightMesh},          {"sun", kLightSun}};
  for (const auto& c : cases) {
    // Every row fails on the same source lines, so the trace adds the light's name to the message.
    SCOPED_TRACE(c.name);
    LightEx* l = light(c.name);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->lightType(), c.kind);
    EXPECT_GE(l->id, 0);
  }
  EXPECT_FALSE(light("dome"));
  // The text holds 13 plug-ins. The mesh "strip" is only geometry for "neon" and the dome makes no
  // light, which leaves 11.
  EXPECT_EQ(scene().liveLightCount, 11);
  // The sun's matrix is a rotation by 45 degrees about the x axis. Its third vector is (0,
  // -0.7071, 0.7071), and the arcsine of the z part 0.7071 is 45 degrees.
  EXPECT_NEAR(f(light("sun")->altitude), 45.0f, 0.01f);
}

// The placement's track and those of animated properties are listed under
// the light and go with it.
TEST_F(LightTranslationTest, AnimatedPlacement_GetsATrackOfItsOwn) {
  // Turned on before the load, because the track lists are checked right after it.
  scene().animationSwitch = true;
  loadText("SettingsOutput \"o\" { frames_per_second = float 24; frames = list [list [int 0 int 10]]; }\n"
           "LightOmni \"moving\" { transform = anim [0: transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)"
           " 5: transform(1 0 0 0 1 0 0 0 1 ; 3 0 0)]; intensity = anim [0: float 1 10: float 3]; }\n"
           "LightOmni \"still\" { }\n");
  ASSERT_TRUE(light("moving") && light("still"));
  // Lists are keyed by the light's slot, and a light without tracks has no entry. Using find keeps
  // the lookup from adding an empty one. The light is dereferenced unchecked, which the assertion
  // above covers.
  auto listOf = [&](const char* name) -> AnimSequenceNode* {
    auto it = scene().lightTrackLists.find(light(name)->slotIndex);
    return it == scene().lightTrackLists.end() ? nullptr : it->second;
  };
  int32_t listed = 0;
  bool intensityListed = false;
  for (AnimSequenceNode* n = listOf("moving"); n; n = n->next) {
    ++listed;
    // Tracks are recognised by the property they drive, since their order in the list is not part
    // of the expectation.
    intensityListed = intensityListed || n->track->property == light("moving")->intensity;
  }
  // One track for the transform and one for the intensity.
  EXPECT_EQ(listed, 2);
  EXPECT_TRUE(intensityListed);
  EXPECT_EQ(listOf("still"), nullptr);
  // The property's track drives it through the evaluation.
  scene().setAnimationTime(5.0 / 24.0, 0x1FF, nullptr, nullptr);
  // At 24 frames per second the time 5/24 s is frame 5, halfway between the keys 0 (value 1) and
  // 10 (value 3), so the intensity is 2.
  EXPECT_FLOAT_EQ(light("moving")->intensity->value.payload.f, 2.0f);
  // The count and the slot are taken before the deletion, because light() no longer finds a
  // deleted light.
  const int32_t tracks = scene().animation.trackCount();
  const int32_t slot = light("moving")->slotIndex;
  scene().deleteLight(slot);
  // Both tracks must leave the animation, not just the list that names them; otherwise they would
  // go on driving properties of a deleted light.
  EXPECT_EQ(scene().animation.trackCount(), tracks - 2);
  EXPECT_EQ(scene().lightTrackLists.count(slot), 0u);
}

// The projector map is reached through a chain of textures. Walking it must gather the colour
// multipliers, the gamma node's multiplier and the colour spaces, and end at the file path of the
// bitmap buffer.
TEST_F(LightTranslationTest, ProjectorMap_GammaChainScalesIntensityAndColour) {
  const std::string bitmap = write("proj.png", "not read here");
  loadText("BitmapBuffer \"buf\" { file = string \"" + bitmap + "\"; color_space = int 0; }\n"
           "TexBitmap \"bmp\" { bitmap = ref \"buf\"; color_mult = color(1 0.5 0.25); }\n"
           "TexOutput \"out\" { texmap = ref \"bmp\"; color_mult = color(0.5 0.5 0.5); }\n"
           "TexMaxGamma \"gam\" { input = ref \"out\"; multiplier = float 2; color_space = int 2; }\n"
           "LightSpotMax \"spot\" { projector_map = ref \"gam\"; intensity = float 1; }\n"
           "BitmapBuffer \"auto\" { file = string \"" + bitmap + "\"; color_space = int 3; }\n"
           "TexBitmap \"bmp2\" { bitmap = ref \"auto\"; }\n"
           "TexMaxGamma \"lin\" { input = ref \"bmp2\"; multiplier = float 1; color_space = int 0; }\n"
           "LightOmniMax \"omni\" { projector_map = ref \"lin\"; }\n");
  LightEx* spot = light("spot");
  ASSERT_TRUE(spot);
  // The colour spaces of buffer and gamma node are combined: 0 with 2 gives 1 here, and 3 with 0
  // gives 2 for the second light.
  EXPECT_EQ(i(spot->projector_tex_gamma), 1);
  // The multiplier 2 goes through the sRGB decoding curve: ((2 + 0.055) / 1.055)^2.4 is about
  // 4.954, times the light's own intensity 1.
  EXPECT_NEAR(f(spot->intensity), 4.9538f, 1e-3f);
  // The product of both colour multipliers, (1, 0.5, 0.25) * 0.5. It is not scaled up to a largest
  // channel of 1.
  expectLightColor(colorOf(spot), 0.5f, 0.25f, 0.125f);
  EXPECT_TRUE(b(spot->use_texture));
  EXPECT_FALSE(spot->projector_tex_filepath->value.stringValue().isEmpty());
  LightEx* omni = light("omni");
  ASSERT_TRUE(omni);
  EXPECT_EQ(i(omni->projector_tex_gamma), 2);
}

// Alpha decides the path: a constant with alpha 1 is folded into the light's colour and needs no
// texture material, while alpha 0.5 keeps a material, as a plain colour could not carry the
// transparency.
TEST_F(LightTranslationTest, RectangleTexture_OpaqueConstantIsItsColour) {
  loadText("TexAColor \"solidTex\" { texture = acolor(0.2 0.4 0.6 1); }\n"
           "TexAColor \"seeThrough\" { texture = acolor(0.2 0.4 0.6 0.5); }\n"
           "LightRectangle \"solid\" { use_rect_tex = bool 1; rect_tex = ref \"solidTex\"; }\n"
           "LightRectangle \"half\" { use_rect_tex = bool 1; rect_tex = ref \"seeThrough\"; }\n"
           "LightRectangle \"plain\" { use_rect_tex = bool 1; }\n");
  LightEx* solid = light("solid");
  ASSERT_TRUE(solid);
  expectLightColor(colorOf(solid), 0.2f, 0.4f, 0.6f);
  EXPECT_FALSE(b(solid->use_texture));
  EXPECT_EQ(solid->textureMaterialId, kInvalidMaterialIndex);
  LightEx* half = light("half");
  ASSERT_TRUE(half);
  EXPECT_NE(half->textureMaterialId, kInvalidMaterialIndex);
  EXPECT_TRUE(b(half->rect_has_texture));
  // The switch use_rect_tex alone is not enough; without a texture the light stays untextured.
  EXPECT_FALSE(b(light("plain")->use_texture));
}

TEST_F(LightTranslationTest, SunWithoutClouds_LeavesTheCloudSettings) {
  Property* clouds = core->rendererOptions->properties->find("env_cloud_enable");
  ASSERT_TRUE(clouds);
  // Set to true before the load, so that a sun without clouds which wrote "off" into the renderer
  // options would be noticed.
  clouds->setValue(Variant(true));
  loadText("SunLight \"sun\" { }\n");
  ASSERT_TRUE(light("sun"));
  EXPECT_TRUE(clouds->value.boolValue());
}

// Each faulty plug-in triggers a different warning, and the counts of exactly 1 also catch a
// message that is logged twice. The assertion in loadText shows that none of them turns into a
// load error.
TEST_F(LightTranslationTest, Warnings_EachOnceAndTheLoadGoesOn) {
  loadText("LightRectangle \"full\" { lightPortal = int 1; }\n"
           "LightMesh \"empty\" { }\n"
           "LightOmni \"kept\" { }\n"
           "TexChecker \"check\" { }\n"
           "LightOmniMax \"a\" { projector_map = ref \"check\"; }\n"
           "TexBitmap \"nobuf\" { }\n"
           "LightOmniMax \"b\" { projector_map = ref \"nobuf\"; }\n"
           "RawBitmapBuffer \"raw\" { }\n"
           "TexBitmap \"rawbmp\" { bitmap = ref \"raw\"; }\n"
           "LightOmniMax \"c\" { projector_map = ref \"rawbmp\"; }\n"
           "BitmapBuffer \"nofile\" { }\n"
           "TexBitmap \"nofilebmp\" { bitmap = ref \"nofile\"; }\n"
           "LightOmniMax \"d\" { projector_map = ref \"nofilebmp\"; }\n");
  EXPECT_EQ(countLines("Skipping unsupported non-simple portal light full !"), 1);
  // The prefix stops at the bracket, so the detail that follows in the log line is left open.
  EXPECT_EQ(countLines("LightMesh 'empty' is missing its geometry or it cannot be loaded, skipping it! ("), 1);
  EXPECT_EQ(countLines("Unsupported texture with type 'TexChecker' used as a light texture! Only bitmaps (TexBitmap) "
                       "are supported !"),
            1);
  EXPECT_EQ(countLines("Missing bitmap buffer for light texture !"), 1);
  EXPECT_EQ(countLines("Unsupported bitmap buffer plug-in type (RawBitmapBuffer) for light texture ! "), 1);
  EXPECT_EQ(countLines("Missing file path in light texture bitmap buffer plug-in !"), 1);
  // A non-simple portal or a mesh light without geometry yields no light at all, whereas a
  // projector map that cannot be used costs only the texture: "d" is still there.
  EXPECT_FALSE(light("full"));
  EXPECT_FALSE(light("empty"));
  EXPECT_TRUE(light("kept"));
  EXPECT_TRUE(light("d"));
}

// Plug-ins of a parsed file translated straight into the scene, as the live
// link translates a changed light again in its slot.
class LightRetranslationTest : public LightTranslationTest {
 protected:
  void parse(const std::string& text) {
    ZUtils::ErrorCode error;
    parsed = scene().parseDLLScene(write("again.zvscene", text).c_str(), error);
    ASSERT_FALSE(error);
    // translateLights takes its per-load state from temp, which the loader would otherwise fill;
    // here the asset is made by hand for the same file.
    temp.asset = scene().createLoadedAsset((dir / "again.zvscene").c_str());
    // Scene::load is not run in this fixture, so the top-level structure that holds the light
    // instances has to be made before the first translation.
    scene().createMainTLAS();
  }
  void TearDown() override {
    // The light meshes are read on background tasks from the parsed plug-ins.
    if (scene().asyncTaskManager) scene().asyncTaskManager->waitForAll(nullptr);
    temp.asset.reset();
    // Null when parsing failed or was never called. The manager is fetched while the scene still
    // exists and deleted after it, so the scene never outlives its manager.
    if (parsed) {
      PluginManager* manager = parsed->getPluginManager();
      delete parsed;
      ZUtils::deletePluginManager(manager);
    }
    LightTranslationTest::TearDown();
  }
  Plugin* plugin(const char* name) { return parsed->findPlugin(name); }

  // Owned by the fixture and released in TearDown, not by a destructor.
  ZUtils::ZorvScene* parsed = nullptr;
  Scene::LoadTempData temp;
};

// Slot -1 appends a new light, while an existing slot index translates into that light. The last
// argument reports the mesh that was replaced, but only if it belonged to the light alone; shared
// unit meshes must not be handed back, since other lights may use them.
TEST_F(LightRetranslationTest, ExistingSlot_KeepsItsInstanceAndHandsBackOnlyOwnMeshes) {
  parse("GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
        "GeomStaticMesh \"tri\" { vertices = vectors [0 0 0 2 0 0 0 2 0]; faces = ints [0 1 2]; }\n"
        "LightRectangle \"rect\" { }\n"
        "LightSphere \"ball\" { sphere_segments = int 6; }\n"
        "LightMesh \"m1\" { geometry = ref \"quad\"; }\n"
        "LightMesh \"m2\" { geometry = ref \"tri\"; }\n");
  Scene& s = scene();
  BLASWrapper* old = nullptr;
  ASSERT_TRUE(s.translateLights(-1, plugin("rect"), temp, old));
  LightEx* rect = s.lights.back();
  const int32_t instance = rect->geometryInstance;
  ASSERT_GE(instance, 0);
  ASSERT_TRUE(s.translateLights(rect->slotIndex, plugin("ball"), temp, old));
  EXPECT_EQ(old, nullptr);  // the unit rectangle is shared
  // The instance index survives the change of kind; only the mesh behind it is swapped.
  EXPECT_EQ(rect->geometryInstance, instance);
  EXPECT_EQ(rect->lightType(), kLightSphere);
  // The shared spheres are indexed by their segment count, here 6.
  EXPECT_EQ(s.tlas->getInstanceBLAS(instance), s.unitSpheres[6]);

  ASSERT_TRUE(s.translateLights(-1, plugin("m1"), temp, old));
  LightEx* mesh = s.lights.back();
  BLASWrapper* first = s.tlas->getInstanceBLAS(mesh->geometryInstance);
  ASSERT_TRUE(first);
  EXPECT_TRUE(GeometryDescriptorPlacement(*s.tlas).isMeshLight(first));  // registered with its geometry offsets
  ASSERT_TRUE(s.translateLights(mesh->slotIndex, plugin("m2"), temp, old));
  // Unlike the unit rectangle, a mesh light's geometry is its own, so replacing "quad" by "tri"
  // hands the first mesh back.
  EXPECT_EQ(old, first);
  EXPECT_TRUE(GeometryDescriptorPlacement(*s.tlas).isMeshLight(s.tlas->getInstanceBLAS(mesh->geometryInstance)));
  EXPECT_NE(s.tlas->getInstanceBLAS(mesh->geometryInstance), first);

  // As a rectangle it hands back its own mesh and keeps its instance.
  BLASWrapper* second = s.tlas->getInstanceBLAS(mesh->geometryInstance);
  // Remembered before the translation, as the light object itself is changed in place.
  const int32_t meshInstance = mesh->geometryInstance;
  ASSERT_TRUE(s.translateLights(mesh->slotIndex, plugin("rect"), temp, old));
  EXPECT_EQ(old, second);
  EXPECT_EQ(mesh->geometryInstance, meshInstance);

  // A type without a kind keeps the common parameters and "type" 0.
  ASSERT_TRUE(s.translateLights(-1, plugin("tri"), temp, old));
  // Type 0 is the same value as kLightOmni, so an unsupported plug-in reads as an omni light, and
  // the log line below is what tells them apart.
  EXPECT_EQ(s.lights.back()->lightType(), kLightOmni);
  EXPECT_EQ(countLines("Found unsupported light with type GeomStaticMesh (tri) !"), 1);
}

}  // namespace
}  // namespace zvdx::testing
