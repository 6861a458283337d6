#pragma once
// The post-process options: 62 described settings of the image pipeline
// (class "PostProcessOptions"), one options object per core, converted into
// the post-processing settings block and the frame constants whenever one
// of them changes.
#include "zvdx/options/property_owner.h"

namespace zvdx {

class Property;
class PropertyDescriptionsManager;
struct FrameConstants;
struct PostProcessSettings;

// The binding record of the class: the list pointer, then one member per
// option in the order the descriptions' binding offsets name.
struct PostProcessOptionsMembers {
  PropertyList* properties = nullptr;

  // 1: exposure and tone mapping
  Property* auto_exposure = nullptr;
  Property* auto_exposure_time = nullptr;
  Property* auto_exposure_clamp = nullptr;
  Property* apply_exposure = nullptr;
  Property* exposure = nullptr;
  Property* hilight_burn = nullptr;
  Property* contrast = nullptr;
  Property* apply_filmic = nullptr;
  Property* filmic_type = nullptr;
  Property* filmic_gamma = nullptr;
  Property* hable_shoulder_strength = nullptr;
  Property* hable_linear_strength = nullptr;
  Property* hable_linear_angle = nullptr;
  Property* hable_toe_strength = nullptr;
  Property* hable_white_point = nullptr;

  // 16: colour look-up table
  Property* apply_lut = nullptr;
  Property* lut_path = nullptr;
  Property* lut_path_error = nullptr;
  Property* lut_amount = nullptr;
  Property* lut_colorspace = nullptr;

  // 21: colour corrections
  Property* hsl_correction_on = nullptr;
  Property* hsl_correction_H = nullptr;
  Property* hsl_correction_S = nullptr;
  Property* hsl_correction_L = nullptr;
  Property* color_balance_on = nullptr;
  Property* color_balance_shadows_r = nullptr;
  Property* color_balance_shadows_g = nullptr;
  Property* color_balance_shadows_b = nullptr;
  Property* color_balance_midtones_r = nullptr;
  Property* color_balance_midtones_g = nullptr;
  Property* color_balance_midtones_b = nullptr;
  Property* color_balance_highlights_r = nullptr;
  Property* color_balance_highlights_g = nullptr;
  Property* color_balance_highlights_b = nullptr;
  Property* color_balance_all_r = nullptr;
  Property* color_balance_all_g = nullptr;
  Property* color_balance_all_b = nullptr;
  Property* chromatic_on = nullptr;
  Property* chromatic_value = nullptr;

  // 40: denoiser
  Property* denoiser_duration = nullptr;
  Property* temporal_filter_on = nullptr;
  Property* spatial_filter_on = nullptr;
  Property* iterations = nullptr;
  Property* strength = nullptr;
  Property* temporal_aa_on = nullptr;
  Property* overscan_x = nullptr;
  Property* overscan_y = nullptr;
  Property* ai_first_sample = nullptr;
  Property* skip_denoising = nullptr;

  // 50: bloom and motion blur
  Property* bloom_on = nullptr;
  Property* bloom_intensity = nullptr;
  Property* bloom_threshold = nullptr;
  Property* bloom_iterations = nullptr;
  Property* motion_blur_on = nullptr;
  Property* motion_blur_exposure_time = nullptr;

  // 56: display
  Property* hdr_on = nullptr;
  Property* hdr_white_level = nullptr;
  Property* hdr_luminance_clamp = nullptr;
  Property* vp_upscale_sharpness = nullptr;

  // 60: debug
  Property* debug_texture_id = nullptr;
  Property* debug_texture_id_b = nullptr;
  Property* debug_texture_cmp_line = nullptr;
};

class PostProcessOptionsImpl : public PostProcessOptionsMembers, public PropertyOwner {
 public:
  // `properties` names the list pointer, as in the binding record.
  using PostProcessOptionsMembers::properties;

  static constexpr const char* kClassName = "PostProcessOptions";
  static constexpr int kOptionCount = 62;

  // Registers the class and its descriptions; does nothing when the manager
  // has them already.
  static void createPostProcessOptionsPropertyDescs(PropertyDescriptionsManager& manager);
  static bool isPostProcessOptionsClass(const ZUtils::InternedString& className);

  // Every member filled with its property at the description's default.
  explicit PostProcessOptionsImpl(PropertyDescriptionsManager& manager);

  // Copies the options into the settings block and the frame constants;
  // fields that do not come from options are left as they are.
  void fillPostProcessSettings(PostProcessSettings& settings, FrameConstants& frame) const;
};

}  // namespace zvdx
