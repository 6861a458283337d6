#pragma once
// The plain block of values that steers the post-processing passes. The core
// keeps the authoritative copy: most fields mirror the post-process options,
// the rest the core computes per frame. Booleans in 32-bit fields are 0 or 1.
#include <cstdint>

namespace zvdx {

struct PostProcessSettings {
  int32_t temporal_filter_on = 1;
  int32_t spatial_filter_on = 1;
  int32_t iterations = 5;
  int32_t temporal_aa_on = 1;
  int32_t bloom_on = 1;
  float bloom_intensity = 0.5f;
  float bloom_threshold = 1.0f;
  int32_t bloom_iterations = 5;
  int32_t overscan_x = 0;
  int32_t overscan_y = 0;
  float strength = 0.5f;
  int32_t motion_blur_on = 0;
  float motion_blur_exposure_time = 0.02f;  // seconds
  int32_t debug_texture_id = 0;
  int32_t debug_texture_id_b = 0;
  float debug_texture_cmp_line = 0.5f;
  int32_t denoiseFrameCount = 0;
  float denoiser_duration = 1.0f;  // the "Denoiser amount" fraction
  float rawBlendAmount = 1.0f;
  int32_t ai_first_sample = 10;
  int32_t colorCorrected = 0;
  int32_t auto_exposure = 0;
  float auto_exposure_time = 1.0f;  // seconds
  float auto_exposure_clamp = 1000.0f;
  int32_t filmic_type = 0;  // 0 off, 1 Hable, 2 AMPAS
  float filmic_gamma = 1.0f;
  float hable_shoulder_strength = 0.15f;
  float hable_linear_strength = 0.15f;
  float hable_linear_angle = 0.1f;
  float hable_toe_strength = 0.2f;
  float hable_white_point = 11.2f;
  float contrast = 0.0f;
  int32_t hsl_correction_on = 0;
  float hsl_correction_H = 0.0f;
  float hsl_correction_S = 0.0f;
  float hsl_correction_L = 0.0f;
  int32_t color_balance_on = 0;
  float color_balance_shadows_r = 0.0f;
  float color_balance_shadows_g = 0.0f;
  float color_balance_shadows_b = 0.0f;
  float color_balance_midtones_r = 0.0f;
  float color_balance_midtones_g = 0.0f;
  float color_balance_midtones_b = 0.0f;
  float color_balance_highlights_r = 0.0f;
  float color_balance_highlights_g = 0.0f;
  float color_balance_highlights_b = 0.0f;
  float color_balance_all_r = 0.0f;
  float color_balance_all_g = 0.0f;
  float color_balance_all_b = 0.0f;
  int32_t chromatic_on = 0;
  float chromatic_value = 0.0f;
  bool firefly_filter = true;
  bool firefly_filter_large = false;
  bool firefly_filter_weighted = false;
  bool skip_denoising = false;
  bool hdrOn = false;
  float hdr_white_level = 120.0f;        // nits
  float hdr_luminance_clamp = 10000.0f;  // nits
  float vp_upscale_sharpness = 0.25f;
};

}  // namespace zvdx
