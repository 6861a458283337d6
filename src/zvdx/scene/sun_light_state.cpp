/*
 * Turns a sun light's properties into a computed sky and into the sun's fields of its GPU light
 * record. SunLightState::update() does the work, and only while the state is dirty: it settles the
 * placement, fills the parameter block, updates the sky and builds a frame around the direction
 * the sky uses. fillSunLightRecord() reuses a clean state, while currentSunTransform() forces a
 * new computation. A changed property or scene setting therefore reaches the record only once the
 * state has been marked dirty.
 */
#include "zvdx/scene/sun_light_state.h"

#include <cmath>

#include "zvdx/options/property.h"
#include "zvdx/scene/hue_correction.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx {
namespace {

constexpr float kPi = 3.14159265358979f;

// A zero vector stays zero rather than turning into NaN.
ZUtils::Vector normalized(const ZUtils::Vector& v) {
  const float len = std::sqrt(dot(v, v));
  return len > 0.0f ? v * (1.0f / len) : v;
}

void copyColor(float out[4], const Property* p) {
  const ZUtils::Color c = p ? p->value.colorValue() : ZUtils::Color(0, 0, 0);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = 1.0f;
}

void copy3(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

}  // namespace

// The sky is released through its own destroy(), and is still null when update() never ran.
SunLightState::~SunLightState() {
  skyTexture.release();
  if (sky) sky->destroy();
}

void SunLightState::update(LightEx& light, const HueCorrection& correction, float unitsScale, int32_t colorSpace,
                           bool zUp) {
  if (!dirty) return;
  dirty = false;
  // The texture was made from the old parameters, so it goes before they change, and skyChanged
  // asks for a new upload.
  skyTexture.release();
  skyChanged = true;

  transform = light.transform;
  // Mode 1 replaces just the matrix and keeps the rest of the light's transform; modes 2 and 3
  // replace all of it. Other values leave the light's own placement.
  const int32_t mode = LightEx::intOf(light.sun_position_mode);
  const ZUtils::Vector up = normalized(light.up);
  if (mode == 1) {
    transform.m = sunMatrixFromAltitudeAzimuth(LightEx::floatOf(light.altitude), LightEx::floatOf(light.azimuth), up);
  } else if (mode == 2 || mode == 3) {
    const ZUtils::Vector2 geo =
        light.geo_coordinates ? light.geo_coordinates->value.vector2Value() : ZUtils::Vector2(0.0f, 0.0f);
    const Variant::DateValue d = light.date ? light.date->value.dateValue() : Variant::DateValue{};
    // The coordinates hold latitude first, then longitude.
    transform = sunMatrixFromGeolocation(zUp, LightEx::floatOf(light.north_offset), double(geo.y), double(geo.x),
                                         SunDate{d.day, d.month, d.year}, light.getUTCDayFraction());
  }

  // Starts from the defaults so that nothing survives from the previous update.
  params = SunSkyParams();
  params.upDirection = up;
  // The matrix's third column points along the sun direction, whichever mode produced it.
  params.sunDirection = normalized(transform.m.c[2]);
  params.turbidity = LightEx::floatOf(light.turbidity);
  params.sizeMultiplier = LightEx::floatOf(light.size_multiplier);
  params.intensity = LightEx::floatOf(light.intensity);
  params.ozone = LightEx::floatOf(light.ozone);
  params.waterVapour = LightEx::floatOf(light.water_vapour);
  params.skyModel = LightEx::intOf(light.sky_model);
  params.horizIllum = LightEx::floatOf(light.horiz_illum);
  copyColor(params.filterColor, light.color);
  copyColor(params.groundAlbedo, light.ground_albedo);
  // cos(90 - a) is the sine of the blend angle: 30 degrees gives 0.5.
  params.blend = std::cos((90.0f - LightEx::floatOf(light.blend_angle)) * kPi / 180.0f);
  params.horizonOffset = LightEx::floatOf(light.horizon_offset);
  params.colorMode = LightEx::intOf(light.color_mode);
  params.unitsScale = unitsScale;
  params.colorSpace = colorSpace;

  if (!sky) sky = new SunSky;
  sky->update(params);

  // Read back from the sky rather than from `params`, so the frame follows the direction the sky
  // really uses.
  const ZUtils::Vector l = sky->params.sunDirection;
  const float xz = l.x * l.x + l.z * l.z, xy = l.x * l.x + l.y * l.y;
  ZUtils::Vector t(1.0f, 0.0f, 0.0f);
  // The tangent is perpendicular to l, built from whichever projection is longer, which keeps the
  // divisor away from zero for a unit l. For l = (0, 0, 1) it is (-1, 0, 0) and the bitangent (0,
  // -1, 0). A zero l keeps the x axis.
  if (xz > xy)
    t = ZUtils::Vector(-l.z, 0.0f, l.x) * (1.0f / std::sqrt(xz));
  else if (xy > 0.0f)
    t = ZUtils::Vector(l.y, -l.x, 0.0f) * (1.0f / std::sqrt(xy));
  const ZUtils::Vector b = cross(l, t);
  for (int i = 0; i < 3; ++i) {
    tangent[i] = t[i];
    bitangent[i] = b[i];
    direction[i] = l[i];
  }
  tangent[3] = bitangent[3] = direction[3] = 0.0f;

  sunColor = correction.apply(sky->sunRadiance);
}

void fillSunLightRecord(Scene& scene, LightEx& light, HLSLLightData& record) {
  SunLightState& state = *light.getSunState();
  // Without a sky there is nothing to read below, so the first computation is forced even if the
  // flag was cleared.
  if (!state.sky) state.dirty = true;
  state.update(light, HueCorrection(scene.environmentColorCorrection), scene.photometricScale, scene.rgbColorSpace,
               !scene.mainSceneYUp);
  const SunSky& sky = *state.sky;
  copy3(record.color, 2.0f * sky.sunIrradiance.r, 2.0f * sky.sunIrradiance.g, 2.0f * sky.sunIrradiance.b);
  const float x = sky.cosSunRadius;
  record.uSize = x;
  // Near 1 the reciprocal below would grow without bound, so such a small disc is flagged and gets
  // -1 instead. A cosine of 0.99 gives a vSize of 100.
  if (x > 0.999999f) {
    record.typeAndFlags |= 0x100u;  // a point sun
    record.vSize = -1.0f;
  } else {
    record.vSize = 1.0f / (1.0f - x);
  }
  // Each of c0 to c2 holds one component of all three axes, so tangent, bitangent and direction
  // form the columns and not the rows.
  copy3(record.c0, state.tangent[0], state.bitangent[0], state.direction[0]);
  copy3(record.c1, state.tangent[1], state.bitangent[1], state.direction[1]);
  copy3(record.c2, state.tangent[2], state.bitangent[2], state.direction[2]);
  copy3(record.c3, state.sunColor.r, state.sunColor.g, state.sunColor.b);
  record.distribution = state.params.blend;
  // Degrees to radians.
  record.distributionCoeff = LightEx::floatOf(light.horizon_offset) * kPi / 180.0f;
  setLightRecordTransform(record, state.transform);
}

// Each call for a light in a scene recomputes the whole state, sky included, and drops the sky
// texture, so it costs far more than reading the stored transform.
ZUtils::Transform currentSunTransform(LightEx& light) {
  if (!light.scene) return light.transform;
  Scene& scene = *light.scene;
  SunLightState& state = *light.getSunState();
  // Called while a setting changes, before its hook marks the state.
  state.dirty = true;
  state.update(light, HueCorrection(scene.environmentColorCorrection), scene.photometricScale, scene.rgbColorSpace,
               !scene.mainSceneYUp);
  return state.transform;
}

}  // namespace zvdx
