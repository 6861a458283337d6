#pragma once
// The change hooks and setters of the light properties. Hooks run after
// every assignment of their property and keep the light's dependent
// properties consistent (mostly their active flag); setters take the user's
// edits and keep paired values ordered.
#include <cstdint>

namespace zvdx {

class LightEx;
class Property;
class Variant;

// The light that owns a property of the class "Light"; null otherwise.
LightEx* lightOfProperty(const Property& property);

// The luminous-opening shapes of IES profiles (the shape code is the
// index) and the sizes each uses.
struct LightIESShape {
  const char* name;
  bool width, length, height, diameter;
};
inline constexpr int32_t kLightIESShapeCount = 17;
extern const LightIESShape kLightIESShapes[kLightIESShapeCount];

void lightShadowGroupHook(Property& p);
void lightQuantityHook(Property& p);
void lightTextureHook(Property& p);
void lightSunPositionHook(Property& p);
void lightSkyHook(Property& p);
void lightIESFileHook(Property& p);
void lightIESIntensityModeHook(Property& p);
void lightIESShapeHook(Property& p);
void lightDiscHook(Property& p);
void lightPortalHook(Property& p);
void lightAffectDiffuseHook(Property& p);
void lightAffectSpecularHook(Property& p);
void lightDecayTypeHook(Property& p);
void lightNearAttenuationHook(Property& p);
void lightFarAttenuationHook(Property& p);
void lightShapeTypeHook(Property& p);
void lightBarnDoorHook(Property& p);
void lightDecayRegionsHook(Property& p);

void lightNearStartSetter(Property& p, const Variant& v);
void lightNearEndSetter(Property& p, const Variant& v);
void lightFarStartSetter(Property& p, const Variant& v);
void lightFarEndSetter(Property& p, const Variant& v);
void lightHotspotSpotSetter(Property& p, const Variant& v);
void lightFallsizeSpotSetter(Property& p, const Variant& v);
void lightHotspotDirectSetter(Property& p, const Variant& v);
void lightFallsizeDirectSetter(Property& p, const Variant& v);
void lightIESIntensityModeSetter(Property& p, const Variant& v);

}  // namespace zvdx
