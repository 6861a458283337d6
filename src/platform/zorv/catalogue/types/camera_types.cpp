// Camera plug-ins: the view, the physical camera and the settings and film
// modifiers grouped with them by "scene_name". Defaults follow the camera
// block's own (focus distance 10, aperture 1, 5 blades, f-number 8).
#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

std::span<const TypeRow> cameraTypes() {
  static const TypeRow rows[] = {
      {"RenderView",
       {kCameraViewInterfaceId},
       {{"scene_name", 9, ""},
        {"dont_affect_settings", 3, "0"},
        {"transform", 8, kIdentityTransform},
        {"fov", 1, "0.785398185"},  // 45 degrees
        {"focalDistance", 1, "10"},
        {"clipping", 3, "0"},
        {"clipping_near", 1, "0"},
        {"clipping_far", 1, "1e18"},
        {"orthographic", 3, "0"},
        {"orthographicWidth", 1, "1000"},
        {"ortho_adjust_to_scene", 3, "0"}}},
      // Lengths in millimetres, angles as the camera import reads them.
      {"CameraPhysical",
       {kPhysicalCameraInterfaceId},
       {{"scene_name", 9, ""},
        {"specify_focus", 3, "0"},
        {"focus_distance", 1, "10"},
        {"target_distance", 1, "10"},
        {"specify_fov", 3, "0"},
        {"fov", 1, "0.785398185"},
        {"film_width", 1, "36"},
        {"focal_length", 1, "40"},
        {"zoom_factor", 1, "1"},
        {"lens_shift", 1, "0"},
        {"horizontal_shift", 1, "0"},
        {"horizontal_offset", 1, "0"},
        {"vertical_offset", 1, "0"},
        {"f_number", 1, "8"},
        {"shutter_speed", 1, "300"},  // 1 / seconds, as the camera block starts
        {"ISO", 1, "200"},
        {"use_dof", 3, "0"},
        {"blades_enable", 3, "0"},
        {"blades_num", 0, "5"},
        {"blades_rotation", 1, "0"},  // degrees
        {"center_bias", 1, "0"},
        {"anisotropy", 1, "0"},
        {"exposure", 0, "1"},
        {"exposure_value", 1, "0"},
        {"white_balance", 5, kWhite}}},
      {"CameraFilmTransform",
       {kCameraSettingsInterfaceId},
       {{"scene_name", 9, ""}, {"postscale", 1, "1"}, {"transx", 1, "0"}, {"transy", 1, "0"}}},
      {"SettingsCamera",
       {kCameraSettingsInterfaceId},
       {{"scene_name", 9, ""},
        {"override_resolution", 3, "0"},
        {"override_width", 0, "640"},
        {"override_height", 0, "480"}}},
      {"SettingsCameraDof",
       {kCameraSettingsInterfaceId},
       {{"scene_name", 9, ""},
        {"on", 3, "0"},
        {"aperture", 1, "1"},
        {"focal_dist", 1, "10"},
        {"center_bias", 1, "0"},
        {"sides_on", 3, "0"},
        {"sides_num", 0, "5"},
        {"rotation", 1, "0"},  // radians
        {"anisotropy", 1, "0"}}},
  };
  return rows;
}

}  // namespace zorv::catalogue
