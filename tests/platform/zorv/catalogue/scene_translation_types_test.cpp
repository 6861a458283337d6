// The types and parameters that scene translation reads, each at a type code
// whose reader gives a value: ints and flags by the int reader (0 or 3),
// floats by the float reader (1), colours by the colour readers, lists at
// their element's code, references 10, mixed lists any kind (10000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/zorv/catalogue/catalogue_test_support.h"

namespace {

using zorv::catalogue::test::findParam;
using zorv::catalogue::test::findType;

// "name:code" items; "name:0|3" accepts either code.
struct ReadType {
  // Handed to findType as it stands, so spelling and case must equal the row's name.
  const char* type;
  // Items are separated by spaces and each needs its colon. An empty string asks only that the
  // type exists. The pieces of a long list are joined by the compiler with nothing in between, so
  // each piece but the last has to end in a space; otherwise the last item of one line and the
  // first of the next would run together into a single item.
  const char* params;
};

// The check runs from this table to the catalogue only: a parameter that a row has and this table
// lacks is not reported. When translation starts to read another parameter, it has to be added
// here to be covered. Flags mostly allow 0|3 because the int reader takes both codes, and colours
// that may be textured allow 5|6|11. An entry with a single code, such as transform:8, pins the
// row to exactly that code.
const ReadType kReadTypes[] = {
    // Settings.
    {"SettingsDefaultDisplacement", "maxSubdivs:0 amount:1"},
    {"SettingsUnitsInfo",
     "meters_scale:1 photometric_scale:1 rgb_color_space:0 seconds_scale:1 frames_scale:1 scene_upDir:4 "
     "coordinate_system:0|3"},
    {"InfoRenderEngine", "host:9 exporter_version:9 version:9 build:9 host_version:9 engine_type:9"},
    {"SettingsOutput", "frames_per_second:1 anim_start:1 anim_end:1 frames:10000 img_width:0 img_height:0"},
    // Cameras.
    {"RenderView",
     "scene_name:9 dont_affect_settings:0|3 focalDistance:1 transform:8 fov:1 clipping:0|3 clipping_near:1 "
     "clipping_far:1 orthographic:0|3 orthographicWidth:1 ortho_adjust_to_scene:0|3"},
    {"SettingsCameraDof",
     "scene_name:9 on:0|3 aperture:1 sides_on:0|3 sides_num:0 center_bias:1 rotation:1 anisotropy:1 "
     "focal_dist:1"},
    {"CameraPhysical",
     "scene_name:9 specify_focus:0|3 focus_distance:1 target_distance:1 specify_fov:0|3 film_width:1 "
     "zoom_factor:1 lens_shift:1 horizontal_shift:1 vertical_offset:1 horizontal_offset:1 fov:1 "
     "focal_length:1 f_number:1 shutter_speed:1 ISO:1 use_dof:0|3 blades_enable:0|3 blades_num:0 "
     "center_bias:1 blades_rotation:1 anisotropy:1 exposure:0 exposure_value:1 white_balance:5"},
    {"CameraFilmTransform", "scene_name:9 postscale:1 transx:1 transy:1"},
    {"SettingsCamera", "scene_name:9 override_resolution:0|3 override_width:0 override_height:0"},
    // Multimattes and the channel a .zvmat import creates for its first id.
    {"RenderChannelMultiMatte",
     "name:9 exclude_list_red:10 exclude_list_green:10 exclude_list_blue:10 red_id:0 green_id:0 blue_id:0 "
     "exclude_list_red_as_inclusive_set:0|3 exclude_list_green_as_inclusive_set:0|3 "
     "exclude_list_blue_as_inclusive_set:0|3 use_mtl_id:0|3"},
    {"RenderChannelColor", ""},
    // Nodes.
    {"Node",
     "transform:8 geometry:10 material:10 visible:0|3 scene_name:9 pivot_offset:4 objectID:0 "
     "user_attributes:9 user_attributes_bin:0"},
    // Geometry.
    {"GeomStaticMesh",
     "vertices:4 faces:0 normals:4 faceNormals:0 map_channels:10000 map_channels_names:9 face_mtlIDs:0 "
     "edge_visibility:0 osd_subdiv_enable:0|3 osd_subdiv_level:0"},
    {"GeomMayaHair",
     "num_hair_vertices:0 hair_vertices:4 widths:1 strand_uvw:4 colors:5 incandescence:5 transparency:5 "
     "generate_w_coord:0|3 xgen_generated:0|3 velocities:4 opacity:1"},
    {"GeomMeshFile",
     "file:9 anim_speed:1 anim_offset:1 anim_frame:1 anim_type:0 anim_override:0 anim_start:0 anim_length:0 "
     "use_alembic_offset:0|3 flip_axis:0 scale:1"},
    {"GeomStaticSmoothedMesh",
     "mesh:10 displacement_tex_float:13 displacement_tex_color:11 displace_2d:0|3 vector_displacement:0 "
     "displacement_shift:1 displacement_amount:1 use_globals:0|3 use_bounds:0|3 min_bound:5 max_bound:5 "
     "max_subdivs:0"},
    {"GeomDisplacedMesh",
     "mesh:10 displacement_tex_float:13 displacement_tex_color:11 displace_2d:0|3 vector_displacement:0 "
     "displacement_shift:1 displacement_amount:1 use_globals:0|3 use_bounds:0|3 min_bound:5 max_bound:5"},
    {"GeomHair",
     "mesh:10 length_base:1 thickness_base:1 gravity_base:1 bend:1 taper:1 scale:1 hair_knots:0 dir_var:1 "
     "length_var:1 thickness_var:1 gravity_var:1 curl_radius_var:1 distribution:0 perFace:0 perArea:1 "
     "generate_w_coord:0|3 curl_enabled:0|3 curl_radius:1 curl_angle:1 gravity_vector:4 faceList:0 "
     "fixed_areas:0 areaList:1 placement:0 mtlID:0 mtlIDList:0 bend_direction_tex:11 initial_direction_tex:11 "
     "length_tex:13 thickness_tex:13 gravity_tex:13 bend_tex:13 density_tex:13 curl_tex:13"},
    {"GeomScatter",
     "targets:10 models:10 area_modifiers:10 look_at_target:10 instance_count_limit:0 seed:0 "
     "scatter_type:0 avoid_collisions:0|3 avoid_collisions_spacing:1 spline_spacing:1 spline_jitter:1 "
     "spline_offset:1 spline_follow_amount:1 surface_scatter_mode:0 surface_random_use_density:0|3 "
     "surface_random_count:0 surface_random_edge_size:1 surface_map_pattern:0 surface_map_planar:0|3 "
     "surface_map_spacing_u:1 surface_map_spacing_v:1 surface_map_jitter_u:1 surface_map_jitter_v:1 "
     "surface_map_offset_u:1 surface_map_offset_v:1 surface_map_lock_v:0|3 volume_random_use_density:0|3 "
     "volume_random_count:0 volume_random_edge_size:1 surface_slope_limit_enabled:0|3 "
     "surface_slope_limit_mode:0 surface_slope_limit_min:1 surface_slope_limit_max:1 "
     "surface_altitude_limit_enabled:0|3 surface_altitude_limit_mode:0 surface_altitude_limit_min:1 "
     "surface_altitude_limit_max:1 surface_altitude_limit_falloff_curve:4 "
     "surface_altitude_limit_falloff_curve_interp:0 transforms_translation_step_x:0|3 "
     "transforms_translation_step_y:0|3 transforms_translation_step_z:0|3 "
     "transforms_translation_map_x:0|3 transforms_translation_map_y:0|3 transforms_translation_map_z:0|3 "
     "transforms_translation_map_mode:0 transforms_translation_from:4 transforms_translation_to:4 "
     "transforms_translation_step:1 transforms_rotation_step_x:0|3 transforms_rotation_step_y:0|3 "
     "transforms_rotation_step_z:0|3 transforms_rotation_map_x:0|3 transforms_rotation_map_y:0|3 "
     "transforms_rotation_map_z:0|3 transforms_rotation_map_mode:0 transforms_rotation_from:4 "
     "transforms_rotation_to:4 transforms_rotation_step:1 transforms_rotation_normal_alignment:1 "
     "look_at_enabled:0|3 look_at_falloff_distance:1 look_at_horizontal:0|3 transforms_scale_step_x:0|3 "
     "transforms_scale_step_y:0|3 transforms_scale_step_z:0|3 transforms_scale_map_x:0|3 "
     "transforms_scale_map_y:0|3 transforms_scale_map_z:0|3 transforms_scale_map_mode:0 "
     "transforms_scale_from:4 transforms_scale_to:4 transforms_scale_step:1 transforms_scale_uniform:0|3 "
     "targets_tangent_mode:0 edge_trimming_enabled:0|3 transforms_rotation_preserve:0|3 "
     "transforms_scale_preserve:0|3 look_at_models_orientation_axis:0 "
     "look_at_models_orientation_axis_invert:0|3 target_factors:1 model_frequencies:1 model_parents:0 "
     "spline_vertices:4 spline_vertex_counts:0 spline_transforms:8 area_modifiers_vertices:4 "
     "area_modifiers_vertex_counts:0 area_modifiers_operation:0 area_modifiers_falloff_near:1 "
     "area_modifiers_falloff_far:1 area_modifiers_scale:1 area_modifiers_density:1 area_modifiers_axis:0 "
     "look_at_falloff_curve:4 look_at_falloff_curve_interp:0 flip_axis:0 instance_override_id_packs:0 "
     "instance_override_transforms:8 surface_random_density_map:11 transforms_translation_map:11 "
     "transforms_rotation_map:11 transforms_scale_map:11"},
    {"GeomScatterSpline", "vertices:4 triangulate:0"},
    // Instancers and nested scenes.
    {"GeomInstancer",
     "instances_generator:10 sources:10000 trimmers:10000 instance_ids:0 transforms:8 extra_channels:10"},
    {"Instancer",
     "instances:10000 visible:0|3 use_time_instancing:0|3 use_additional_params:0|3 use_visibility:0|3 "
     "extra_channels:10"},
    {"Instancer2",
     "instances:10000 visible:0|3 use_time_instancing:0|3 use_additional_params:0|3 use_visibility:0|3 "
     "extra_channels:10"},
    {"InstancerExtraChannels", "structure_type:9 data_raw:0"},
    {"GeomInstancerTrimmer", "visibility_list:0"},
    {"GeomRayserverInstancer", "file:9 flip_axis:0"},
    {"ZorvScene",
     "disable:0|3 add_nodes:0|3 add_lights:0|3 filepath:9 transform:8 flip_axis:0 anim_override:0|3 "
     "anim_speed:1 anim_type:0 anim_offset:1 anim_start:0 anim_length:0"},
    // Materials of .zvmat files and what their import makes.
    {"MtlZVmat", "filename:9 mtlname:9"},
    {"MtlMulti", ""},
    {"TexTriPlanar", "texture_x:11 size:1 blend:1 blend_method:0"},
    // Looked up by name for its track category.
    {"TexSky", ""},
    // Counted per variant in the plug-in statistics.
    {"UVWGenChannel",
     "wrap_u:0 wrap_v:0 wrap_w:0 crop_u:0 crop_v:0 crop_w:0 wrap_mode:0 coverage:4 tex_transform:8 "
     "uvw_transform:8"},
    {"UVWGenObject", "uvw_transform:8"},
    {"TexOutput",
     "color_mult:5|6|11 color_offset:5|6|11 output_mult:5|6|11 invert:0|3 output_clamp:0|3 "
     "alpha_from_intensity:0|3"},
    {"TexBezierCurve", "points:1 types:0 use_end_tangents:0|3 out_of_range_type:0"},
    // The sample room: rectangle lights, a single-BRDF material over the
    // generic BRDF, a checker over a channel generator.
    {"LightRectangle",
     "transform:8 enabled:0|3 color:5|6|11 intensity:1 units:0 diffuse_contribution:1 "
     "specular_contribution:1 affectDiffuse:0|3 affectSpecular:0|3 use_global_light_level:0|3 shadows:0|3 "
     "shadowBias:1 pivot_offset:4 scene_name:9 invisible:0|3 affectReflections:0|3 noDecay:0|3 "
     "doubleSided:0|3 lightPortal:0 is_disc:0|3 u_size:1 v_size:1 directional:1 ignoreLightNormals:0|3 "
     "use_rect_tex:0|3 tex_resolution:0 rect_tex:11"},
    // A scatter's look-at target outside the scene's objects.
    {"SunLight", "transform:8 target_transform:8"},
    {"MtlSingleBRDF", "brdf:10"},
    {"BRDFZorvMtl",
     "self_illumination_gi:0|3 fresnel:0|3 fresnel_ior_lock:0|3 reflect_affect_alpha:0|3 "
     "refract_affect_alpha:0|3 refract_affect_shadows:0|3 option_double_sided:0|3 option_reflect_on_back:0|3 "
     "option_glossy_fresnel:0|3 option_use_roughness:0|3 coat_bump_lock:0|3 brdf_type:0 gtr_gamma:1 "
     "refract:11 refract_glossiness:13 fog_color:5 fog_color_tex:11 fog_mult:1 fog_unit_scale_on:0|3 "
     "fog_bias:1 diffuse:11 self_illumination:11 reflect:11 reflect_glossiness:13 fresnel_ior:13 "
     "metalness:13 coat_color:11 coat_amount:13 coat_glossiness:13 coat_ior:13 refract_ior:13 "
     "opacity_source:0 opacity_color:11 opacity:13 bump_map:11 bump_type:0 bump_amount:13"},
    {"TexChecker", "white_color:11 black_color:11 uvwgen:10"},
    {"TexBitmap", "bitmap:10 uvwgen:10"},
    {"BitmapBuffer", "file:9 color_space:0 gamma:1"},
};

// Tries the alternatives from left to right and compares them as whole numbers. For "5|6|11" and
// code 11 the pieces 5 and 6 fail and 11 matches. For "1" and code 10 nothing matches, which a
// search for the text within the code would get wrong.
bool codeAccepted(const std::string& codes, int code) {
  std::istringstream in(codes);
  // Each piece has to be a plain number, because atoi turns text without digits into 0, and 0 is
  // itself the code for ints.
  for (std::string one; std::getline(in, one, '|');)
    if (std::atoi(one.c_str()) == code) return true;
  // Also reached for an empty list, which yields no pieces and so accepts no code.
  return false;
}

// Takes each entry through two look-ups, first the type's row and then each parameter within that
// row, and compares the code found with the codes allowed. Missing names stop the test, while a
// wrong code is recorded and the loop goes on.
TEST(CatalogueTypes, HoldsEveryTypeTranslationReadsWithEachParameterAtItsCode) {
  for (const ReadType& read : kReadTypes) {
    // Adds the type to the failures reported inside this turn of the loop, which is why the
    // messages below name just the parameter.
    SCOPED_TRACE(read.type);
    const zorv::TypeRow* row = findType(read.type);
    // The row is dereferenced below, so a null must stop here. This ends the whole test and not
    // just this entry: types later in the table stay unchecked until the missing one is back, so a
    // single failure here may hide others.
    ASSERT_NE(row, nullptr) << "missing type";
    // For entries with an empty string, such as MtlMulti, the loop below makes no turn, and
    // finding the row was the whole check.
    std::istringstream items(read.params);
    for (std::string item; items >> item;) {
      // Splits the item at its first colon. In "coordinate_system:0|3" the colon is at 17, so the
      // name is the first 17 characters and the codes are what follows from position 18, "0|3".
      // Without a colon, find returns npos, and npos + 1 wraps round to 0, so both the name and
      // the codes would be the whole item.
      const size_t colon = item.find(':');
      const std::string name = item.substr(0, colon);
      // Looks in this type's row only, so a parameter of the same name on another type cannot
      // satisfy the entry.
      const zorv::ParamRow* param = findParam(*row, name.c_str());
      // Has to stop the test for the same reason as the missing type: param->code is read next.
      ASSERT_NE(param, nullptr) << "missing parameter " << name;
      // Does not stop the test, so one run lists all the wrong codes it meets up to the first
      // missing name. The message gives the row's code beside the accepted ones, which shows
      // whether the row or this table is out of step.
      EXPECT_TRUE(codeAccepted(item.substr(colon + 1), param->code))
          << name << " has code " << param->code << ", expected " << item.substr(colon + 1);
    }
  }
}

}  // namespace
