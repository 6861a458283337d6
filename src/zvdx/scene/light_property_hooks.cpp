/*
 * Reacts to edits of light properties by recomputing which dependent properties are active and by
 * moving or rescaling partner values. A hook finds its light through lightOfProperty and derives
 * the new state from the light's current values, not from the change itself, so running it twice
 * gives the same flags. Rules that several triggers share, such as those for colour, shadow bias
 * and intensity, sit in the apply helpers so that the hooks agree. Setters store the edited value
 * before they touch its partner, so the partner is what gives way. The IES file hook does the
 * heaviest work: it swaps the loaded profile and copies its data into the light's file properties.
 */
#include "zvdx/scene/light_property_hooks.h"

#include <algorithm>
#include <cstring>

#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

// Stored shape codes index this table, so reordering rows would change the meaning of saved
// values. The flags follow the struct's order: width, length, height, diameter. Code 4, for
// example, uses height and diameter.
const LightIESShape kLightIESShapes[kLightIESShapeCount] = {
    {"Point", false, false, false, false},
    {"Rectangle", true, true, false, false},
    {"Circle", false, false, false, true},
    {"Sphere", false, false, false, true},
    {"Vert. cylinder", false, false, true, true},
    {"Hor. cylinder along lum. length", false, true, false, true},
    {"Hor. cylinder along lum. width", true, false, false, true},
    {"Ellipse along lum. length", true, true, false, false},
    {"Ellipse along lum. width", true, true, false, false},
    {"Ellipsoid along lum. length", true, true, true, false},
    {"Ellipsoid along lum. width", true, true, true, false},
    {"Elliptic cylinder", true, true, true, false},
    {"Hor. elliptic cylinder along lum. length", true, true, true, false},
    {"Hor. elliptic cylinder along lum. width", true, true, true, false},
    {"Vertical circle", true, false, false, false},
    {"Vertical ellipse", true, false, true, false},
    {"Cuboid", true, true, true, false},
};

namespace {

constexpr float kPi = 3.1415927f;

bool on(const Property* p) { return LightEx::boolOf(p); }
int32_t intOf(const Property* p) { return LightEx::intOf(p); }
float floatOf(const Property* p) { return LightEx::floatOf(p); }
// A null property is skipped, so callers can pass the light's members unchecked.
void setActive(Property* p, bool active) {
  if (p) p->setActive(active);
}
void assign(Property* p, const Variant& v) {
  if (p) p->setValue(v);
}

// The portal flag counts for rectangle and mesh lights; on another type it is ignored even when
// set.
bool isPortal(const LightEx& l) {
  const int32_t t = l.lightType();
  return (t == kLightRectangle || t == kLightMesh) && on(l.simpleLightPortal);
}
// Relies on the order of the type codes: a type numbered above kLightIES is not soft here,
// whatever its flag says.
bool isSoft(const LightEx& l) { return l.lightType() <= kLightIES && on(l.soft_shadows); }

void applyShadowBias(LightEx& l) { setActive(l.shadowBias, on(l.shadows) && !isPortal(l)); }

// A texture replaces the colour on rectangle lights but not on mesh lights, where buildLightRecord
// still multiplies by it.
void applyColor(LightEx& l) {
  const int32_t t = l.lightType();
  const bool textured = t == kLightRectangle && on(l.rect_has_texture) && on(l.use_texture);
  setActive(l.color, !((t == kLightRectangle || t == kLightMesh) && (on(l.simpleLightPortal) || textured)));
}
// A disc needs the resolution even without a texture, because its plain form is also sampled from
// a baked texture.
void applyTexResolution(LightEx& l) {
  setActive(l.tex_resolution, on(l.is_disc) || (on(l.rect_has_texture) && on(l.use_texture)));
}
// In IES mode 0 the intensity comes from the profile, and a portal has a fixed radiance, so
// neither leaves the user a value to edit.
void applyIntensity(LightEx& l) {
  setActive(l.intensity, !((l.lightType() == kLightIES && intOf(l.ies_intensity_mode) == 0) || isPortal(l)));
}

// The reference flux of an intensity mode of an IES light.
float iesReference(int32_t mode, const IESProfileInfo& info) {
  const float fallback = 4.0f * kPi * kPi;
  switch (mode) {
    case 1:
      return info.prescribedFlux > 0.0f ? info.prescribedFlux : fallback;
    case 2:
      return info.integratedFlux > 0.0f ? info.integratedFlux : fallback;
    case 3:
      // May be zero or less, so callers check the peak before they divide by it or switch to it.
      return info.maxIntensity;
    default:
      return 0.0f;
  }
}

// Assigns the edited value, then moves `other` when the pair is out of order:
// the start never above the end.
void orderedSetter(Property& p, const Variant& v, Property* Light::*other, bool isStart) {
  // Stored before the owner lookup, so a property without a light still takes its value.
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !(l->*other)) return;
  Property* q = l->*other;
  const float value = v.floatValue(), partner = floatOf(q);
  // With an end of 40, a new start of 50 gives 50 > 40 and the end moves to 50. Equal values count
  // as ordered and stay.
  if (isStart ? value > partner : partner > value) q->setValue(Variant(value));
}

}  // namespace

LightEx* lightOfProperty(const Property& property) {
  PropertyOwner* owner = property.owner;
  if (!owner) return nullptr;
  const char* name = owner->className.name().ptr();
  // The class name is what justifies the static casts below; without this test they would
  // reinterpret an unrelated owner as a light.
  if (!name || std::strcmp(name, objectTypeName(kObjectLight)) != 0) return nullptr;
  return static_cast<LightEx*>(static_cast<MovableObject*>(owner));
}

void LightEx::updateSkyProperties() {
  const RendererOptionsImpl* options = scene ? scene->rendererOptions : nullptr;
  // Without a scene or its options the sky counts as off, and the whole group goes inactive.
  const bool sky = options && intOf(options->env_use_texture) == 2;
  const int32_t model = intOf(sky_model);
  for (Property* p : {sky_model, ground_albedo, blend_angle, horizon_offset}) setActive(p, sky);
  // Model 4 leaves this one, turbidity and ozone inactive, while the four properties above stay
  // active for every model.
  setActive(horiz_illum, sky && (model == 1 || model == 2));
  setActive(turbidity, sky && model != 4);
  setActive(ozone, sky && model != 4);
}

void LightEx::updateIESShapeProperties() {
  const bool useOverride = on(ies_override_file_shape);
  const int32_t s = useOverride ? intOf(ies_light_shape) : intOf(ies_light_shape_file);
  // A code outside the table gives an empty shape, so no size property becomes active.
  const LightIESShape uses = s >= 0 && s < kLightIESShapeCount ? kLightIESShapes[s] : LightIESShape{};
  // The two property arrays and `used` share one index order. With the override off and file shape
  // 4, the file height and file diameter become active and the four user sizes do not.
  Property* user[4] = {ies_light_width, ies_light_length, ies_light_height, ies_light_diameter};
  Property* file[4] = {ies_light_width_file, ies_light_length_file, ies_light_height_file,
                       ies_light_diameter_file};
  const bool used[4] = {uses.width, uses.length, uses.height, uses.diameter};
  setActive(ies_light_shape, useOverride);
  setActive(ies_light_shape_file, !useOverride);
  for (int i = 0; i < 4; ++i) {
    setActive(user[i], useOverride && used[i]);
    setActive(file[i], !useOverride && used[i]);
  }
}

// Picks the text variant of the intensity property. An IES light uses 6 for mode 0, 5 for mode 3
// and 7 otherwise; other lights use their quantity code from 1 to 4, and 0 for anything else.
void LightEx::updateIntensityQuantity() {
  if (!intensity) return;
  int32_t variant;
  if (lightType() == kLightIES) {
    const int32_t mode = intOf(ies_intensity_mode);
    variant = mode == 0 ? 6 : (mode == 3 ? 5 : 7);
  } else {
    const int32_t q = intOf(quantity);
    variant = q >= 1 && q <= 4 ? q : 0;
  }
  intensity->setTextVariant(variant);
}

void lightShadowGroupHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  const bool soft = isSoft(*l);
  applyShadowBias(*l);
  // Depends on the type alone, not on the flag's own value, so switching soft shadows off does not
  // deactivate the switch.
  setActive(l->soft_shadows, l->lightType() <= kLightIES);
  setActive(l->soft_illumination, soft && l->lightType() == kLightIES);
  for (Property* q : {l->area_speculars, l->shadowShape, l->shadowRadius0}) setActive(q, soft);
  // Shadow shape 0 has three radii; other shapes use just shadowRadius0, which was handled above.
  for (Property* q : {l->shadowRadius1, l->shadowRadius2}) setActive(q, soft && intOf(l->shadowShape) == 0);
}

void lightQuantityHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) l->updateIntensityQuantity();
}

void lightTextureHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  applyColor(*l);
  applyTexResolution(*l);
}

void lightSunPositionHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  // Mode 1 takes the angles directly, modes 2 and 3 take place and time, and any other mode leaves
  // both groups inactive.
  const int32_t mode = intOf(l->sun_position_mode);
  for (Property* q :
       {l->north_offset, l->geo_coordinates, l->date, l->time, l->time_zone, l->daylight_saving_time})
    setActive(q, mode == 2 || mode == 3);
  setActive(l->altitude, mode == 1);
  setActive(l->azimuth, mode == 1);
}

void lightSkyHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) l->updateSkyProperties();
}

void lightIESFileHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  const ZUtils::CharString& path = l->ies_file ? l->ies_file->value.stringValue() : ZUtils::CharString();
  // No profile is held and none is asked for, so there is no need to stall the devices.
  if (l->iesHandle.index == -1 && path.isEmpty()) return;
  Scene* scene = l->scene;
  // No GPU work may still read the profile that goes.
  if (scene) submitAndWaitAll(scene->devices, nullptr);
  // Released even if the new path fails to resolve, so the light does not keep the old profile
  // under a new file name.
  l->iesHandle.release();
  if (scene && scene->iesLibrary) {
    // The profiles are keyed by the path the scene's asset folders resolve.
    const ZUtils::CharString resolved =
        path.isEmpty() ? path : scene->pathResolver.resolvePath(path.ptr(), nullptr);
    if (!resolved.isEmpty()) l->iesHandle = scene->iesLibrary->load(resolved.ptr(), nullptr);
  }
  const IESProfileInfo info = l->iesInfo();
  // Mode 0 ties the intensity to the profile, so it has to follow the newly loaded flux.
  if (l->lightType() == kLightIES && intOf(l->ies_intensity_mode) == 0)
    assign(l->intensity, Variant(info.integratedFlux));
  assign(l->ies_light_shape_file, Variant(info.shape));
  assign(l->ies_light_width_file, Variant(info.width));
  assign(l->ies_light_length_file, Variant(info.length));
  assign(l->ies_light_height_file, Variant(info.height));
  assign(l->ies_light_diameter_file, Variant(info.diameter));
  assign(l->ies_prescribed_power, Variant(info.prescribedFlux));
  assign(l->ies_integrated_power, Variant(info.integratedFlux));
  assign(l->ies_max_intensity, Variant(info.maxIntensity));
  // Must follow the shape assignment above, since it reads ies_light_shape_file when the override
  // is off.
  l->updateIESShapeProperties();
}

void lightIESIntensityModeHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  applyIntensity(*l);
  l->updateIntensityQuantity();
}

void lightIESShapeHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) l->updateIESShapeProperties();
}

void lightDiscHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  // A disc has one radius: getShapeFrame takes it from u_size and ignores v_size.
  setActive(l->v_size, !on(l->is_disc));
  applyTexResolution(*l);
}

void lightPortalHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  applyIntensity(*l);
  applyColor(*l);
  // buildLightRecord overrides some of these for a portal: shadows are forced on, and the
  // invisible and double-sided flags are dropped.
  const bool portal = isPortal(*l);
  for (Property* q : {l->invisible, l->doubleSided, l->shadows, l->use_global_light_level})
    setActive(q, !portal);
  applyShadowBias(*l);
}

void lightAffectDiffuseHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) setActive(l->diffuse_contribution, on(l->affectDiffuse));
}
void lightAffectSpecularHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) setActive(l->specular_contribution, on(l->affectSpecular));
}
void lightDecayTypeHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) setActive(l->decay_start, intOf(l->decay_type) != 0);
}
void lightNearAttenuationHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  setActive(l->near_attenuation_start, on(l->near_attenuation));
  setActive(l->near_attenuation_end, on(l->near_attenuation));
}
void lightFarAttenuationHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  setActive(l->far_attenuation_start, on(l->far_attenuation));
  setActive(l->far_attenuation_end, on(l->far_attenuation));
}
void lightShapeTypeHook(Property& p) {
  if (LightEx* l = lightOfProperty(p)) setActive(l->rect_aspect, intOf(l->shape_type) != 0);
}
void lightBarnDoorHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  for (Property* q : {l->barnDoorLeft, l->barnDoorRight, l->barnDoorTop, l->barnDoorBottom})
    setActive(q, on(l->barnDoor));
}
void lightDecayRegionsHook(Property& p) {
  LightEx* l = lightOfProperty(p);
  if (!l) return;
  for (Property* q : {l->startDistance1, l->endDistance1, l->startDistance2, l->endDistance2,
                      l->startDistance3, l->endDistance3})
    setActive(q, on(l->useDecayRegions));
}

void lightNearStartSetter(Property& p, const Variant& v) {
  orderedSetter(p, v, &Light::near_attenuation_end, true);
}
void lightNearEndSetter(Property& p, const Variant& v) {
  orderedSetter(p, v, &Light::near_attenuation_start, false);
}
void lightFarStartSetter(Property& p, const Variant& v) {
  orderedSetter(p, v, &Light::far_attenuation_end, true);
}
void lightFarEndSetter(Property& p, const Variant& v) {
  orderedSetter(p, v, &Light::far_attenuation_start, false);
}

void lightHotspotSpotSetter(Property& p, const Variant& v) {
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !l->fallsize_spot) return;
  // The properties hold radians, while the minimum gap of 3 is in degrees. A hotspot of 40 against
  // a falloff of 41 moves the falloff to 43; near the top the clamp to 180 wins over the gap.
  const float hot = v.floatValue() * 180.0f / kPi, fall = floatOf(l->fallsize_spot) * 180.0f / kPi;
  if (fall - hot < 3.0f)
    l->fallsize_spot->setValue(Variant(std::clamp(hot + 3.0f, 0.0f, 180.0f) * kPi / 180.0f));
}

void lightFallsizeSpotSetter(Property& p, const Variant& v) {
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !l->hotspot_spot) return;
  const float fall = v.floatValue() * 180.0f / kPi, hot = floatOf(l->hotspot_spot) * 180.0f / kPi;
  // The mirror of the hotspot setter: here the hotspot yields. A falloff of 2 would ask for a
  // hotspot of -1, which is clamped to 0.
  if (fall - hot < 3.0f)
    l->hotspot_spot->setValue(Variant(std::clamp(fall - 3.0f, 0.0f, 180.0f) * kPi / 180.0f));
}

void lightHotspotDirectSetter(Property& p, const Variant& v) {
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !l->fallsize_direct) return;
  // These are plain sizes, not angles, so there is no conversion and no upper limit. A hotspot of
  // 10 with a falloff of 12 pushes the falloff to 13.
  const float hot = v.floatValue();
  if (floatOf(l->fallsize_direct) - hot < 3.0f)
    l->fallsize_direct->setValue(Variant(std::max(hot + 3.0f, 0.0f)));
}

void lightFallsizeDirectSetter(Property& p, const Variant& v) {
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !l->hotspot_direct) return;
  const float fall = v.floatValue();
  // Lowering the falloff pulls the hotspot down with it, but not below 0.
  if (fall - floatOf(l->hotspot_direct) < 3.0f)
    l->hotspot_direct->setValue(Variant(std::max(fall - 3.0f, 0.0f)));
}

void lightIESIntensityModeSetter(Property& p, const Variant& v) {
  // The old mode must be read before setValue overwrites it, because the rescaling below needs
  // both modes.
  const int32_t oldMode = p.value.intValue(), newMode = v.intValue();
  if (newMode == oldMode) return;
  p.setValue(v);
  LightEx* l = lightOfProperty(p);
  if (!l || !l->intensity) return;
  const IESProfileInfo info = l->iesInfo();
  if (newMode == 0) {
    l->intensity->setValue(Variant(info.integratedFlux));
    return;
  }
  // A profile without a positive peak gives mode 3 nothing to scale to, so the intensity keeps its
  // number.
  if (newMode < 0 || newMode > 3 || (newMode == 3 && !(info.maxIntensity > 0.0f))) return;
  float factor = 1.0f;
  // Keeps the light's level relative to the profile. With a prescribed flux of 1000 and an
  // integrated flux of 800, an intensity of 500 in mode 1 is a factor of 0.5 and becomes 400 in
  // mode 2. Coming from mode 0 the factor stays 1, which gives the new mode's full reference
  // value.
  if (oldMode == 1 || oldMode == 2 || (oldMode == 3 && info.maxIntensity > 0.0f))
    factor = floatOf(l->intensity) / iesReference(oldMode, info);
  l->intensity->setValue(Variant(factor * iesReference(newMode, info)));
}

}  // namespace zvdx
