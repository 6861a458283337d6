// What the scene does when a light's properties change, the light's
// projector texture, and the filter that keeps the shared unit light meshes
// from being disposed of with a light.
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {

void Scene::onLightPropertyChanged(LightEx& light, Property& property) {
  const int32_t kind = light.lightType();
  if ((kind == kLightMaxOmni || kind == kLightMaxSpot || kind == kLightMaxDirect) &&
      &property == light.projector_tex_filepath) {
    if (!light.textureHandle.empty() || !property.value.stringValue().isEmpty()) {
      // The texture that goes may still be read by submitted work.
      submitAndWaitAll(devices, nullptr);
      loadLightProjectorTexture(light);
    }
  }
  if (kind == kLightSun && light.sunState && property.desc &&
      (property.desc->categoryFlags & Light::kSkyFlag))
    light.sunState->dirty = true;
  // Rectangle and mesh lights both have baked light textures.
  if ((kind == kLightRectangle || kind == kLightMesh) &&
      (&property == light.enabled || &property == light.is_disc || &property == light.use_texture ||
       &property == light.tex_resolution))
    lightTexturesDirty = true;
  if (light.id >= 0) markObjectChanged(light.id);
  lightsDirty = true;
}

void Scene::loadLightProjectorTexture(LightEx& light) {
  light.textureHandle.release();
  const ZUtils::CharString& path =
      light.projector_tex_filepath ? light.projector_tex_filepath->value.stringValue() : ZUtils::CharString();
  if (path.isEmpty() || !textureManager) return;
  // Image gamma 0 linear, 1 sRGB, 2 from the image.
  static constexpr int32_t kColorSpaces[3] = {0, 2, 3};
  const int32_t gamma = LightEx::intOf(light.projector_tex_gamma);
  TextureLoadOptions options;
  options.colorSpace = gamma >= 0 && gamma <= 2 ? kColorSpaces[gamma] : 0;
  light.textureHandle = textureManager->getTextureFromFile(path.ptr(), &pathResolver, options);
}

BLASWrapper* Scene::filterUnitMesh(BLASWrapper* mesh) const {
  if (!mesh || mesh == unitLightRect) return nullptr;
  for (const auto& [segments, sphere] : unitSpheres)
    if (sphere == mesh) return nullptr;
  return mesh;
}

}  // namespace zvdx
