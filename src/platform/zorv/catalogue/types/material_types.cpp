// Materials (answering the material interface) and BRDFs (the BRDF
// interface); the material manager routes plug-ins by the two.
#include "platform/zorv/catalogue/types/catalogue_type_parts.h"

namespace zorv::catalogue {

namespace {

constexpr const char* kMaterialFiles = "file_kinds(zvmat) file_mode(0)";

}  // namespace

std::span<const TypeRow> materialTypes() {
  static const TypeRow rows[] = {
      {"MtlSingleBRDF", {kMaterialInterfaceId}, {{"brdf", 10, nullptr}, {"scene_name", 9, ""}}},
      {"MtlMulti",
       {kMaterialInterfaceId},
       {{"mtls_list", 10, nullptr},
        {"ids_list", 0, "0"},
        {"mtlid_gen", 10, nullptr},
        {"wrap_id", 3, "0"},
        {"scene_name", 9, ""}}},
      // A material of a .zvmat file, "mtlname" naming it within the file.
      {"MtlZVmat", {kMaterialInterfaceId}, {{"filename", 9, "", kMaterialFiles}, {"mtlname", 9, ""}}},
      // Glossiness 1, an index of refraction of 1.6 and black reflection and
      // refraction: a plain grey diffuse surface.
      {"BRDFZorvMtl",
       {kBrdfInterfaceId},
       {{"diffuse", 11, "0.5 0.5 0.5 1"},
        {"self_illumination", 11, kBlackAColor},
        {"self_illumination_gi", 3, "1"},
        {"brdf_type", 0, "4"},
        {"gtr_gamma", 1, "2"},
        {"reflect", 11, kBlackAColor},
        {"reflect_glossiness", 13, "1"},
        {"fresnel", 3, "1"},
        {"fresnel_ior", 13, "1.6"},
        {"fresnel_ior_lock", 3, "1"},
        {"metalness", 13, "0"},
        {"reflect_affect_alpha", 0, "0"},
        {"refract", 11, kBlackAColor},
        {"refract_glossiness", 13, "1"},
        {"refract_ior", 13, "1.6"},
        {"refract_affect_alpha", 0, "0"},
        {"refract_affect_shadows", 3, "0"},
        {"fog_color", 5, kWhite},
        {"fog_color_tex", 11, kWhiteAColor},
        {"fog_mult", 1, "1"},
        {"fog_unit_scale_on", 3, "0"},
        {"fog_bias", 1, "0"},
        {"coat_color", 11, kWhiteAColor},
        {"coat_amount", 13, "0"},
        {"coat_glossiness", 13, "1"},
        {"coat_ior", 13, "1.6"},
        {"coat_bump_lock", 3, "0"},
        {"opacity_source", 0, "0"},
        {"opacity", 13, "1"},
        {"opacity_color", 11, kWhiteAColor},
        {"bump_map", 11, kBlackAColor},
        {"bump_type", 0, "0"},
        {"bump_amount", 13, "1"},
        {"option_double_sided", 3, "1"},
        {"option_reflect_on_back", 3, "0"},
        {"option_glossy_fresnel", 3, "1"},
        {"option_use_roughness", 3, "0"}}},
  };
  return rows;
}

}  // namespace zorv::catalogue
