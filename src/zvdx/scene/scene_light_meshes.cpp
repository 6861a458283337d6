// The shared unit meshes that rectangle and sphere lights are instanced
// from, and the default sun of a new scene.
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx {
namespace {

// A light of a scene without property descriptions has no properties.
void setLightValue(Property* property, const Variant& value) {
  if (property) property->setValue(value);
}

}  // namespace

BLASWrapper* Scene::getUnitLightRectangle(ZUtils::Table<BLASWrapper*>& newBLASes) {
  if (unitLightRect) return unitLightRect;
  createMainTLAS();
  unitLightRect = tlas->createBLAS("UnitLightRect");
  unitLightRect->addUnitRectangle(1.0f, 1.0f);
  newBLASes.append(unitLightRect);
  return unitLightRect;
}

BLASWrapper* Scene::getUnitLightSphere(ZUtils::Table<BLASWrapper*>& newBLASes, int32_t segments) {
  if (auto it = unitSpheres.find(segments); it != unitSpheres.end()) return it->second;
  createMainTLAS();
  BLASWrapper* sphere = tlas->createBLAS("UnitSphere");
  sphere->addUnitSphere(1.0f, segments);
  unitSpheres[segments] = sphere;
  newBLASes.append(sphere);
  return sphere;
}

int32_t Scene::createDefaultSun(bool yUp) {
  const int32_t slot = allocateLight(true);
  LightEx* light = lightAt(slot);
  setLightValue(light->Light::type, Variant(int32_t(kLightSun)));
  light->name = "Solvane Default Sun";
  setLightValue(light->enabled, Variant(false));
  setLightValue(light->intensity, Variant(0.033f));
  if (yUp) light->up = ZUtils::Vector(0.0f, 1.0f, 0.0f);
  ZUtils::Transform placement;
  placement.m = sunMatrixFromAltitudeAzimuth(45.0f, 0.0f, light->up);
  light->transform = placement;
  setLightValue(light->altitude, Variant(45.0f));
  setLightValue(light->sky_model, Variant(int32_t(4)));
  setLightValue(light->sun_position_mode, Variant(int32_t(1)));
  setLightValue(light->shadowBias, Variant(0.001f));
  light->updateSkyProperties();
  light->id = objects.addObject(placement, {}, light->name, light->name, kInvalidMovableUID, yUp, -1, 1);
  registerLight(light);
  sunLight = light;
  light->sceneSunMark = 1;
  sunEnabled = false;  // callers that want it lit enable it
  if (rendererOptions && rendererOptions->env_has_sun) rendererOptions->env_has_sun->setValue(Variant(true));
  return slot;
}

void Scene::lightWithDefaultSun() {
  if (!sunLight) return;
  setLightValue(sunLight->enabled, Variant(true));
  sunEnabled = true;
  // The PRG clear sky's dataset is not shipped (its sky would be black and its
  // sun colourless); the Hosek-Wilkie model's tables are.
  setLightValue(sunLight->sky_model, Variant(int32_t(3)));
  sunLight->updateSkyProperties();
  // A dark ground: a pale model would not stand out from the sky model's
  // ground of albedo 0.2, which fills most of a view from slightly above.
  setLightValue(sunLight->ground_albedo, Variant(ZUtils::Color(0.03f, 0.03f, 0.03f)));
  if (rendererOptions && rendererOptions->env_use_texture)
    rendererOptions->env_use_texture->setValue(Variant(int32_t(2)));
}

}  // namespace zvdx
