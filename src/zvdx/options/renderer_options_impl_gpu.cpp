// Packing of the renderer options into the constant blocks the kernels read.
#include <algorithm>
#include <cmath>

#include "zvdx/kernels/records/ao_constants.h"
#include "zvdx/kernels/records/debug_constants.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {

namespace {

// These three readers follow the member pointer without a null check, so they rely on the
// constructor having filled each member. They look only at the value, not at the Enabled flag.
// This one gives exactly 0 or 1, which lets flags be combined with a bitwise and.
uint32_t u(const Property* p) { return p->value.boolValue() ? 1u : 0u; }
int32_t i(const Property* p) { return p->value.intValue(); }
float f(const Property* p) { return p->value.floatValue(); }

// The scale applies to the three colour channels only; the fourth float is fixed at 1. A colour of
// (0.5, 0.2, 0.1) with scale 2 becomes (1.0, 0.4, 0.2, 1.0).
void color4(float* out, const Property* p, float scale = 1.0f) {
  const ZUtils::Color c = p->value.colorValue();
  out[0] = c.r * scale;
  out[1] = c.g * scale;
  out[2] = c.b * scale;
  out[3] = 1.0f;
}

// Exponent k with 0.375^k = t, never below 0: the default transparency gives
// an extinction of exactly one inverse fog distance.
float relativeExtinction(float t) {
  // The inner floor keeps the logarithm finite for a fully opaque channel: t = 0 is treated as
  // 0.000001 and gives about 14.1. A channel of 1 gives 0, and one above 1 would turn negative,
  // which the outer max cuts to 0. Squaring the default, t = 0.140625, gives 2.
  return std::max(std::log(std::max(t, 0.000001f)) / std::log(0.375f), 0.0f);
}

// Extinction per scene unit at which the transmittance falls to one tenth
// over the visibility range.
float fogDensity(float rangeKm, float metresPerUnit) {
  // Solves exp(-density * distance) = 0.1 for the density. A range of 1 km at 0.01 m per unit is
  // 100000 units, so the result is 2.3026 / 100000, about 0.000023. The range is expected to be
  // above zero. The work is done in double and rounded once at the end.
  return float(std::log(10.0) / (double(rangeKm) * 1000.0 / double(metresPerUnit)));
}

float inverseDistance(float metres, float metresPerUnit) {
  // 20 m at 0.01 m per unit is 2000 units and gives 0.0005. The floor, applied after conversion to
  // scene units, caps the result at about one million for a distance of zero or less instead of
  // dividing by zero.
  return 1.0f / std::max(metres / metresPerUnit, 0.000001f);
}

}  // namespace

// Copies the values as they stand at the call, so it must run again after an option or the scene
// scale changes. An option that a rule has disabled is still packed with its value. Fields not
// assigned here keep what the caller put in them, so the blocks must not be cleared afterwards.
void RendererOptionsImpl::fillGpuConstants(RenderConstants& rc, FrameConstants& frame, AoConstants& ao,
                                           DebugConstants& dbg, RtxdiSettings& rtxdi) const {
  // Lengths given in metres are divided by this to reach scene units.
  const float L = metresPerSceneUnit;

  // The intensity is multiplied into the colour here, whereas the environment and background send
  // colour and intensity as separate fields.
  color4(rc.ambientColor, ambient_color, f(ambient_intensity));
  rc.enableLights = u(enable_lights);
  rc.enableLightTree = u(enable_light_tree);
  rc.useRtxdi = u(use_rtxdi);
  rc.lightTreeEvenSplitCoeff = f(light_tree_even_split_coeff);
  rc.lightTreeClampThreshold = f(light_tree_clamp_threshold);
  rc.lightTreeNumSamples = i(light_tree_num_samples);
  rc.useShadingGraphs = u(use_shading_graphs);
  rc.useShadingGraphsGlossyAndGi = u(use_shading_graphs_glossy_and_gi);
  rc.useShadingGraphsBumpAndNormalMaps = u(use_shading_graphs_bump_and_normal_maps);
  rc.numTotalBounces = i(num_total_bounces);
  rc.enableGi = u(enable_gi);
  // Gives the reserved word a fixed value, so it does not carry over whatever the caller's block
  // held.
  rc.reserved60 = 0;
  rc.numGiBounces = i(num_gi_bounces);
  rc.enableRefl = u(enable_refl);
  rc.enableCoat = u(enable_coat);
  rc.numReflBounces = i(num_refl_bounces);
  rc.minReflGlossiness = f(min_refl_glossiness);
  rc.enableRefr = u(enable_refr);
  rc.numRefrBounces = i(num_refr_bounces);
  rc.enableBump = u(enable_bump);
  rc.enableNormalMaps = u(enable_normal_maps);
  rc.enableTranspShadows = u(enable_transp_shadows);
  rc.enableClipOpacityMaps = u(enable_clip_opacity_maps);
  // Folding the switch into the multiplier means the kernels need no separate emission flag.
  rc.emissionMult = u(enable_emission) ? f(emission_mult) : 0.0f;
  rc.globalBumpMult = f(global_bump_mult);
  rc.globalNormalMapMult = f(global_normal_map_mult);
  rc.enableRrTermination = u(enable_rr_termination);
  // Sorting the pair guarantees min <= max in the block: settings of 0.8 and 0.2 are sent as 0.2
  // and 0.8.
  rc.rrMinTermProb = std::min(f(rr_min_term_prob), f(rr_max_term_prob));
  rc.rrMaxTermProb = std::max(f(rr_min_term_prob), f(rr_max_term_prob));
  // Read with i and not u, so that values other than 0 and 1 survive; envUseTexture below is
  // treated the same way.
  rc.enableReflCaustics = i(enable_refl_caustics);
  rc.enableDlssFullRefl = u(enable_dlss_full_refl);
  rc.numAreaLightSamples = i(num_area_light_samples);
  rc.lightRectSamplingStrategy = i(light_rect_sampling_strategy);

  color4(rc.envColor, env_color);
  rc.envIntensity = f(env_intensity);
  rc.envUseTexture = i(env_use_texture);
  rc.envClampTexToOne = u(env_clamp_tex_to_one);
  rc.envUseImportanceSampling = u(env_use_importance_sampling);
  rc.envTexRotation = f(env_tex_rotation);
  rc.envTexFlipHor = u(env_tex_flip_hor);

  color4(rc.bgColor, bg_color);
  rc.bgMode = i(bg_mode);
  rc.bgMapping = i(bg_mapping);
  rc.bgRotation = f(bg_rotation);
  rc.bgFit = i(bg_fit);
  rc.bgIntensity = f(bg_intensity);
  rc.bgUseForRefrAndMirror = u(bg_use_for_refr_and_mirror);

  rc.fogEnable = u(fog_enable);
  rc.fogEnable2 = u(fog_enable_2);
  rc.fogDensity = fogDensity(f(fog_range_km), L);
  rc.fogDensity2 = fogDensity(f(fog_range_km_2), L);
  rc.fogHeight = f(fog_height_meters) / L;
  rc.fogHeight2 = f(fog_height_meters_2) / L;
  rc.fogStart = f(fog_start_meters) / L;
  rc.fogStart2 = f(fog_start_meters_2) / L;
  rc.fogMaxOpacity = f(fog_max_opacity);
  rc.fogMaxOpacity2 = f(fog_max_opacity_2);

  rc.scatterFogEnable = u(scatter_fog_enable);
  // Kept in a local because the extinction loop below scales by it as well.
  const float invDistance = inverseDistance(f(scatter_fog_distance_meters), L);
  rc.scatterFogInvDistance = invDistance;
  color4(rc.scatterFogColor, scatter_fog_color);
  color4(rc.scatterFogEmission, scatter_fog_emission);
  const ZUtils::Color transparency = scatter_fog_transparency->value.colorValue();
  for (int c = 0; c < 3; ++c) {
    // The relative value depends on the transparency alone; the absolute one is per scene unit.
    // With a distance of 20 m at the default scale, a channel of 0.375 gives k = 1 and an
    // extinction of 0.0005, and a channel of 0.140625 gives k = 2 and 0.001.
    const float k = relativeExtinction(transparency[c]);
    // The upper bound limits the extinction when a tiny fog distance makes invDistance huge; the
    // relative value is stored without that bound.
    rc.scatterFogExtinction[c] = std::min(std::max(k * invDistance, 0.0f), 1000.0f);
    rc.scatterFogRelativeExtinction[c] = k;
  }
  // The loop fills three channels only, so the fourth float is set here to 1, as color4 does.
  rc.scatterFogExtinction[3] = 1.0f;
  rc.scatterFogRelativeExtinction[3] = 1.0f;
  rc.scatterFogHeight = f(scatter_fog_height_meters) / L;
  rc.scatterFogStart = f(scatter_fog_start_meters) / L;
  rc.scatterFogEnd = f(scatter_fog_end_meters) / L;
  rc.scatterFogLightBoost = f(scatter_fog_light_boost);
  rc.scatterFogMaxOpacity = f(scatter_fog_max_opacity);
  rc.scatterFogAffectSecRays = u(scatter_fog_affect_sec_rays);
  // Scattered indirect light needs the fog to act on secondary rays, so this flag is 0 whenever
  // that option is off, whatever its own setting.
  rc.scatterFogScatterGi = u(scatter_fog_affect_sec_rays) & u(scatter_fog_scatter_gi);
  rc.scatterFogOnlyInfDirectLights = u(scatter_fog_only_inf_direct_lights);
  rc.scatterFogColorTexMult = f(scatter_fog_color_tex_mult);
  rc.scatterFogEmissionTexMult = f(scatter_fog_emission_tex_mult);
  rc.scatterFogBuiltInSmoke = i(scatter_fog_tex_mode) == 1 ? 1u : 0u;
  rc.scatterFogTexSize = f(scatter_fog_tex_size_meters) / L;
  rc.scatterFogTexNumIterations = i(scatter_fog_tex_num_iterations);
  rc.scatterFogTexExponent = f(scatter_fog_tex_exponent);
  rc.scatterFogTexEnableGroundFog = u(scatter_fog_tex_enable_ground_fog);
  rc.scatterFogGroundFogInvDistance = inverseDistance(f(scatter_fog_tex_ground_fog_distance), L);
  rc.scatterFogGroundFogHeight = f(scatter_fog_tex_ground_fog_height) / L;
  rc.scatterFogGroundFogTransition = f(scatter_fog_tex_ground_fog_transition) / L;
  rc.scatterFogRaymarchStepSize = f(scatter_fog_raymarch_step_size_meters) / L;
  // A cutoff of 0 or less is raised to 0.001, and the next line does the same for the step count,
  // so that the kernels get a positive threshold and at least one step.
  rc.scatterFogRaymarchCutoff = std::max(f(scatter_fog_raymarch_cutoff), 0.001f);
  rc.scatterFogRaymarchMaxSteps = std::max(i(scatter_fog_raymarch_max_steps), 1);

  rc.clampSecIntensity = u(clamp_sec_intensity);
  rc.maxSecIntensity = f(max_sec_intensity);
  // A depth of 500 gives 0.002. Zero or a negative depth gives 0, which avoids the division and
  // makes any product with this field 0.
  rc.invMaxSceneDepth = f(max_scene_depth) > 0.0f ? 1.0f / f(max_scene_depth) : 0.0f;
  rc.lcEnabled = u(lc_enabled);
  rc.reserved564 = 0;
  // Passed on as set, without the division by L that the lengths in metres get.
  rc.lcCellSize = f(lc_cell_size);
  rc.lcSampleLimit = i(lc_sample_limit);
  rc.lcRetraceThreshold = f(lc_retrace_threshold);
  rc.aaFilter = u(aa_filter);
  // The conversion keeps all 32 bits, so a property value with the top bit set, which reads as
  // negative, still arrives as the same mask.
  rc.renderElementFlags = uint32_t(i(_render_element_flags));
  rc.numMattes = i(_num_mattes);

  frame.noiseThreshold = f(noise_threshold);
  frame.activePixelsOverlay = u(active_pixels_overlay);
  frame.hilightTranspPixels = u(hilight_transp_pixels);

  color4(ao.occludedColor, ao_occluded_color);
  color4(ao.unoccludedColor, ao_unoccluded_color);
  // The radius is not divided by L. Zero is the only sign in this block that the effect is off;
  // the other fields are filled either way.
  ao.radius = u(enable_ao) ? f(ao_radius) : 0.0f;
  ao.distribution = f(ao_distribution);
  ao.falloff = f(ao_falloff);
  ao.bias[0] = f(ao_bias_x);
  ao.bias[1] = f(ao_bias_y);
  ao.bias[2] = f(ao_bias_z);
  ao.affectAlpha = u(ao_affect_alpha);
  ao.invert = u(ao_invert);
  ao.doubleSided = u(ao_double_sided);
  ao.numSamples = i(ao_num_samples);
  ao.enableGlossyGi = u(ao_enable_glossy_gi);

  dbg.mode = i(debug_mode);
  dbg.mcSampleRadius = i(debug_mc_sample_radius);
  dbg.mcDrawPixelGrid = u(debug_mc_draw_pixel_grid);
  dbg.mcPixelX = i(debug_mc_pixel_x);
  dbg.mcPixelY = i(debug_mc_pixel_y);
  dbg.mcGridSize = i(debug_mc_grid_size);
  dbg.mcShowOnlyLast = u(debug_mc_show_only_last);
  dbg.mcNumAaSamples = i(debug_mc_num_aa_samples);
  // The option names count levels from 1, the array from 0.
  dbg.mcLevelSamples[0] = i(debug_mc_lev1_samples);
  dbg.mcLevelSamples[1] = i(debug_mc_lev2_samples);
  dbg.mcLevelSamples[2] = i(debug_mc_lev3_samples);
  dbg.envShowDiff = u(debug_env_show_diff);
  dbg.envDiffMult = f(debug_env_diff_mult);
  dbg.envDrawSamples = u(debug_env_draw_samples);
  dbg.envNumSamples = i(debug_env_num_samples);

  // Filled regardless of use_rtxdi, which was packed into the render constants above.
  rtxdi.resamplingMode = i(rtxdi_resampling_mode);
  rtxdi.biasCorrectionMode = i(rtxdi_bias_correction_mode);
  rtxdi.numInitialSamples = i(rtxdi_num_initial_samples);
  rtxdi.numSpatialSamples = i(rtxdi_num_spatial_samples);
  rtxdi.numFinalSamples = i(rtxdi_num_final_samples);
  rtxdi.discardInvisibleSamples = u(rtxdi_discard_invisible_samples);
  rtxdi.disocclusionBoost = i(rtxdi_disocclusion_boost);
  rtxdi.maxHistoryLength = i(rtxdi_max_history_length);
  rtxdi.spatialSamplingRadius = i(rtxdi_spatial_sampling_radius);
  rtxdi.depthThreshold = f(rtxdi_depth_threshold);
  rtxdi.normalThreshold = f(rtxdi_normal_threshold);
  rtxdi.enablePermutationSampling = u(rtxdi_enable_permutation_sampling);
  rtxdi.debugHalfScreen = u(rtxdi_debug_half_screen);
  rtxdi.debugToggle = u(rtxdi_debug_toggle);
  rtxdi.debugToggle2 = u(rtxdi_debug_toggle2);
  rtxdi.debugOptions = i(rtxdi_debug_options);
  rtxdi.enableLocalLightImportanceSampling = u(rtxdi_enable_local_light_importance_sampling);
  rtxdi.maxRenderPasses = i(rtxdi_max_render_passes);
  rtxdi.regirOn = u(rtxdi_regir_on);
  rtxdi.regirBuildSamples = i(rtxdi_regir_build_samples);
}

}  // namespace zvdx
