// One GPU light record from one light: the kind's fields, the radiance from
// the intensity and its units, and the light's geometry instance kept in
// step with the record (mask, material word, placement).
#include "zvdx/scene/light_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/core/color.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kFourPi = 12.566371f;
constexpr float kNoProfileFlux = 39.47842f;  // 4 pi^2

void put(float out[3], const ZUtils::Vector& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// A missing property reads as black.
ZUtils::Color colorOf(const Property* p) { return p ? p->value.colorValue() : ZUtils::Color(0, 0, 0); }
float maxOf(const ZUtils::Color& c) { return std::max({c.r, c.g, c.b}); }
bool on(const Property* p) { return LightEx::boolOf(p); }
float num(const Property* p) { return LightEx::floatOf(p); }
int32_t whole(const Property* p) { return LightEx::intOf(p); }

// Falls back to 1 when the options are missing or hold no positive scale, so the callers can
// divide by its square.
float metersScaleOf(const Scene& scene) {
  return scene.rendererOptions && scene.rendererOptions->metresPerSceneUnit > 0.0f
             ? scene.rendererOptions->metresPerSceneUnit
             : 1.0f;
}

// Used for ramp slopes: a ramp of zero length is stored as slope 0 instead of infinity.
float inverseOrZero(float d) { return d == 0.0f ? 0.0f : 1.0f / d; }

// Simpson's rule over [a, b]; the integrands below are smooth there.
template <class F>
float integrate(F f, float a, float b, int intervals = 64) {
  // An empty, reversed or NaN range contributes nothing. The spot code relies on this when inner
  // and outer angle coincide.
  if (!(b > a)) return 0.0f;
  const float h = (b - a) / float(intervals);
  float sum = f(a) + f(b);
  // The weights alternate 4, 2, 4 between the two ends, which is right only for an even number of
  // intervals.
  for (int i = 1; i < intervals; ++i) sum += f(a + h * float(i)) * (i % 2 ? 4.0f : 2.0f);
  return sum * h / 3.0f;
}

// The solid angle a spot of type 1 fills, its penumbra ramp and dropoff
// weighing each direction as the path tracer lights it, so that a power
// spreads over what the cone sends out.
float spotSolidAngle(const HLSLLightData& r) {
  // In cosine mode writeSpotCone stores a negative slope, so only the magnitude is used here.
  const float coeff = std::fabs(r.distributionCoeff);
  float outer, inner;
  // Recovers both angles from the stored slope. In cosine mode an outer angle of 60 degrees and an
  // inner one of 45 are stored as 0.5 and a slope of about -4.83; 0.5 + 1 / 4.83 = 0.707 leads
  // back to 45 degrees. The other mode stores the outer angle itself and the inverse of the
  // penumbra.
  if (r.typeAndFlags & 0x100000u) {
    outer = std::acos(std::clamp(r.distribution, -1.0f, 1.0f));
    inner = coeff > 0.0f ? std::acos(std::clamp(r.distribution + 1.0f / coeff, -1.0f, 1.0f)) : outer;
  } else {
    outer = r.distribution;
    inner = coeff > 0.0f ? outer - 1.0f / coeff : outer;
  }
  outer = std::clamp(outer, 0.0f, kPi);
  inner = std::clamp(inner, 0.0f, outer);
  const float k = r.c0[0];
  const auto dropoff = [k](float theta) { return k > 0.0f ? std::pow(std::max(std::cos(theta), 0.0f), k) : 1.0f; };
  // Full intensity up to the inner angle: the integral of cos^k sin.
  const float c = std::max(std::cos(inner), 0.0f);
  float full = k > 0.0f ? (1.0f - std::pow(c, k + 1.0f)) / (k + 1.0f) : 1.0f - std::cos(inner);
  const auto ramp = [&](float theta) {
    float w;
    if (r.typeAndFlags & 0x100000u)
      w = coeff > 0.0f ? std::clamp((std::cos(theta) - r.distribution) * coeff, 0.0f, 1.0f) : 1.0f;
    else
      w = coeff > 0.0f ? std::clamp((r.distribution - theta) * coeff, 0.0f, 1.0f) : 1.0f;
    return w * dropoff(theta) * std::sin(theta);
  };
  // The full part plus the penumbra ring, turned once around the axis. A hard cone with a 60
  // degree half angle and no dropoff gives 2 pi * 0.5, or about 3.14.
  return 2.0f * kPi * (full + integrate(ramp, inner, outer));
}

// The same for the 3ds Max spot: a round cone ramped in cosine, or a
// rectangular one ramped in tangent units from the hotspot ratio; with
// overshoot it sends everywhere.
float maxSpotSolidAngle(const HLSLLightData& r) {
  // On this light type the bit means overshoot, as writeMaxFields sets it; on the spot of type 1
  // the same bit stands for decay regions.
  if (r.typeAndFlags & 0x400000u) return kFourPi;
  const uint32_t shape = (r.typeAndFlags >> 28) & 3u;
  if (shape == 1 || shape == 2) {
    // Without two positive tangent scales there is no pyramid to measure, and inverting them below
    // would fail.
    if (!(r.distribution > 0.0f) || !(r.distributionCoeff > 0.0f)) return kFourPi;
    const float a = 1.0f / r.distribution, b = 1.0f / r.distributionCoeff;
    // The pyramid whose tangent half-widths are m a and m b.
    const auto pyramid = [&](float m) {
      const float x = m * a, y = m * b;
      // The solid angle of a rectangular pyramid. With both half-widths 1 it is 4 asin(0.5) =
      // 2.094, one sixth of the full sphere, as for a cube face seen from the centre. The min
      // keeps rounding from pushing asin out of its range.
      return 4.0f * std::asin(std::min(1.0f, x * y / std::sqrt((1.0f + x * x) * (1.0f + y * y))));
    };
    const float h = std::clamp(r.c0[0], 0.0f, 1.0f);
    // A linear ramp from h to 1 weighs directions like an even mix of all pyramids between those
    // sizes, so their mean is the answer. At h = 1 the edge is hard and the mean would divide by
    // zero.
    return h < 1.0f ? integrate(pyramid, h, 1.0f) / (1.0f - h) : pyramid(1.0f);
  }
  const float edge = std::clamp(r.uSize, -1.0f, 1.0f);
  if (!(r.vSize > 0.0f)) return 2.0f * kPi * (1.0f - edge);
  const float top = std::min(1.0f, edge + 1.0f / r.vSize);
  return 2.0f * kPi * ((top - edge) * (top - edge) * r.vSize * 0.5f + (1.0f - top));
}

// The spot cone of type 1.
void writeSpotCone(const LightEx& light, HLSLLightData& r) {
  // The cone angle is a full angle and is halved. A positive penumbra widens the outer edge and a
  // negative one narrows the inner edge: for a cone of 40 degrees, 5 gives outer 25 and inner 20,
  // while -5 gives outer 20 and inner 15.
  const float cone = num(light.coneAngle);
  const float p = std::max(num(light.penumbraAngle), -cone);
  const float h = cone * 0.5f;
  const float outer = std::max(0.0f, p) + h, inner = std::min(0.0f, p) + h;
  if (whole(light.falloffType) == 0) {
    r.distribution = outer;
    // Slope 0 stands for a hard edge; spotSolidAngle tests for it before it divides.
    r.distributionCoeff = std::fabs(p) <= 1e-12f ? 0.0f : 1.0f / std::fabs(p);
  } else {
    r.distribution = std::cos(outer);
    // The outer cosine is the smaller one: the difference is negative for
    // every penumbra, so only its size decides whether the ramp is there.
    const float d = std::cos(outer) - std::cos(inner);
    r.distributionCoeff = std::fabs(d) <= 1e-12f ? 0.0f : 1.0f / d;
  }
}

void writeSpotFields(const LightEx& light, HLSLLightData& r) {
  const float p = num(light.penumbraAngle);
  // uSize and vSize have no fixed meaning across light types: here they carry the shadow radius
  // and the inverse penumbra.
  r.uSize = num(light.shadowRadius);
  r.vSize = std::fabs(p) <= 1e-12f ? 0.0f : 1.0f / std::fabs(p);
  writeSpotCone(light, r);
  // The exponent of the cosine dropoff that spotSolidAngle reads back as k. Negative input is
  // clamped first, since its root would be NaN. A dropOff of 4 gives 2.66.
  r.c0[0] = std::sqrt(std::max(0.0f, num(light.dropOff))) * 1.33f;
  r.c0[1] = num(light.decay);
  // A penumbra that widens the cone also opens the barn doors by the same angle; a negative one
  // leaves them where they are.
  const float pp = std::max(0.0f, p);
  r.c0[2] = pp + num(light.barnDoorLeft);
  r.c1[0] = pp + num(light.barnDoorRight);
  r.c1[1] = pp + num(light.barnDoorTop);
  r.c1[2] = pp + num(light.barnDoorBottom);
  const Property* regions[6] = {light.startDistance1, light.endDistance1, light.startDistance2,
                                light.endDistance2,   light.startDistance3, light.endDistance3};
  float* out[6] = {&r.c2[0], &r.c2[1], &r.c2[2], &r.c3[0], &r.c3[1], &r.c3[2]};
  // Distances are stored squared, so a start of 3 becomes 9 and any comparison has to use squared
  // distances too.
  for (int i = 0; i < 6; ++i) *out[i] = num(regions[i]) * num(regions[i]);
  // Bits from 0x100000 up are reused by light type: cosine falloff, barn doors and decay regions
  // here, near attenuation, far attenuation and overshoot in writeMaxFields. A reader must check
  // the type in the low bits first.
  if (whole(light.falloffType) == 1) r.typeAndFlags |= 0x100000u;
  if (on(light.barnDoor)) r.typeAndFlags |= 0x200000u;
  if (on(light.useDecayRegions)) r.typeAndFlags |= 0x400000u;
  // A point-sized emitter casts hard shadows. This clears a bit that buildLightRecord has set, so
  // the common flags must be in place before this call.
  if (num(light.shadowRadius) < 1e-12f) r.typeAndFlags &= ~LightRecordFlag::kSoftShadows;
}

// The 3ds Max omni, spot and direct lights.
void writeMaxFields(const LightEx& light, int32_t type, HLSLLightData& r) {
  const int32_t shape = whole(light.shape_type);
  const bool rectCone = shape == 1 || shape == 2;
  const float aspect = num(light.rect_aspect);
  if (type == kLightMaxSpot) {
    const float f = num(light.fallsize_spot) * 0.5f, t = num(light.hotspot_spot) * 0.5f;
    r.uSize = std::cos(f);
    r.vSize = inverseOrZero(std::cos(f) - std::cos(t));
    const float tf = std::tan(f);
    // The aspect stretches one axis and shrinks the other, keeping the area of the cross-section.
    // With tan(f) = 0.5 and aspect 4 the values are 1 and 4, the inverses of half-widths 1 and
    // 0.25, whose product is still tan(f) squared.
    r.distribution = rectCone ? 1.0f / (std::sqrt(std::max(0.0f, aspect)) * tf) : 1.0f / tf;
    r.distributionCoeff = rectCone ? aspect / (std::sqrt(std::max(0.0f, aspect)) * tf) : 1.0f / tf;
    r.c0[0] = t / f;
  } else if (type == kLightMaxDirect) {
    const float f = num(light.fallsize_direct), t = num(light.hotspot_direct);
    r.uSize = f;
    // The inverse width of the soft border: a falloff of 13 and a hotspot of 10 give 1/3, and
    // equal values give 0.
    r.vSize = inverseOrZero(f - t);
    r.distribution = 1.0f / f;
    r.distributionCoeff = rectCone ? aspect / f : 1.0f / f;
    r.c0[0] = t / f;
  }
  // Near attenuation is stored from its start, far attenuation from its end, each with the inverse
  // length of its range. A far range from 80 to 100 becomes 100 and 0.05. The values are written
  // even when the attenuation is off; the flags below say whether they count.
  const float nearStart = num(light.near_attenuation_start), farStart = num(light.far_attenuation_start);
  r.c0[1] = nearStart;
  r.c0[2] = inverseOrZero(num(light.near_attenuation_end) - nearStart);
  r.c1[0] = num(light.far_attenuation_end);
  r.c1[1] = inverseOrZero(num(light.far_attenuation_end) - farStart);
  // Decay start is a length in the light's own space, so it grows with the light's scale.
  // getLightUnitScale reads it back from here.
  r.c1[2] = largestScaleFactor(light.transform.m) * num(light.decay_start);
  const float r0 = num(light.shadowRadius0), r1 = num(light.shadowRadius1), r2 = num(light.shadowRadius2);
  put(r.c2, {r0, r1, r2});
  // The surface of a box with these edges. The two shares are the face pairs r0 r1 and r0 r2, and
  // the third pair is what remains to 1: edges 1, 2 and 3 give s = 22 and shares of 4/22, 6/22 and
  // 12/22. A box without surface gets zeros instead of a division by zero.
  const float s = 2.0f * (r0 * r1 + r0 * r2 + r1 * r2);
  r.c3[0] = s == 0.0f ? 0.0f : 2.0f * r0 * r1 / s;
  r.c3[1] = s == 0.0f ? 0.0f : 2.0f * r0 * r2 / s;

  uint32_t& f = r.typeAndFlags;
  // The masks keep an out-of-range value from spilling into its neighbour's bits.
  // getLightUnitScale reads the decay type from bit 25 and maxSpotSolidAngle reads the cone shape
  // from bit 28.
  f |= (uint32_t(whole(light.decay_type)) & 3u) << 25;
  f |= (uint32_t(whole(light.shadowShape)) & 1u) << 27;
  f |= (uint32_t(shape) & 3u) << 28;
  if (on(light.near_attenuation)) f |= 0x100000u;
  if (on(light.far_attenuation)) f |= 0x200000u;
  if (on(light.overshoot)) f |= 0x400000u;
  // Marks a light whose z axis is neither of unit length nor collapsed to zero.
  const float l = vectorLength(light.transform.m.c[2]);
  if (std::fabs(l) > 1e-6f && std::fabs(1.0f - l) > 1e-6f) f |= 0x800000u;
  const int32_t gamma = whole(light.projector_tex_gamma);
  if (gamma == 1) f |= 0x40000u;
  if (gamma == 2) f |= 0x80000u;
  const int32_t shadowShape = whole(light.shadowShape);
  // Shadow shape 1 has extent through r0 alone, so that one decides; shape 0 is a point only when
  // all three radii are zero.
  if ((shadowShape == 1 && std::fabs(r0) < 1e-12f) ||
      (shadowShape == 0 && std::fabs(r0) < 1e-12f && std::fabs(r1) < 1e-12f && std::fabs(r2) < 1e-12f))
    f &= ~LightRecordFlag::kSoftShadows;
  // Must come after the soft shadow bit has had its final say. A direct light with hard shadows
  // gets area speculars whatever its own property says.
  if (type == kLightMaxDirect && !(f & LightRecordFlag::kSoftShadows)) f |= LightRecordFlag::kAreaSpeculars;
  r.texID = light.textureHandle.index;
}

void writeIESFields(const LightEx& light, HLSLLightData& r) {
  IESManager* manager = light.iesHandle.manager;
  if (!manager || light.iesHandle.index < 0) return;
  const IESManager::Entry* entry = manager->entry(light.iesHandle.index);
  if (!light.hasValidIES() || !entry || entry->failed) {
    r.typeAndFlags &= ~LightRecordFlag::kSoftShadows;
    // Takes the place of the texture slot when the profile is unusable. As bits this float has its
    // sign set, so it is also negative when read as an integer.
    r.uSize = -1.0f;
    return;
  }
  ZUtils::Vector half;
  int32_t kind = 0, axis = 0, code = 0;
  light.getIESShape(half, kind, axis, code);
  // An opening without extent is a point and cannot soften a shadow.
  if (code == 0 || vectorLength(half) < 1e-12f) r.typeAndFlags &= ~LightRecordFlag::kSoftShadows;
  {
    // Taking a use of the profile texture marks it used with the texture manager.
    TextureHandle use = entry->texture;
    use.release();
  }
  const int32_t slot = entry->texture.index;
  // The integer's bits are copied into the float field unconverted, so a reader must reinterpret
  // them rather than cast the number.
  std::memcpy(&r.uSize, &slot, 4);
  put(r.c0, half);
  // The shape kind takes three bits from bit 25 and the axis two bits from bit 28, places that
  // writeMaxFields uses for other things.
  r.typeAndFlags |= (uint32_t(kind) & 7u) << 25 | (uint32_t(axis) & 3u) << 28;
  if (entry->oneDimensional) r.typeAndFlags |= 0x100000u;
}

// Rectangle directionality: `distribution` the exponent's fraction k, the
// coefficient k / (1 - k); fully directional is 1e18.
void writeRectangleFields(const LightEx& light, HLSLLightData& r) {
  float d = num(light.directional);
  r.distribution = d;
  // Close to 1 the angle goes to zero and so does the logarithm of its cosine, which would make
  // the exponent infinite; hence the fixed large coefficient.
  if (d > 0.999999f) {
    r.distributionCoeff = 1e18f;
  } else {
    if (d < 1e-6f) d = 0.0f;
    // n is the power at which the cosine falls to one half at (1 - d) * 60 degrees. For d = 0 that
    // is cos 60 = 0.5, so n = 1 and k = 0, a plain diffuse emitter. For d = 0.5 it is cos 30 =
    // 0.866, so n is about 4.82, k about 0.79 and the coefficient n - 1, about 3.82.
    const float n = std::log(0.5f) / std::log(std::cos((1.0f - d) * 1.0471976f));
    const float k = std::max((n - 1.0f) / n, 0.0f);
    r.distribution = k;
    r.distributionCoeff = k / (1.0f - k);
  }
  // Clears the texture fields, so buildLightRecord must call this before it assigns a baked
  // texture.
  r.texID = -1;
  r.impMapTexID = -1;
  r.impMapResolution = 0;
}

// The light's visibility mask (7 ray-class bits) for its geometry instance.
uint32_t visibilityMaskOf(const LightEx& light, bool hasGeometry, bool portal, bool affectsDiffuse) {
  if (!hasGeometry) return 0x7F;
  // The diffuse bit 0x10 follows the light's diffuse contribution in every branch. With it a
  // visible light ends at 0x3F and a portal at 0x1A; an invisible light that affects neither
  // reflections nor speculars keeps 0x10 alone.
  const uint32_t d = affectsDiffuse ? 0x10 : 0x00;
  const bool invisible = on(light.invisible);
  uint32_t mask;
  if (!invisible && !portal)
    mask = d | 0x27;
  else if (invisible && !portal && !on(light.affectReflections) && !on(light.affectSpecular))
    mask = d;
  else
    mask = d | 0x02;
  // Bit 0x08 goes along with either of 0x02 and 0x04, so it is added after the branches have
  // settled those.
  if (mask & 0x06) mask |= 0x08;
  return mask;
}

void setInstanceMask(TLASWrapper& tlas, int32_t instance, uint32_t mask) {
  tlas.modifyInstanceFlags(instance, 0x7F, 2);
  tlas.modifyInstanceFlags(instance, mask, 1);
}

}  // namespace

// Zeroes the record, then sets the fields whose neutral value is not zero: contributions and
// colour at 1, both matrices at identity, and indices at -1, because 0 is a valid index.
void resetLightRecord(HLSLLightData& r) {
  std::memset(&r, 0, sizeof r);
  r.diffuseContribution = 1.0f;
  r.specularContribution = 1.0f;
  r.lightTreeNodeIdx = -1;
  r.texID = -1;
  r.color[0] = r.color[1] = r.color[2] = 1.0f;
  r.tmX[0] = r.tmY[1] = r.tmZ[2] = 1.0f;
  r.invTmX[0] = r.invTmY[1] = r.invTmZ[2] = 1.0f;
  r.impMapTexID = -1;
}

// Stores the transform and its inverse, computed in double precision through the adjugate matrix
// so that small or large scales lose little. For a scale of 2 and an x offset of 6 the inverse has
// scale 0.5 and offset -3.
void setLightRecordTransform(HLSLLightData& r, const ZUtils::Transform& t) {
  put(r.tmX, t.m.c[0]);
  put(r.tmY, t.m.c[1]);
  put(r.tmZ, t.m.c[2]);
  put(r.pos, t.offset);
  // m[row][column] of the matrix whose columns are c0, c1, c2.
  double m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[row][c] = t.m.c[c][row];
  double inv[3][3];
  inv[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  inv[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  inv[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  inv[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  inv[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  inv[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  inv[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  inv[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  inv[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
  // A flattened transform has no inverse; a zero matrix and a zero offset are stored instead of
  // infinities.
  const double scale = det == 0.0 ? 0.0 : 1.0 / det;
  float* columns[3] = {r.invTmX, r.invTmY, r.invTmZ};
  double ip[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) {
      const double v = inv[row][c] * scale;
      columns[c][row] = float(v);
      // Accumulates the inverse offset, which is minus the inverse matrix times the offset.
      ip[row] -= v * double(t.offset[c]);
    }
  for (int i = 0; i < 3; ++i) r.invPos[i] = float(ip[i]);
}

// Orthogonalises the columns one after the other, so shear does not count as scale: columns
// (1,0,0) and (1,1,0) give 1 for the second axis, not 1.41. A zero column is left as it is instead
// of being divided by its length.
float largestScaleFactor(const ZUtils::Matrix& m) {
  const ZUtils::Vector a = m.c[0], b = m.c[1], c = m.c[2];
  const float sx = vectorLength(a);
  const ZUtils::Vector x = sx > 0.0f ? a * (1.0f / sx) : a;
  ZUtils::Vector bb = b - x * dot(x, b);
  const float sy = vectorLength(bb);
  const ZUtils::Vector y = sy > 0.0f ? bb * (1.0f / sy) : bb;
  const ZUtils::Vector cc = c - x * dot(x, c) - y * dot(y, c);
  float sz = vectorLength(cc);
  if (dot(cross(a, b), c) < 0.0f) sz = -sz;
  return std::max({std::fabs(sx), std::fabs(sy), std::fabs(sz)});
}

// Splits a light's transform into a frame without scale and sizes that go into the record, so it
// changes `r` as well as `frame`. Types other than sphere and rectangle get an identity frame and
// an untouched record. The cast requires that the object really is a LightEx.
void Light::getShapeFrame(ZUtils::Transform& frame, HLSLLightData& r) const {
  const auto& self = *static_cast<const LightEx*>(this);
  const ZUtils::Transform& t = self.transform;
  frame = ZUtils::Transform();
  switch (LightEx::intOf(type)) {
    case kLightSphere:
      frame.offset = t.offset;
      // A sphere stays round under uneven scale by taking the mean: axis lengths 1, 2 and 3 with
      // radius 0.5 give 1.
      r.uSize = (vectorLength(t.m.c[0]) + vectorLength(t.m.c[1]) + vectorLength(t.m.c[2])) / 3.0f *
                LightEx::floatOf(radius);
      return;
    case kLightRectangle: {
      const float u = vectorLength(t.m.c[0]) * LightEx::floatOf(u_size);
      const float v = LightEx::boolOf(is_disc) ? u : vectorLength(t.m.c[1]) * LightEx::floatOf(v_size);
      r.uSize = u;
      r.vSize = v;
      const ZUtils::Vector x = normalizedColumn(t.m.c[0]), y = normalizedColumn(t.m.c[1]);
      ZUtils::Vector z = cross(x, y);
      // The cross product alone would point to the wrong side under a mirrored transform, so it is
      // turned to the side of the original z axis.
      if (dot(z, t.m.c[2]) < 0.0f) z = -z;
      z = normalizedColumn(z);
      frame.m.c[0] = x;
      frame.m.c[1] = y;
      frame.m.c[2] = z;
      frame.offset = t.offset;
      // The sizes are half extents, so the corners lie at plus and minus u and v, listed in order
      // around the rectangle.
      put(r.c0, t.offset - x * u - y * v);
      put(r.c1, t.offset + x * u - y * v);
      put(r.c2, t.offset + x * u + y * v);
      put(r.c3, t.offset - x * u + y * v);
      return;
    }
    default:
      return;
  }
}

// The factor that turns colour times intensity into the record's radiance. It reads sizes, flags
// and cone values from the record, so the type's own fields must have been written first.
float Scene::getLightUnitScale(const HLSLLightData& r, const LightEx& light, const ZUtils::Color& c,
                               float textureAverage) const {
  const int32_t q = whole(light.quantity);
  const int32_t type = light.lightType();
  float m = (c.r + c.g + c.b) * 0.333333343f;
  float area = 1.0f;
  const bool textured = (r.typeAndFlags & LightRecordFlag::kTextured) != 0;
  switch (type) {
    // Point sources: a power spreads over the solid angle they send into
    // (intensity = power / solid angle); the inverse-square decay of the
    // 3ds Max lights counts from its start distance.
    case kLightOmni:
      area = kFourPi;
      break;
    case kLightSpot:
      area = spotSolidAngle(r);
      break;
    case kLightMaxOmni:
    case kLightMaxSpot: {
      area = type == kLightMaxOmni ? kFourPi : maxSpotSolidAngle(r);
      const float start = r.c1[2] > 0.0f ? r.c1[2] : 1.0f;
      // Decay type 2 has its full strength at the start distance, so a start of 3 makes the
      // divisor 9 times larger.
      if (((r.typeAndFlags >> 25) & 3u) == 2u && !on(light.noDecay)) area *= start * start;
      break;
    }
    case kLightRectangle:
      // Half extents give 4 u v as the surface, and pi accounts for the cosine emission over a
      // hemisphere. Sizes 1 and 0.5 give 2 pi, about 6.28; two emitting sides double it.
      area = 4.0f * r.uSize * r.vSize * kPi;
      if (on(light.doubleSided)) area *= 2.0f;
      // An untextured disc's mask makes it emit from the inscribed disc
      // only: that shrinks its area, not its luminance.
      if (textured) {
        if (!on(light.is_disc) || on(light.use_texture))
          m = textureAverage;
        else if (textureAverage > 0.0f)
          area *= textureAverage;
      }
      break;
    case kLightSphere:
      // The sphere's surface, 4 pi r squared, times the same pi for its cosine emission.
      area = r.uSize * r.uSize * kFourPi * kPi;
      break;
    case kLightMesh: {
      float surface = 0.0f;
      if (tlas && light.geometryInstance >= 0)
        if (BLASWrapper* blas = tlas->getInstanceBLAS(light.geometryInstance)) surface = blas->getSurfaceArea();
      // A mesh without a measurable surface keeps area 1, which avoids dividing by zero at the
      // end.
      if (surface > 1e-6f) {
        const float s = largestScaleFactor(light.transform.m);
        if (on(light.doubleSided)) surface *= 2.0f;
        area = std::max(1e-6f, s * s) * surface * kPi;
      }
      if (textured) m = textureAverage;
      break;
    }
    default:
      break;
  }
  float f = q == 3 || q == 4 ? 683.0f : 1.0f;
  // Quantity 0 takes colour times intensity as it stands, without colour average, photometric
  // scale or area.
  if (q == 0) return f;
  // Dividing by the mean keeps the total output independent of how bright the colour is: (1, 0.5,
  // 0) averages 0.5 and gets a factor of 2. A mean of zero is left out of the division.
  if (m != 0.0f) f /= m;
  f *= photometricScale;
  // Quantities 2 and 4 are already given per area, so they stop before the division by size.
  if (q == 2 || q == 4) return f;
  // Directional types have no distance or surface to convert; their area is still 1 here. For the
  // others, 0.01 metres per unit multiplies the result by 10000.
  if (type != kLightDirect && type != kLightMaxDirect && type != kLightInfinite && type != kLightSun) {
    const float meters = metersScaleOf(*this);
    f /= meters * meters;
  }
  return f / area;
}

// Ends in one of two ways: a full record is appended, or the light gets recordIndex -1 and, unless
// it is the scene's sun, a placeholder. `force` demands a full record even for a light that is off
// or black. Mesh lights also add pieces and advance the scene's triangle counter, so the order of
// calls fixes their ranges.
int32_t Scene::buildLightRecord(LightEx* light, ZUtils::Table<HLSLLightData>& records,
                                ZUtils::Table<HLSLLightData>& placeholders,
                                ZUtils::Table<MeshLightPiece>& meshPieces, const ZUtils::Color& globalLevel,
                                bool force) {
  if (!light || light->deleted) return kInvalidMovableUID;
  using namespace LightRecordFlag;
  const int32_t type = light->lightType();
  const bool area = type == kLightRectangle || type == kLightSphere || type == kLightMesh;
  const bool portal = on(light->simpleLightPortal) && (type == kLightRectangle || type == kLightMesh);
  // A disc or textured rectangle is not dropped for a black colour, since its texture may supply
  // the light.
  const bool texturedRect = type == kLightRectangle && (on(light->is_disc) || on(light->use_texture));

  // Rectangle and sphere lights are seen through an instance of the unit meshes.
  if (light->geometryInstance < 0 && (type == kLightRectangle || type == kLightSphere)) {
    ZUtils::Table<BLASWrapper*> made;  // built with the next structure build
    BLASWrapper* mesh = type == kLightRectangle ? getUnitLightRectangle(made) : getUnitLightSphere(made, 20);
    // The structure has to exist before an instance can be added to it.
    createMainTLAS();
    light->geometryInstance = tlas->addInstance(mesh, nullptr, 0x8000000u);
    light->mesh = mesh;
    if (light->id >= 0) objects.setInstanceId(light->id, light->geometryInstance);
  }
  const bool hasInstance = area && light->geometryInstance >= 0 && tlas;

  const float diffuse = num(light->diffuse_contribution), specular = num(light->specular_contribution);
  // Contributions under 1e-6 become exactly 0, so the flags and the visibility mask agree with the
  // stored number.
  const float diffuseContribution = on(light->affectDiffuse) && diffuse >= 1e-6f ? diffuse : 0.0f;
  const float specularContribution = on(light->affectSpecular) && specular >= 1e-6f ? specular : 0.0f;
  const bool affectsDiffuse = diffuseContribution > 0.0f;
  const uint32_t mask = visibilityMaskOf(*light, hasInstance, portal, affectsDiffuse);

  const ZUtils::Color colour = colorOf(light->color);
  // A portal ignores the intensity, and in IES mode 0 the profile sets the output, so a zero
  // intensity switches neither off.
  const bool withoutIntensity = !portal && num(light->intensity) <= 1e-12f &&
                                !(type == kLightIES && whole(light->ies_intensity_mode) == 0);
  bool off = !enableLights || !on(light->enabled) || withoutIntensity;
  if (type == kLightIES && (!light->iesHandle.manager || light->iesHandle.index < 0)) off = true;
  // Kept apart from `off` because a black light emits nothing but can still be seen as an object.
  const bool black = (!portal && !texturedRect && maxOf(colour) <= 1e-12f) ||
                     (on(light->use_global_light_level) && maxOf(globalLevel) <= 1e-12f);

  // Placement of the instance of a rectangle or sphere light by its shape frame.
  const auto placeShape = [&](HLSLLightData& r) {
    // getShapeFrame also writes the sizes into `r`, and the scaling below depends on them. The
    // caller gets the frame without scale, since the record keeps sizes separately.
    ZUtils::Transform frame;
    light->getShapeFrame(frame, r);
    if (!hasInstance || (type != kLightRectangle && type != kLightSphere)) return frame;
    ZUtils::Transform placed = frame;
    if (type == kLightRectangle) {
      // The record holds half extents, so the unit rectangle is scaled by twice that: uSize 1.5
      // gives a width of 3.
      placed.m.c[0] = frame.m.c[0] * (2.0f * r.uSize);
      placed.m.c[1] = frame.m.c[1] * (2.0f * r.vSize);
    } else {
      for (ZUtils::Vector& column : placed.m.c) column = column * r.uSize;
    }
    const int32_t id = light->geometryInstance;
    tlas->markInstanceDirty(id, tlas->setInstanceTransform(tlas->getInstance(id), id, placed));
    return frame;
  };

  if (!force && (off || black)) {
    // Clears the index from an earlier build, which may now belong to another light.
    light->recordIndex = -1;
    if (hasInstance) {
      setInstanceMask(*tlas, light->geometryInstance, 0);
      // A black light is still seen.
      if (!off && !on(light->invisible)) setInstanceMask(*tlas, light->geometryInstance, mask);
      // The instance must still follow the light, but the sizes are needed just for placing it, so
      // they go into a throwaway record.
      HLSLLightData scratch;
      resetLightRecord(scratch);
      placeShape(scratch);
      if (type == kLightMesh) {
        const int32_t id = light->geometryInstance;
        tlas->markInstanceDirty(id, tlas->setInstanceTransform(tlas->getInstance(id), id, light->transform));
      }
      // A fixed word, because there is no record index for makeLightMaterialWord to encode.
      tlas->setInstanceMaterial(light->geometryInstance, 0x9000000u);
    }
    if (light != sunLight) {
      HLSLLightData placeholder;
      resetLightRecord(placeholder);
      placeholder.typeAndFlags = uint32_t(type);
      put(placeholder.tmX, light->transform.m.c[0]);
      put(placeholder.tmY, light->transform.m.c[1]);
      put(placeholder.tmZ, light->transform.m.c[2]);
      put(placeholder.pos, light->transform.offset);
      placeholder.uid = light->id;
      placeholders.append(placeholder);
    }
    return light->id;
  }

  // The count before the append is the new record's index; the instance's material word stores it
  // further down.
  const int32_t index = records.count;
  light->recordIndex = index;
  HLSLLightData blank;
  resetLightRecord(blank);
  records.append(blank);
  // This reference lasts until the end of the function, so nothing may append to `records` after
  // this point.
  HLSLLightData& r = records[index];

  const bool sunLike = type == kLightSun;
  const bool directional = type == kLightDirect || type == kLightMaxDirect || type == kLightSun;
  // The low four bits hold the type. A portal casts shadows whatever its property says and is
  // never flagged invisible or double-sided.
  uint32_t f = uint32_t(type) & 0xFu;
  if (area) f |= kArea;
  if (affectsDiffuse) f |= kDiffuse;
  if (specularContribution > 0.0f) f |= kSpecular;
  if (on(light->shadows) || portal) f |= kShadows;
  if (on(light->invisible) && !portal) f |= kInvisible;
  if (on(light->affectReflections)) f |= kReflections;
  if (on(light->noDecay)) f |= kNoDecay;
  if (on(light->doubleSided) && area && type != kLightSphere && !portal) f |= kDoubleSided;
  if (portal) f |= kPortal;
  if (on(light->ignoreLightNormals)) f |= kIgnoreNormals;
  // Area lights and the sun start out soft; the type's writer may clear the bit again when the
  // emitter has no size.
  if (area || sunLike || on(light->soft_shadows)) f |= kSoftShadows;
  if (on(light->soft_shadows) && on(light->soft_illumination)) f |= kSoftIllumination;
  if (area || sunLike || on(light->area_speculars)) f |= kAreaSpeculars;
  if (directional) f |= kDirectional;
  // Written before the switch, because the type writers add and clear bits in it.
  r.typeAndFlags = f;
  r.diffuseContribution = diffuseContribution;
  r.specularContribution = specularContribution;
  r.shadowBias = num(light->shadowBias);
  r.texID = -1;

  if (hasInstance) {
    setInstanceMask(*tlas, light->geometryInstance, mask);
    uint32_t word = uint32_t(makeLightMaterialWord(index, 0));
    const bool doubleSidedArea = (f & kDoubleSided) != 0;
    // Here a portal or a sphere counts as not double-sided even if the property is set, because
    // the test uses the record flag.
    if (type == kLightSphere || (on(light->invisible) && !doubleSidedArea) || portal) word |= 0x10000000u;
    if (light->id >= 0 && selection.contains(light->id)) word |= 0x20000000u;
    tlas->setInstanceMaterial(light->geometryInstance, word);
  }

  float textureAverage = 0.0f;
  switch (type) {
    case kLightSpot:
      writeSpotFields(*light, r);
      setLightRecordTransform(r, light->transform);
      break;
    case kLightMaxOmni:
    case kLightMaxSpot:
    case kLightMaxDirect:
      writeMaxFields(*light, type, r);
      setLightRecordTransform(r, light->transform);
      break;
    case kLightIES:
      writeIESFields(*light, r);
      setLightRecordTransform(r, light->transform);
      break;
    case kLightRectangle: {
      const ZUtils::Transform frame = placeShape(r);
      writeRectangleFields(*light, r);
      // A disc or textured rectangle samples its baked texture through the
      // importance map; without both it stays untextured.
      if (on(light->is_disc) || on(light->use_texture)) {
        // Untextured discs share one key for their baked mask, while a textured light uses its own
        // material.
        const int32_t key = on(light->use_texture) ? light->textureMaterialId : kUntexturedDiscKey;
        const BakedLightTexture* baked =
            lightTextureMap.baked(key, on(light->is_disc) ? kBakedDiscUse : kBakedRectangleUse);
        if (baked && !baked->importanceMap.empty()) {
          r.texID = baked->texture.index;
          r.impMapTexID = baked->importanceMap.index;
          r.impMapResolution = baked->bakedResolution;
          r.typeAndFlags |= LightRecordFlag::kTextured;
          textureAverage = baked->average;
        }
      }
      // Takes the frame without scale rather than the light's transform; otherwise the scale
      // already in uSize and vSize would count twice.
      setLightRecordTransform(r, frame);
      break;
    }
    case kLightSphere:
      setLightRecordTransform(r, placeShape(r));
      break;
    case kLightSun:
      // Returns before the radiance part, so neither the unit scale nor the global level below
      // reaches the sun's colour.
      fillSunLightRecord(*this, *light, r);
      r.uid = light->id;
      return light->id;
    case kLightMesh: {
      BLASWrapper* blas = hasInstance ? tlas->getInstanceBLAS(light->geometryInstance) : nullptr;
      int32_t base = -1;
      bool lightMesh = false;
      if (blas) {
        // The offsets must be brought up to date before the next lines look this mesh up in them.
        tlas->updateGeometryOffsets();
        base = tlas->geometryOffset(blas);
        auto found = tlas->geometryOffsets.find(blas);
        lightMesh = found != tlas->geometryOffsets.end() && found.value().meshLight;
      }
      if (!blas || base < 0) {
        // An empty piece is appended when there is no usable geometry, here and below, so a mesh
        // light with a record adds at least one piece.
        meshPieces.append(MeshLightPiece{});
        break;
      }
      // The first triangle and the triangle count travel as integer bits in vSize and
      // distribution. If earlier lights hold 100 triangles and this mesh has geometries of 12 and
      // 8, its pieces start at 100 and 112, the count is 20 and the counter moves on to 120.
      int32_t first = emissiveTriangleCount;
      std::memcpy(&r.vSize, &first, 4);
      int32_t triangles = 0;
      const int32_t geometries = lightMesh ? blas->buildOrder.count : 0;
      for (int32_t i = 0; i < geometries; ++i) {
        meshPieces.append(MeshLightPiece{emissiveTriangleCount, base + i, geometries});
        const int32_t n = int32_t(blas->buildOrder[i]->triangleCount);
        emissiveTriangleCount += n;
        triangles += n;
        ++meshLightPieceCount;
      }
      if (geometries == 0) meshPieces.append(MeshLightPiece{});
      std::memcpy(&r.distribution, &triangles, 4);
      const BLASBox box = tlas->getBLASBounds(blas);
      const ZUtils::Transform& t = light->transform;
      // Two opposite corners of the local box are transformed. Under rotation they are no longer
      // the minimum and maximum of a world box.
      put(r.c0, t.m * ZUtils::Vector(box.lo[0], box.lo[1], box.lo[2]) + t.offset);
      put(r.c1, t.m * ZUtils::Vector(box.hi[0], box.hi[1], box.hi[2]) + t.offset);
      const int32_t id = light->geometryInstance;
      tlas->markInstanceDirty(id, tlas->setInstanceTransform(tlas->getInstance(id), id, t));
      r.texID = -1;
      r.impMapTexID = -1;
      r.impMapResolution = 0;
      // Unlike a rectangle, a mesh light needs no importance map to count as textured.
      if (on(light->use_texture))
        if (const BakedLightTexture* baked = lightTextureMap.baked(light->textureMaterialId, kBakedMeshUse)) {
          r.texID = baked->texture.index;
          r.typeAndFlags |= LightRecordFlag::kTextured;
          textureAverage = baked->average;
        }
      setLightRecordTransform(r, t);
      break;
    }
    default:
      setLightRecordTransform(r, light->transform);
      break;
  }

  // Radiance.
  if (portal) {
    // A portal's radiance is a fixed large value; its colour and intensity play no part.
    r.color[0] = r.color[1] = r.color[2] = 1e9f;
  } else if (type == kLightIES) {
    ZUtils::Color c = colour;
    const float intensity = num(light->intensity);
    const int32_t mode = whole(light->ies_intensity_mode);
    const IESManager::Entry* entry =
        light->iesHandle.manager ? light->iesHandle.manager->entry(light->iesHandle.index) : nullptr;
    const auto scaled = [&](float by) { c = ZUtils::Color(c.r * by, c.g * by, c.b * by); };
    if (light->hasValidIES() && entry && !entry->failed) {
      if (mode == 1 || mode == 2) {
        // Scales the profile relative to its own flux: intensity 500 on a flux of 1000 gives 0.5.
        // The reference must match iesReference in the property setters, or switching modes would
        // change the light.
        float p = mode == 1 ? entry->info.prescribedFlux : entry->info.integratedFlux;
        if (p <= 0.0f) p = kNoProfileFlux;
        scaled(intensity / p);
      } else if (mode == 3 && entry->info.maxIntensity > 0.0f) {
        scaled(intensity / entry->info.maxIntensity);
      }
    } else if (mode == 1 || mode == 2) {
      scaled(intensity / kNoProfileFlux);
    }
    const float meters = metersScaleOf(*this);
    scaled(photometricScale / (meters * meters));
    put(r.color, {c.r, c.g, c.b});
  } else {
    // Has to run after the switch, which fills in the sizes, flags and texture average that the
    // unit scale reads.
    const float h = getLightUnitScale(r, *light, colour, textureAverage) * num(light->intensity);
    // A textured rectangle takes its colour from the texture, so the colour property is left out;
    // a textured mesh still multiplies by it.
    if (type == kLightRectangle && on(light->use_texture))
      put(r.color, {h, h, h});
    else
      put(r.color, {h * colour.r, h * colour.g, h * colour.b});
  }
  // Applied last and per channel, so it also tints IES lights and portals.
  if (on(light->use_global_light_level)) {
    r.color[0] *= globalLevel.r;
    r.color[1] *= globalLevel.g;
    r.color[2] *= globalLevel.b;
  }
  r.uid = light->id;
  return light->id;
}

}  // namespace zvdx
