/*
 * Groups the path tracer's settings so that kernel code paths can read them without name lookups.
 * The descriptions must be registered with the manager before an object is constructed, because
 * the constructor fills the member pointers from them. From then on, callers change values through
 * the properties, and fillGpuConstants reads the current values through the same pointers. The
 * only input to that packing that is not a property is the scene scale, stored directly in the
 * object.
 */
#pragma once
// The renderer options: 192 described settings of the path tracer (class
// "RendererOptions"), one options object per core. Each option is a property
// reached through its member; rules installed on the descriptions switch
// the Enabled flag of dependent options after every assignment.
#include <cstdint>

#include "zvdx/options/property_owner.h"

namespace zvdx {

// Only pointers and references to these types appear here, so forward declarations are enough and
// users of this header do not pull in the kernel record headers. Code that reads a property's
// value or fills a block has to include the definition itself.
class Property;
class PropertyDescriptionsManager;
struct AoConstants;
struct DebugConstants;
struct FrameConstants;
struct RenderConstants;
struct RtxdiSettings;

// The binding record of the class: the list pointer, then one member per
// option in the order the descriptions' binding offsets name.
struct RendererOptionsMembers {
  // The list pointer takes slot 0, so the numbers in the group comments are also slot numbers.
  // With 8-byte pointers, enable_gi (1) lies at byte 8 and env_image_path (32) at byte 256.
  // Inserting, removing or moving a member shifts every later slot, so the binding offsets in the
  // descriptions must change with it.
  PropertyList* properties = nullptr;

  // 1: tracing and materials (noise_threshold, 12, is registered with the filtering group)
  Property* enable_gi = nullptr;
  Property* enable_refl = nullptr;
  Property* enable_coat = nullptr;
  Property* enable_refr = nullptr;
  Property* num_gi_bounces = nullptr;
  Property* num_refl_bounces = nullptr;
  Property* num_refr_bounces = nullptr;
  Property* num_total_bounces = nullptr;
  Property* use_shading_graphs = nullptr;
  Property* enable_bump = nullptr;
  Property* enable_normal_maps = nullptr;
  // Its slot follows the member order here, not the order of registration. It is packed into the
  // frame constants, unlike its neighbours in this group.
  Property* noise_threshold = nullptr;
  Property* enable_clip_opacity_maps = nullptr;
  Property* use_shading_graphs_glossy_and_gi = nullptr;
  Property* use_shading_graphs_bump_and_normal_maps = nullptr;
  Property* clamp_sec_intensity = nullptr;
  // Sent to the kernels even while clamp_sec_intensity is off; the switch travels as a separate
  // field.
  Property* max_sec_intensity = nullptr;
  Property* enable_emission = nullptr;
  // Has no separate switch in the constant block: while enable_emission is off, a multiplier of 0
  // is sent in its place.
  Property* emission_mult = nullptr;
  Property* min_refl_glossiness = nullptr;
  Property* global_bump_mult = nullptr;
  Property* global_normal_map_mult = nullptr;
  Property* enable_dynamic_textures = nullptr;
  Property* enable_rr_termination = nullptr;
  // Packed as an integer and not as a 0/1 flag, despite the prefix, so values above 1 reach the
  // kernels unchanged.
  Property* enable_refl_caustics = nullptr;
  // This and rr_max_term_prob may be set in either order of size, because the packing sorts the
  // pair.
  Property* rr_min_term_prob = nullptr;
  Property* rr_max_term_prob = nullptr;
  Property* enable_dlss_full_refl = nullptr;
  Property* active_pixels_overlay = nullptr;
  Property* hilight_transp_pixels = nullptr;

  // 31: environment
  Property* env_use_texture = nullptr;
  Property* env_image_path = nullptr;
  Property* env_image_path_error = nullptr;
  Property* env_color = nullptr;
  Property* env_intensity = nullptr;
  Property* env_clamp_tex_to_one = nullptr;
  Property* env_tex_rotation = nullptr;
  Property* env_tex_flip_hor = nullptr;
  Property* env_use_importance_sampling = nullptr;
  Property* env_has_sun = nullptr;

  // 41: clouds and wind
  Property* env_cloud_enable = nullptr;
  Property* env_cloud_shadow_enable = nullptr;
  Property* env_cloud_density = nullptr;
  Property* env_cloud_variety = nullptr;
  Property* env_cloud_cirrus_amount = nullptr;
  Property* env_cloud_num_contrails = nullptr;
  Property* env_cloud_offset_x = nullptr;
  Property* env_cloud_offset_y = nullptr;
  Property* env_cloud_phase_x = nullptr;
  Property* env_cloud_phase_y = nullptr;
  Property* env_cloud_start = nullptr;
  Property* env_cloud_range = nullptr;
  Property* wind_angle = nullptr;
  Property* wind_magnitude = nullptr;
  Property* enable_wind_animation = nullptr;

  // 56: simple fog
  Property* fog_enable = nullptr;
  Property* fog_enable_2 = nullptr;
  // In kilometres, while the heights and start distances of both fog layers are in metres. The
  // packing uses a different conversion for each, so a change of unit here has to be matched
  // there.
  Property* fog_range_km = nullptr;
  Property* fog_range_km_2 = nullptr;
  Property* fog_height_meters = nullptr;
  Property* fog_height_meters_2 = nullptr;
  Property* fog_start_meters = nullptr;
  Property* fog_start_meters_2 = nullptr;
  Property* fog_max_opacity = nullptr;
  Property* fog_max_opacity_2 = nullptr;
  Property* fog_color = nullptr;
  Property* fog_color_2 = nullptr;

  // 68: scattering fog
  Property* scatter_fog_enable = nullptr;
  Property* scatter_fog_color = nullptr;
  Property* scatter_fog_distance_meters = nullptr;
  // A colour, because each channel gets its own extinction. It is combined with
  // scatter_fog_distance_meters, so changing either one alters the packed extinction.
  Property* scatter_fog_transparency = nullptr;
  Property* scatter_fog_emission = nullptr;
  Property* scatter_fog_height_meters = nullptr;
  Property* scatter_fog_start_meters = nullptr;
  Property* scatter_fog_end_meters = nullptr;
  Property* scatter_fog_light_boost = nullptr;
  Property* scatter_fog_max_opacity = nullptr;
  Property* scatter_fog_affect_sec_rays = nullptr;
  // Has an effect on the packed constants only while scatter_fog_affect_sec_rays is on; the two
  // are combined into one flag.
  Property* scatter_fog_scatter_gi = nullptr;
  Property* scatter_fog_only_inf_direct_lights = nullptr;
  // A mode number of which the packing tests only the value 1; it sends a flag, not the mode
  // itself.
  Property* scatter_fog_tex_mode = nullptr;
  Property* scatter_fog_color_tex_mult = nullptr;
  Property* scatter_fog_emission_tex_mult = nullptr;
  Property* scatter_fog_has_color_tex = nullptr;
  Property* scatter_fog_has_emission_tex = nullptr;
  Property* scatter_fog_raymarch_step_size_meters = nullptr;
  // Values below 0.001 are raised to that floor when packed, and the step limit that follows is
  // raised to at least 1. The properties themselves keep what the user set.
  Property* scatter_fog_raymarch_cutoff = nullptr;
  Property* scatter_fog_raymarch_max_steps = nullptr;
  Property* scatter_fog_tex_size_meters = nullptr;
  Property* scatter_fog_tex_num_iterations = nullptr;
  Property* scatter_fog_tex_exponent = nullptr;
  Property* scatter_fog_tex_enable_ground_fog = nullptr;
  Property* scatter_fog_tex_ground_fog_distance = nullptr;
  Property* scatter_fog_tex_ground_fog_height = nullptr;
  Property* scatter_fog_tex_ground_fog_transition = nullptr;

  // 96: lights, sampling and light resampling
  Property* ambient_color = nullptr;
  Property* ambient_intensity = nullptr;
  Property* enable_lights = nullptr;
  Property* enable_light_tree = nullptr;
  Property* light_tree_even_split_coeff = nullptr;
  Property* light_tree_clamp_threshold = nullptr;
  Property* light_tree_num_samples = nullptr;
  Property* global_light_mult = nullptr;
  Property* global_light_mult_color = nullptr;
  Property* enable_transp_shadows = nullptr;
  Property* mis_mode = nullptr;
  Property* num_area_light_samples = nullptr;
  Property* light_rect_sampling_strategy = nullptr;
  Property* displacement_variable_tessellation = nullptr;
  Property* displacement_tessellation = nullptr;
  Property* displacement_emulate_2d = nullptr;
  // The switch goes into the render constants, while the rtxdi_ options below fill their own
  // settings block whether it is on or off.
  Property* use_rtxdi = nullptr;
  Property* rtxdi_num_initial_samples = nullptr;
  Property* rtxdi_num_spatial_samples = nullptr;
  Property* rtxdi_num_final_samples = nullptr;
  Property* rtxdi_max_render_passes = nullptr;
  Property* rtxdi_enable_local_light_importance_sampling = nullptr;
  Property* rtxdi_bias_correction_mode = nullptr;
  Property* rtxdi_resampling_mode = nullptr;
  Property* rtxdi_depth_threshold = nullptr;
  Property* rtxdi_normal_threshold = nullptr;
  Property* rtxdi_disocclusion_boost = nullptr;
  Property* rtxdi_spatial_sampling_radius = nullptr;
  Property* rtxdi_max_history_length = nullptr;
  Property* rtxdi_enable_permutation_sampling = nullptr;
  Property* rtxdi_discard_invisible_samples = nullptr;
  Property* rtxdi_regir_on = nullptr;
  Property* rtxdi_regir_build_samples = nullptr;
  Property* rtxdi_debug_half_screen = nullptr;
  Property* rtxdi_debug_toggle = nullptr;
  Property* rtxdi_debug_toggle2 = nullptr;
  Property* rtxdi_debug_options = nullptr;

  // 133: ambient occlusion
  Property* enable_ao = nullptr;
  Property* ao_occluded_color = nullptr;
  Property* ao_unoccluded_color = nullptr;
  // Doubles as the on/off signal for the kernels: a radius of 0 is sent while enable_ao is off,
  // and the property keeps its own value.
  Property* ao_radius = nullptr;
  Property* ao_distribution = nullptr;
  Property* ao_falloff = nullptr;
  Property* ao_bias_x = nullptr;
  Property* ao_bias_y = nullptr;
  Property* ao_bias_z = nullptr;
  Property* ao_affect_alpha = nullptr;
  Property* ao_invert = nullptr;
  Property* ao_double_sided = nullptr;
  Property* ao_num_samples = nullptr;
  Property* ao_enable_glossy_gi = nullptr;

  // 147: light cache
  Property* lc_enabled = nullptr;
  Property* lc_filter_primary_rays = nullptr;
  Property* lc_cell_size = nullptr;
  Property* lc_sample_limit = nullptr;
  Property* lc_retrace_threshold = nullptr;

  // 152: background
  Property* bg_mode = nullptr;
  Property* bg_image_path = nullptr;
  Property* bg_image_path_error = nullptr;
  Property* bg_color = nullptr;
  Property* bg_mapping = nullptr;
  Property* bg_rotation = nullptr;
  Property* bg_fit = nullptr;
  Property* bg_intensity = nullptr;
  Property* bg_use_for_refr_and_mirror = nullptr;

  // 161: clay mode
  Property* enable_material_override = nullptr;
  Property* mtl_override_color = nullptr;
  Property* mtl_override_use_refl = nullptr;
  Property* mtl_override_use_refr = nullptr;
  Property* mtl_override_use_bump = nullptr;
  Property* mtl_override_use_opacity = nullptr;
  Property* mtl_override_use_self_illum = nullptr;

  // 168: image filtering and program-maintained values
  Property* firefly_filter = nullptr;
  Property* firefly_filter_large = nullptr;
  Property* firefly_filter_weighted = nullptr;
  Property* aa_filter = nullptr;
  Property* animated_noise_pattern = nullptr;
  // Sent as a reciprocal, with 0 standing for a depth that is zero or negative.
  Property* max_scene_depth = nullptr;
  // A set of bits held in a signed integer property; the packing converts it to unsigned.
  Property* _render_element_flags = nullptr;
  Property* _num_mattes = nullptr;
  Property* load_compact_blases = nullptr;

  // 177: debug views
  Property* debug_mode = nullptr;
  Property* debug_heat_map_mult = nullptr;
  Property* debug_mc_sample_radius = nullptr;
  Property* debug_mc_pixel_x = nullptr;
  Property* debug_mc_pixel_y = nullptr;
  Property* debug_mc_draw_pixel_grid = nullptr;
  Property* debug_mc_grid_size = nullptr;
  Property* debug_mc_show_only_last = nullptr;
  Property* debug_mc_num_aa_samples = nullptr;
  Property* debug_mc_lev1_samples = nullptr;
  Property* debug_mc_lev2_samples = nullptr;
  Property* debug_mc_lev3_samples = nullptr;
  Property* debug_env_show_diff = nullptr;
  Property* debug_env_diff_mult = nullptr;
  Property* debug_env_draw_samples = nullptr;
  Property* debug_env_num_samples = nullptr;
};

// Two bases are combined: the plain record of pointers and the owner of the properties. They need
// not share an address, so convert pointers between class and base with static_cast, never by
// reinterpreting them.
class RendererOptionsImpl : public RendererOptionsMembers, public PropertyOwner {
 public:
  // `properties` names the list pointer, as in the binding record.
  using RendererOptionsMembers::properties;

  static constexpr const char* kClassName = "RendererOptions";
  // Counts the options without the list pointer: the last group starts at 177 and has 16 members,
  // and 177 + 16 - 1 = 192. Adding or removing an option means changing this number too.
  static constexpr int kOptionCount = 192;

  // Registers the class and its descriptions; does nothing when the manager
  // has them already.
  static void createRendererOptionsPropertyDescs(PropertyDescriptionsManager& manager);
  // Whether a property class handle names "RendererOptions".
  static bool isRendererOptionsClass(const ZUtils::InternedString& className);

  // Every member filled with its property at the description's default,
  // every option enabled; no rule has run yet.
  explicit RendererOptionsImpl(PropertyDescriptionsManager& manager);

  // Packs the options into the kernels' constant blocks; writes only the
  // fields that come from options.
  void fillGpuConstants(RenderConstants& renderConstants, FrameConstants& frameConstants,
                        AoConstants& aoConstants, DebugConstants& debugConstants,
                        RtxdiSettings& rtxdiSettings) const;

  // Length of one scene unit in metres; at the default, a unit is a centimetre and 2 m become 2 /
  // 0.01 = 200 units. It must be above zero, since the packing divides by it, and it must be set
  // before fillGpuConstants runs, because blocks already packed do not follow a later change.
  float metresPerSceneUnit = 0.01f;
};

}  // namespace zvdx
