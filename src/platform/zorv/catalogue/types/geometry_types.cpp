// Nodes, geometry, instancers and nested scenes.
#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

namespace {

// Mesh caches open through the mesh cache loader; nested scene files through
// the scene parser.
constexpr const char* kMeshCacheFiles = "file_kinds(zvmesh,abc) file_mode(0)";
constexpr const char* kSceneFiles = "file_kinds(zvscene) file_mode(0)";

}  // namespace

std::span<const TypeRow> geometryTypes() {
  static const TypeRow rows[] = {
      // "scene_name": display name, then the host path of the object.
      {"Node",
       {},
       {{"transform", 8, kIdentityTransform},
        {"geometry", 10, nullptr},
        {"material", 10, nullptr},
        {"visible", 3, "1"},
        {"scene_name", 9, ""},
        {"pivot_offset", 4, kZeroVector},
        {"objectID", 0, "0"},
        {"user_attributes", 9, ""},
        {"user_attributes_bin", 0, "0"}}},
      // "map_channels" is a list of [channel, vector list, int list] records.
      {"GeomStaticMesh",
       {},
       {{"vertices", 4, kZeroVector},
        {"faces", 0, "0"},
        {"normals", 4, kZeroVector},
        {"faceNormals", 0, "0"},
        {"map_channels", 10000, nullptr},
        {"map_channels_names", 9, ""},
        {"face_mtlIDs", 0, "0"},
        {"edge_visibility", 0, "0"},
        {"osd_subdiv_enable", 3, "1"},
        {"osd_subdiv_level", 0, "0"}}},
      {"GeomMayaHair",
       {},
       {{"num_hair_vertices", 0, "0"},
        {"hair_vertices", 4, kZeroVector},
        {"widths", 1, "1"},
        {"strand_uvw", 4, kZeroVector},
        {"colors", 5, kWhite},
        {"incandescence", 5, kBlack},
        {"transparency", 5, kBlack},
        {"velocities", 4, kZeroVector},
        {"opacity", 1, "1"},
        {"generate_w_coord", 3, "0"},
        {"xgen_generated", 3, "0"}}},
      {"GeomMeshFile",
       {},
       {{"file", 9, "", kMeshCacheFiles},
        {"anim_speed", 1, "1"},
        {"anim_type", 0, "0"},
        {"anim_offset", 1, "0"},
        {"anim_override", 0, "0"},
        {"anim_frame", 1, "0"},
        {"anim_start", 0, "0"},
        {"anim_length", 0, "0"},
        {"use_alembic_offset", 3, "0"},
        {"flip_axis", 0, "0"},
        {"scale", 1, "1"}}},
      // "max_subdivs" 256 and "use_globals" give the scene's default level 2.
      {"GeomStaticSmoothedMesh",
       {},
       {{"mesh", 10, nullptr},
        {"displacement_tex_float", 13, "0"},
        {"displacement_tex_color", 11, kBlackAColor},
        {"displace_2d", 3, "0"},
        {"vector_displacement", 0, "0"},
        {"displacement_shift", 1, "0"},
        {"displacement_amount", 1, "1"},
        {"use_globals", 3, "1"},
        {"use_bounds", 3, "0"},
        {"min_bound", 5, kBlack},
        {"max_bound", 5, kWhite},
        {"max_subdivs", 0, "256"}}},
      {"GeomDisplacedMesh",
       {},
       {{"mesh", 10, nullptr},
        {"displacement_tex_float", 13, "0"},
        {"displacement_tex_color", 11, kBlackAColor},
        {"displace_2d", 3, "0"},
        {"vector_displacement", 0, "0"},
        {"displacement_shift", 1, "0"},
        {"displacement_amount", 1, "1"},
        {"use_globals", 3, "1"},
        {"use_bounds", 3, "0"},
        {"min_bound", 5, kBlack},
        {"max_bound", 5, kWhite}}},
      {"GeomHair", {}, {{"mesh", 10, nullptr}}},
      {"GeomScatter",
       {},
       {{"targets", 10, nullptr},
        {"models", 10, nullptr},
        {"area_modifiers", 10, nullptr},
        {"look_at_target", 10, nullptr}}},
      // "sources" and "trimmers" hold one plug-in or a list of two lists.
      {"GeomInstancer",
       {},
       {{"instances_generator", 10, nullptr},
        {"sources", 10000, nullptr},
        {"trimmers", 10000, nullptr},
        {"instance_ids", 0, "0"},
        {"transforms", 8, kIdentityTransform},
        {"extra_channels", 10, nullptr}}},
      // "instances": the sample time, then one mixed record per instance.
      {"Instancer",
       {},
       {{"instances", 10000, nullptr},
        {"visible", 3, "1"},
        {"use_time_instancing", 3, "0"},
        {"use_additional_params", 3, "0"},
        {"use_visibility", 3, "0"},
        {"extra_channels", 10, nullptr}}},
      {"Instancer2",
       {},
       {{"instances", 10000, nullptr},
        {"visible", 3, "1"},
        {"use_time_instancing", 3, "0"},
        {"use_additional_params", 3, "0"},
        {"use_visibility", 3, "0"},
        {"extra_channels", 10, nullptr}}},
      // Per-copy values of an instancer: "data_raw" holds float32 bit patterns
      // in the layout "structure_type" names.
      {"InstancerExtraChannels", {}, {{"structure_type", 9, ""}, {"data_raw", 0, "0"}}},
      // One visibility bit per triangle of the geometry it trims.
      {"GeomInstancerTrimmer", {}, {{"visibility_list", 0, "0"}}},
      // "flip_axis" is the child load's up-axis mode: 1 converts automatically.
      {"GeomRayserverInstancer", {}, {{"file", 9, "", kSceneFiles}, {"flip_axis", 0, "1"}}},
      {"ZorvScene",
       {},
       {{"disable", 3, "0"},
        {"add_nodes", 3, "1"},
        {"add_lights", 3, "1"},
        {"filepath", 9, "", kSceneFiles},
        {"transform", 8, kIdentityTransform},
        {"flip_axis", 0, "1"},
        {"anim_override", 3, "0"},
        {"anim_speed", 1, "1"},
        {"anim_type", 0, "0"},
        {"anim_offset", 1, "0"},
        {"anim_start", 0, "0"},
        {"anim_length", 0, "0"}}},
  };
  return rows;
}

}  // namespace zorv::catalogue
