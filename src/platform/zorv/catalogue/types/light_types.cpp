// Light plug-ins.
#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

std::span<const TypeRow> lightTypes() {
  // Static storage is required, because the returned span points into this array and the shallow
  // row copies made by types() still refer to lists it holds.
  static const TypeRow rows[] = {
      // "lightPortal": 0 a light, 1 a full portal, 2 a simple portal.
      {"LightRectangle",
       {kLightInterfaceId},
       {{"enabled", 3, "1"},
        {"transform", 8, kIdentityTransform},
        {"pivot_offset", 4, kZeroVector},
        {"scene_name", 9, ""},
        {"color", 5, kWhite},
        {"intensity", 1, "1"},
        {"units", 0, "0"},
        {"diffuse_contribution", 1, "1"},
        {"specular_contribution", 1, "1"},
        {"affectDiffuse", 3, "1"},
        {"affectSpecular", 3, "1"},
        {"affectReflections", 3, "1"},
        {"use_global_light_level", 3, "1"},
        {"shadows", 3, "1"},
        {"shadowBias", 1, "0"},
        {"invisible", 3, "0"},
        {"noDecay", 3, "0"},
        {"doubleSided", 3, "0"},
        {"lightPortal", 0, "0"},
        {"is_disc", 3, "0"},
        {"u_size", 1, "1"},
        {"v_size", 1, "1"},
        {"directional", 1, "0"},
        {"ignoreLightNormals", 3, "0"},
        {"use_rect_tex", 3, "0"},
        {"rect_tex", 11, kWhiteAColor},
        {"tex_resolution", 0, "512"}}},
  };
  // The span takes its length from the array, so a further light type needs only another row,
  // under a name no other part uses; types() then picks it up when it joins the parts.
  return rows;
}

}  // namespace zorv::catalogue
