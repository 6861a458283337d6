/*
 * Checks the renderer option set on four sides: the descriptions registered with a manager, the
 * options object built from them, the rules that enable or disable dependent options, and the JSON
 * form. Descriptions are looked up by key, and the binding offset in each one says which pointer
 * member of the options object its property fills. The manager is built once per suite and shared
 * by that suite's tests. Tests that change option values build their own options object, so no
 * value carries over into another test. The rules are driven by a table, with one generated test
 * per row.
 */
#include "zvdx/options/renderer_options_impl.h"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "zvdx/options/option_rule_support.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace zvdx {
namespace {

// The manager is static because GoogleTest calls the suite hooks without a fixture instance.
// RendererOptionRules inherits both the pointer and the hooks. This works because suites run one
// after another, and tear-down deletes the manager and resets the pointer before the next suite
// allocates its own. Anything a test adds to the manager stays there for the later tests of the
// same suite.
class RendererOptionsTest : public ::testing::Test {
 protected:
  static PropertyDescriptionsManager* manager;
  static void SetUpTestSuite() {
    manager = new PropertyDescriptionsManager;
    RendererOptionsImpl::createRendererOptionsPropertyDescs(*manager);
  }
  static void TearDownTestSuite() {
    delete manager;
    manager = nullptr;
  }
  // Returns a reference to the description the manager handed out, not a copy, so a caller must
  // not keep it past the tear-down of the suite.
  static const PropertyDesc& desc(const char* key) {
    const PropertyDesc* d = manager->findPropertyDesc(manager->getClass("RendererOptions"), key);
    EXPECT_NE(d, nullptr) << key;
    return *d;
  }
};
// Stays null outside a running suite, so the manager can be used from test bodies but not from
// static initialisers such as the rule table below.
PropertyDescriptionsManager* RendererOptionsTest::manager = nullptr;

// The member an option's binding offset designates, counted from 1.
int memberNumber(const PropertyDesc& d) {
  // Measuring from the properties pointer, rather than from the first option, is what makes the
  // count start at 1. With 8-byte pointers, an offset 96 bytes past properties gives 96 / 8 = 12,
  // the number expected for noise_threshold. The division only makes sense while the options are
  // pointers laid out without gaps directly after properties.
  return int((d.bindingOffset - int64_t(offsetof(RendererOptionsMembers, properties))) /
             int64_t(sizeof(Property*)));
}

// Registration has to be repeatable on one manager, and the descriptions have to cover the members
// completely. The count of 192 recurs in several checks here and must change together with the
// member list.
TEST_F(RendererOptionsTest, RegistersAllOptionsOnce) {
  const ZUtils::InternedString cls = manager->getClass("RendererOptions");
  ASSERT_NE(manager->classDescriptions(cls), nullptr);
  EXPECT_EQ(manager->classDescriptions(cls)->count, 192);
  // SetUpTestSuite has already registered the class, so this is a second registration on the same
  // manager. It must add nothing.
  RendererOptionsImpl::createRendererOptionsPropertyDescs(*manager);
  EXPECT_EQ(manager->classDescriptions(cls)->count, 192);

  // Every member is bound once; registration order differs from member order.
  std::set<int> members;
  // Duplicates collapse in the set. 192 distinct numbers whose smallest is 1 and largest is 192
  // can only be the full run from 1 to 192, so no member is left out or bound twice.
  for (const PropertyDesc* d : *manager->classDescriptions(cls)) members.insert(memberNumber(*d));
  EXPECT_EQ(members.size(), 192u);
  EXPECT_EQ(*members.begin(), 1);
  EXPECT_EQ(*members.rbegin(), 192);
  // A few numbers are pinned across the range, because a swap of two members would still pass the
  // set checks above.
  EXPECT_EQ(memberNumber(desc("noise_threshold")), 12);
  EXPECT_EQ(memberNumber(desc("mis_mode")), 106);
  EXPECT_EQ(memberNumber(desc("rtxdi_resampling_mode")), 119);
  EXPECT_EQ(memberNumber(desc("bg_image_path_error")), 154);
  // Index 11 is the twelfth description registered, while member number 12 is noise_threshold. The
  // two orders must not be used in place of each other.
  EXPECT_STREQ((*manager->classDescriptions(cls))[11]->name.ptr(), "enable_clip_opacity_maps");
}

// Building the object must create one property per description and store it in the member its
// offset names. A wrong offset would put a property behind another option's name without any
// compile error.
TEST_F(RendererOptionsTest, OptionsObjectFillsEveryMember) {
  RendererOptionsImpl options(*manager);
  ASSERT_EQ(options.properties->count(), 192);
  EXPECT_EQ(options.metresPerSceneUnit, 0.01f);
  // Walks the named members as if they were an array. This relies on enable_gi being the first
  // option and on the 192 pointers following each other without any other field in between.
  Property* const* members = &options.enable_gi;
  for (int k = 0; k < 192; ++k) {
    // Stops the test on a null member, because the next lines dereference it. The message prints
    // the member number, counted from 1.
    ASSERT_NE(members[k], nullptr) << k + 1;
    EXPECT_EQ(memberNumber(*members[k]->desc), k + 1);
    // The cast gives the address of the PropertyOwner base, which need not equal the address of
    // the whole object.
    EXPECT_EQ(members[k]->owner, static_cast<PropertyOwner*>(&options));
    // Construction alone leaves every option enabled, even mis_mode, which the rule table expects
    // to be disabled. The enabled states therefore come from the rules, not from the descriptions.
    EXPECT_TRUE(members[k]->isEnabled());
  }
  // The loop compares offsets only. These two lines tie a member's C++ name to its key, one of
  // them with a leading underscore.
  EXPECT_STREQ(options.noise_threshold->desc->name.ptr(), "noise_threshold");
  EXPECT_STREQ(options._num_mattes->desc->name.ptr(), "_num_mattes");
  EXPECT_TRUE(RendererOptionsImpl::isRendererOptionsClass(options.className));
}

// A label made from the key drops a leading underscore, turns the other underscores into spaces
// and capitalises the first letter: "_num_mattes" becomes "Num mattes". "GI" for enable_gi cannot
// come from that scheme, so it is given explicitly. An empty label is also a valid result and is
// not replaced by one made from the key.
TEST_F(RendererOptionsTest, LabelsGivenDerivedAndEmpty) {
  const char* const cases[][2] = {{"global_light_mult_color", "Global light mult color"},
                                  {"_render_element_flags", "Render element flags"},
                                  {"_num_mattes", "Num mattes"},
                                  {"max_scene_depth", "Max scene depth"},
                                  {"debug_mode", "Debug mode"},
                                  {"light_tree_even_split_coeff", ""},
                                  {"enable_gi", "GI"},
                                  {"fog_range_km_2", "Fog visibility range (2)"}};
  for (const auto& c : cases) EXPECT_STREQ(desc(c[0]).label.ptr(), c[1]) << c[0];
}

// Compares whole flag words, so an unexpected extra bit fails as well as a missing one. Combined
// values are sums of bits: 6 is 2 + 4, and category 3 is 1 + 2.
TEST_F(RendererOptionsTest, FlagWordsFollowGroupsAndRows) {
  struct Case {
    const char* key;
    uint32_t flags, categoryFlags;
  };
  // The rows include neighbours whose words differ, such as scatter_fog_enable with 0 and
  // scatter_fog_has_color_tex with 1 in the same category, so flags set for a group and flags set
  // for a single option are both covered.
  const Case cases[] = {
      {"enable_gi", 8, 0},
      {"active_pixels_overlay", 2, 0},
      {"env_color", 8, 3},
      {"env_use_importance_sampling", 8, 0},
      {"env_image_path_error", 1, 0},
      {"env_cloud_enable", 8, 2},
      {"fog_color_2", 8, 2},
      {"scatter_fog_enable", 0, 2},
      {"scatter_fog_has_color_tex", 1, 2},
      {"ambient_color", 8, 16},
      {"mis_mode", 2, 0},
      {"displacement_tessellation", 6, 0},
      {"enable_ao", 8, 2},
      {"lc_cell_size", 8, 0},
      {"bg_image_path_error", 1, 0},
      {"mtl_override_color", 8, 4},
      {"max_scene_depth", 1, 0},
      {"load_compact_blases", 6, 0},
      {"debug_env_num_samples", 6, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desc(c.key).flags, c.flags) << c.key;
    EXPECT_EQ(desc(c.key).categoryFlags, c.categoryFlags) << c.key;
  }
}

TEST_F(RendererOptionsTest, DescriptionDetailsMatchTheirRows) {
  // The limits of a description are in display units, while the default is in stored units. The
  // maximum is therefore 100 for a percentage, and the default has to go through toDisplay before
  // it reads as 50.
  const PropertyDesc& density = desc("env_cloud_density");
  EXPECT_EQ(density.max.floatValue(), 100.0f);
  EXPECT_EQ(density.softMax.floatValue(), 100.0f);
  EXPECT_EQ(density.decimals, 0);
  EXPECT_STREQ(density.unitSuffix.ptr(), " %");
  EXPECT_EQ(density.toDisplay(density.defaultValue).floatValue(), 50.0f);

  // softMax lies below max, and only max limits what can be stored: the display test below enters
  // 40000 and expects 32768, far above the soft limit of 2048.
  const PropertyDesc& limit = desc("lc_sample_limit");
  EXPECT_EQ(limit.min.intValue(), 16);
  EXPECT_EQ(limit.max.intValue(), 32768);
  EXPECT_EQ(limit.softMax.intValue(), 2048);
  EXPECT_EQ(limit.step.intValue(), 16);

  const PropertyDesc& path = desc("env_image_path");
  EXPECT_FALSE(path.liveTextUpdate);
  // The count is asserted first because the next line reads the filter at index 1.
  ASSERT_EQ(path.fileFilters.count, 2);
  EXPECT_STREQ(path.fileFilters[1].ptr(), "*.hdr");
  EXPECT_STREQ(path.emptyText.ptr(), "<no file>");
  // Checks the kind only. Option values keep their type, so a path without a file still needs a
  // default of kind String rather than an empty Variant.
  EXPECT_EQ(path.defaultValue.type, Variant::String);

  EXPECT_TRUE(desc("wind_angle").wrapAround);
  EXPECT_STREQ(desc("wind_angle").unitSuffix.ptr(), " \xC2\xB0");
  EXPECT_STREQ(desc("fog_height_meters").unitSuffix.ptr(), " m");
  EXPECT_EQ(desc("fog_height_meters").decimals, 1);
  // This is the lowest finite float, so an option without a range accepts negative values of any
  // size instead of stopping at zero.
  EXPECT_EQ(desc("scatter_fog_height_meters").min.floatValue(), -3.4028235e38f);  // blank range
  EXPECT_EQ(desc("rtxdi_debug_options").enumItems.count, 17);
  EXPECT_STREQ(desc("rtxdi_debug_options").enumItems[11].label.ptr(), "[empty]");
  // The position of an item and its value are separate things: the item at index 1 stands for the
  // value 2. Code that stores the index in place of the value would select the wrong strategy.
  EXPECT_EQ(desc("light_rect_sampling_strategy").enumItems[1].value, 2);
  // Compares the text, not the pointers, so the two fog layers may hold separate copies of the
  // tooltip.
  EXPECT_STREQ(desc("fog_range_km_2").tooltip.ptr(), desc("fog_range_km").tooltip.ptr());
  EXPECT_STREQ(
      desc("rtxdi_regir_on").tooltip.ptr(),
      "Direct light sampling for surfaces near the camera (up to ~70m) prioritizes\nlight sources that "
      "could contribute more for that surface.\nDisable only if this causes unusual noise or \"boiling\" "
      "artifacts.");
}

// Clamping has to come first because the limits are in display units. For the cloud density, 120
// is cut to 100 and then stored as 1.0. Converting first would give 1.2, which is well below a
// limit of 100 and would be stored unclamped.
TEST_F(RendererOptionsTest, DisplayValuesAreClampedThenConverted) {
  RendererOptionsImpl options(*manager);
  struct Case {
    Property* option;
    Variant display;
    Variant stored;
  };
  // The stored units differ by option: 90 degrees of texture rotation become 0.25 of a turn, while
  // 180 degrees of wind angle become pi radians. Equality of Variants includes the kind, so each
  // expected value must also have the type the option stores.
  const Case cases[] = {
      {options.env_tex_rotation, Variant(90.0f), Variant(0.25f)},
      {options.wind_angle, Variant(180.0f), Variant(3.1415927f)},
      {options.env_cloud_density, Variant(120.0f), Variant(1.0f)},
      {options.lc_sample_limit, Variant(int32_t(40000)), Variant(int32_t(32768))},
      {options.rtxdi_num_spatial_samples, Variant(int32_t(6)), Variant(int32_t(6))},
      {options.rtxdi_num_spatial_samples, Variant(int32_t(0)), Variant(int32_t(0))},
      {options.num_gi_bounces, Variant(int32_t(9)), Variant(int32_t(4))},
  };
  for (const Case& c : cases) {
    c.option->setValueFromDisplay(c.display);
    EXPECT_EQ(c.option->value, c.stored) << c.option->desc->name.ptr();
  }
}

// The flag check must depend on the class as well as on the category word, since other classes can
// use the same numbers for something else.
TEST_F(RendererOptionsTest, MaterialOptionsAreFlaggedForTheirClassOnly) {
  RendererOptionsImpl options(*manager);
  EXPECT_TRUE(PropertyDesc::isRendererOptionFlagged(*options.mtl_override_color));
  EXPECT_FALSE(PropertyDesc::isRendererOptionFlagged(*options.enable_gi));
  // The spec carries a 4, the same number mtl_override_color has as its category word, so a check
  // that ignored the class could take this property for a renderer option. The class is added to
  // the shared manager and stays until tear-down, but the count of 192 is taken per class and is
  // not affected.
  PropertyClassSpec other{manager->getClass("MaterialThumbnailOptions"), 0, 4};
  manager->addPropertyDesc(other, -1, "size", Variant(int32_t(64)), nullptr);
  PropertyOwner thumbnails;
  thumbnails.className = other.className;
  // Asserted because the next line reads the first property, which exists only if the creation
  // succeeded.
  ASSERT_TRUE(manager->createProperties(other.className, thumbnails.properties, nullptr));
  EXPECT_FALSE(PropertyDesc::isRendererOptionFlagged(*thumbnails.properties[0]));
}

using testsupport::all;
using testsupport::RuleCase;
using testsupport::operator+;

// Inherits the shared manager and takes one row of the rule table as its parameter.
class RendererOptionRules : public RendererOptionsTest, public ::testing::WithParamInterface<RuleCase> {};

// Each row gets a new options object, so its settings start from the defaults and rows can be
// reordered or run alone.
TEST_P(RendererOptionRules, EnablesDependentOptions) {
  RendererOptionsImpl options(*manager);
  testsupport::checkRuleCase(options, GetParam());
}

// The options that need both sun and sky mode (env_use_texture 2) and env_cloud_enable. The wind
// options are left out on purpose, as enable_wind_animation also keeps them enabled in other
// modes. The list does not own its strings' array, but at namespace scope that array lives as long
// as the program.
const std::initializer_list<const char*> kCloudMembers = {
    "env_cloud_shadow_enable", "env_cloud_density",  "env_cloud_variety",  "env_cloud_cirrus_amount",
    "env_cloud_num_contrails", "env_cloud_offset_x", "env_cloud_offset_y", "env_cloud_phase_x",
    "env_cloud_phase_y",       "env_cloud_start",    "env_cloud_range"};
// These ten need use_rtxdi and a resampling mode other than 0. The remaining rtxdi options, such
// as rtxdi_num_initial_samples, depend on use_rtxdi alone, so mode 0 leaves them enabled.
const std::initializer_list<const char*> kResamplingMembers = {"rtxdi_regir_on",
                                                               "rtxdi_regir_build_samples",
                                                               "rtxdi_depth_threshold",
                                                               "rtxdi_normal_threshold",
                                                               "rtxdi_disocclusion_boost",
                                                               "rtxdi_spatial_sampling_radius",
                                                               "rtxdi_max_history_length",
                                                               "rtxdi_enable_permutation_sampling",
                                                               "rtxdi_num_spatial_samples",
                                                               "rtxdi_bias_correction_mode"};
// Thirteen options, matching members 134 to 146 in the name of the rule case, all controlled by
// enable_ao alone.
const std::initializer_list<const char*> kAoMembers = {
    "ao_occluded_color", "ao_unoccluded_color", "ao_radius",          "ao_distribution", "ao_falloff",
    "ao_bias_x",         "ao_bias_y",           "ao_bias_z",          "ao_affect_alpha", "ao_invert",
    "ao_double_sided",   "ao_num_samples",      "ao_enable_glossy_gi"};

// Each row holds a test name, the settings to apply and the enabled state expected for each key.
// An empty settings list tests the defaults, and many rows lean on defaults too: turning off
// enable_refl keeps the reflection depth enabled only because enable_coat starts on. Settings are
// ordered, and a key may occur twice: one row moves bg_mode from 2 to 0 to check that leaving
// image mode disables the error text. Setting values must have the option's own kind, hence the
// int32_t casts.
const RuleCase kRendererRuleCases[] = {
    {"GiOffDisablesBouncesAndCaustics",
     {{"enable_gi", false}},
     all({"num_gi_bounces", "enable_refl_caustics"}, false)},
    {"CoatAloneKeepsReflectionDepth",
     {{"enable_refl", false}},
     all({"num_refl_bounces", "min_refl_glossiness", "enable_dlss_full_refl"}, true)},
    {"NoReflectionNorCoatDisablesReflectionDepth",
     {{"enable_refl", false}, {"enable_coat", false}},
     all({"num_refl_bounces", "min_refl_glossiness", "enable_dlss_full_refl"}, false)},
    {"RefractionsOffDisablesRefractionDepth", {{"enable_refr", false}}, all({"num_refr_bounces"}, false)},
    {"ShadingGraphOffDisablesGraphVariants",
     {{"use_shading_graphs", false}},
     all({"use_shading_graphs_glossy_and_gi", "use_shading_graphs_bump_and_normal_maps"}, false) +
         all({"global_bump_mult", "global_normal_map_mult"}, true)},
    {"NormalMapsOffDisablesTheirMultiplierAndGraph",
     {{"enable_normal_maps", false}, {"enable_bump", false}},
     all({"global_normal_map_mult", "use_shading_graphs_bump_and_normal_maps", "global_bump_mult"}, false) +
         all({"use_shading_graphs_glossy_and_gi"}, true)},
    {"ClampOffDisablesMaxIntensity", {{"clamp_sec_intensity", false}}, all({"max_sec_intensity"}, false)},
    {"EmissionOffDisablesMultiplier", {{"enable_emission", false}}, all({"emission_mult"}, false)},
    {"RayTerminationOffByDefaultDisablesProbabilities",
     {},
     all({"rr_min_term_prob", "rr_max_term_prob"}, false)},
    {"SolidColorModeEnablesOnlyColorAndIntensity",
     {{"env_use_texture", int32_t(0)}},
     all({"env_color", "env_intensity"}, true) +
         all({"env_image_path", "env_clamp_tex_to_one", "env_tex_rotation", "env_tex_flip_hor",
              "env_use_importance_sampling", "env_cloud_enable"},
             false)},
    {"TextureModeDisablesCloudSwitch",
     {{"env_cloud_enable", true}, {"env_use_texture", int32_t(1)}},
     all({"env_image_path", "env_tex_rotation", "env_intensity"}, true) +
         all({"env_color", "env_cloud_enable", "wind_angle"}, false) + all(kCloudMembers, false)},
    {"ImageErrorEnabledOnlyWithText",
     {{"env_image_path_error", "Cannot load"}},
     all({"env_image_path_error"}, true)},
    {"EmptyImageErrorIsDisabled", {}, all({"env_image_path_error", "bg_image_path_error"}, false)},
    {"SunAndSkyWithCloudsEnablesCloudMembers",
     {{"env_use_texture", int32_t(2)}, {"env_cloud_enable", true}},
     all(kCloudMembers, true) +
         all({"env_cloud_enable", "wind_angle", "wind_magnitude", "env_intensity"}, true)},
    {"SunAndSkyWithoutCloudsDisablesCloudMembers",
     {{"env_use_texture", int32_t(2)}},
     all(kCloudMembers, false) + all({"env_cloud_enable"}, true) +
         all({"wind_angle", "wind_magnitude"}, false)},
    {"WindAnimationKeepsWindEnabledInEveryMode",
     {{"enable_wind_animation", true}, {"env_use_texture", int32_t(0)}},
     all({"wind_angle", "wind_magnitude"}, true) + all(kCloudMembers, false)},
    {"FirstFogEnablesItsValues",
     {{"fog_enable", true}},
     all({"fog_range_km", "fog_height_meters", "fog_start_meters", "fog_max_opacity", "fog_color"}, true) +
         all({"fog_range_km_2", "fog_color_2"}, false)},
    {"SecondFogEnablesItsValues",
     {{"fog_enable_2", true}},
     all({"fog_range_km_2", "fog_height_meters_2", "fog_start_meters_2", "fog_max_opacity_2", "fog_color_2"},
         true) +
         all({"fog_range_km"}, false)},
    {"ScatterFogSmokeModeEnablesSmokeOptions",
     {{"scatter_fog_enable", true}, {"scatter_fog_tex_mode", int32_t(1)}},
     all({"scatter_fog_color", "scatter_fog_affect_sec_rays", "scatter_fog_tex_mode",
          "scatter_fog_tex_size_meters", "scatter_fog_tex_num_iterations", "scatter_fog_tex_exponent",
          "scatter_fog_raymarch_cutoff", "scatter_fog_tex_enable_ground_fog",
          "scatter_fog_tex_ground_fog_height"},
         true) +
         all({"scatter_fog_color_tex_mult", "scatter_fog_emission_tex_mult", "scatter_fog_scatter_gi"},
             false)},
    {"ScatterFogSceneTexturesEnableMatchingMultiplier",
     {{"scatter_fog_enable", true},
      {"scatter_fog_tex_mode", int32_t(2)},
      {"scatter_fog_has_color_tex", true},
      {"scatter_fog_tex_enable_ground_fog", false},
      {"scatter_fog_affect_sec_rays", true}},
     all({"scatter_fog_color_tex_mult", "scatter_fog_scatter_gi", "scatter_fog_raymarch_max_steps"}, true) +
         all({"scatter_fog_emission_tex_mult", "scatter_fog_tex_size_meters",
              "scatter_fog_tex_ground_fog_distance"},
             false)},
    {"ScatterFogOffDisablesEverything",
     {{"scatter_fog_tex_mode", int32_t(2)}, {"scatter_fog_has_color_tex", true}},
     all({"scatter_fog_color", "scatter_fog_tex_mode", "scatter_fog_only_inf_direct_lights",
          "scatter_fog_color_tex_mult", "scatter_fog_raymarch_step_size_meters"},
         false)},
    {"LightsOffDisablesGlobalMultipliers",
     {{"enable_lights", false}},
     all({"global_light_mult", "global_light_mult_color"}, false)},
    {"LightTreeOffDisablesItsSettings",
     {{"enable_light_tree", false}},
     all({"light_tree_even_split_coeff", "light_tree_clamp_threshold", "light_tree_num_samples"}, false)},
    {"ResamplingOffDisablesItsTenOptions",
     {{"use_rtxdi", true}, {"rtxdi_resampling_mode", int32_t(0)}},
     all(kResamplingMembers, false) +
         all({"rtxdi_num_initial_samples", "rtxdi_max_render_passes", "rtxdi_resampling_mode"}, true)},
    {"LightResamplingOffDisablesAllItsOptions",
     {},
     all(kResamplingMembers, false) + all({"rtxdi_resampling_mode", "rtxdi_num_initial_samples"}, false)},
    {"LightResamplingWithResamplingEnablesAll",
     {{"use_rtxdi", true}},
     all(kResamplingMembers, true) + all({"rtxdi_debug_toggle2", "rtxdi_num_final_samples"}, true)},
    {"MisModeAndAreaSamplesAreAlwaysDisabled",
     {{"mis_mode", int32_t(1)}, {"num_area_light_samples", int32_t(4)}},
     all({"mis_mode", "num_area_light_samples"}, false)},
    {"RectLightSamplingIsAlwaysEnabled",
     {{"light_rect_sampling_strategy", int32_t(2)}},
     all({"light_rect_sampling_strategy"}, true)},
    {"AmbientOcclusionEnablesMembers134To146", {{"enable_ao", true}}, all(kAoMembers, true)},
    {"AmbientOcclusionOffByDefault", {}, all(kAoMembers, false)},
    {"LightCacheOffDisablesItsSettings",
     {{"lc_enabled", false}},
     all({"lc_filter_primary_rays", "lc_cell_size", "lc_sample_limit", "lc_retrace_threshold"}, false)},
    {"SolidBackgroundEnablesColorNotImage",
     {{"bg_mode", int32_t(1)}},
     all({"bg_color", "bg_intensity", "bg_use_for_refr_and_mirror"}, true) +
         all({"bg_image_path", "bg_mapping", "bg_rotation", "bg_fit"}, false)},
    {"ScreenMappedImageEnablesFitNotRotation",
     {{"bg_mode", int32_t(2)}, {"bg_mapping", int32_t(1)}},
     all({"bg_fit", "bg_image_path", "bg_mapping"}, true) + all({"bg_rotation"}, false)},
    {"BackgroundErrorNeedsImageModeAndText",
     {{"bg_image_path_error", "Missing"}, {"bg_mode", int32_t(2)}},
     all({"bg_image_path_error"}, true)},
    {"BackgroundErrorDisabledOutsideImageMode",
     {{"bg_mode", int32_t(2)}, {"bg_mode", int32_t(0)}, {"bg_image_path_error", "Missing"}},
     all({"bg_image_path_error"}, false)},
    {"ClayModeEnablesOverrides",
     {{"enable_material_override", true}},
     all({"mtl_override_color", "mtl_override_use_refl", "mtl_override_use_refr", "mtl_override_use_bump",
          "mtl_override_use_opacity", "mtl_override_use_self_illum"},
         true)},
    {"FireflyFilterOffDisablesItsVariants",
     {{"firefly_filter", false}},
     all({"firefly_filter_large", "firefly_filter_weighted"}, false)},
};

// The row name becomes the last part of the test name, so a failure names its rule instead of an
// index. GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, RendererOptionRules, ::testing::ValuesIn(kRendererRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

// Turning importance sampling on in the user interface also turns env_clamp_tex_to_one off. Plain
// setValue must not have this side effect, otherwise setting options from code would silently
// change a second one.
TEST_F(RendererOptionsTest, ImportanceSamplingSetterActsOnlyOnTheDisplayPath) {
  RendererOptionsImpl options(*manager);
  options.env_clamp_tex_to_one->setValue(Variant(true));
  options.env_use_importance_sampling->setValue(Variant(true));
  EXPECT_TRUE(options.env_clamp_tex_to_one->value.boolValue());  // not from the user interface
  // Switching off through the display path leaves the clamp alone. It also returns the option to
  // false, so the next call is a real change from false to true.
  options.env_use_importance_sampling->setValueFromDisplay(Variant(false));
  EXPECT_TRUE(options.env_clamp_tex_to_one->value.boolValue());
  options.env_use_importance_sampling->setValueFromDisplay(Variant(true));
  EXPECT_TRUE(options.env_use_importance_sampling->value.boolValue());
  EXPECT_FALSE(options.env_clamp_tex_to_one->value.boolValue());
}

// Nothing is changed before writing, so the output consists of options at their initial values.
// They must be written all the same, except those marked as read-only or not serialized.
TEST_F(RendererOptionsTest, EveryOptionIsWrittenBecauseTheClassIsAlwaysSave) {
  RendererOptionsImpl options(*manager);
  rapidjson::Document doc;
  // A new rapidjson Document holds null, so writeJSON has to turn it into an object before
  // MemberCount and HasMember can be used on it.
  options.properties->writeJSON(doc, doc.GetAllocator());
  int expected = 0;
  for (int32_t i = 0; i < options.properties->count(); ++i) {
    const uint32_t f = (*options.properties)[i]->desc->flags;
    if ((f & PropertyDesc::AlwaysSave) && !(f & (PropertyDesc::ReadOnly | PropertyDesc::NotSerialized)))
      ++expected;
  }
  // Keeps the comparison below from passing trivially with zero expected and zero written members.
  EXPECT_GT(expected, 100);
  EXPECT_EQ(int(doc.MemberCount()), expected);
  EXPECT_TRUE(doc.HasMember("enable_gi"));
  EXPECT_FALSE(doc.HasMember("debug_mode"));
  EXPECT_FALSE(doc.HasMember("env_has_sun"));
}

// Covers one option of each stored kind and goes through real JSON text, so number formatting and
// string encoding are tested along with the reading code.
TEST_F(RendererOptionsTest, OptionsOfEveryKindRoundTripThroughJson) {
  RendererOptionsImpl source(*manager);
  // Both objects start from the defaults, so the options not set here also match in the final
  // comparison.
  source.properties->resetToDefaults();
  source.enable_gi->setValue(Variant(false));                                 // Bool
  source.num_gi_bounces->setValue(Variant(int32_t(3)));                       // Int
  source.enable_refl_caustics->setValue(Variant(int32_t(2)));                 // Int with items
  // 0.1f has no exact binary form, so the text must carry enough digits to give back the identical
  // float. The comparison at the end allows no tolerance.
  source.emission_mult->setValue(Variant(0.1f));                              // Float
  source.fog_color->setValue(Variant(ZUtils::Color(0.1f, 0.2f, 0.3f)));       // Color
  source.env_image_path->setValue(Variant("C:/maps/\xC3\xA9t\xC3\xA9.exr"));  // String
  // Goes through the degree conversion, so the value stored and written is about 0.581 radians,
  // another number without a short decimal form.
  source.wind_angle->setValueFromDisplay(Variant(33.3f));
  rapidjson::Document doc;
  source.properties->writeJSON(doc, doc.GetAllocator());
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  ASSERT_TRUE(doc.Accept(writer));

  RendererOptionsImpl target(*manager);
  target.properties->resetToDefaults();
  rapidjson::Document back;
  back.Parse(text.GetString());
  ASSERT_FALSE(back.HasParseError());
  target.properties->readJSON(back);
  EXPECT_TRUE(target.properties->valuesEqual(*source.properties));
  EXPECT_FALSE(target.enable_gi->value.boolValue());
  // The bounce count of 3 was read and kept, but enable_gi is false, so its rule has disabled the
  // option. Being disabled does not alter the value.
  EXPECT_FALSE(target.num_gi_bounces->isEnabled());  // the rules ran while reading
}

}  // namespace
}  // namespace zvdx
