// The "RendererOptions" class: its description tables, registered group by
// group in this order, and the rules that enable dependent options.
#include "zvdx/options/renderer_options_impl.h"

#include <cstddef>
#include <cstring>

#include "zvdx/options/option_row.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace zvdx {

namespace {

using ZUtils::Color;

// Gives the byte offset of a member within RendererOptionsMembers. The constructor hands
// createProperties a pointer to that same base, so offset and base belong together; an offset
// counted from another class would address the wrong field. A misspelt member name fails to
// compile, whereas the key strings beside it are plain text that the compiler cannot check.
#define M(name) int64_t(offsetof(RendererOptionsMembers, name))

// Rules. Each runs after every assignment of the option it is installed on.

void ruleGi(Property& p) {
  // Installed on enable_gi, the one switch both dependents follow. The caustics option, despite
  // its key, hangs on GI and not on enable_refl: switching reflections off leaves it alone,
  // switching GI off disables it.
  OptionSiblings s(p);
  const bool on = s.boolOf("enable_gi");
  s.enable("num_gi_bounces", on);
  s.enable("enable_refl_caustics", on);
}

// Shared by enable_refl and enable_coat. Since p can be either of them, the rule reads both
// through their keys and does not rely on p's own value.
void ruleReflections(Property& p) {
  OptionSiblings s(p);
  // One of the two is enough. With enable_refl off and enable_coat on, the three options below
  // stay enabled; they are disabled when both are off.
  const bool on = s.boolOf("enable_refl") || s.boolOf("enable_coat");
  // A static array of keys lets one enable call give several options the same state; a further
  // dependent needs just its key added here.
  static const char* const kKeys[] = {"num_refl_bounces", "min_refl_glossiness", "enable_dlss_full_refl"};
  s.enable(kKeys, on);
}

// Installed on enable_refr, its only input, so no other row needs this rule. The overall limit
// num_total_bounces is touched neither here nor by the reflection rule.
void ruleRefractions(Property& p) {
  OptionSiblings s(p);
  s.enable("num_refr_bounces", s.boolOf("enable_refr"));
}

// Shared by use_shading_graphs, enable_bump and enable_normal_maps, the three switches it reads.
// Whichever of them is assigned, all four dependents are worked out again, so the result does not
// depend on the order of the assignments.
void ruleShadingGraphsAndMaps(Property& p) {
  OptionSiblings s(p);
  const bool graphs = s.boolOf("use_shading_graphs");
  const bool normalMaps = s.boolOf("enable_normal_maps");
  s.enable("use_shading_graphs_glossy_and_gi", graphs);
  // Bump depends on its own switch alone; neither shading graphs nor normal maps affect its
  // multiplier.
  s.enable("global_bump_mult", s.boolOf("enable_bump"));
  s.enable("global_normal_map_mult", normalMaps);
  // Needs both switches. With normal maps on and shading graphs off, global_normal_map_mult is
  // enabled but this option is not. With graphs on and normal maps off,
  // use_shading_graphs_glossy_and_gi is enabled and this one again is not.
  s.enable("use_shading_graphs_bump_and_normal_maps", normalMaps && graphs);
}

// Installed on clamp_sec_intensity. The limit max_sec_intensity is enabled only while clamping is
// on, which is the default; the limit itself defaults to 200.
void ruleClampSecondary(Property& p) {
  OptionSiblings s(p);
  s.enable("max_sec_intensity", s.boolOf("clamp_sec_intensity"));
}

// Installed on enable_emission; emission_mult is its one dependent and follows the switch in both
// directions.
void ruleEmission(Property& p) {
  OptionSiblings s(p);
  s.enable("emission_mult", s.boolOf("enable_emission"));
}

// Installed on enable_rr_termination. Both probabilities get the same state from one reading of
// the switch, so this rule cannot enable one without the other. They default to 0.05 and 0.9, and
// both rows allow 0 to 1.
void ruleRayTermination(Property& p) {
  OptionSiblings s(p);
  const bool on = s.boolOf("enable_rr_termination");
  s.enable("rr_min_term_prob", on);
  s.enable("rr_max_term_prob", on);
}

// Clouds exist only in sun-and-sky mode (2); wind also drives the tree animation.
void applyCloudRule(const OptionSiblings& s) {
  // These eleven keys leave out env_cloud_enable, which ruleEnvironmentMode handles. If it were
  // listed here, turning the clouds off would also disable the switch needed to turn them back on.
  static const char* const kCloudKeys[] = {
      "env_cloud_shadow_enable", "env_cloud_density",  "env_cloud_variety",  "env_cloud_cirrus_amount",
      "env_cloud_num_contrails", "env_cloud_offset_x", "env_cloud_offset_y", "env_cloud_phase_x",
      "env_cloud_phase_y",       "env_cloud_start",    "env_cloud_range",
  };
  // Both conditions are needed. The switch can be true while the mode is 1; clouds is then false
  // and the eleven options are disabled.
  const bool clouds = s.boolOf("env_cloud_enable") && s.intOf("env_use_texture") == 2;
  s.enable(kCloudKeys, clouds);
  // Example: mode 1 with env_cloud_enable and enable_wind_animation both true gives clouds false
  // but wind true, so the cloud options are disabled and the two wind options enabled. With the
  // animation off as well, all of them are disabled.
  const bool wind = clouds || s.boolOf("enable_wind_animation");
  s.enable("wind_angle", wind);
  s.enable("wind_magnitude", wind);
}

// Installed on env_use_texture. Mode 0 enables the color, mode 1 the texture options and mode 2
// the cloud switch; the intensity serves all three. Every comparison names its mode, so an
// unexpected value such as 3 disables all of these options and does not fall into one of the known
// modes.
void ruleEnvironmentMode(Property& p) {
  OptionSiblings s(p);
  const int32_t m = s.intOf("env_use_texture");
  // env_image_path_error and env_has_sun are left out on purpose of this list: the first is
  // switched by its own rule, the second by no rule here.
  static const char* const kTextureKeys[] = {"env_image_path", "env_clamp_tex_to_one", "env_tex_rotation",
                                             "env_tex_flip_hor", "env_use_importance_sampling"};
  s.enable("env_color", m == 0);
  s.enable(kTextureKeys, m == 1);
  s.enable("env_intensity", m == 0 || m == 1 || m == 2);
  s.enable("env_cloud_enable", m == 2);
  // Clouds depend on the mode too, but env_cloud_enable is only enabled or disabled above, not
  // assigned, so its own rule cannot be relied on to run. Without this call the cloud and wind
  // options would keep the state they had in the previous mode.
  applyCloudRule(s);
}

// Importance sampling and clamping to 1 exclude each other; only the user
// interface goes through this setter.
void setImportanceSampling(Property& p, const Variant& v) {
  // Assigned first, so the test below looks at the stored value and not at the argument. With
  // false the function ends there: switching importance sampling off leaves env_clamp_tex_to_one
  // as it is.
  p.setValue(v);
  if (!p.value.boolValue()) return;
  OptionSiblings s(p);
  Property* clamp = s.find("env_clamp_tex_to_one");
  // The lookup can come back null, hence the first test. A clamp that is already false is not
  // assigned again, so no needless change is made to it.
  if (clamp && clamp->value.boolValue()) clamp->setValue(Variant(false));
}

// Installed on env_image_path_error. The message is enabled exactly when the text just assigned is
// not empty, so setting it to an empty string also disables it. The environment mode plays no
// part, unlike for bg_image_path_error, where ruleBackgroundError asks for the image mode as well.
void ruleTextSetEnablesItself(Property& p) { enableProperty(p, !p.value.stringValue().isEmpty()); }

// Installed on env_cloud_enable and enable_wind_animation. The shared function takes the siblings
// and not the property, so ruleEnvironmentMode can call it with the set it has already built.
void ruleClouds(Property& p) { applyCloudRule(OptionSiblings(p)); }

// Installed on fog_enable. It covers the five options of the first fog only, so the two simple
// fogs can be switched independently of each other.
void ruleFog1(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"fog_range_km", "fog_height_meters", "fog_start_meters",
                                      "fog_max_opacity", "fog_color"};
  s.enable(kKeys, s.boolOf("fog_enable"));
}

// Does for the keys ending in _2 what ruleFog1 does for the others, and is installed on
// fog_enable_2. The two key lists are separate, so an option added to both fogs has to be entered
// in each of them.
void ruleFog2(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"fog_range_km_2", "fog_height_meters_2", "fog_start_meters_2",
                                      "fog_max_opacity_2", "fog_color_2"};
  s.enable(kKeys, s.boolOf("fog_enable_2"));
}

// Carried by six rows, the same six options it reads: scatter_fog_enable,
// scatter_fog_affect_sec_rays, scatter_fog_tex_mode, scatter_fog_tex_enable_ground_fog and the two
// scatter_fog_has_ options. A further input would need this rule on its row too, or a change of it
// would not reach the dependents until one of the six is assigned.
void ruleScatterFog(Property& p) {
  OptionSiblings s(p);
  const bool e = s.boolOf("scatter_fog_enable");
  const int32_t t = s.intOf("scatter_fog_tex_mode");
  // Options that need nothing but the fog switch. scatter_fog_tex_mode is among them and not in a
  // list that depends on the mode; otherwise mode 0 would disable the very option needed to leave
  // mode 0.
  static const char* const kBaseKeys[] = {
      "scatter_fog_color",
      "scatter_fog_distance_meters",
      "scatter_fog_transparency",
      "scatter_fog_emission",
      "scatter_fog_height_meters",
      "scatter_fog_start_meters",
      "scatter_fog_end_meters",
      "scatter_fog_light_boost",
      "scatter_fog_max_opacity",
      "scatter_fog_affect_sec_rays",
      "scatter_fog_only_inf_direct_lights",
      "scatter_fog_tex_mode",
  };
  // Enabled in mode 1 only, which the item table calls built-in smoke density; mode 2 has no use
  // for a smoke size, iteration count or exponent.
  static const char* const kSmokeKeys[] = {"scatter_fog_tex_size_meters", "scatter_fog_tex_num_iterations",
                                           "scatter_fog_tex_exponent"};
  // Shared by modes 1 and 2. scatter_fog_tex_enable_ground_fog belongs here and not in the ground
  // fog list, because it is the switch for that list and has to stay enabled while it is false.
  static const char* const kTextureKeys[] = {"scatter_fog_tex_enable_ground_fog",
                                             "scatter_fog_raymarch_step_size_meters",
                                             "scatter_fog_raymarch_cutoff", "scatter_fog_raymarch_max_steps"};
  static const char* const kGroundFogKeys[] = {"scatter_fog_tex_ground_fog_distance",
                                               "scatter_fog_tex_ground_fog_height",
                                               "scatter_fog_tex_ground_fog_transition"};
  // Each condition from here on includes e, so switching the fog off disables every option handled
  // by this rule, whatever the mode and the other switches say.
  s.enable(kBaseKeys, e);
  // The second switch is itself a dependent of the fog. It can be true while the fog is off, so
  // its value alone would not do and e is tested with it.
  s.enable("scatter_fog_scatter_gi", e && s.boolOf("scatter_fog_affect_sec_rays"));
  // Mode 2 is not enough for the two multipliers; each also needs its own scatter_fog_has_ option.
  // With an emission texture but no color texture, mode 2 enables just the emission multiplier.
  s.enable("scatter_fog_color_tex_mult", e && t == 2 && s.boolOf("scatter_fog_has_color_tex"));
  s.enable("scatter_fog_emission_tex_mult", e && t == 2 && s.boolOf("scatter_fog_has_emission_tex"));
  s.enable(kSmokeKeys, e && t == 1);
  s.enable(kTextureKeys, e && t != 0);
  // Example with the fog on and the ground fog switch true: mode 1 enables the smoke, texture and
  // ground fog lists, mode 2 the texture and ground fog lists, mode 0 none of them. With the
  // switch false, modes 1 and 2 lose the ground fog list alone.
  s.enable(kGroundFogKeys, e && t != 0 && s.boolOf("scatter_fog_tex_enable_ground_fog"));
}

// Installed on enable_lights. It switches the global multiplier and the multiplier color together;
// the ambient and light tree options of the same table are not affected.
void ruleLights(Property& p) {
  OptionSiblings s(p);
  const bool on = s.boolOf("enable_lights");
  s.enable("global_light_mult", on);
  s.enable("global_light_mult_color", on);
}

// Installed on enable_light_tree and independent of enable_lights: with the lights off and the
// tree on, the three tree options are still enabled.
void ruleLightTree(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"light_tree_even_split_coeff", "light_tree_clamp_threshold",
                                      "light_tree_num_samples"};
  s.enable(kKeys, s.boolOf("enable_light_tree"));
}

// Installed on use_rtxdi and rtxdi_resampling_mode. The first list follows the switch; the second
// needs the switch and a mode above 0. Example: the switch on with mode 0 enables nine options,
// with mode 1 or 2 all nineteen, and the switch off enables none.
void ruleLightResampling(Property& p) {
  OptionSiblings s(p);
  const bool u = s.boolOf("use_rtxdi");
  // Any positive mode counts, so "First pass" and "Always" are treated alike here.
  const bool r = s.intOf("rtxdi_resampling_mode") > 0;
  // The mode is in this list and not in the second one; otherwise choosing "Off" would disable the
  // option needed to choose another mode.
  static const char* const kKitKeys[] = {
      "rtxdi_resampling_mode",     "rtxdi_enable_local_light_importance_sampling",
      "rtxdi_debug_half_screen",   "rtxdi_debug_toggle",
      "rtxdi_debug_toggle2",       "rtxdi_discard_invisible_samples",
      "rtxdi_num_initial_samples", "rtxdi_num_final_samples",
      "rtxdi_max_render_passes",
  };
  // The spatial importance options rtxdi_regir_on and rtxdi_regir_build_samples are here too, so
  // they are disabled with resampling off. rtxdi_debug_options appears in neither list, and this
  // rule leaves its state alone.
  static const char* const kResamplingKeys[] = {
      "rtxdi_regir_on",
      "rtxdi_regir_build_samples",
      "rtxdi_depth_threshold",
      "rtxdi_normal_threshold",
      "rtxdi_disocclusion_boost",
      "rtxdi_spatial_sampling_radius",
      "rtxdi_max_history_length",
      "rtxdi_enable_permutation_sampling",
      "rtxdi_num_spatial_samples",
      "rtxdi_bias_correction_mode",
  };
  s.enable(kKitKeys, u);
  // Both lists are set on every run, also when the answer is to disable them, so no option keeps a
  // state from an earlier mode.
  s.enable(kResamplingKeys, u && r);
}

// Used by num_area_light_samples and mis_mode. As a rule it runs again after each assignment, so
// giving one of them a new value leaves it disabled.
void ruleAlwaysDisabled(Property& p) { enableProperty(p, false); }

// Used by light_rect_sampling_strategy. The counterpart of the rule above: the option ends enabled
// after each assignment whatever its value, and no other option is consulted.
void ruleAlwaysEnabled(Property& p) { enableProperty(p, true); }

// Installed on enable_ao. The thirteen keys are all the other rows of the ambient occlusion table.
// A row added to that table does not follow the switch until its key is entered here as well.
void ruleAmbientOcclusion(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {
      "ao_occluded_color", "ao_unoccluded_color", "ao_radius",           "ao_distribution", "ao_falloff",
      "ao_bias_x",         "ao_bias_y",           "ao_bias_z",           "ao_affect_alpha", "ao_invert",
      "ao_double_sided",   "ao_num_samples",      "ao_enable_glossy_gi",
  };
  s.enable(kKeys, s.boolOf("enable_ao"));
}

// Installed on lc_enabled. The four keys are the rest of the light cache table, so the one option
// of that table which this rule leaves alone is the switch itself.
void ruleLightCache(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"lc_filter_primary_rays", "lc_cell_size", "lc_sample_limit",
                                      "lc_retrace_threshold"};
  s.enable(kKeys, s.boolOf("lc_enabled"));
}

// Installed on bg_mode and bg_mapping. Mode 0 disables everything handled here. Mode 1 enables the
// color, the intensity and bg_use_for_refr_and_mirror. Mode 2 keeps those and adds the image
// options, of which rotation and fit exclude each other through the mapping.
void ruleBackground(Property& p) {
  OptionSiblings s(p);
  const int32_t m = s.intOf("bg_mode");
  const int32_t mapping = s.intOf("bg_mapping");
  s.enable("bg_image_path", m == 2);
  s.enable("bg_mapping", m == 2);
  // The message needs both the image mode and a text. ruleBackgroundError tests the same two
  // conditions when the text is assigned, and this line covers a change of the mode. The two have
  // to agree, or the state would depend on which of the two options was set last.
  s.enable("bg_image_path_error", m == 2 && s.textSetOf("bg_image_path_error"));
  // Tests for "not 0" and not for 1, so the color is enabled behind an image as well as for the
  // solid color mode.
  s.enable("bg_color", m != 0);
  s.enable("bg_intensity", m != 0);
  s.enable("bg_use_for_refr_and_mirror", m != 0);
  // Example: mode 2 with mapping 0 enables bg_rotation and disables bg_fit, and mapping 1 does the
  // reverse. In modes 0 and 1 both are disabled whatever the mapping holds.
  s.enable("bg_rotation", m == 2 && mapping == 0);
  s.enable("bg_fit", m == 2 && mapping == 1);
}

// Installed on the message itself, so the text comes from p and just the mode is looked up by key.
// A text set while the mode is 0 or 1 leaves the message disabled until ruleBackground runs for
// mode 2.
void ruleBackgroundError(Property& p) {
  OptionSiblings s(p);
  enableProperty(p, s.intOf("bg_mode") == 2 && !p.value.stringValue().isEmpty());
}

// Installed on enable_material_override. The six keys are the clay color and the five switches for
// what is still used of a material; they are enabled and disabled together.
void ruleClayMode(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"mtl_override_color",       "mtl_override_use_refl",
                                      "mtl_override_use_refr",    "mtl_override_use_bump",
                                      "mtl_override_use_opacity", "mtl_override_use_self_illum"};
  s.enable(kKeys, s.boolOf("enable_material_override"));
}

// Installed on firefly_filter. aa_filter stands in the same table but is no dependent: it keeps
// its state when the firefly filter is switched off.
void ruleFireflyFilter(Property& p) {
  OptionSiblings s(p);
  const bool on = s.boolOf("firefly_filter");
  s.enable("firefly_filter_large", on);
  s.enable("firefly_filter_weighted", on);
}

// Items, filters and file-editor texts.

constexpr OptionItem kCausticsItems[] = {{0, "Off"}, {1, "Quick"}, {2, "Full"}};
// 0 and 1 are the numbers ruleEnvironmentMode tests for color and texture, so they cannot be
// renumbered alone. The rules also know a mode 2, sun and sky, for which this list has no entry.
constexpr OptionItem kEnvModeItems[] = {{0, "Solid color"}, {1, "Texture"}};
// ruleScatterFog compares with these numbers: 0 disables the texture options, 1 brings in the
// smoke options and 2 the two texture multipliers. Renumbering the items means changing the rule.
constexpr OptionItem kFogTextureModeItems[] = {
    {0, "Off"}, {1, "Built-in smoke density"}, {2, "From Zorv scene"}};
// The number is the option's value and not a position in the list: the second entry stands for 2,
// and 1 is not offered. Code that took the index of an item for its value would get this option
// wrong.
constexpr OptionItem kRectSamplingItems[] = {{0, "Area"}, {2, "Reprojection"}};
// ruleLightResampling asks just whether the value is above 0, so "Off" has to stay at 0 and the
// other entries have to stay positive.
constexpr OptionItem kResamplingItems[] = {{0, "Off"}, {1, "First pass"}, {2, "Always"}};
// rtxdi_bias_correction_mode defaults to 2, the last entry; removing or renumbering it would leave
// the default without a text.
constexpr OptionItem kBiasCorrectionItems[] = {{0, "None"}, {1, "Basic"}, {2, "Ray Traced"}};
// The numbers run without a gap from 0 to 16. The two "[empty]" entries, 2 and 11, hold their
// places, so the list index and the value stay equal for the entries after them.
constexpr OptionItem kRtxdiDebugItems[] = {
    {0, "None"},
    {1, "Light Index"},
    {2, "[empty]"},
    {3, "Coefficient M"},
    {4, "Visibility"},
    {5, "Prev Visibility"},
    {6, "Old M"},
    {7, "Current M"},
    {8, "Weight sum"},
    {9, "Target PDF"},
    {10, "Reservoir Age"},
    {11, "[empty]"},
    {12, "Pixel Coords"},
    {13, "Curr Reservoir data"},
    {14, "Prev Reservoir data"},
    {15, "Local Light PDF"},
    {16, "Local Light PDF Mip 1"},
};
// Used by mis_mode, which ruleAlwaysDisabled keeps disabled and which defaults to 0, "On".
constexpr OptionItem kMisItems[] = {{0, "On"}, {1, "Direct only"}, {2, "Indirect only"}};
// Listed in rising order, so a larger value means a higher level; displacement_tessellation
// defaults to 2, "Medium".
constexpr OptionItem kTessellationItems[] = {{0, "None"}, {1, "Low"}, {2, "Medium"}, {3, "High"}};
// ruleBackground tests for "not 0" and for 2, and 1 is what remains. A new entry with the value 3
// would therefore be treated like the solid color until the rule learns about it.
constexpr OptionItem kBgModeItems[] = {{0, "Same as environment"}, {1, "Solid color"}, {2, "Image"}};
// The choice decides which option goes with the image: ruleBackground pairs 0 with bg_rotation and
// 1 with bg_fit.
constexpr OptionItem kBgMappingItems[] = {{0, "Spherical"}, {1, "Screen"}};
// Used by bg_fit, which is enabled for an image with the mapping "Screen" only; the default is 0,
// "Inside".
constexpr OptionItem kBgFitItems[] = {{0, "Inside"}, {1, "Outside"}, {2, "Stretch"}};
// Used by debug_mode. No rule links that option to the other debug options, so their enabled state
// does not follow the choice made here.
constexpr OptionItem kDebugModeItems[] = {{0, "Off"}, {1, "Draw MC Samples"}, {2, "Draw env imp map"}};

constexpr const char* kEnvFilters[] = {"*.exr", "*.hdr"};
// The same five patterns as in the first filter group of kBgFileTexts; a further image format has
// to be entered in both places to stay consistent.
constexpr const char* kBgFilters[] = {"*.exr", "*.hdr", "*.png", "*.jpg", "*.jpeg"};
// The third text holds two filter groups parted by a double semicolon: all images first, then the
// HDR images alone.
constexpr OptionFileTexts kEnvFileTexts = {
    "Load environment", "Open environment image",
    "Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)", "<no file>"};
// Differs from kEnvFileTexts in the first two texts only; the filter groups and the text for an
// empty choice are the same.
constexpr OptionFileTexts kBgFileTexts = {"Load background", "Open background image",
                                          "Images (*.exr *.hdr *.png *.jpg *.jpeg);;HDR Images (*.exr *.hdr)",
                                          "<no file>"};

// For values kept as a fraction but shown as a percentage. Range, slider and step of such a row
// are in percent while its default is a fraction: env_cloud_density defaults to 0.5, which is 50
// on its scale of 0 to 100.
constexpr OptionQuantity kPercent = OptionQuantity::FractionShownAsPercent;
// For angles kept as a fraction of a full turn, while the range of the row is in degrees: 90 on
// the scale of 0 to 360 corresponds to the value 0.25.
constexpr OptionQuantity kAngle01 = OptionQuantity::AngleIn01;
// The scale is in degrees here too, but the value is in radians: 180 corresponds to about 3.14.
// This constant and kAngle01 are therefore not interchangeable, although the rows using them look
// alike.
constexpr OptionQuantity kRadians = OptionQuantity::AngleInRadians;
// For distances. Rows using it give no suffix of their own, unlike fog_range_km, which has the
// fixed suffix " km" and no quantity.
constexpr OptionQuantity kLength = OptionQuantity::Length;
// For a slider as wide as the permitted range. A row gives its own slider bounds where the full
// range would be too coarse to drag over: lc_sample_limit allows 16 to 32768, but its slider
// covers 16 to 2048.
constexpr OptionBounds kSame = kSameAsRange;
// Stands for no practical upper limit; negated, it does the same for the lower one, as in the
// cloud offsets. Such a row needs slider bounds of its own, since kSame would spread the slider
// over the whole range of a float.
constexpr double kMax = kMaxFloat;

// clang-format off
// The tables, one row per option, in registration order.

const OptionRow kTracingRows[] = {
    {.member = M(enable_gi), .key = "enable_gi", .defaultValue = true, .label = "GI", .rule = ruleGi},
    {.member = M(enable_refl), .key = "enable_refl", .defaultValue = true, .label = "Reflections", .rule = ruleReflections},
    {.member = M(enable_coat), .key = "enable_coat", .defaultValue = true, .label = "Coat", .rule = ruleReflections},
    {.member = M(enable_refr), .key = "enable_refr", .defaultValue = true, .label = "Refractions", .rule = ruleRefractions},
    {.member = M(num_gi_bounces), .key = "num_gi_bounces", .defaultValue = 2, .label = "GI bounces", .range = bounds(1, 4), .slider = kSame, .suffix = " bounces"},
    {.member = M(num_refl_bounces), .key = "num_refl_bounces", .defaultValue = 2, .label = "Reflection bounces", .range = bounds(1, 15), .slider = kSame, .suffix = " bounces"},
    {.member = M(num_refr_bounces), .key = "num_refr_bounces", .defaultValue = 8, .label = "Refraction bounces", .range = bounds(1, 15), .slider = kSame, .suffix = " bounces"},
    {.member = M(num_total_bounces), .key = "num_total_bounces", .defaultValue = 15, .label = "Total bounces", .range = bounds(1, 15), .slider = kSame},
    {.member = M(use_shading_graphs), .key = "use_shading_graphs", .defaultValue = true, .label = "Shading graph", .rule = ruleShadingGraphsAndMaps},
    {.member = M(enable_bump), .key = "enable_bump", .defaultValue = true, .label = "Bump map", .rule = ruleShadingGraphsAndMaps},
    {.member = M(enable_normal_maps), .key = "enable_normal_maps", .defaultValue = true, .label = "Normal map", .rule = ruleShadingGraphsAndMaps},
    {.member = M(enable_clip_opacity_maps), .key = "enable_clip_opacity_maps", .defaultValue = false, .label = "Opacity maps (clip mode)"},
    {.member = M(use_shading_graphs_glossy_and_gi), .key = "use_shading_graphs_glossy_and_gi", .defaultValue = false, .label = "Shading graph for glossy/GI"},
    {.member = M(use_shading_graphs_bump_and_normal_maps), .key = "use_shading_graphs_bump_and_normal_maps", .defaultValue = true, .label = "Shading graph for normal maps"},
    {.member = M(clamp_sec_intensity), .key = "clamp_sec_intensity", .defaultValue = true, .label = "Clamp secondary rays", .rule = ruleClampSecondary},
    {.member = M(max_sec_intensity), .key = "max_sec_intensity", .defaultValue = 200.0f, .label = "Max. sec. intensity", .range = bounds(1, kMax), .slider = bounds(1, 400)},
    {.member = M(enable_emission), .key = "enable_emission", .defaultValue = true, .label = "Emission/Self-Illum", .rule = ruleEmission},
    {.member = M(emission_mult), .key = "emission_mult", .defaultValue = 1.0f, .label = "Emission multiplier", .range = bounds(0, kMax), .slider = bounds(0, 10)},
    {.member = M(min_refl_glossiness), .key = "min_refl_glossiness", .defaultValue = 0.0f, .label = "Min. refl. glossiness", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(global_bump_mult), .key = "global_bump_mult", .defaultValue = 1.0f, .label = "Bump map multiplier", .range = bounds(0, 10), .slider = kSame, .step = 0.01},
    {.member = M(global_normal_map_mult), .key = "global_normal_map_mult", .defaultValue = 1.0f, .label = "Normal map multiplier", .range = bounds(0, 10), .slider = kSame, .step = 0.01},
    {.member = M(enable_dynamic_textures), .key = "enable_dynamic_textures", .defaultValue = true, .label = "Enable dynamic textures"},
    {.member = M(enable_rr_termination), .key = "enable_rr_termination", .defaultValue = false, .label = "Enable ray termination", .rule = ruleRayTermination},
    {.member = M(rr_min_term_prob), .key = "rr_min_term_prob", .defaultValue = 0.05f, .label = "Min term. prob.", .range = bounds(0, 1), .slider = kSame},
    {.member = M(rr_max_term_prob), .key = "rr_max_term_prob", .defaultValue = 0.9f, .label = "Max term. prob.", .range = bounds(0, 1), .slider = kSame},
    {.member = M(enable_refl_caustics), .key = "enable_refl_caustics", .defaultValue = 1, .label = "Reflective GI caustics", .items = kCausticsItems},
    {.member = M(enable_dlss_full_refl), .key = "enable_dlss_full_refl", .defaultValue = true, .label = "DLSS full glass reflections"},
    {.member = M(active_pixels_overlay), .key = "active_pixels_overlay", .defaultValue = false, .label = "Active pixels overlay", .flags = 2},
    {.member = M(hilight_transp_pixels), .key = "hilight_transp_pixels", .defaultValue = false, .label = "Transparency overlay", .flags = 2},
};

// The defaults describe a textured environment with an empty path, importance sampling on and
// clamping off, a pair that agrees with setImportanceSampling. That is the only setter in all the
// tables. kGroups gives this table the categoryFlags 3, that is 1 + 2, while the last three rows
// set theirs to 0. The error and sun rows also carry flags of 1.
const OptionRow kEnvironmentRows[] = {
    {.member = M(env_use_texture), .key = "env_use_texture", .defaultValue = 1, .label = "Environment mode", .items = kEnvModeItems, .rule = ruleEnvironmentMode},
    {.member = M(env_color), .key = "env_color", .defaultValue = Color(0.91f, 0.956f, 1.0f), .label = "Color"},
    {.member = M(env_image_path), .key = "env_image_path", .defaultValue = "", .label = "Environment texture", .fileFilters = kEnvFilters, .fileTexts = &kEnvFileTexts, .liveTextUpdate = false},
    {.member = M(env_intensity), .key = "env_intensity", .defaultValue = 1.0f, .label = "Intensity", .range = bounds(0, kMax), .slider = bounds(0, 5), .step = 0.01},
    {.member = M(env_clamp_tex_to_one), .key = "env_clamp_tex_to_one", .defaultValue = false, .label = "Clamp to 1"},
    {.member = M(env_tex_rotation), .key = "env_tex_rotation", .defaultValue = 0.0f, .label = "Rotation", .range = bounds(0, 360), .slider = kSame, .step = 0.25, .quantity = kAngle01, .wrapAround = true},
    {.member = M(env_tex_flip_hor), .key = "env_tex_flip_hor", .defaultValue = false, .label = "Flip horizontally"},
    {.member = M(env_use_importance_sampling), .key = "env_use_importance_sampling", .defaultValue = true, .label = "Environment importance sampling", .categoryFlags = 0, .setter = setImportanceSampling},
    {.member = M(env_image_path_error), .key = "env_image_path_error", .defaultValue = "", .label = "Image error", .flags = 1, .categoryFlags = 0, .rule = ruleTextSetEnablesItself},
    {.member = M(env_has_sun), .key = "env_has_sun", .defaultValue = false, .label = "Env has sun", .flags = 1, .categoryFlags = 0},
};

// env_cloud_enable and enable_wind_animation share ruleClouds, because either of them can enable
// the two wind options. The percent rows hold fractions: wind_magnitude defaults to 1.0, shown as
// 100, and its limit of 300 corresponds to 3.0. Offsets and phases have no practical limits, so
// their sliders are cut to 20000 and 10000 on either side of 0.
const OptionRow kCloudRows[] = {
    {.member = M(env_cloud_enable), .key = "env_cloud_enable", .defaultValue = false, .label = "Enable clouds", .rule = ruleClouds},
    {.member = M(env_cloud_shadow_enable), .key = "env_cloud_shadow_enable", .defaultValue = true, .label = "Ground shadows"},
    {.member = M(env_cloud_density), .key = "env_cloud_density", .defaultValue = 0.5f, .label = "Density", .range = bounds(0, 100), .slider = kSame, .step = 1, .decimals = 0, .suffix = " %", .quantity = kPercent},
    {.member = M(env_cloud_variety), .key = "env_cloud_variety", .defaultValue = 0.5f, .label = "Variety", .range = bounds(0, 100), .slider = kSame, .step = 1, .decimals = 0, .suffix = " %", .quantity = kPercent},
    {.member = M(env_cloud_cirrus_amount), .key = "env_cloud_cirrus_amount", .defaultValue = 0.5f, .label = "Cirrus amount", .range = bounds(0, 100), .slider = kSame, .step = 1, .decimals = 0, .suffix = " %", .quantity = kPercent},
    {.member = M(env_cloud_num_contrails), .key = "env_cloud_num_contrails", .defaultValue = 2, .label = "Number of contrails", .range = bounds(0, 20), .slider = kSame},
    {.member = M(env_cloud_offset_x), .key = "env_cloud_offset_x", .defaultValue = 0.0f, .label = "Offset X", .range = bounds(-kMax, kMax), .slider = bounds(-20000, 20000), .step = 1},
    {.member = M(env_cloud_offset_y), .key = "env_cloud_offset_y", .defaultValue = 0.0f, .label = "Offset Y", .range = bounds(-kMax, kMax), .slider = bounds(-20000, 20000), .step = 1},
    {.member = M(env_cloud_phase_x), .key = "env_cloud_phase_x", .defaultValue = 0.0f, .label = "Phase X", .range = bounds(-kMax, kMax), .slider = bounds(-10000, 10000), .step = 1},
    {.member = M(env_cloud_phase_y), .key = "env_cloud_phase_y", .defaultValue = 0.0f, .label = "Phase Y", .range = bounds(-kMax, kMax), .slider = bounds(-10000, 10000), .step = 1},
    {.member = M(env_cloud_start), .key = "env_cloud_start", .defaultValue = 1000.0f, .label = "Start height", .range = bounds(500, 5000), .slider = kSame, .step = 10},
    {.member = M(env_cloud_range), .key = "env_cloud_range", .defaultValue = 500.0f, .label = "Thickness", .range = bounds(10, 1000), .slider = kSame, .step = 10},
    {.member = M(wind_angle), .key = "wind_angle", .defaultValue = 0.0f, .label = "Wind direction angle", .range = bounds(0, 360), .slider = kSame, .step = 0.25, .quantity = kRadians, .wrapAround = true},
    {.member = M(wind_magnitude), .key = "wind_magnitude", .defaultValue = 1.0f, .label = "Wind intensity", .range = bounds(0, 300), .slider = kSame, .step = 1, .decimals = 0, .suffix = " %", .quantity = kPercent},
    {.member = M(enable_wind_animation), .key = "enable_wind_animation", .defaultValue = false, .label = "Wind animation", .rule = ruleClouds},
};

// Two fogs with the same ranges, sliders and steps but different defaults: a visibility of 10 km
// against 0.5 km and a height of 500 against 100 metres. The visibility begins at 0.001 km, which
// is one metre, and not at 0; its step of 0.05 km is 50 metres. A bound changed for one fog has to
// be changed for the other to keep them alike.
const OptionRow kSimpleFogRows[] = {
    {.member = M(fog_enable), .key = "fog_enable", .defaultValue = false, .label = "Enable simple fog 1", .rule = ruleFog1},
    {.member = M(fog_range_km), .key = "fog_range_km", .defaultValue = 10.0f, .label = "Fog visibility range", .range = bounds(0.001, 1000), .slider = bounds(0.001, 20), .step = 0.05, .decimals = 3, .suffix = " km"},
    {.member = M(fog_height_meters), .key = "fog_height_meters", .defaultValue = 500.0f, .label = "Fog height", .range = bounds(0, 100000), .slider = bounds(0, 5000), .step = 10, .decimals = 1, .quantity = kLength},
    {.member = M(fog_start_meters), .key = "fog_start_meters", .defaultValue = 0.0f, .label = "Fog start distance", .range = bounds(0, 100000), .slider = bounds(0, 1000), .step = 10, .decimals = 1, .quantity = kLength},
    {.member = M(fog_max_opacity), .key = "fog_max_opacity", .defaultValue = 1.0f, .label = "Fog max opacity", .range = bounds(0, 1), .slider = kSame, .step = 0.01, .decimals = 2},
    {.member = M(fog_color), .key = "fog_color", .defaultValue = Color(0.41f, 0.6f, 0.78f), .label = "Fog color"},
    {.member = M(fog_enable_2), .key = "fog_enable_2", .defaultValue = false, .label = "Enable simple fog 2", .rule = ruleFog2},
    {.member = M(fog_range_km_2), .key = "fog_range_km_2", .defaultValue = 0.5f, .label = "Fog visibility range (2)", .range = bounds(0.001, 1000), .slider = bounds(0.001, 20), .step = 0.05, .decimals = 3, .suffix = " km"},
    {.member = M(fog_height_meters_2), .key = "fog_height_meters_2", .defaultValue = 100.0f, .label = "Fog height (2)", .range = bounds(0, 100000), .slider = bounds(0, 5000), .step = 10, .decimals = 1, .quantity = kLength},
    {.member = M(fog_start_meters_2), .key = "fog_start_meters_2", .defaultValue = 0.0f, .label = "Fog start distance (2)", .range = bounds(0, 100000), .slider = bounds(0, 1000), .step = 10, .decimals = 1, .quantity = kLength},
    {.member = M(fog_max_opacity_2), .key = "fog_max_opacity_2", .defaultValue = 1.0f, .label = "Fog max opacity (2)", .range = bounds(0, 1), .slider = kSame, .step = 0.01, .decimals = 2},
    {.member = M(fog_color_2), .key = "fog_color_2", .defaultValue = Color(0.78f, 0.78f, 0.78f), .label = "Fog color (2)"},
};

// Of the 28 rows, the six with ruleScatterFog are its inputs and the other 22 are dependents only.
// Fog height, smoke size and ground fog height give a slider but no range. Step size, cutoff and
// smoke exponent begin at 0.001 and not at 0; with a step of 0 a ray march would not advance.
const OptionRow kScatterFogRows[] = {
    {.member = M(scatter_fog_enable), .key = "scatter_fog_enable", .defaultValue = false, .label = "Enable scattering fog", .rule = ruleScatterFog},
    {.member = M(scatter_fog_color), .key = "scatter_fog_color", .defaultValue = Color(0.85f, 0.85f, 0.85f), .label = "Fog color"},
    {.member = M(scatter_fog_distance_meters), .key = "scatter_fog_distance_meters", .defaultValue = 10.0f, .label = "Fog distance", .range = bounds(0, kMax), .slider = bounds(0, 100), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_transparency), .key = "scatter_fog_transparency", .defaultValue = Color(0.375f, 0.375f, 0.375f), .label = "Fog transparency"},
    {.member = M(scatter_fog_emission), .key = "scatter_fog_emission", .defaultValue = Color(0.0f, 0.0f, 0.0f), .label = "Fog emission"},
    {.member = M(scatter_fog_height_meters), .key = "scatter_fog_height_meters", .defaultValue = 10.0f, .label = "Fog height", .slider = bounds(0, 100), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_start_meters), .key = "scatter_fog_start_meters", .defaultValue = 0.0f, .label = "Fog start", .range = bounds(0, kMax), .slider = bounds(0, 1000), .quantity = kLength},
    {.member = M(scatter_fog_end_meters), .key = "scatter_fog_end_meters", .defaultValue = 0.0f, .label = "Fog end", .range = bounds(0, kMax), .slider = bounds(0, 1000), .quantity = kLength},
    {.member = M(scatter_fog_light_boost), .key = "scatter_fog_light_boost", .defaultValue = 1.0f, .label = "Fog light boost", .range = bounds(0, 1000), .slider = bounds(1, 5), .step = 0.01},
    {.member = M(scatter_fog_max_opacity), .key = "scatter_fog_max_opacity", .defaultValue = 1.0f, .label = "Fog max opacity", .range = bounds(0, 1), .slider = kSame, .step = 0.01},
    {.member = M(scatter_fog_affect_sec_rays), .key = "scatter_fog_affect_sec_rays", .defaultValue = false, .label = "Affect secondary rays", .rule = ruleScatterFog},
    {.member = M(scatter_fog_scatter_gi), .key = "scatter_fog_scatter_gi", .defaultValue = false, .label = "Scatter GI"},
    {.member = M(scatter_fog_only_inf_direct_lights), .key = "scatter_fog_only_inf_direct_lights", .defaultValue = false, .label = "Scatter only infinite direct lights"},
    {.member = M(scatter_fog_tex_mode), .key = "scatter_fog_tex_mode", .defaultValue = 0, .label = "Texture mode", .items = kFogTextureModeItems, .rule = ruleScatterFog},
    {.member = M(scatter_fog_color_tex_mult), .key = "scatter_fog_color_tex_mult", .defaultValue = 1.0f, .label = "Color tex mult", .range = bounds(0, 1), .slider = kSame},
    {.member = M(scatter_fog_emission_tex_mult), .key = "scatter_fog_emission_tex_mult", .defaultValue = 1.0f, .label = "Emission tex mult", .range = bounds(0, 1), .slider = kSame},
    {.member = M(scatter_fog_tex_size_meters), .key = "scatter_fog_tex_size_meters", .defaultValue = 0.5f, .label = "Smoke size", .slider = bounds(0.1, 5), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_tex_num_iterations), .key = "scatter_fog_tex_num_iterations", .defaultValue = 2, .label = "Smoke num iterations", .range = bounds(1, 5), .slider = kSame},
    {.member = M(scatter_fog_tex_exponent), .key = "scatter_fog_tex_exponent", .defaultValue = 1.5f, .label = "Smoke exponent", .range = bounds(0.001, 10), .slider = bounds(1, 2), .step = 0.01},
    {.member = M(scatter_fog_tex_enable_ground_fog), .key = "scatter_fog_tex_enable_ground_fog", .defaultValue = true, .label = "Ground fog", .rule = ruleScatterFog},
    {.member = M(scatter_fog_tex_ground_fog_distance), .key = "scatter_fog_tex_ground_fog_distance", .defaultValue = 0.1f, .label = "Ground fog distance", .range = bounds(0, kMax), .slider = bounds(0, 2), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_tex_ground_fog_height), .key = "scatter_fog_tex_ground_fog_height", .defaultValue = 0.25f, .label = "Ground fog height", .slider = bounds(0, 2), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_tex_ground_fog_transition), .key = "scatter_fog_tex_ground_fog_transition", .defaultValue = 0.0f, .label = "Ground fog transition", .range = bounds(0, kMax), .slider = bounds(0, 1), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_raymarch_step_size_meters), .key = "scatter_fog_raymarch_step_size_meters", .defaultValue = 0.3f, .label = "Raymarch step size", .range = bounds(0.001, 10000), .slider = bounds(0.1, 100), .step = 0.01, .quantity = kLength},
    {.member = M(scatter_fog_raymarch_cutoff), .key = "scatter_fog_raymarch_cutoff", .defaultValue = 0.001f, .label = "Raymarch cutoff threshold", .range = bounds(0.001, 1), .slider = bounds(0.001, 0.1), .step = 0.001},
    {.member = M(scatter_fog_raymarch_max_steps), .key = "scatter_fog_raymarch_max_steps", .defaultValue = 80, .label = "Raymarch max steps", .range = bounds(1, 1000), .slider = bounds(30, 100)},
    {.member = M(scatter_fog_has_color_tex), .key = "scatter_fog_has_color_tex", .defaultValue = false, .label = "Has color tex", .flags = 1, .rule = ruleScatterFog},
    {.member = M(scatter_fog_has_emission_tex), .key = "scatter_fog_has_emission_tex", .defaultValue = false, .label = "Has emission tex", .flags = 1, .rule = ruleScatterFog},
};

// Two light tree rows have an empty label and no range, and global_light_mult_color has a null
// label, so code that shows labels must expect both. num_area_light_samples is kept disabled by
// its rule and light_rect_sampling_strategy enabled. rtxdi_num_spatial_samples permits 0 to 6
// while its slider covers 1 to 3, so a value of 0 lies outside the slider.
const OptionRow kLightRows[] = {
    {.member = M(ambient_color), .key = "ambient_color", .defaultValue = Color(1.0f, 1.0f, 1.0f), .label = "Ambient light color"},
    {.member = M(ambient_intensity), .key = "ambient_intensity", .defaultValue = 0.0f, .label = "Ambient light intensity", .range = bounds(0, 1000000), .slider = bounds(0, 10), .step = 0.001},
    {.member = M(enable_lights), .key = "enable_lights", .defaultValue = true, .label = "Enable lights", .rule = ruleLights},
    {.member = M(enable_light_tree), .key = "enable_light_tree", .defaultValue = true, .label = "Enable lights tree", .rule = ruleLightTree},
    {.member = M(light_tree_even_split_coeff), .key = "light_tree_even_split_coeff", .defaultValue = 0.5f, .label = ""},
    {.member = M(light_tree_clamp_threshold), .key = "light_tree_clamp_threshold", .defaultValue = 0.1f, .label = ""},
    {.member = M(light_tree_num_samples), .key = "light_tree_num_samples", .defaultValue = 1, .label = "Lights tree samples", .range = bounds(1, 16), .slider = kSame, .suffix = " samples"},
    {.member = M(global_light_mult), .key = "global_light_mult", .defaultValue = 1.0f, .label = "Global light multiplier", .range = bounds(0, kMax), .slider = bounds(0, 30), .step = 0.01},
    {.member = M(global_light_mult_color), .key = "global_light_mult_color", .defaultValue = Color(1.0f, 1.0f, 1.0f), .label = nullptr},
    {.member = M(enable_transp_shadows), .key = "enable_transp_shadows", .defaultValue = true, .label = "Transparent shadows"},
    {.member = M(num_area_light_samples), .key = "num_area_light_samples", .defaultValue = 1, .label = "Area light samples", .range = bounds(1, 32), .slider = kSame, .rule = ruleAlwaysDisabled},
    {.member = M(light_rect_sampling_strategy), .key = "light_rect_sampling_strategy", .defaultValue = 0, .label = "Rect. light sampling", .items = kRectSamplingItems, .rule = ruleAlwaysEnabled},
    {.member = M(use_rtxdi), .key = "use_rtxdi", .defaultValue = false, .label = "Direct light reservoir (re)sampling", .rule = ruleLightResampling},
    {.member = M(rtxdi_resampling_mode), .key = "rtxdi_resampling_mode", .defaultValue = 2, .label = "Resampling", .items = kResamplingItems, .rule = ruleLightResampling},
    {.member = M(rtxdi_enable_local_light_importance_sampling), .key = "rtxdi_enable_local_light_importance_sampling", .defaultValue = false, .label = "Local light importance sampling"},
    {.member = M(rtxdi_bias_correction_mode), .key = "rtxdi_bias_correction_mode", .defaultValue = 2, .label = "Bias correction mode", .items = kBiasCorrectionItems},
    {.member = M(rtxdi_num_initial_samples), .key = "rtxdi_num_initial_samples", .defaultValue = 8, .label = "Initial samples", .range = bounds(1, 64), .slider = kSame},
    {.member = M(rtxdi_num_spatial_samples), .key = "rtxdi_num_spatial_samples", .defaultValue = 1, .label = "Spatial samples", .range = bounds(0, 6), .slider = bounds(1, 3)},
    {.member = M(rtxdi_num_final_samples), .key = "rtxdi_num_final_samples", .defaultValue = 1, .label = "Final light samples", .range = bounds(1, 16), .slider = kSame},
    {.member = M(rtxdi_max_render_passes), .key = "rtxdi_max_render_passes", .defaultValue = 0, .label = "Max render passes", .range = bounds(0, 10000), .slider = bounds(0, 100)},
    {.member = M(rtxdi_depth_threshold), .key = "rtxdi_depth_threshold", .defaultValue = 0.1f, .label = "Depth Threshold", .range = bounds(0, 1), .slider = kSame},
    {.member = M(rtxdi_normal_threshold), .key = "rtxdi_normal_threshold", .defaultValue = 0.5f, .label = "Normal Threshold", .range = bounds(0, 1), .slider = kSame},
    {.member = M(rtxdi_disocclusion_boost), .key = "rtxdi_disocclusion_boost", .defaultValue = 8, .label = "Disocclusion Boost", .range = bounds(0, 32), .slider = kSame},
    {.member = M(rtxdi_spatial_sampling_radius), .key = "rtxdi_spatial_sampling_radius", .defaultValue = 32, .label = "Spatial Sampling Radius", .range = bounds(0, 100), .slider = kSame},
    {.member = M(rtxdi_max_history_length), .key = "rtxdi_max_history_length", .defaultValue = 10, .label = "Max History Length", .range = bounds(0, 100), .slider = kSame},
    {.member = M(rtxdi_enable_permutation_sampling), .key = "rtxdi_enable_permutation_sampling", .defaultValue = true, .label = "Permutation Sampling"},
    {.member = M(rtxdi_discard_invisible_samples), .key = "rtxdi_discard_invisible_samples", .defaultValue = false, .label = "Discard Invisible Samples"},
    {.member = M(rtxdi_regir_on), .key = "rtxdi_regir_on", .defaultValue = true, .label = "Enable spatial importance"},
    {.member = M(rtxdi_regir_build_samples), .key = "rtxdi_regir_build_samples", .defaultValue = 8, .label = "ReGIR build samples", .range = bounds(1, 32), .slider = kSame},
    {.member = M(rtxdi_debug_half_screen), .key = "rtxdi_debug_half_screen", .defaultValue = false, .label = "Half screen"},
    {.member = M(rtxdi_debug_toggle), .key = "rtxdi_debug_toggle", .defaultValue = true, .label = "Debug toggle (MIS)"},
    {.member = M(rtxdi_debug_toggle2), .key = "rtxdi_debug_toggle2", .defaultValue = true, .label = "Debug toggle (BRDF)"},
    {.member = M(rtxdi_debug_options), .key = "rtxdi_debug_options", .defaultValue = 0, .label = "Various Debug Options", .items = kRtxdiDebugItems},
};

// mis_mode is registered and holds a value, but its rule keeps it disabled. The three displacement
// rows have no rule and do not affect each other: displacement_tessellation keeps its state when
// displacement_variable_tessellation is switched off.
const OptionRow kSamplingRows[] = {
    {.member = M(mis_mode), .key = "mis_mode", .defaultValue = 0, .label = "MIS Mode", .items = kMisItems, .flags = 2, .rule = ruleAlwaysDisabled},
    {.member = M(displacement_variable_tessellation), .key = "displacement_variable_tessellation", .defaultValue = true, .label = "Variable displacement tessellation"},
    {.member = M(displacement_tessellation), .key = "displacement_tessellation", .defaultValue = 2, .label = "Displacement tessellation level", .items = kTessellationItems},
    {.member = M(displacement_emulate_2d), .key = "displacement_emulate_2d", .defaultValue = false, .label = "Emulate 2D displacement"},
};

// enable_ao defaults to false, and its rule disables the other thirteen rows whenever it runs with
// that value. Radius and falloff have no practical upper limit, with sliders up to 30 and 10. The
// three bias rows run from -1 to 1 around a default of 0.
const OptionRow kAmbientOcclusionRows[] = {
    {.member = M(enable_ao), .key = "enable_ao", .defaultValue = false, .label = "Ambient occlusion", .rule = ruleAmbientOcclusion},
    {.member = M(ao_occluded_color), .key = "ao_occluded_color", .defaultValue = Color(0.0f, 0.0f, 0.0f), .label = "Occluded color"},
    {.member = M(ao_unoccluded_color), .key = "ao_unoccluded_color", .defaultValue = Color(1.0f, 1.0f, 1.0f), .label = "Unoccluded color"},
    {.member = M(ao_radius), .key = "ao_radius", .defaultValue = 10.0f, .label = "Radius", .range = bounds(0, kMax), .slider = bounds(0, 30)},
    {.member = M(ao_distribution), .key = "ao_distribution", .defaultValue = 0.0f, .label = "Distribution", .range = bounds(-3, 3), .slider = kSame},
    {.member = M(ao_falloff), .key = "ao_falloff", .defaultValue = 0.0f, .label = "Falloff", .range = bounds(0, kMax), .slider = bounds(0, 10)},
    {.member = M(ao_bias_x), .key = "ao_bias_x", .defaultValue = 0.0f, .label = "Bias X", .range = bounds(-1, 1), .slider = kSame},
    {.member = M(ao_bias_y), .key = "ao_bias_y", .defaultValue = 0.0f, .label = "Bias Y", .range = bounds(-1, 1), .slider = kSame},
    {.member = M(ao_bias_z), .key = "ao_bias_z", .defaultValue = 0.0f, .label = "Bias Z", .range = bounds(-1, 1), .slider = kSame},
    {.member = M(ao_affect_alpha), .key = "ao_affect_alpha", .defaultValue = false, .label = "Affect alpha"},
    {.member = M(ao_invert), .key = "ao_invert", .defaultValue = false, .label = "Invert"},
    {.member = M(ao_double_sided), .key = "ao_double_sided", .defaultValue = false, .label = "Double sided"},
    {.member = M(ao_num_samples), .key = "ao_num_samples", .defaultValue = 1, .label = "Num samples", .range = bounds(1, 50), .slider = kSame},
    {.member = M(ao_enable_glossy_gi), .key = "ao_enable_glossy_gi", .defaultValue = true, .label = "Enable for glossy/GI"},
};

// The sample limit begins at 16 and moves in steps of 16, so the default of 256 lies on a step: 16
// plus 15 times 16. The cell size begins at 0.001, because a cell of size 0 would have no extent.
const OptionRow kLightCacheRows[] = {
    {.member = M(lc_enabled), .key = "lc_enabled", .defaultValue = true, .label = "Light cache", .rule = ruleLightCache},
    {.member = M(lc_filter_primary_rays), .key = "lc_filter_primary_rays", .defaultValue = false, .label = "LC filter primary"},
    {.member = M(lc_cell_size), .key = "lc_cell_size", .defaultValue = 0.04f, .label = "LC cell size", .range = bounds(0.001, 1), .slider = kSame, .step = 0.001},
    {.member = M(lc_sample_limit), .key = "lc_sample_limit", .defaultValue = 256, .label = "LC sample limit", .range = bounds(16, 32768), .slider = bounds(16, 2048), .step = 16},
    {.member = M(lc_retrace_threshold), .key = "lc_retrace_threshold", .defaultValue = 1.0f, .label = "LC retrace threshold", .range = bounds(0, 20), .slider = kSame, .step = 0.01},
};

// bg_mode and bg_mapping carry ruleBackground, and the error message has a rule of its own. With
// the default mode 0, the same background as the environment, ruleBackground disables every option
// it handles. The intensity ends at 1000 here, whereas env_intensity has no practical upper limit.
const OptionRow kBackgroundRows[] = {
    {.member = M(bg_mode), .key = "bg_mode", .defaultValue = 0, .label = "Mode", .items = kBgModeItems, .rule = ruleBackground},
    {.member = M(bg_image_path), .key = "bg_image_path", .defaultValue = "", .label = "Image", .fileFilters = kBgFilters, .fileTexts = &kBgFileTexts, .liveTextUpdate = false},
    {.member = M(bg_color), .key = "bg_color", .defaultValue = Color(0.0f, 0.0f, 0.0f), .label = "Color"},
    {.member = M(bg_mapping), .key = "bg_mapping", .defaultValue = 0, .label = "Mapping", .items = kBgMappingItems, .rule = ruleBackground},
    {.member = M(bg_rotation), .key = "bg_rotation", .defaultValue = 0.0f, .label = "Rotation", .range = bounds(0, 360), .slider = kSame, .step = 0.25, .quantity = kAngle01, .wrapAround = true},
    {.member = M(bg_fit), .key = "bg_fit", .defaultValue = 0, .label = "Fit", .items = kBgFitItems},
    {.member = M(bg_intensity), .key = "bg_intensity", .defaultValue = 1.0f, .label = "Intensity", .range = bounds(0, 1000), .slider = bounds(0, 10), .step = 0.01},
    {.member = M(bg_use_for_refr_and_mirror), .key = "bg_use_for_refr_and_mirror", .defaultValue = true, .label = "Use for refraction/mirror reflection"},
    {.member = M(bg_image_path_error), .key = "bg_image_path_error", .defaultValue = "", .label = "Image error", .flags = 1, .categoryFlags = 0, .rule = ruleBackgroundError},
};

// All five use switches default to true, so turning clay mode on enables them without giving up
// reflection, refraction, bump, opacity or self illumination; each of these is given up through
// its own switch. The clay color defaults to 0.5 in all three channels.
const OptionRow kClayRows[] = {
    {.member = M(enable_material_override), .key = "enable_material_override", .defaultValue = false, .label = "Clay mode", .rule = ruleClayMode},
    {.member = M(mtl_override_color), .key = "mtl_override_color", .defaultValue = Color(0.5f, 0.5f, 0.5f), .label = "Clay color"},
    {.member = M(mtl_override_use_refl), .key = "mtl_override_use_refl", .defaultValue = true, .label = "Use reflection"},
    {.member = M(mtl_override_use_refr), .key = "mtl_override_use_refr", .defaultValue = true, .label = "Use refraction"},
    {.member = M(mtl_override_use_bump), .key = "mtl_override_use_bump", .defaultValue = true, .label = "Use bump"},
    {.member = M(mtl_override_use_opacity), .key = "mtl_override_use_opacity", .defaultValue = true, .label = "Use opacity"},
    {.member = M(mtl_override_use_self_illum), .key = "mtl_override_use_self_illum", .defaultValue = true, .label = "Use self illumination"},
};

// max_scene_depth, _render_element_flags and _num_mattes have a null label and no range. The noise
// threshold allows 0 to 1, but its slider ends at 0.1: with a step of 0.001 that makes 100 steps,
// and the default of 0.01 is the tenth of them.
const OptionRow kFilteringRows[] = {
    {.member = M(firefly_filter), .key = "firefly_filter", .defaultValue = true, .label = "Firefly filter", .rule = ruleFireflyFilter},
    {.member = M(firefly_filter_large), .key = "firefly_filter_large", .defaultValue = false, .label = "Wide filter"},
    {.member = M(firefly_filter_weighted), .key = "firefly_filter_weighted", .defaultValue = true, .label = "Weighted"},
    {.member = M(aa_filter), .key = "aa_filter", .defaultValue = false, .label = "AA filter"},
    {.member = M(animated_noise_pattern), .key = "animated_noise_pattern", .defaultValue = true, .label = "Animated noise pattern"},
    {.member = M(max_scene_depth), .key = "max_scene_depth", .defaultValue = 1.0f, .label = nullptr, .flags = 1},
    {.member = M(_render_element_flags), .key = "_render_element_flags", .defaultValue = 0, .label = nullptr},
    {.member = M(_num_mattes), .key = "_num_mattes", .defaultValue = 0, .label = nullptr},
    {.member = M(noise_threshold), .key = "noise_threshold", .defaultValue = 0.01f, .label = "Noise threshold", .range = bounds(0, 1), .slider = bounds(0, 0.1), .step = 0.001},
    {.member = M(load_compact_blases), .key = "load_compact_blases", .defaultValue = true, .label = "Compact BLASes on load", .flags = 6},
};

// None of these rows has a rule, so no option here is enabled or disabled by debug_mode or by
// another row. The pixel coordinates end at 1023, the last index of 1024 pixels, while the grid
// size may reach 1024 itself.
const OptionRow kDebugRows[] = {
    {.member = M(debug_mode), .key = "debug_mode", .defaultValue = 0, .label = nullptr, .items = kDebugModeItems},
    {.member = M(debug_heat_map_mult), .key = "debug_heat_map_mult", .defaultValue = 0, .label = "Heatmap scale", .range = bounds(0, 100), .slider = kSame},
    {.member = M(debug_mc_sample_radius), .key = "debug_mc_sample_radius", .defaultValue = 0, .label = "Sample radius", .range = bounds(0, 3), .slider = kSame},
    {.member = M(debug_mc_pixel_x), .key = "debug_mc_pixel_x", .defaultValue = 0, .label = "Pixel X", .range = bounds(0, 1023), .slider = kSame},
    {.member = M(debug_mc_pixel_y), .key = "debug_mc_pixel_y", .defaultValue = 0, .label = "Pixel Y", .range = bounds(0, 1023), .slider = kSame},
    {.member = M(debug_mc_draw_pixel_grid), .key = "debug_mc_draw_pixel_grid", .defaultValue = false, .label = "Draw pixel grid"},
    {.member = M(debug_mc_grid_size), .key = "debug_mc_grid_size", .defaultValue = 10, .label = "Grid size", .range = bounds(0, 1024), .slider = kSame},
    {.member = M(debug_mc_show_only_last), .key = "debug_mc_show_only_last", .defaultValue = false, .label = "Show only last"},
    {.member = M(debug_mc_num_aa_samples), .key = "debug_mc_num_aa_samples", .defaultValue = 1, .label = "AA samples", .range = bounds(1, 25000), .slider = kSame},
    {.member = M(debug_mc_lev1_samples), .key = "debug_mc_lev1_samples", .defaultValue = 0, .label = "Level 1 samples", .range = bounds(0, 32), .slider = kSame},
    {.member = M(debug_mc_lev2_samples), .key = "debug_mc_lev2_samples", .defaultValue = 0, .label = "Level 2 samples", .range = bounds(0, 32), .slider = kSame},
    {.member = M(debug_mc_lev3_samples), .key = "debug_mc_lev3_samples", .defaultValue = 0, .label = "Level 3 samples", .range = bounds(0, 32), .slider = kSame},
    {.member = M(debug_env_show_diff), .key = "debug_env_show_diff", .defaultValue = false, .label = "Show diff reconstructed/original"},
    {.member = M(debug_env_diff_mult), .key = "debug_env_diff_mult", .defaultValue = 1.0f, .label = "Diff multiplier", .range = bounds(0, 100), .slider = kSame},
    {.member = M(debug_env_draw_samples), .key = "debug_env_draw_samples", .defaultValue = true, .label = "Draw samples"},
    {.member = M(debug_env_num_samples), .key = "debug_env_num_samples", .defaultValue = 128, .label = "Num samples", .range = bounds(1, 16384), .slider = kSame},
};

// clang-format on

#undef M

// Group headings: flags, then categoryFlags (1 environment, 2 lights
// sub-state, 4 material option, 16 light group).
const OptionGroup kGroups[] = {
    {8, 0, kTracingRows},    {8, 3, kEnvironmentRows}, {8, 2, kCloudRows},    {8, 2, kSimpleFogRows},
    {0, 2, kScatterFogRows}, {8, 16, kLightRows},      {6, 0, kSamplingRows}, {8, 2, kAmbientOcclusionRows},
    {8, 0, kLightCacheRows}, {8, 2, kBackgroundRows},  {8, 4, kClayRows},     {8, 0, kFilteringRows},
    {6, 0, kDebugRows},
};

// Shared by fog_range_km and fog_range_km_2, so a change shows up under both keys. Following the
// text, a fog with a maximum opacity of 0.8 reaches 0.72 at the given distance, not its full
// strength. The compiler joins the adjacent literals into one string, so the space between two
// words has to stand inside the quotes.
constexpr const char* kFogRangeHelp =
    "Specifies the distance at which the fog is at 90% of its max opacity. Lower values \nmake the fog "
    "appear "
    "denser, while larger values reduce the effect.";
// Names metres, in agreement with the keys fog_height_meters and fog_height_meters_2; a different
// unit for these options would need a new text.
constexpr const char* kFogHeightHelp = "Specifies the height of the fog layer in meters.";
constexpr const char* kFogStartHelp = "Specifies the distance from the camera at which the fog starts.";
// Describes the interval of 0 to 1 set in both opacity rows; the text has to change along with
// those bounds.
constexpr const char* kFogOpacityHelp =
    "Specifies the maximum opacity of the fog. A value of 1 means the fog \nwill be completely opaque, while "
    "0 "
    "means the fog will be invisible.";
constexpr const char* kFogColorHelp = "Specifies the color of the fog layer.";

// The texts stand apart from the rows and are tied to them by key alone, so a key has to be
// spelled here exactly as in its row. Renaming an option means changing the row, this table and
// the rules that name it. Not every option has a text: the scattering fog table has none, and the
// cloud table has one for enable_wind_animation only.
const OptionHelpText kHelpTexts[] = {
    {"enable_gi", "Enables/disables global illumination."},
    {"enable_refl", "Enables/disables reflections."},
    {"enable_coat", "Enables/disables coat layer rendering for materials."},
    {"enable_refr", "Enables/disables refractions."},
    {"num_gi_bounces",
     "Specifies the number of GI bounces. Higher values will produce brighter image but will reduce "
     "performance."},
    {"num_refl_bounces", "Specifies the number of reflection depth. Higher values reduce performance."},
    {"num_refr_bounces", "Specifies the number of refraction depth."},
    {"num_total_bounces", "Specifies a limit for reflection and refraction bounces."},
    {"use_shading_graphs",
     "When disabled, all materials are approximated for performance. \nWhen enabled, the original, "
     "non-approximated materials are used."},
    {"enable_bump", "Enables/disables rendering of bump maps in materials."},
    {"enable_normal_maps", "Enables/disables rendering of normal maps in materials."},
    {"enable_clip_opacity_maps",
     "Enables/disables rendering of opacity maps. Note that this option\nworks as a clipper - it is either "
     "fully "
     "transparent or fully opaque. \nOnly bitmaps are supported for the opacity map!"},
    {"use_shading_graphs_glossy_and_gi",
     "When disabled all materials are approximated for performance for glossy and GI rays.\nWhen enabled the "
     "original, non-approximated materials are used for glossy and GI rays."},
    {"clamp_sec_intensity",
     "Suppresses the contribution of very bright secondary (GI/reflection/refraction) rays, \nwhich may "
     "typically "
     "cause excessive noise (fireflies). When enabled, the scene may \nturn out to be darker than the actual "
     "correct result."},
    {"max_sec_intensity",
     "Specifies the value secondary (GI/reflection/refraction) rays will be clamped to."},
    {"enable_emission", "Enables/disables material emission/self-illumination."},
    {"emission_mult", "Multiplier for the emission/self-illumination of materials."},
    {"min_refl_glossiness",
     "Specifies a minimum reflection glossiness threshold for the materials. High values will result in a "
     "faster "
     "render."},
    {"global_bump_mult", "Specifies a global multiplier for bump maps."},
    {"global_normal_map_mult", "Specifies a global multiplier for normal maps."},
    {"enable_dynamic_textures",
     "When enabled, textures will be downscaled to a lower resolution based on how far they are viewed "
     "from.\nThis "
     "saves a lot of GPU memory. Texture size is updated if necessary on every scene movement."},
    {"enable_rr_termination",
     "Enabling this will increase the samples/frames per second, but will also increase sampling noise."},
    {"enable_refl_caustics",
     "Enable indirect light to be reflected from specular objects (mirrors, etc).\n'Quick' mode is faster, "
     "but less "
     "accurate compared to 'Full'.\nIf you want rendering results to be as close as possible to Zorv, choose "
     "'Full' mode."},
    {"enable_dlss_full_refl",
     "When using DLSS, this enables full tracing of reflections for primary hits on\nrefractive surfaces "
     "such as "
     "glass and water. This improves quality but affects performance.\nIt does not affect performance or "
     "quality "
     "if there is no refractive surface or if DLSS is not used."},
    {"active_pixels_overlay",
     "Displays an overlay that shows the pixels that are currently being shaded. Light pixels are \nthe ones "
     "that "
     "are still being shaded and the dark ones have reached the set noise threshold."},
    {"hilight_transp_pixels",
     "Displays a checkerboard pattern overlay that shows pixels with alpha < 1.0 \nthat will not be rendered "
     "when "
     "saving a .png file with alpha."},
    {"env_use_texture", "Specifies the mode which will be used for scene lighting."},
    {"env_color", "Specifies the color for the Environment."},
    {"env_image_path", "Loads an image for Environment. "},
    {"env_intensity", "Specifies the intensity of the Environment lighting."},
    {"env_clamp_tex_to_one", "Clamps the colors of the Environment texture to a value of 1."},
    {"env_tex_rotation", "Specifies a rotation angle in degrees for the Environment texture."},
    {"env_tex_flip_hor", "Flips the Environment texture horizontally."},
    {"env_use_importance_sampling",
     "Prioritizes bright parts of the environment texture for a cleaner and more accurate render."},
    {"enable_wind_animation",
     "If the scene includes compatible assets like animated trees, they will swing with the wind."},
    {"fog_enable", "Enables aerial perspective fog to be applied in the scene."},
    {"fog_range_km", kFogRangeHelp},
    {"fog_height_meters", kFogHeightHelp},
    {"fog_start_meters", kFogStartHelp},
    {"fog_max_opacity", kFogOpacityHelp},
    {"fog_color", kFogColorHelp},
    {"fog_enable_2", "Enables a second aerial perspective fog to be applied in the scene."},
    {"fog_range_km_2", kFogRangeHelp},
    {"fog_height_meters_2", kFogHeightHelp},
    {"fog_start_meters_2", kFogStartHelp},
    {"fog_max_opacity_2", kFogOpacityHelp},
    {"fog_color_2", kFogColorHelp},
    {"ambient_color", "Specifies a color for the ambient light."},
    {"ambient_intensity", "Specifies a multiplier for the ambient light."},
    {"enable_lights", "Enables/disables all the lights in the scene."},
    {"enable_light_tree",
     "When enabled uses the Light tree method to sample light sources.\nThis is much faster than sampling "
     "each "
     "light and works with any number of lights."},
    {"light_tree_num_samples",
     "Specifies the number of samples for the light tree.\nHigher values may be necessary when there are "
     "hundreds "
     "or thousands of lights."},
    {"global_light_mult", "Specifies a global itensity multiplier for all the lights in the scene."},
    {"enable_transp_shadows", "Enables materials to cast transparent (partial) shadows."},
    {"num_area_light_samples", "Specifies the number samples that area lights cast."},
    {"light_rect_sampling_strategy", "Specifies the method the rectangle lights are sampled."},
    {"use_rtxdi",
     "Enables reservoir sampling for direct lighting of camera ray hits (secondary hits still use the light "
     "tree).\nCleaner result, but may cause slight darkening in specific cases.\nApplies only to "
     "non-infinite light "
     "sources."},
    {"rtxdi_resampling_mode",
     "Enables resampling of reservoirs from the previous frame and nearby pixels.\n'Always' provides best "
     "sampling "
     "but may slightly bias (darken) the result.\n'First pass' is still very helpful in interactive mode."},
    {"rtxdi_num_spatial_samples",
     "More samples may stabilize the result a bit more in complex scenes, but it reduces speed.\nIf "
     "uncertain, use "
     "the default value of 1."},
    {"rtxdi_regir_on",
     "Direct light sampling for surfaces near the camera (up to ~70m) prioritizes\nlight sources that could "
     "contribute more for that surface.\nDisable only if this causes unusual noise or \"boiling\" "
     "artifacts."},
    {"mis_mode", "Specifies the Multiple Importance Sampling mode for the lights."},
    {"enable_ao", "Enables/disables rendering of ambient occlusion."},
    {"ao_occluded_color", "Specifies the color for occluded areas."},
    {"ao_unoccluded_color", "Specifies the color for unoccluded areas."},
    {"ao_radius", "Specifies the amount of area (in scene units) where the occlusion effect is produced."},
    {"ao_distribution",
     "Forces the rays to gather closer to the surface normal. The effect is\nthat the occluded area is being "
     "narrowed closer to the contact edges."},
    {"ao_falloff", "Controls the speed of the transition between occluded and unoccluded areas. "},
    {"ao_bias_x", "Specifies the X axis direction bias for the normals."},
    {"ao_bias_y", "Specifies the Y axis direction bias for the normals."},
    {"ao_bias_z", "Specifies the Z axis direction bias for the normals."},
    {"ao_affect_alpha", "Enables/disables the contribution of the AO in the alpha channel."},
    {"ao_invert", "When enabled, switches the colors for the occluded and unoccluded areas."},
    {"ao_double_sided",
     "Enables/disables tracing of rays both in the direction of the normal and in the opposite\ndirection. "
     "This "
     "creates an effect where both crevices and edges are occluded. "},
    {"ao_num_samples",
     "Specifies the number of samples to calculate the occlusion.\nLower values render faster but produce a "
     "more "
     "noisy result."},
    {"lc_enabled",
     "Enables progressive light cache. Reduces GI noise and improves speed of non-primary GI bounces."},
    {"lc_filter_primary_rays", "Enables filtering for primary rays."},
    {"lc_cell_size", "Specifies the size of a single voxel, in scene units."},
    {"lc_sample_limit",
     "Specifies the maximum samples to accumulate in a light cache cell.\nFor 'High quality renders' this "
     "value is "
     "automatically raised to be at least 1024."},
    {"lc_retrace_threshold",
     "Specifies the extent to which GI near corners are retraced instead of \nbeing read from the light "
     "cache. A "
     "value of 0.0 disables retracing."},
    {"bg_mode",
     "Specifies the mode which will be used for the background. The Background \ntexture/color is not used "
     "for "
     "lighting and glossy reflections."},
    {"bg_image_path", "Specifies an image file for the background."},
    {"bg_color", "Specifies the color for the background."},
    {"bg_mapping", "Specifies the mapping method for the background image."},
    {"bg_rotation", "Specifies a rotation angle in degrees for the background image."},
    {"bg_intensity", "Specifies the intensity for the background image/color."},
    {"bg_use_for_refr_and_mirror",
     "When enabled, the background override will be used for both refraction and perfect(glossiness = 1) "
     "reflection rays."},
    {"firefly_filter", "Reduces fireflies (lone bright pixels) before applying any denoiser."},
    {"firefly_filter_large", "The filter will consider a wider area, but will become slower."},
    {"firefly_filter_weighted", "Use more accurate, but slower weighted filtering."},
    {"aa_filter", "Enables the use of an intra-pixel anti-aliasing filter."},
    {"animated_noise_pattern",
     "Enables an animated noise pattern with a random seed to be used instead of a fixed one when "
     "rendering.\nDisabling this will cause repeated renders to be deterministic."},
    {"noise_threshold",
     "Specifies the noise threshold that determines when to stop refining a pixel.\nHigher values allow more "
     "noise "
     "in the image, but the render is faster. Lower \nvalues help reduce the noise, but take more time to "
     "render. A "
     "value of 0.0 \ntraces the entire image unconditionally."},
    {"load_compact_blases",
     "This saves GPU memory by doing an additional post-processing step on loaded geometries(BLASes).This "
     "may "
     "increase peak memory usage while processing."},
};

}  // namespace

// Registers all groups and help texts under kClassName in one call. The order of kGroups and of
// the rows in each table becomes the order of the properties made from them. PropertyList compares
// and copies two lists index by index, so this order has to be the same for all objects of the
// class.
void RendererOptionsImpl::createRendererOptionsPropertyDescs(PropertyDescriptionsManager& manager) {
  // Both tables have static storage, so references to them stay valid for the whole run of the
  // program.
  registerOptionClass(manager, kClassName, kGroups, kHelpTexts);
}

// Compares the characters and not the interned pointer, so equal names match wherever they are
// stored. A null name gives false before strcmp is reached, which must not be called with null.
bool RendererOptionsImpl::isRendererOptionsClass(const ZUtils::InternedString& className) {
  const char* name = className.name().ptr();
  return name && std::strcmp(name, kClassName) == 0;
}

// Builds a complete options object in a fixed order: register the class, look it up, create the
// properties, then point the members at the list. PropertyOwner and RendererOptionsMembers each
// have a member called properties, one a list and the other a pointer to a list, so the code names
// the base each time. The constructor of PropertyOwner has already set the owner of the list,
// which the new properties receive.
RendererOptionsImpl::RendererOptionsImpl(PropertyDescriptionsManager& manager) {
  // Registering here as well keeps the members from ever being null.
  createRendererOptionsPropertyDescs(manager);
  // Comes after the registration, since the manager has to know the class before it can be looked
  // up by name. The result is kept in the owner and used at once to create the properties.
  className = manager.getClass(kClassName);
  // The cast to RendererOptionsMembers moves the pointer to that base inside the object, which is
  // the origin of the offsets made by M. Passing the plain this pointer to an untyped parameter
  // would skip the adjustment, and the offsets could then point at other fields.
  manager.createProperties(className, static_cast<PropertyOwner&>(*this).properties,
                           static_cast<RendererOptionsMembers*>(this));
  // Points at the list inside this same object, so it owns nothing and needs no release.
  // PropertyOwner cannot be copied, which rules out a default copy whose pointer would still refer
  // to the list of the first object.
  RendererOptionsMembers::properties = &static_cast<PropertyOwner&>(*this).properties;
  // Set by hand, as no option row covers this member. One scene unit is taken as a centimetre: 250
  // units are 2.5 metres.
  metresPerSceneUnit = 0.01f;
}

}  // namespace zvdx
