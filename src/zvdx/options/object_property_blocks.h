#pragma once
// The property blocks of the scatter, fur and multimatte objects: a
// Property* field per description that a panel reaches directly, filled when
// the object's list is made from its class. Each field is named after its
// property. A block also names its object and scene, so a panel handed the
// block reaches the object's id, its property list and the scene's graph.
namespace zvdx {

class MovableObject;
class Property;
class Scene;

// The scatter configuration itself ("common.", "surfaceScattering.", ...) is
// reached by name in the object's list; only the object's own switches and
// the area settings have fields.
struct MorvaScatterProperties {
  MovableObject* object = nullptr;
  Scene* scene = nullptr;
  // The binding slots of the scatter object's own properties, in slot order.
  Property* version = nullptr;
  Property* enabled = nullptr;
  Property* areaIncExc_near = nullptr;
  Property* areaIncExc_far = nullptr;
  Property* areaIncExc_scale = nullptr;
  Property* areaIncExc_density = nullptr;
  Property* areaIncExc_projection = nullptr;
  Property* include_children_of_models = nullptr;
  Property* transforms_rotation_preserve = nullptr;
  Property* transforms_scale_preserve = nullptr;
  Property* targets_tangent_mode = nullptr;
  Property* edge_trimming_enabled = nullptr;
  Property* look_at_models_orientation_axis = nullptr;
  Property* look_at_models_orientation_axis_invert = nullptr;
  Property* look_at_use_external = nullptr;
  Property* look_at_external_p1 = nullptr;
  Property* look_at_external_p2 = nullptr;
  Property* msg_look_at_use_external = nullptr;
};

struct ZorvFurProperties {
  MovableObject* object = nullptr;
  Scene* scene = nullptr;
  Property* enabled = nullptr;
  Property* length_base = nullptr;
  Property* thickness_base = nullptr;
  Property* gravity_base = nullptr;
  Property* bend = nullptr;
  Property* taper = nullptr;
  Property* scale = nullptr;
  Property* hair_knots = nullptr;
  Property* dir_var = nullptr;
  Property* length_var = nullptr;
  Property* thickness_var = nullptr;
  Property* gravity_var = nullptr;
  Property* distribution = nullptr;
  Property* perFace = nullptr;
  Property* perArea = nullptr;
  Property* generate_w_coord = nullptr;
  Property* curl_enabled = nullptr;
  Property* curl_radius = nullptr;
  Property* curl_angle = nullptr;
  Property* curl_radius_var = nullptr;
  Property* gravity_vector = nullptr;
  // Written by the hair generator; shown, never edited or saved.
  Property* stat_gen_time_sec = nullptr;
  Property* stat_num_gen_strands = nullptr;
  Property* stat_num_gen_segments = nullptr;
  Property* stat_num_blases = nullptr;
  Property* segmentLimit = nullptr;
  Property* debug_isolate_shard_idx = nullptr;
};

struct MultiMatteProperties {
  MovableObject* object = nullptr;
  Scene* scene = nullptr;
  Property* enabled = nullptr;
  Property* red_id = nullptr;
  Property* green_id = nullptr;
  Property* blue_id = nullptr;
  Property* alpha_id = nullptr;
  Property* use_mtl_id = nullptr;
  Property* exclude_list_red_as_inclusive_set = nullptr;
  Property* exclude_list_green_as_inclusive_set = nullptr;
  Property* exclude_list_blue_as_inclusive_set = nullptr;
  Property* exclude_list_alpha_as_inclusive_set = nullptr;
  Property* red_with_children = nullptr;
  Property* green_with_children = nullptr;
  Property* blue_with_children = nullptr;
  Property* alpha_with_children = nullptr;
};

}  // namespace zvdx
