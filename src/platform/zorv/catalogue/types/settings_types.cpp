// Scene-wide settings and render channels.
#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

std::span<const TypeRow> settingsTypes() {
  static const TypeRow rows[] = {
      {"InfoRenderEngine",
       {},
       {{"host", 9, ""},
        {"host_version", 9, ""},
        {"version", 9, ""},
        {"exporter_version", 9, ""},
        {"build", 9, ""},
        {"engine_type", 9, ""}}},
      // "frames" holds single frames and [first, last] ranges side by side,
      // so it takes any kind.
      {"SettingsOutput",
       {},
       {{"frames_per_second", 1, "24"},
        {"anim_start", 1, "0"},
        {"anim_end", 1, "0"},
        {"frames", 10000, nullptr},
        // 0 leaves the image size to the program.
        {"img_width", 0, "0"},
        {"img_height", 0, "0"}}},
      {"SettingsDefaultDisplacement", {}, {{"maxSubdivs", 0, "256"}, {"amount", 1, "1"}}},
      // Frame rate: "frames_scale" when set, else 1 / "seconds_scale"; both
      // unset give 24 frames per second.
      {"SettingsUnitsInfo",
       {},
       {{"meters_scale", 1, "1"},
        {"photometric_scale", 1, "1"},
        {"rgb_color_space", 0, "0"},
        {"seconds_scale", 1, "0.0416666679"},
        {"frames_scale", 1, "0"},
        {"scene_upDir", 4, "0 0 1"},
        {"coordinate_system", 0, "0"}}},
      // The environment without a dome: the GI and background colours or
      // textures, the global light level and the volumes ("EnvironmentFog").
      {"SettingsEnvironment",
       {},
       {{"bg_color", 5, kBlack},
        {"bg_tex", 11, kBlackAColor},
        {"bg_tex_mult", 1, "1"},
        {"use_bg", 3, "1"},
        {"gi_color", 5, kBlack},
        {"gi_tex", 11, kBlackAColor},
        {"gi_tex_mult", 1, "1"},
        {"use_gi", 3, "1"},
        {"global_light_level", 5, kWhite},
        {"environment_volume", 10, nullptr}}},
      // Defaults as the renderer's scattering-fog options have them.
      {"EnvironmentFog",
       {},
       {{"enabled", 3, "1"},
        {"color", 5, "0.85 0.85 0.85"},
        {"color_tex", 11, "0.85 0.85 0.85 1"},
        {"color_mult", 1, "1"},
        {"emission", 5, kBlack},
        {"emission_tex", 11, kBlackAColor},
        {"emission_mult", 1, "1"},
        {"emission_mult_tex", 13, "1"},
        {"distance", 1, "10"},
        {"density_tex", 13, "1"},
        {"transparency", 5, "0.375 0.375 0.375"},
        {"transparency_tex", 11, "0.375 0.375 0.375 1"},
        {"height", 1, "10"},
        {"use_height", 3, "1"},
        {"affect_gi", 3, "0"},
        {"scatter_gi", 3, "0"},
        {"max_steps", 0, "80"},
        {"step_size", 1, "0.3"},
        {"cutoff_threshold", 1, "0.001"}}},
      {"RenderChannelColor", {}, {{"name", 9, ""}}},
      // Per channel an id (object or material ids by "use_mtl_id") and a
      // list of objects, inclusive unless its flag is cleared (as a new
      // multimatte of the application).
      {"RenderChannelMultiMatte",
       {},
       {{"name", 9, ""},
        {"exclude_list_red", 10, nullptr},
        {"exclude_list_green", 10, nullptr},
        {"exclude_list_blue", 10, nullptr},
        {"red_id", 0, "0"},
        {"green_id", 0, "0"},
        {"blue_id", 0, "0"},
        {"alpha_id", 0, "0"},
        {"exclude_list_red_as_inclusive_set", 3, "1"},
        {"exclude_list_green_as_inclusive_set", 3, "1"},
        {"exclude_list_blue_as_inclusive_set", 3, "1"},
        {"use_mtl_id", 3, "0"}}},
  };
  return rows;
}

}  // namespace zorv::catalogue
