/*
 * Builds, copies, resets and destroys a light's properties and resources, and answers placement
 * and bounds queries from them. The property manager binds the pointers of the Light block, and
 * the queries read them through boolOf, intOf and floatOf, which accept null. Queries declared on
 * Light cast themselves to LightEx to reach the transform, up vector and sun state. getIESShape
 * feeds the bounds, and getUTCDayFraction feeds the geolocated placement.
 */
#include "zvdx/scene/light_ex.h"

#include <algorithm>
#include <cmath>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_time_zones.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx {
namespace {

void addPoint(BLASBox& box, const ZUtils::Vector& p) {
  for (int i = 0; i < 3; ++i) {
    box.lo[i] = std::min(box.lo[i], p[i]);
    box.hi[i] = std::max(box.hi[i], p[i]);
  }
}

// The eight corners of centre +- the extents along the transform's columns.
void addTransformedBox(BLASBox& box, const ZUtils::Transform& t, const ZUtils::Vector& lo,
                       const ZUtils::Vector& hi) {
  // Bits 0, 1 and 2 of the counter choose x, y and z: corner 5 takes hi.x, lo.y and hi.z. All
  // eight are needed because a rotation can make any of them the outermost.
  for (int corner = 0; corner < 8; ++corner) {
    const ZUtils::Vector p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                           (corner & 4) ? hi.z : lo.z);
    addPoint(box, t * p);
  }
}

}  // namespace

LightEx::LightEx(Scene* owner, bool resetToDefaults)
    : MovableObject(kObjectLight, owner, kInvalidMovableUID) {
  // Without an owner or hub there is no manager, and the property pointers stay null.
  PropertyDescriptionsManager* manager = owner && owner->hub ? owner->hub->propertyDescriptions : nullptr;
  if (manager) {
    className = manager->getClass(objectTypeName(kObjectLight));
    // The base address passed is that of the Light part, because binding offsets are counted from
    // there.
    manager->createProperties(className, properties, static_cast<Light*>(this));
  }
  // The light observes itself, so afterValueChange can pass its property changes on to the scene.
  addObserver(this);
  if (resetToDefaults) properties.resetToDefaults();
}

LightEx::~LightEx() {
  removeObserver(this);
  destroySunState();
  textureHandle.release();
  iesHandle.release();
}

// A null property reads as false, 0 or 0.0, so the queries also work on a light whose properties
// were not created.
bool LightEx::boolOf(const Property* p) { return p && p->value.boolValue(); }
int32_t LightEx::intOf(const Property* p) { return p ? p->value.intValue() : 0; }
float LightEx::floatOf(const Property* p) { return p ? p->value.floatValue() : 0.0f; }

// Makes the copy through the scene, so a light without one returns null. The sun state is not
// shared: each light deletes its own, and the copy gets one from getSunState when needed.
MovableObject* LightEx::clone(MovableUID newObjectId, int32_t instanceId, uint8_t /*flag*/) {
  if (!scene) return nullptr;
  LightEx* copy = scene->allocateLight();
  copy->id = newObjectId;
  scene->registerLight(copy);
  copy->name = newObjectId >= 0 ? scene->objects.getName(newObjectId) : ZUtils::CharString();
  copy->geometryInstance = instanceId;
  copy->transform = transform;
  copy->iesHandle = iesHandle;
  copy->textureHandle = textureHandle;
  copy->frameSequence = frameSequence;
  copy->textureMaterialId = textureMaterialId;
  copy->up = up;
  copy->skyMark = 0;
  // Copying values can run change hooks on the new light, so its handles, placement and material
  // id are already set by now.
  copy->properties.copyValuesFrom(properties);
  // The copied IES file ran its hook while the copy still had the default
  // intensity mode, which takes the intensity from the profile.
  if (copy->intensity && intensity && copy->intensity->value != intensity->value)
    copy->intensity->setValue(intensity->value);
  // The material id is the complement of its position: -6 refers to position 5. The copy counts as
  // one more user of that material.
  if (textureMaterialId != kInvalidMaterialIndex && scene->materialManager) {
    MaterialManager& materials = *scene->materialManager;
    if (MaterialManager::MaterialEx* material = materials.getMaterial(~textureMaterialId)) {
      // Read before the use is added. Only a count of 0 or -1 marks the used materials as changed;
      // another user of a material already in use does not.
      const int32_t before = material->useCount;
      materials.addMaterialUse(~textureMaterialId, 1);
      if (before == 0 || before == -1) materials.usedDirty = true;
    }
    // The copy's texture is baked with the next light upload.
    scene->lightTexturesDirty = true;
  }
  scene->lightsDirty = true;
  return copy;
}

void LightEx::afterValueChange(Property& property) {
  if (scene) scene->onLightPropertyChanged(*this, property);
}

// Repeats the constructor's binding steps on an existing object, then puts placement, handles and
// marks back to their starting values. Neither id nor scene is assigned here.
void LightEx::reset() {
  // Observers hear that the properties go before the slot, and with it the
  // properties' addresses, can be reused; then the list is made afresh.
  clearProperties();
  properties.owner = this;
  if (PropertyDescriptionsManager* manager = scene && scene->hub ? scene->hub->propertyDescriptions : nullptr) {
    className = manager->getClass(objectTypeName(kObjectLight));
    manager->createProperties(className, properties, static_cast<Light*>(this));
  }
  addObserver(this);
  emptyPosition = nullptr;
  sceneSunMark = 0;
  liveLinkMark = 0;
  deleted = false;
  properties.resetToDefaults();
  sourceAsset = -1;
  name = ZUtils::CharString();
  geometryInstance = -1;
  transform = ZUtils::Transform();
  recordIndex = -1;
  iesHandle.release();
  textureHandle.release();
  textureMaterialId = kInvalidMaterialIndex;
  destroySunState();
  up = ZUtils::Vector(0.0f, 0.0f, 1.0f);
  skyMark = 0;
}

// Returns a copy, or default values when no profile is attached. With a manager set, getInfo must
// return a valid pointer, as it is dereferenced unchecked.
IESProfileInfo LightEx::iesInfo() const {
  return iesHandle.manager ? *iesHandle.manager->getInfo(iesHandle) : IESProfileInfo();
}

// Created on first request and owned by the light. getGizmoTransform tests the pointer directly
// instead, so asking for a placement does not create a state.
SunLightState* LightEx::getSunState() {
  if (!sunState) sunState = new SunLightState;
  return sunState;
}

void LightEx::destroySunState() {
  if (!sunState) return;
  // The texture is released while the state still exists. Clearing the pointer afterwards lets the
  // destructor call this again after a reset.
  sunState->skyTexture.release();
  delete sunState;
  sunState = nullptr;
}

// Takes sizes from the override properties or from the profile, and lets the shape code decide
// which of them form the extents. Despite the name, not every extent is a half: codes 1, 4 to 6
// and 11 to 13 keep whole lengths that getBoundingBox halves. Codes 11 to 15 also return negative
// extents, whose sign the caller must handle.
void LightEx::getIESShape(ZUtils::Vector& halfExtents, int32_t& kind, int32_t& axis, int32_t& code) const {
  float w, l, h, d;
  if (boolOf(ies_override_file_shape)) {
    code = intOf(ies_light_shape);
    w = floatOf(ies_light_width);
    l = floatOf(ies_light_length);
    h = floatOf(ies_light_height);
    d = floatOf(ies_light_diameter);
  } else {
    const IESProfileInfo info = iesInfo();
    code = info.shape;
    w = info.width;
    l = info.length;
    h = info.height;
    d = info.diameter;
  }
  // An unlisted code keeps these zeros, so its bounding box shrinks to the light's position.
  kind = axis = 0;
  ZUtils::Vector e(0, 0, 0);
  switch (code) {
    case 1:
      e = {w, l, 0};
      break;
    case 2:
      kind = 1;
      e = {d / 2, d / 2, 0};
      break;
    case 3:
      kind = 2;
      e = {d / 2, d / 2, d / 2};
      break;
    case 4:
      kind = 3;
      e = {d / 2, d / 2, h};
      break;
    case 5:
      kind = 3;
      // For kind 3 the axis number tells which extent holds the length: 0 means z, 1 means x and 2
      // means y.
      axis = 2;
      e = {d / 2, l, d / 2};
      break;
    case 6:
      kind = 3;
      axis = 1;
      e = {w, d / 2, d / 2};
      break;
    case 7:
    case 8:
      kind = 1;
      e = {w / 2, l / 2, 0};
      break;
    case 9:
    case 10:
      kind = 2;
      e = {w / 2, l / 2, h / 2};
      break;
    case 11:
      kind = 3;
      e = {-w / 2, -l / 2, h};
      break;
    case 12:
      kind = 3;
      axis = 2;
      e = {-w / 2, l, -h / 2};
      break;
    case 13:
      kind = 3;
      axis = 1;
      e = {w, -l / 2, -h / 2};
      break;
    case 14:
      kind = 1;
      axis = 1;
      // The flat side is y here. Code 14 uses the width for both x and z, while code 15 takes z
      // from the height.
      e = {-w / 2, 0, -w / 2};
      break;
    case 15:
      kind = 1;
      axis = 1;
      e = {-w / 2, 0, -h / 2};
      break;
    case 16:
      kind = 4;
      e = {w / 2, l / 2, h / 2};
      break;
    default:
      break;
  }
  // Profile sizes are meters.
  const float metersScale =
      scene && scene->rendererOptions && scene->rendererOptions->metresPerSceneUnit > 0.0f
          ? scene->rendererOptions->metresPerSceneUnit
          : 1.0f;
  // Dividing by metres per unit gives scene units: at 0.01, a size of 0.2 becomes 20. Missing
  // options or a scale not above zero leave sizes unchanged. Override sizes are converted too.
  halfExtents = e * (1.0f / metersScale);
}

bool Light::isInfinite() const {
  const int32_t kind = LightEx::intOf(type);
  if (kind == kLightDirect || kind == kLightInfinite || kind == kLightSun) return true;
  // A missing decay property reads as 0, so such a light counts as infinite.
  return kind == kLightMaxDirect && LightEx::intOf(decay_type) == 0;
}

// Noon with daylight saving at UTC+1 gives 11/24 - 1/24, about 0.417. At UTC+8 without it, 06:30
// gives 6.5/24 - 8/24, about -0.063, which lies in the previous UTC day.
double Light::getUTCDayFraction() const {
  const Variant::TimeValue t = time ? time->value.timeValue() : Variant::TimeValue{};
  int32_t hour = t.hour;
  if (LightEx::boolOf(daylight_saving_time)) hour = hour == 0 ? 23 : hour - 1;
  const int32_t zone = LightEx::intOf(time_zone);
  // A zone outside the list (a damaged project) counts as UTC.
  const double zoneHours = zone >= 0 && zone < kLightTimeZoneCount ? kLightTimeZones[zone].utcOffsetHours : 0.0;
  // Not wrapped: the solar position takes any day fraction.
  return (double(hour) + double(t.minute) / 60.0 + double(t.second) / 3600.0) / 24.0 - zoneHours / 24.0;
}

ZUtils::Transform Light::getGizmoTransform() const {
  const auto& self = *static_cast<const LightEx*>(this);
  ZUtils::Transform t = self.transform;
  const int32_t mode = LightEx::intOf(sun_position_mode);
  // Mode 1 replaces the rotation only and keeps the stored position, while modes 2 and 3 replace
  // the whole transform. In other cases the stored transform is returned as it is.
  if (mode == 1) {
    const float len = vectorLength(self.up);
    // A zero up vector is passed on unchanged, as normalising it would divide by zero.
    const ZUtils::Vector up = len > 0.0f ? self.up * (1.0f / len) : self.up;
    t.m = sunMatrixFromAltitudeAzimuth(LightEx::floatOf(altitude), LightEx::floatOf(azimuth), up);
  } else if ((mode == 2 || mode == 3) && self.sunState) {
    const ZUtils::Vector2 geo =
        geo_coordinates ? geo_coordinates->value.vector2Value() : ZUtils::Vector2(0.0f, 0.0f);
    const Variant::DateValue d = date ? date->value.dateValue() : Variant::DateValue{};
    // The coordinates hold latitude first, then longitude.
    t = sunMatrixFromGeolocation(self.up.z == 1.0f, LightEx::floatOf(north_offset), double(geo.y), double(geo.x),
                                 SunDate{d.day, d.month, d.year}, getUTCDayFraction());
  }
  return t;
}

// A case that lacks the data it needs breaks out of the switch and ends with the single point at
// the position.
BLASBox Light::getBoundingBox() const {
  const auto& self = *static_cast<const LightEx*>(this);
  const ZUtils::Transform& t = self.transform;
  BLASBox box;
  switch (LightEx::intOf(type)) {
    case kLightRectangle: {
      // The size counts from the centre to the edge: a column length of 2 and u_size 3 reach 6
      // units each way. A disc uses u for both directions and is bounded by its enclosing square.
      const float u = vectorLength(t.m.c[0]) * LightEx::floatOf(u_size);
      const float v = LightEx::boolOf(is_disc) ? u : vectorLength(t.m.c[1]) * LightEx::floatOf(v_size);
      const ZUtils::Vector x = normalizedColumn(t.m.c[0]) * u, y = normalizedColumn(t.m.c[1]) * v;
      addPoint(box, t.offset - x - y);
      addPoint(box, t.offset + x - y);
      addPoint(box, t.offset + x + y);
      addPoint(box, t.offset - x + y);
      return box;
    }
    case kLightSphere: {
      // A sphere stays round under uneven scaling by taking the mean: column lengths 1, 1 and 4
      // with radius 2 give 4.
      const float r =
          (vectorLength(t.m.c[0]) + vectorLength(t.m.c[1]) + vectorLength(t.m.c[2])) / 3.0f * LightEx::floatOf(radius);
      addPoint(box, t.offset - ZUtils::Vector(r, r, r));
      addPoint(box, t.offset + ZUtils::Vector(r, r, r));
      return box;
    }
    case kLightIES: {
      if (!self.hasValidIES()) break;
      ZUtils::Vector e;
      int32_t kind, axis, code;
      self.getIESShape(e, kind, axis, code);
      // These codes keep the whole length along the cylinder axis.
      if (code == 4 || code == 11) e.z *= 0.5f;
      if (code == 5 || code == 12) e.y *= 0.5f;
      if (code == 6 || code == 13) e.x *= 0.5f;
      // Code 1 returns both sizes whole, so the entire vector is halved.
      if (code == 1) e = e * 0.5f;
      // With the signs dropped, -e and e are the true low and high corners.
      e = {std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)};
      addTransformedBox(box, t, -e, e);
      return box;
    }
    case kLightMesh: {
      if (self.geometryInstance < 0 || !self.scene || !self.scene->tlas) break;
      const BLASBox local = self.scene->tlas->getInstanceBounds(self.geometryInstance);
      // An empty box has no meaningful corners to transform, so the position is used instead.
      if (local.isEmpty()) break;
      addTransformedBox(box, t, {local.lo[0], local.lo[1], local.lo[2]},
                        {local.hi[0], local.hi[1], local.hi[2]});
      return box;
    }
    default:
      break;
  }
  addPoint(box, t.offset);
  return box;
}

}  // namespace zvdx
