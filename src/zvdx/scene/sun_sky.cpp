/*
 * Turns a sun and sky parameter block into ready numbers, evaluates the sky along a direction and
 * copies the result into the sky bake's constant record. update comes first: it stores the block,
 * then derives the sun frame, zenith angle, model coefficients, sun colour and ground colour,
 * later steps reading what earlier ones wrote. skyRadiance reads that state without changing it,
 * picks a formula by skyModel and can mix in the ground. groundRadiance integrates skyRadiance
 * over the upper hemisphere, so update calls it near its end. fillSkyBakeConstants expects a sky
 * that has been updated.
 */
#include "zvdx/scene/sun_sky.h"

#include <algorithm>
#include <cmath>

#include "utils/core/color_space.h"
#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/scene/scene_frame_resources.h"
#include "zvdx/scene/sky_data.h"

namespace zvdx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHosekScale[3] = {799.16156f, 798.5647f, 792.44354f};

// A unit vector perpendicular to v.
ZUtils::Vector perpendicular(const ZUtils::Vector& v) {
  const double xz = double(v.x) * v.x + double(v.z) * v.z, xy = double(v.x) * v.x + double(v.y) * v.y;
  // Dividing by the longer of the two projections avoids a tiny divisor. For v = (0, 0, 1), xz is
  // 1 and xy is 0, which gives (-1, 0, 0).
  if (xz > xy) {
    const double n = std::sqrt(xz);
    return {float(-v.z / n), 0.0f, float(v.x / n)};
  }
  if (xy > 0.0) {
    const double n = std::sqrt(xy);
    return {float(v.y / n), float(-v.x / n), 0.0f};
  }
  // Both projections are 0 for a zero vector, and comparisons with NaN fail, so such input still
  // gets a usable unit axis.
  return {1.0f, 0.0f, 0.0f};
}

float mean(const ZUtils::Color& c) { return (c.r + c.g + c.b) / 3.0f; }

// The colour conversions know spaces 0 to 2; another index reads as sRGB.
int validSpace(int space) { return space >= 0 && space <= 2 ? space : 1; }

// Colour of chromaticity (x, y) at luminance Y.
ZUtils::Color chromaticityColor(float x, float y, float luminance, int space) {
  // Written as a negated comparison so that a NaN y gives black too, ahead of the divisions by y.
  if (!(std::fabs(y) > 0.0f)) return {};
  const ZUtils::Color rgb = ZUtils::xyzToRgb({x / y, 1.0f, (1.0f - x - y) / y}, space);
  const float m = mean(rgb);
  // Luminance here means the plain channel mean: (1, 2, 3) has mean 2, so luminance 4 gives (2, 4,
  // 6). A mean near or below zero gives black instead of a huge or sign-flipped scale.
  return m < 1.0e-6f ? ZUtils::Color() : rgb * (luminance / m);
}

void copy3(float (&out)[4], const ZUtils::Vector& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = 0.0f;
}

}  // namespace

// The clear sky divides by cosTheta, so callers must keep it above 0: skyRadiance clamps it to
// 0.001 and update offsets its elevations. The overcast sky runs from 1 at the horizon to 3 at the
// zenith.
float SunSky::cieLuminance(int model, float cosTheta, float gamma, float cosGamma) {
  if (model == 1)
    return float((1.0 - std::exp(-0.32 / double(cosTheta))) *
                 (1.0 + 10.98 * std::exp(-3.0 * double(gamma)) + 0.4945 * double(cosGamma) * cosGamma));
  if (model == 2) return 1.0f + 2.0f * cosTheta;
  return 0.0f;
}

void SunSky::update(const SunSkyParams& p) {
  // Stored before anything else because skyRadiance and groundRadiance, which the end of this
  // method relies on, read params and not p.
  params = p;
  const ZUtils::Vector& s = p.sunDirection;
  const ZUtils::Vector& up = p.upDirection;
  const int model = p.skyModel;
  const int space = validSpace(p.colorSpace);

  // The sun frame and its inverse (the rows are orthonormal for a unit s, but
  // the inverse is taken in full so that a slightly off s stays exact).
  frame[0] = perpendicular(s);
  frame[1] = ZUtils::cross(s, frame[0]);
  frame[2] = s;
  {
    const double m[3][3] = {{frame[0].x, frame[0].y, frame[0].z},
                            {frame[1].x, frame[1].y, frame[1].z},
                            {frame[2].x, frame[2].y, frame[2].z}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A degenerate frame gives a zero inverse rather than a division by zero.
    const double id = det != 0.0 ? 1.0 / det : 0.0;
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Taking the other two rows and columns in cyclic order puts the cofactor's sign into the
        // subtraction, so no separate sign factor is needed. For r = 0, c = 0 this is m11 * m22 -
        // m12 * m21.
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) * id;
      }
    double o[3] = {};
    for (int r = 0; r < 3; ++r) {
      inverseFrame[r] = {float(inv[r][0]), float(inv[r][1]), float(inv[r][2])};
      o[r] = -(inv[r][0] * p.origin.x + inv[r][1] * p.origin.y + inv[r][2] * p.origin.z);
    }
    inverseOrigin = {float(o[0]), float(o[1]), float(o[2])};
  }

  // Zenith angle and the fade of a sun below the lowest elevation the model allows.
  const double lowest = model == 4 ? double(PrgSky::kLowestElevation) : 0.0;
  double theta = std::acos(std::clamp(double(ZUtils::dot(s, up)), -1.0, 1.0));
  const double elevation = kPi / 2.0 - theta;
  fade = 1.0f;
  // The sun is held at the lowest elevation while its light fades linearly over the next 0.25
  // radians. With a limit of 0, an elevation of -0.125 gives fade 0.5, and below -0.25 it is 0.
  if (elevation < lowest) {
    theta = kPi / 2.0 - lowest;
    fade = elevation < lowest - 0.25 ? 0.0f : float((elevation - (lowest - 0.25)) / 0.25);
  }
  sunZenith = float(theta);
  const float limitedElevation = float(std::max(elevation, lowest));

  // Preetham zenith values and Perez coefficients.
  const double t = p.turbidity, t2 = t * t, th = theta, th2 = th * th, th3 = th2 * th;
  chi = float((4.0 / 9.0 - t / 120.0) * (kPi - 2.0 * th));
  zenithLuminance = float((std::tan(double(chi)) * (4.0453 * t - 4.971) - 0.2155 * t + 2.4192) * 1000.0);
  zenithX = float((0.06377 * th2 - 0.02902 * th3 - 0.03202 * th + 0.00394) * t +
                  (0.00165 * th3 - 0.00374 * th2 + 0.00208 * th) * t2 +
                  (0.11693 * th3 - 0.21196 * th2 + 0.06052 * th + 0.25885));
  zenithY = float((0.0897 * th2 - 0.04214 * th3 - 0.04153 * th + 0.00515) * t +
                  (0.00275 * th3 - 0.0061 * th2 + 0.00316 * th) * t2 +
                  (0.15346 * th3 - 0.26756 * th2 + 0.06669 * th + 0.26688));
  const float T = p.turbidity;
  // Models 2 to 4 leave perezLuminance as it was, since their branches in skyRadiance do not read
  // it. The chromaticity sets below are refreshed for all models.
  if (model == 0)
    perezLuminance = {0.17872f * T - 1.46303f, -0.3554f * T + 0.42749f, -0.02266f * T + 5.32505f,
                      0.12064f * T - 2.57705f, -0.06696f * T + 0.37027f};
  else if (model == 1)
    perezLuminance = {-1.0f, -0.32f, 10.989011f, -3.0f, 0.49450547f};
  perezX = {-0.01925f * T - 0.25922f, -0.06651f * T + 0.00081f, -0.00041f * T + 0.21247f, -0.06409f * T - 0.89887f,
            -0.00325f * T + 0.04517f};
  perezY = {-0.01669f * T - 0.26078f, -0.09495f * T + 0.00921f, -0.00792f * T + 0.21023f, -0.04405f * T - 1.65369f,
            -0.01092f * T + 0.05291f};

  // Sun disc.
  const double radius = 695000.0 * double(p.sizeMultiplier) / 149140000.0;
  // radius is the sine of the disc's angular radius, about 0.00466 for a multiplier of 1, giving a
  // cosine near 0.999989. The max keeps the root real once a multiplier above about 214 pushes the
  // sine past 1.
  cosSunRadius = float(std::sqrt(std::max(0.0, 1.0 - radius * radius)));

  const ZUtils::Color albedo(p.groundAlbedo[0], p.groundAlbedo[1], p.groundAlbedo[2]);
  const ZUtils::Color albedoXyz = ZUtils::rgbToXyz(albedo, space);
  hosek.cook(p.turbidity, albedoXyz, limitedElevation);

  // The PRG model's own sun direction, limited below the horizon.
  prg.sunDirection = s;
  // The argument order of std::min matters: acos of a value slightly below -1 is NaN, and std::min
  // then returns its first argument, kPi.
  float prgElevation =
      float(kPi / 2.0 - std::min(kPi, std::acos(std::min(1.0, double(ZUtils::dot(s, up))))));
  // Takes prgElevation by reference and may change it along with prg.sunDirection, so it has to
  // run before setup uses the elevation.
  prg.limitSunDirection(prgElevation, up);
  prg.setup(albedo.r + albedo.g + albedo.b > 0.0f ? albedoXyz : ZUtils::Color(), prgElevation);
  if (model == 4) prgDatasetAvailable();  // warns once that the model has no data

  const SunColor sun = computeSunColor(sunZenith, p.turbidity, p.ozone, 695000.0 * double(p.sizeMultiplier),
                                       p.waterVapour, model, space, fade);
  sunRadiance = sun.radiance;
  sunIrradiance = sun.irradiance;
  // Mode 1 drops the physical strength and keeps the ratio of radiance to irradiance. Dividing by
  // unitsScale cancels the multiplication further down, so the irradiance ends as 0.5 times filter
  // and intensity. Mode 2 keeps the strength but replaces the colour by its mean.
  if (p.colorMode == 1) {
    const float mi = mean(sunIrradiance);
    const float grey = mi == 0.0f ? 0.0f : mean(sunRadiance) / mi * 0.5f / p.unitsScale;
    sunRadiance = {grey, grey, grey};
    const float g = 0.5f / p.unitsScale;
    sunIrradiance = {g, g, g};
  } else if (p.colorMode == 2) {
    const float mr = mean(sunRadiance), mi = mean(sunIrradiance);
    sunRadiance = {mr, mr, mr};
    sunIrradiance = {mi, mi, mi};
  }
  const ZUtils::Color filter(p.filterColor[0], p.filterColor[1], p.filterColor[2]);
  sunRadiance = sunRadiance * filter * (p.unitsScale * p.intensity);
  sunIrradiance = sunIrradiance * filter * (p.unitsScale * p.intensity);

  // Normalisation of the CIE skies to the horizontal illuminance.
  if (model != 0) {
    // Sums luminance over 50 elevation and 200 azimuth steps of pi / 100. se weights for a
    // horizontal surface and ce for the shrinking rings. Models 3 and 4 have zero CIE luminance
    // and end with the 1.0e12 fallback, which their sky branches do not use.
    double sum = 0.0;
    for (int i = 0; i < 50; ++i) {
      // The 1.0e-6 keeps the sine above 0 at i = 0, where cieLuminance would otherwise divide by
      // zero.
      const double e = i * 0.03141593 + 1.0e-6, ce = std::cos(e), se = std::sin(e);
      for (int j = 0; j < 200; ++j) {
        const double phi = j * 0.03141593;
        const double d[3] = {std::cos(phi) * ce, std::sin(phi) * ce, se};
        // The factor just under 1 keeps rounding from pushing the acos argument outside [-1, 1].
        const double cg = 0.99999 * (d[0] * s.x + d[1] * s.y + d[2] * s.z);
        sum += cieLuminance(model, float(se), float(std::acos(cg)), float(cg)) * se * ce;
      }
    }
    // 0.0009869605 is (pi / 100) squared, the area of one step in both angles. After scaling, the
    // sky's horizontal illuminance equals horizIllum.
    const double illuminance = sum * 0.0009869605;
    cieScale = illuminance > 1.0e-6 ? float(double(p.horizIllum) / illuminance) : 1.0e12f;
  }

  horizonOffset = float(double(p.horizonOffset) * kPi / 180.0);
  // Needs the coefficients, cieScale, fade, horizonOffset and sunIrradiance to be final. It asks
  // skyRadiance for the sky without ground, so groundColor and blendInverse may still be set after
  // it.
  whiteGroundRadiance = groundRadiance();
  groundColor = ZUtils::Color(p.groundAlbedo[0], p.groundAlbedo[1], p.groundAlbedo[2]) * whiteGroundRadiance;
  blendInverse = p.blend != 0.0f ? 1.0f / p.blend : 0.0f;
}

ZUtils::Color SunSky::skyRadiance(const ZUtils::Vector& direction, int flags) const {
  const ZUtils::Vector& up = params.upDirection;
  const int model = params.skyModel;
  const int space = validSpace(space);
  ZUtils::Vector d = direction;
  float c = std::clamp(ZUtils::dot(d, up), -1.0f, 1.0f);
  float zenith = std::acos(c);
  if (horizonOffset != 0.0f) {
    // Squeezes the zenith angles from [0, pi] into [0, pi - offset]. With an offset of 0.1, a
    // level direction is looked up 0.05 radians above the horizon. Below, d gets the matching up
    // component and is brought back to unit length.
    zenith = float(double(zenith) * (kPi - horizonOffset) / kPi);
    const float cz = std::cos(zenith);
    d = d - c * up + cz * up;
    const float length = d.length();
    const float largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    if (largest < 1.0e18f * length) d = d * (1.0f / length);
    c = cz;
  }
  const bool ground = (flags & 2) != 0;
  // Outside the blend band the ground colour is final and no model is evaluated. Model 4 has a
  // band reaching down to -blend, while the others turn to ground at the horizon.
  if (ground && ((model != 4 && c <= 0.001f) || c <= -params.blend)) return groundColor;
  // Kept before c is clamped, because the blend below needs the true height relative to the
  // horizon.
  const float blendCosine = c;
  // Directions at or below the horizon take the sky just above it. The zenith angle moves along
  // with c, since model 4 is given the angle while the others use the cosine.
  if (c < 0.001f) {
    zenith = std::acos(0.001f);
    c = 0.001f;
  }
  const float cosTheta = std::clamp(c, 0.001f, 1.0f);
  const float cosGamma = std::clamp(ZUtils::dot(d, params.sunDirection), -1.0f, 1.0f);
  const float gamma = std::acos(cosGamma);

  ZUtils::Color sky;
  switch (model) {
    case 0: {
      const float Y = perezLuminance.evaluate(cosTheta, gamma, sunZenith, zenithLuminance);
      const float x = perezX.evaluate(cosTheta, gamma, sunZenith, zenithX);
      const float y = perezY.evaluate(cosTheta, gamma, sunZenith, zenithY);
      sky = chromaticityColor(x, y, Y, space);
      break;
    }
    case 1: {
      const float x = perezX.evaluate(cosTheta, gamma, sunZenith, zenithX);
      const float y = perezY.evaluate(cosTheta, gamma, sunZenith, zenithY);
      sky = chromaticityColor(x, y, cieLuminance(1, cosTheta, gamma, cosGamma) * cieScale, space);
      break;
    }
    case 2:
      sky = chromaticityColor(0.31f, 0.33f, cieLuminance(2, cosTheta, gamma, cosGamma) * cieScale, space);
      break;
    case 3: {
      const ZUtils::Color xyz(hosek.radiance(0, cosTheta, gamma), hosek.radiance(1, cosTheta, gamma),
                              hosek.radiance(2, cosTheta, gamma));
      sky = ZUtils::xyzToRgb(xyz, space) * ZUtils::Color(kHosekScale[0], kHosekScale[1], kHosekScale[2]);
      break;
    }
    case 4:
      sky = ZUtils::xyzToRgb(prg.radiance(zenith, d), space) * 683.0f;
      break;
    default:
      break;
  }
  float scale = params.unitsScale * fade;
  // The CIE models get their strength from horizIllum through cieScale, so intensity is left out
  // for them.
  if (model == 0 || model == 3 || model == 4) scale *= params.intensity;
  sky = sky * scale;

  if (ground) {
    // A negative value means no blending. With blend 0.1, models 0 to 3 turn a cosine of 0.05 into
    // 0.5, and model 4, whose band is centred on the horizon, gives 0.5 at cosine 0. The
    // smoothstep below maps 0.5 to a weight of 0.5.
    float sBlend = -1.0f;
    if (model != 4) {
      if (blendCosine < params.blend) sBlend = blendCosine * blendInverse;
    } else if (blendCosine > -params.blend && blendCosine < params.blend) {
      sBlend = std::clamp(0.5f * blendCosine * blendInverse + 0.5f, 0.0f, 1.0f);
    }
    if (sBlend >= 0.0f) {
      const float w = (3.0f - 2.0f * sBlend) * sBlend * sBlend;
      sky = groundColor * (1.0f - w) + sky * w;
    }
  }
  // The negated comparison replaces NaN as well as negative channels by 0.
  for (int i = 0; i < 3; ++i)
    if (!(sky[i] > 0.0f)) sky[i] = 0.0f;
  return sky;
}

ZUtils::Color SunSky::groundRadiance() const {
  const ZUtils::Vector& up = params.upDirection;
  const ZUtils::Vector t = perpendicular(up);
  const ZUtils::Vector b = ZUtils::cross(up, t);
  double sum[3] = {};
  for (int i = 0; i < 40; ++i) {
    // Equal steps in mu give cells of equal solid angle, so the cosine is the one weight needed.
    // Sampling cell centres keeps mu away from 0 and 1.
    const float mu = (float(i) + 0.5f) / 40.0f;
    const float r = std::sqrt(1.0f - mu * mu);
    for (int j = 0; j < 80; ++j) {
      const float phi = float((double(j) + 0.5) / 80.0 * 2.0 * kPi);
      const ZUtils::Vector d = std::cos(phi) * r * t + std::sin(phi) * r * b + mu * up;
      const ZUtils::Color l = skyRadiance(d, 0);
      for (int k = 0; k < 3; ++k) sum[k] += double(l[k]) * mu;
    }
  }
  const float sunCosine = std::clamp(ZUtils::dot(params.sunDirection, up), 0.0f, 1.0f);
  ZUtils::Color out;
  // A white diffuse surface returns 1 / pi of its irradiance. With cells of (1 / 40) * (2 * pi /
  // 80) the factor is 2 / 3200 = 0.000625.
  for (int k = 0; k < 3; ++k) out[k] = float(sum[k] * 0.000625) + 2.0f * sunIrradiance[k] * sunCosine;
  return out;
}

// Changing the size of the record stops the build here until the byte count agrees.
static_assert(sizeof(SkyBakeConstants) == size_t(kSkyBakeParamBytes));

void fillSkyBakeConstants(const SunSky& sky, SkyBakeConstants& r) {
  const SunSkyParams& p = sky.params;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 9; ++i) r.hosek[c].config[i] = sky.hosek.config[c][i];
    r.hosekRadiances[c] = sky.hosek.radiances[c];
    // Without the PRG dataset the corners' tables stay at offset 0.
    r.prg[c].elevationFraction = sky.prg.elevationWeight;
    r.prg[c].albedoFraction = sky.prg.albedoWeight[c];
  }
  const PerezCoefficients* sets[3] = {&sky.perezX, &sky.perezY, &sky.perezLuminance};
  // Must list the targets in the same order as sets. The records hold four floats, so E is written
  // to separate fields below.
  float(*abcd[3])[4] = {&r.perezX, &r.perezY, &r.perezLuminance};
  for (int k = 0; k < 3; ++k) {
    (*abcd[k])[0] = sets[k]->A;
    (*abcd[k])[1] = sets[k]->B;
    (*abcd[k])[2] = sets[k]->C;
    (*abcd[k])[3] = sets[k]->D;
  }
  r.perezXE = sky.perezX.E;
  r.perezYE = sky.perezY.E;
  r.perezLuminanceE = sky.perezLuminance.E;
  copy3(r.upDirection, p.upDirection);
  r.groundColor[0] = sky.groundColor.r;
  r.groundColor[1] = sky.groundColor.g;
  r.groundColor[2] = sky.groundColor.b;
  r.groundColor[3] = 0.0f;
  copy3(r.sunDirection, p.sunDirection);
  copy3(r.prgSunDirection, sky.prg.sunDirection);
  copy3(r.prgTurnedDirection, sky.prg.turnedDirection);
  const uint32_t counts[3] = {275, 205, 292};
  // The tables lie back to back: they start at 3, 278 and 483, and the last one ends at 775.
  uint32_t offset = 3;
  for (int k = 0; k < 3; ++k) {
    r.prgTables[k] = {offset, counts[k]};
    offset += counts[k];
  }
  r.fade = sky.fade;
  r.horizonOffset = sky.horizonOffset;
  r.blend = p.blend;
  r.blendInverse = sky.blendInverse;
  r.sunZenith = sky.sunZenith;
  r.zenithX = sky.zenithX;
  r.zenithY = sky.zenithY;
  r.zenithLuminance = sky.zenithLuminance;
  r.intensity = p.intensity;
  r.unitsScale = p.unitsScale;
  r.cieScale = sky.cieScale;
  r.three = 3;
  r.skyModel = p.skyModel;
  r.colorSpace = p.colorSpace;
  r.prgHighBin = sky.prg.sunAboveHorizon ? 1u : 0u;
  r.prgStride = PrgSky::kTableStride;
}

}  // namespace zvdx
