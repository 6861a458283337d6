// The "PostProcessOptions" class: its description tables, its rules and
// the conversion into the post-processing settings.
#include "zvdx/options/post_process_options_impl.h"

#include <cstddef>
#include <cstring>

#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/options/debug_texture_names.h"
#include "zvdx/options/option_row.h"
#include "zvdx/options/post_process_settings.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace zvdx {

namespace {

// Offset of a member inside PostProcessOptionsMembers. The rows carry it as their binding, so it
// is only right against a block pointer to that very struct, which is what the constructor passes
// to createProperties.
#define M(name) int64_t(offsetof(PostProcessOptionsMembers, name))

// Runs as the onChanged of auto_exposure and makes the clamp follow the switch. The value is read
// through the owner's list, not from p.
void ruleAutoExposure(Property& p) {
  OptionSiblings s(p);
  s.enable("auto_exposure_clamp", s.boolOf("auto_exposure"));
}

// Highlight burn is part of the exposure corrections but has no effect
// under the filmic tone map.
void ruleExposureAndToneMap(Property& p) {
  // Shared by apply_exposure, apply_filmic and filmic_type. The switches are looked up in the
  // list, so the outcome is the same whichever of the three changed, and p serves only to reach
  // the owner.
  OptionSiblings s(p);
  const bool exposure = s.boolOf("apply_exposure");
  const bool filmic = s.boolOf("apply_filmic");
  static const char* const kHableKeys[] = {"hable_shoulder_strength", "hable_linear_strength",
                                           "hable_linear_angle", "hable_toe_strength", "hable_white_point"};
  s.enable("exposure", exposure);
  s.enable("contrast", exposure);
  // With both switches on, exposure and contrast are enabled and hilight_burn is not; turning
  // apply_filmic off enables hilight_burn again.
  s.enable("hilight_burn", exposure && !filmic);
  s.enable("filmic_type", filmic);
  s.enable("filmic_gamma", filmic);
  // The five hable_ keys are enabled for type 1 (Hable) and disabled for type 2 (AMPAS), while
  // filmic_type and filmic_gamma stay enabled for both. If filmic_type were missing from the list,
  // intOf would give 0 and the keys would follow apply_filmic alone.
  s.enable(kHableKeys, filmic && s.intOf("filmic_type") != 2);
}

// Enables the path, amount and color space together with the switch. lut_path_error is not in the
// list; its state comes from ruleTextSetEnablesItself.
void ruleLut(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"lut_path", "lut_amount", "lut_colorspace"};
  s.enable(kKeys, s.boolOf("apply_lut"));
}

// Works on p itself and needs no owner, unlike the rules that go through OptionSiblings. Each run
// enables the property if it holds text and disables it if the text is empty, so an error row
// comes and goes with its message.
void ruleTextSetEnablesItself(Property& p) { enableProperty(p, !p.value.stringValue().isEmpty()); }

// The switch rules share this shape: read one boolean, then give its value to a list of
// dependents. For a property without an owner the lookup finds nothing, boolOf gives false and
// enable does nothing, so the rule has no effect.
void ruleHsl(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"hsl_correction_H", "hsl_correction_S", "hsl_correction_L"};
  s.enable(kKeys, s.boolOf("hsl_correction_on"));
}

// Shadows, midtones, highlights and the overall set have three channels each, which makes 4 x 3 =
// 12 keys. A misspelled key would be skipped silently by the lookup, and that slider would keep
// whatever enabled state it had.
void ruleColorBalance(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {
      "color_balance_shadows_r",    "color_balance_shadows_g",    "color_balance_shadows_b",
      "color_balance_midtones_r",   "color_balance_midtones_g",   "color_balance_midtones_b",
      "color_balance_highlights_r", "color_balance_highlights_g", "color_balance_highlights_b",
      "color_balance_all_r",        "color_balance_all_g",        "color_balance_all_b",
  };
  s.enable(kKeys, s.boolOf("color_balance_on"));
}

void ruleChromatic(Property& p) {
  OptionSiblings s(p);
  s.enable("chromatic_value", s.boolOf("chromatic_on"));
}

void ruleSpatialFilter(Property& p) {
  OptionSiblings s(p);
  s.enable("iterations", s.boolOf("spatial_filter_on"));
}

void ruleBloom(Property& p) {
  OptionSiblings s(p);
  static const char* const kKeys[] = {"bloom_intensity", "bloom_threshold", "bloom_iterations"};
  s.enable(kKeys, s.boolOf("bloom_on"));
}

void ruleHdr(Property& p) {
  OptionSiblings s(p);
  const bool on = s.boolOf("hdr_on");
  s.enable("hdr_white_level", on);
  s.enable("hdr_luminance_clamp", on);
}

// The number is what the property stores, not the position in the list. 0 must stay unused here,
// since fillPostProcessSettings writes 0 when the filmic tone map is off. Renumbering the items
// also means changing the test against 2 in ruleExposureAndToneMap and the default of 1 in the
// filmic_type row.
constexpr OptionItem kFilmicItems[] = {{1, "Hable"}, {2, "AMPAS"}};
// These values start at 0, and the default of 1 in the lut_colorspace row selects sRGB.
constexpr OptionItem kLutColorSpaceItems[] = {{0, "Linear"}, {1, "sRGB"}, {2, "Zorv Log."}};
// Passed to addFileFilter one pattern at a time. The dialog filter text below names the same three
// extensions, so a new format has to be added in both places.
constexpr const char* kLutFilters[] = {"*.cube", "*.3DL", "*.look"};
// Filled by position, so the order must stay button text, dialog caption, dialog filter, empty
// text. The row keeps only a pointer to this struct, which therefore has to outlive the table.
constexpr OptionFileTexts kLutFileTexts = {"Load LUT file", "Open LUT file",
                                           "Look up tables (*.cube *.3dl *.look)", "<no LUT file>"};

constexpr OptionQuantity kPercent = OptionQuantity::FractionShownAsPercent;
// Makes the soft range equal to the hard one. It is useful only in a row that also sets .range;
// without that, applyRow would copy the limits the description already had.
constexpr OptionBounds kSame = kSameAsRange;

// clang-format off
const OptionRow kExposureRows[] = {
    {.member = M(auto_exposure), .key = "auto_exposure", .defaultValue = false, .label = nullptr, .rule = ruleAutoExposure},
    {.member = M(auto_exposure_time), .key = "auto_exposure_time", .defaultValue = 1.0f, .label = nullptr, .flags = 10},
    {.member = M(auto_exposure_clamp), .key = "auto_exposure_clamp", .defaultValue = 1000.0f, .label = nullptr, .range = bounds(1, 1000), .slider = kSame},
    {.member = M(apply_exposure), .key = "apply_exposure", .defaultValue = true, .label = "Exposure corrections", .rule = ruleExposureAndToneMap},
    {.member = M(exposure), .key = "exposure", .defaultValue = 0.0f, .label = "Exposure bias", .range = bounds(-20, 20), .slider = bounds(-5, 5), .step = 0.01},
    {.member = M(hilight_burn), .key = "hilight_burn", .defaultValue = 1.0f, .label = "Highlight burn", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(contrast), .key = "contrast", .defaultValue = 0.0f, .label = "Contrast", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(apply_filmic), .key = "apply_filmic", .defaultValue = false, .label = "Filmic tonemap", .rule = ruleExposureAndToneMap},
    {.member = M(filmic_type), .key = "filmic_type", .defaultValue = 1, .label = "Type", .items = kFilmicItems, .rule = ruleExposureAndToneMap},
    {.member = M(filmic_gamma), .key = "filmic_gamma", .defaultValue = 1.0f, .label = "Gamma", .range = bounds(0.1, 10), .slider = kSame, .step = 0.001},
    {.member = M(hable_shoulder_strength), .key = "hable_shoulder_strength", .defaultValue = 0.15f, .label = "Shoulder strength", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(hable_linear_strength), .key = "hable_linear_strength", .defaultValue = 0.15f, .label = "Linear strength", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(hable_linear_angle), .key = "hable_linear_angle", .defaultValue = 0.1f, .label = "Linear angle", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(hable_toe_strength), .key = "hable_toe_strength", .defaultValue = 0.2f, .label = "Toe strength", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(hable_white_point), .key = "hable_white_point", .defaultValue = 11.2f, .label = "White point", .range = bounds(1, 20), .slider = kSame, .step = 0.01},
};

// lut_path_error registers with flag word 1 in place of the group's 8, while its category flags
// still come from the group. It also carries its own rule, so apply_lut does not decide whether it
// is enabled.
const OptionRow kLutRows[] = {
    {.member = M(apply_lut), .key = "apply_lut", .defaultValue = false, .label = "LUT", .rule = ruleLut},
    {.member = M(lut_path), .key = "lut_path", .defaultValue = "", .label = "LUT file", .fileFilters = kLutFilters, .fileTexts = &kLutFileTexts, .liveTextUpdate = true},
    {.member = M(lut_amount), .key = "lut_amount", .defaultValue = 1.0f, .label = "Amount", .range = bounds(0, 1), .slider = kSame, .step = 0.001},
    {.member = M(lut_colorspace), .key = "lut_colorspace", .defaultValue = 1, .label = "Color space", .items = kLutColorSpaceItems},
    {.member = M(lut_path_error), .key = "lut_path_error", .defaultValue = "", .label = "LUT error", .flags = 1, .rule = ruleTextSetEnablesItself},
};

// The three switches, hsl_correction_on, color_balance_on and chromatic_on, each carry the rule
// for the rows that depend on them. A new dependent row has to be added to that rule's keys as
// well as here, or it will not follow its switch. The color balance labels repeat, "Cyan - Red"
// four times for example, so the keys are what tells those rows apart.
const OptionRow kCorrectionRows[] = {
    {.member = M(hsl_correction_on), .key = "hsl_correction_on", .defaultValue = false, .label = "Hue / Saturation", .rule = ruleHsl},
    {.member = M(hsl_correction_H), .key = "hsl_correction_H", .defaultValue = 0.0f, .label = "Hue", .range = bounds(-180, 180), .slider = kSame, .step = 0.1},
    {.member = M(hsl_correction_S), .key = "hsl_correction_S", .defaultValue = 0.0f, .label = "Saturation", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(hsl_correction_L), .key = "hsl_correction_L", .defaultValue = 0.0f, .label = "Lightness", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_on), .key = "color_balance_on", .defaultValue = false, .label = "Color balance", .rule = ruleColorBalance},
    {.member = M(color_balance_shadows_r), .key = "color_balance_shadows_r", .defaultValue = 0.0f, .label = "Cyan - Red", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_shadows_g), .key = "color_balance_shadows_g", .defaultValue = 0.0f, .label = "Magenta - Green", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_shadows_b), .key = "color_balance_shadows_b", .defaultValue = 0.0f, .label = "Yellow - Blue", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_midtones_r), .key = "color_balance_midtones_r", .defaultValue = 0.0f, .label = "Cyan - Red", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_midtones_g), .key = "color_balance_midtones_g", .defaultValue = 0.0f, .label = "Magenta - Green", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_midtones_b), .key = "color_balance_midtones_b", .defaultValue = 0.0f, .label = "Yellow - Blue", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_highlights_r), .key = "color_balance_highlights_r", .defaultValue = 0.0f, .label = "Cyan - Red", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_highlights_g), .key = "color_balance_highlights_g", .defaultValue = 0.0f, .label = "Magenta - Green", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_highlights_b), .key = "color_balance_highlights_b", .defaultValue = 0.0f, .label = "Yellow - Blue", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_all_r), .key = "color_balance_all_r", .defaultValue = 0.0f, .label = "Cyan - Red", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_all_g), .key = "color_balance_all_g", .defaultValue = 0.0f, .label = "Magenta - Green", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(color_balance_all_b), .key = "color_balance_all_b", .defaultValue = 0.0f, .label = "Yellow - Blue", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
    {.member = M(chromatic_on), .key = "chromatic_on", .defaultValue = false, .label = "Chromatic aberration", .rule = ruleChromatic},
    {.member = M(chromatic_value), .key = "chromatic_value", .defaultValue = 0.0f, .label = "Value", .range = bounds(-1, 1), .slider = kSame, .step = 0.001},
};

// ai_first_sample and skip_denoising replace the group's flags 8 with 6. The two flag words are
// resolved separately, so both rows still get the group's categoryFlags of 8. Whole-number options
// such as iterations have integer defaults and the others float ones, written 0.5f; the literal's
// type chooses which Variant is built, so the suffix matters when a default is edited.
const OptionRow kDenoiserRows[] = {
    {.member = M(denoiser_duration), .key = "denoiser_duration", .defaultValue = 1.0f, .label = "Denoiser amount", .range = bounds(0, 100), .slider = kSame, .quantity = kPercent},
    {.member = M(temporal_filter_on), .key = "temporal_filter_on", .defaultValue = true, .label = "Temporal denoising"},
    {.member = M(spatial_filter_on), .key = "spatial_filter_on", .defaultValue = true, .label = "Spatial denoising", .rule = ruleSpatialFilter},
    {.member = M(iterations), .key = "iterations", .defaultValue = 5, .label = "Denoiser spatial iterations", .range = bounds(2, 8), .slider = kSame},
    {.member = M(strength), .key = "strength", .defaultValue = 0.5f, .label = "Denoiser spatial strength", .range = bounds(0, 1), .slider = kSame, .step = 0.002},
    {.member = M(temporal_aa_on), .key = "temporal_aa_on", .defaultValue = true, .label = "Temporal antialiasing"},
    {.member = M(overscan_x), .key = "overscan_x", .defaultValue = 0, .label = "Horizontal overscan", .range = bounds(0, 1000), .slider = kSame},
    {.member = M(overscan_y), .key = "overscan_y", .defaultValue = 0, .label = "Vertical overscan", .range = bounds(0, 1000), .slider = kSame},
    {.member = M(ai_first_sample), .key = "ai_first_sample", .defaultValue = 10, .label = "AI denoiser first sample", .flags = 6},
    {.member = M(skip_denoising), .key = "skip_denoising", .defaultValue = false, .label = "Skip denoising", .flags = 6},
};

// Hard and soft ranges differ only for bloom_threshold: the soft one is 0 to 10 while values up to
// 100 stay within the hard limits. The other two numeric rows use one range for both.
const OptionRow kBloomRows[] = {
    {.member = M(bloom_on), .key = "bloom_on", .defaultValue = true, .label = "Bloom", .rule = ruleBloom},
    {.member = M(bloom_intensity), .key = "bloom_intensity", .defaultValue = 0.3f, .label = "Intensity", .range = bounds(0, 2), .slider = kSame, .step = 0.001},
    {.member = M(bloom_threshold), .key = "bloom_threshold", .defaultValue = 1.0f, .label = "Threshold", .range = bounds(0, 100), .slider = bounds(0, 10), .step = 0.001},
    {.member = M(bloom_iterations), .key = "bloom_iterations", .defaultValue = 5, .label = "Iterations (spread)", .range = bounds(2, 8), .slider = kSame},
};

// The time is in seconds: the default 0.02 is 20 ms, between limits of 1 ms and 100 ms, and one
// step of 0.001 is 1 ms.
const OptionRow kMotionBlurRows[] = {
    {.member = M(motion_blur_on), .key = "motion_blur_on", .defaultValue = false, .label = "Motion blur"},
    {.member = M(motion_blur_exposure_time), .key = "motion_blur_exposure_time", .defaultValue = 0.02f, .label = "Exposure time (s)", .range = bounds(0.001, 0.1), .slider = kSame, .step = 0.001},
};

// Both luminance rows accept up to 10000 but have different soft ranges, 80 to 400 for the white
// level and 400 to 10000 for the clamp. The suffix starts with a space so that the unit does not
// touch the number. vp_upscale_sharpness gives no step, and applyRow then leaves the description's
// own step alone.
const OptionRow kDisplayRows[] = {
    {.member = M(hdr_on), .key = "hdr_on", .defaultValue = false, .label = "HDR", .rule = ruleHdr},
    {.member = M(hdr_white_level), .key = "hdr_white_level", .defaultValue = 120.0f, .label = "White level", .range = bounds(0, 10000), .slider = bounds(80, 400), .step = 1, .decimals = 1, .suffix = " nits"},
    {.member = M(hdr_luminance_clamp), .key = "hdr_luminance_clamp", .defaultValue = 10000.0f, .label = "Luminance clamp", .range = bounds(0, 10000), .slider = bounds(400, 10000), .step = 1, .decimals = 1, .suffix = " nits"},
    {.member = M(vp_upscale_sharpness), .key = "vp_upscale_sharpness", .defaultValue = 0.25f, .label = "Viewport upscale filter sharpness", .range = bounds(0, 1), .slider = kSame},
};

// The items of the two debug-texture options are the core's debug channel
// names, added after registration.
const OptionRow kDebugRows[] = {
    {.member = M(debug_texture_id), .key = "debug_texture_id", .defaultValue = 0, .label = "Debug Tex"},
    {.member = M(debug_texture_id_b), .key = "debug_texture_id_b", .defaultValue = 0, .label = "Debug Tex B"},
    {.member = M(debug_texture_cmp_line), .key = "debug_texture_cmp_line", .defaultValue = 0.5f, .label = "Debug Tex Ratio"},
};

// clang-format on

#undef M

// Group headings: flags, then categoryFlags (8: not recorded in the post
// sub-state of scene states).
const OptionGroup kGroups[] = {
    {8, 0, kExposureRows}, {8, 0, kLutRows},        {8, 0, kCorrectionRows}, {8, 8, kDenoiserRows},
    {8, 0, kBloomRows},    {8, 8, kMotionBlurRows}, {2, 0, kDisplayRows},    {6, 0, kDebugRows},
};

// Attached by key once the groups are registered. An entry whose key has no description is skipped
// without a message, so renaming an option in its table alone makes it lose its tooltip silently.
// Adjacent string literals are joined into one text, so line breaks in the tooltip come only from
// \n.
const OptionHelpText kHelpTexts[] = {
    {"hilight_burn", "Applies exposure corrections to highlights in the image."},
    {"apply_lut", "Enables/disables applying a LUT (Lookup table) file on the render."},
    {"lut_amount",
     "Specifies the LUT weight, where 0 is no LUT effect and a value of 1.0 applies the effect in full."},
    {"lut_colorspace", "Specifies the color space for the loaded LUT file."},
    {"temporal_filter_on",
     "Enables denoising of the previous frames. When disabled, the current frame is denoised on its own."},
    {"spatial_filter_on", "Enables/disables spacial denoising for the Solvane denoiser."},
    {"iterations",
     "Specifies the quality of the Solvane denoiser. Higher values make denoising more stable."},
    {"temporal_aa_on", "Enables/disables time based anti-aliasingfor the Solvane denoiser."},
    {"overscan_x",
     "This could be helpful for dark denoiser artifacts near the edges of the frame when moving the camera."},
    {"overscan_y",
     "This could be helpful for dark denoiser artifacts near the edges of the frame when moving the camera."},
    {"bloom_on", "Enables/disables bloom effect on the render."},
    {"bloom_intensity",
     "Specifies a multiplier for the bloom source. Increasing the value can boost the effect."},
    {"bloom_threshold",
     "Specifies a minimum value for the rendered pixels to be considered as bloom source.\nThe Bloom will be "
     "generated only regarding pixels with larger value than the specified threshold."},
    {"bloom_iterations",
     "Specifies the size of the bloom spread. Larger values increase the spread but impact performance."},
    {"motion_blur_on", "Enables motion blur."},
    {"motion_blur_exposure_time",
     "Specifies the amount of time the camera shutter is opened in seconds.\nSmall values produce less "
     "blurring "
     "while high values produce more blur."},
    {"hdr_on", "Enables high dynamic range (HDR) display support."},
    {"hdr_white_level",
     "Specifies the luminance of a pure white color in the standard dynamic range.\nThis determines the "
     "overall "
     "brightness of the HDR image compared to regular SDR content."},
    {"hdr_luminance_clamp",
     "Specifies the maximum luminance of the HDR image. Values higher than this are clamped."},
};

}  // namespace

// Builds the class in two stages: the static tables first, then the debug texture names, which are
// fetched by calls and so are not part of the constexpr item lists.
void PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(PropertyDescriptionsManager& manager) {
  const ZUtils::InternedString cls = manager.getClass(kClassName);
  // registerOptionClass makes the same test, but this one is needed too. Without it a second call
  // would skip the tables and still reach the loop below, adding the debug items to the two
  // descriptions again.
  if (manager.classDescriptions(cls)) return;
  registerOptionClass(manager, kClassName, kGroups, kHelpTexts);
  for (const char* key : {"debug_texture_id", "debug_texture_id_b"}) {
    PropertyDesc* d = manager.findPropertyDesc(cls, key);
    if (!d) continue;
    // The index serves as the stored value, so an option set to 3 stands for debugTextureName(3)
    // and can be copied into the settings without translation. The default of 0 in both rows is
    // the first name.
    for (int id = 0; id < kDebugTextureCount; ++id)
      d->addEnumItem(debugTextureName(id).ptr(), id, nullptr);
  }
}

// Compares the text instead of the interned id, so no manager is needed. The null test has to come
// first because strcmp must not be given a null pointer.
bool PostProcessOptionsImpl::isPostProcessOptionsClass(const ZUtils::InternedString& className) {
  const char* name = className.name().ptr();
  return name && std::strcmp(name, kClassName) == 0;
}

PostProcessOptionsImpl::PostProcessOptionsImpl(PropertyDescriptionsManager& manager) {
  // Registering here as well keeps the members from ever being null.
  createPostProcessOptionsPropertyDescs(manager);
  // Has to be set before createProperties, which uses it to find the descriptions registered
  // above.
  className = manager.getClass(kClassName);
  // Both bases have a member named properties, so the cast picks the owner's list. The second cast
  // matters for the address: it moves the pointer to the PostProcessOptionsMembers part of the
  // object, the place from which the offsets made by M are counted. Passing plain this could shift
  // each binding.
  manager.createProperties(className, static_cast<PropertyOwner&>(*this).properties,
                           static_cast<PostProcessOptionsMembers*>(this));
  // Gives the members part a pointer to the list held by the owner part of the same object. It
  // points into this object, so it is valid only while the object exists at this address.
  PostProcessOptionsMembers::properties = &static_cast<PropertyOwner&>(*this).properties;
}

// Copies the current option values into the two targets and leaves other fields of both as they
// were. The member pointers are followed without a null test, so they must have been bound by the
// constructor. Enabled is not consulted: bloom_intensity is written even when bloom_on is 0, and
// whoever reads the settings has to look at the switch.
void PostProcessOptionsImpl::fillPostProcessSettings(PostProcessSettings& s, FrameConstants& frame) const {
  // Reduces a switch to exactly 0 or 1, since most switches are stored as numbers in the targets.
  auto u = [](const Property* p) -> int32_t { return p->value.boolValue() ? 1 : 0; };
  auto i = [](const Property* p) { return p->value.intValue(); };
  auto f = [](const Property* p) { return p->value.floatValue(); };

  // Only part of the exposure and LUT options goes into the frame constants. Contrast, the filmic
  // values and the auto exposure time and clamp go into s further down.
  frame.applyExposure = uint32_t(u(apply_exposure));
  frame.exposure = f(exposure);
  frame.hilightBurn = f(hilight_burn);
  // This switch is written twice, here and as s.auto_exposure below; a change to how it is derived
  // has to be made in both places.
  frame.autoExposure = uint32_t(u(auto_exposure));
  frame.applyLut = uint32_t(u(apply_lut));
  frame.lutAmount = f(lut_amount);

  // From here on the fields of s have the same names as the options, and the assignments do not
  // depend on each other's order. lut_path, lut_colorspace, lut_path_error and hdr_on are not
  // copied by this function, so code that needs them has to read the properties.
  s.temporal_filter_on = u(temporal_filter_on);
  s.spatial_filter_on = u(spatial_filter_on);
  s.iterations = i(iterations);
  s.temporal_aa_on = u(temporal_aa_on);
  s.bloom_on = u(bloom_on);
  s.bloom_intensity = f(bloom_intensity);
  s.bloom_threshold = f(bloom_threshold);
  s.bloom_iterations = i(bloom_iterations);
  s.overscan_x = i(overscan_x);
  s.overscan_y = i(overscan_y);
  s.strength = f(strength);
  s.motion_blur_on = u(motion_blur_on);
  s.motion_blur_exposure_time = f(motion_blur_exposure_time);
  // Both ids are the enum values added at registration, that is, indexes for debugTextureName.
  s.debug_texture_id = i(debug_texture_id);
  s.debug_texture_id_b = i(debug_texture_id_b);
  s.debug_texture_cmp_line = f(debug_texture_cmp_line);
  s.denoiser_duration = f(denoiser_duration);
  s.ai_first_sample = i(ai_first_sample);
  s.auto_exposure = u(auto_exposure);
  s.auto_exposure_time = f(auto_exposure_time);
  s.auto_exposure_clamp = f(auto_exposure_clamp);
  // Folds two options into one number: 0 when apply_filmic is off, otherwise 1 for Hable or 2 for
  // AMPAS. The selected type stays in its own property, so switching the tone map off and on again
  // brings back the earlier choice.
  s.filmic_type = u(apply_filmic) ? i(filmic_type) : 0;
  s.filmic_gamma = f(filmic_gamma);
  // The hable_ values are copied for each type, also when filmic_type above came out as 0 or 2, so
  // their presence in s does not mean that the Hable curve is selected.
  s.hable_shoulder_strength = f(hable_shoulder_strength);
  s.hable_linear_strength = f(hable_linear_strength);
  s.hable_linear_angle = f(hable_linear_angle);
  s.hable_toe_strength = f(hable_toe_strength);
  s.hable_white_point = f(hable_white_point);
  s.contrast = f(contrast);
  // Each correction switch travels next to its values. With hsl_correction_on at 0, a hue of 30 is
  // still written as 30, so s alone does not show a neutral value for a correction that is off.
  s.hsl_correction_on = u(hsl_correction_on);
  s.hsl_correction_H = f(hsl_correction_H);
  s.hsl_correction_S = f(hsl_correction_S);
  s.hsl_correction_L = f(hsl_correction_L);
  s.color_balance_on = u(color_balance_on);
  s.color_balance_shadows_r = f(color_balance_shadows_r);
  s.color_balance_shadows_g = f(color_balance_shadows_g);
  s.color_balance_shadows_b = f(color_balance_shadows_b);
  s.color_balance_midtones_r = f(color_balance_midtones_r);
  s.color_balance_midtones_g = f(color_balance_midtones_g);
  s.color_balance_midtones_b = f(color_balance_midtones_b);
  s.color_balance_highlights_r = f(color_balance_highlights_r);
  s.color_balance_highlights_g = f(color_balance_highlights_g);
  s.color_balance_highlights_b = f(color_balance_highlights_b);
  s.color_balance_all_r = f(color_balance_all_r);
  s.color_balance_all_g = f(color_balance_all_g);
  s.color_balance_all_b = f(color_balance_all_b);
  s.chromatic_on = u(chromatic_on);
  s.chromatic_value = f(chromatic_value);
  // u gives 0 or 1, and the comparison turns that into a bool, unlike the other switches in s,
  // which are assigned the number directly.
  s.skip_denoising = u(skip_denoising) != 0;
  // Both luminance values are written whatever hdr_on holds.
  s.hdr_white_level = f(hdr_white_level);
  s.hdr_luminance_clamp = f(hdr_luminance_clamp);
  s.vp_upscale_sharpness = f(vp_upscale_sharpness);
}

}  // namespace zvdx
