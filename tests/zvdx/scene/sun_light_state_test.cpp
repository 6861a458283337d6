// The sun light state: the sky's parameter block from the sun's properties
// and placement, the sun frame and the GPU record fields it gives, the
// environment's colour correction, the per-frame sky refresh and what makes
// a sun compute its sky again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "utils/core/vector2.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/hue_correction.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/sun_light_state.h"
#include "zvdx/scene/sun_sky.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx::testing {
namespace {

// Gives a test one sun inside a real scene. The state is created through getSunState(), after
// which the sun's sunState member can be read directly.
class SunState : public LightSceneTest {
 protected:
  // The third matrix row, (0, 1, 0), is what the state takes as the sun direction. The offset
  // differs in x, y and z, so a swapped component shows up in the record.
  LightEx* newSun() {
    LightEx* sun = newLight(kLightSun);
    sun->transform = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 0, -1}, {0, 1, 0}), {4, 5, 6});
    return sun;
  }
  // Uses no colour correction, a units scale of 1 and colour space 1. A clean state is left as it
  // is, so a test that writes the transform directly has to do so before the first update.
  static void update(LightEx& sun, bool zUp = true) {
    sun.getSunState()->update(sun, HueCorrection(), 1.0f, 1, zUp);
  }
};

float sunStateLength(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float sunStateDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST_F(SunState, Update_FillsTheSkyBlockFromTheSunProperties) {
  LightEx* sun = newSun();
  sun->up = ZUtils::Vector(0, 0, 2);
  sun->turbidity->setValue(Variant(4.5f));
  sun->size_multiplier->setValue(Variant(2.0f));
  sun->intensity->setValue(Variant(0.5f));
  sun->ozone->setValue(Variant(0.3f));
  sun->water_vapour->setValue(Variant(1.5f));
  sun->sky_model->setValue(Variant(int32_t(1)));
  sun->horiz_illum->setValue(Variant(20000.0f));
  sun->color->setValue(Variant(ZUtils::Color(1, 0.5f, 0.25f)));
  sun->ground_albedo->setValue(Variant(ZUtils::Color(0.1f, 0.2f, 0.3f)));
  sun->blend_angle->setValue(Variant(30.0f));
  sun->horizon_offset->setValue(Variant(2.0f));
  sun->color_mode->setValue(Variant(int32_t(2)));
  SunLightState& state = *sun->getSunState();
  // Plants a handle that is not empty, as if a sky texture had been made earlier. The update has
  // to drop it, because it would no longer match the new parameters.
  state.skyTexture = TextureHandle(nullptr, 3, false);
  state.update(*sun, HueCorrection(), 0.25f, 2, true);

  EXPECT_FALSE(state.dirty);
  EXPECT_TRUE(state.skyChanged);
  EXPECT_TRUE(state.skyTexture.empty());
  ASSERT_TRUE(state.sky);
  const SunSkyParams& p = state.sky->params;  // what the sky was computed from
  EXPECT_EQ(p.upDirection, ZUtils::Vector(0, 0, 1));
  EXPECT_EQ(p.sunDirection, ZUtils::Vector(0, 1, 0));
  EXPECT_FLOAT_EQ(p.turbidity, 4.5f);
  EXPECT_FLOAT_EQ(p.sizeMultiplier, 2.0f);
  EXPECT_FLOAT_EQ(p.intensity, 0.5f);
  EXPECT_FLOAT_EQ(p.ozone, 0.3f);
  EXPECT_FLOAT_EQ(p.waterVapour, 1.5f);
  EXPECT_EQ(p.skyModel, 1);
  EXPECT_FLOAT_EQ(p.horizIllum, 20000.0f);
  EXPECT_FLOAT_EQ(p.filterColor[1], 0.5f);
  EXPECT_FLOAT_EQ(p.groundAlbedo[2], 0.3f);
  EXPECT_NEAR(p.blend, 0.5f, 1e-6f);  // cos(90 - 30 degrees)
  EXPECT_FLOAT_EQ(p.horizonOffset, 2.0f);
  EXPECT_EQ(p.colorMode, 2);
  EXPECT_FLOAT_EQ(p.unitsScale, 0.25f);
  EXPECT_EQ(p.colorSpace, 2);

  // Nothing is recomputed until something marks the state dirty.
  state.skyChanged = false;
  // Writing the value member bypasses setValue, and with it the observer that marks the state
  // dirty. The next update recomputes nothing: turbidity stays at 4.5 although the property holds
  // 9.
  sun->turbidity->value = Variant(9.0f);  // no observer told
  state.update(*sun, HueCorrection(), 1.0f, 1, true);
  EXPECT_FLOAT_EQ(state.sky->params.turbidity, 4.5f);
  EXPECT_FALSE(state.skyChanged);
  sun->turbidity->setValue(Variant(9.0f));  // a sky property: dirty again
  state.update(*sun, HueCorrection(), 1.0f, 1, true);
  EXPECT_FLOAT_EQ(state.sky->params.turbidity, 9.0f);
}

TEST_F(SunState, PositionModes_PlaceTheSun) {
  const ZUtils::Transform own = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 0, -1}, {0, 1, 0}), {4, 5, 6});
  const struct {
    const char* what;
    int32_t mode;
    // Whether the state's transform still equals the sun's own. Mode 1 replaces the rotation and
    // leaves the position alone; mode 2 replaces both.
    bool keepsMatrix, keepsPosition;
    float altitude, azimuth;  // expected
  } rows[] = {
      {"own placement", 0, true, true, 0, 0},
      {"altitude and azimuth", 1, false, true, 30, 250},
      // London at noon UTC on 21 June 2000.
      {"geolocation", 2, false, false, 61.9f, 179.1f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LightEx* sun = newSun();
    sun->sun_position_mode->setValue(Variant(r.mode));
    sun->altitude->setValue(Variant(30.0f));
    sun->azimuth->setValue(Variant(250.0f));
    // Latitude first, then longitude. Near the June solstice the noon altitude is about 90 - 51.5
    // + 23.4 = 61.9 degrees, which is the value expected in the table.
    sun->geo_coordinates->setValue(Variant(ZUtils::Vector2(51.5f, 0.0f)));
    sun->date->setValue(Variant(Variant::DateValue{21, 6, 2000}));
    sun->time->setValue(Variant(Variant::TimeValue{12, 0, 0}));
    sun->time_zone->setValue(Variant(int32_t(15)));
    update(*sun);
    const SunLightState& state = *sun->sunState;
    EXPECT_EQ(state.transform.offset == own.offset, r.keepsPosition);
    if (r.keepsMatrix) {
      EXPECT_EQ(state.transform.m, own.m);
    } else {
      float altitude = 0, azimuth = 0;
      directionToAltitudeAzimuth(state.transform, ZUtils::Vector(0, 0, 1), altitude, azimuth);
      EXPECT_NEAR(altitude, r.altitude, 0.15f);
      EXPECT_NEAR(azimuth, r.azimuth, 0.15f);
    }
  }
}

// The expected tangent is (-z, 0, x) normalised when z dominates y, and (y, -x, 0) normalised
// otherwise. For (0.36, 0.48, 0.8) that is (-0.8, 0, 0.36) / 0.8773, or about (-0.912, 0, 0.410).
// Choosing between the two avoids a tangent of zero length when the sun lies along y or z.
TEST_F(SunState, Frame_IsOrthonormalAroundTheSkysSunDirection) {
  const struct {
    ZUtils::Vector l;
    ZUtils::Vector tangent;
  } rows[] = {
      {{0, 0, 1}, {-1, 0, 0}},  // z dominates y: the tangent lies in the x-z plane
      {{0, 1, 0}, {1, 0, 0}},   // otherwise in the x-y plane
      {{1, 0, 0}, {0, -1, 0}},
      {{0.6f, 0.0f, -0.8f}, {0.8f, 0.0f, 0.6f}},
      {{0.36f, 0.48f, 0.8f}, {-0.91192151f, 0.0f, 0.41036468f}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.l.x << " " << r.l.y << " " << r.l.z);
    LightEx* sun = newSun();
    // The third row has length 3 and need not be perpendicular to the other two, so the frame has
    // to come from its normalised direction alone.
    sun->transform.m = ZUtils::Matrix({1, 0, 0}, {0, 1, 0}, r.l * 3.0f);  // not normalised
    update(*sun);
    const SunLightState& s = *sun->sunState;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.direction[i], r.l[i], 1e-6f);
      EXPECT_NEAR(s.tangent[i], r.tangent[i], 1e-6f);
    }
    EXPECT_NEAR(sunStateLength(s.tangent), 1.0f, 1e-6f);
    EXPECT_NEAR(sunStateLength(s.bitangent), 1.0f, 1e-6f);
    EXPECT_NEAR(sunStateDot(s.tangent, s.direction), 0.0f, 1e-6f);
    EXPECT_NEAR(sunStateDot(s.bitangent, s.direction), 0.0f, 1e-6f);
    EXPECT_NEAR(sunStateDot(s.tangent, s.bitangent), 0.0f, 1e-6f);
    // Right-handed: bitangent = direction x tangent.
    const ZUtils::Vector b = cross(r.l, r.tangent);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.bitangent[i], b[i], 1e-6f);
  }
}

TEST_F(SunState, Record_CarriesTheSunsDiscFrameColourAndPlacement) {
  const struct {
    float cosRadius;
    bool point;
    // The expected value is 1 / (1 - cosRadius), about 100000 in the first row. Close to a cosine
    // of 1 the divisor vanishes, so the sun counts as a point instead: vSize is -1 and the flag
    // 0x100 joins the light type.
    float vSize;
  } rows[] = {{0.99999f, false, 1.0f / (1.0f - 0.99999f)}, {0.9999995f, true, -1.0f}, {1.0f, true, -1.0f}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cosRadius);
    LightEx* sun = newSun();
    sun->blend_angle->setValue(Variant(60.0f));
    sun->horizon_offset->setValue(Variant(3.0f));
    update(*sun);
    SunLightState& state = *sun->sunState;
    // What a computed sky would give.
    state.sky->cosSunRadius = r.cosRadius;
    // Set after the update, because state.sky has to exist first and the now clean state keeps the
    // planted values.
    state.sky->sunIrradiance = ZUtils::Color(1, 2, 3);
    state.sunColor = ZUtils::Color(4, 5, 6);

    HLSLLightData record{};
    record.typeAndFlags = kLightSun;
    fillSunLightRecord(*scene, *sun, record);
    EXPECT_EQ(record.typeAndFlags, uint32_t(kLightSun) | (r.point ? 0x100u : 0u));
    EXPECT_FLOAT_EQ(record.uSize, r.cosRadius);
    EXPECT_FLOAT_EQ(record.vSize, r.vSize);
    // The record's colour is twice the sky's irradiance, 2 * (1, 2, 3) = (2, 4, 6), while c3 takes
    // the sun colour (4, 5, 6) unchanged.
    EXPECT_FLOAT_EQ(record.color[0], 2.0f);
    EXPECT_FLOAT_EQ(record.color[2], 6.0f);
    EXPECT_FLOAT_EQ(record.c3[1], 5.0f);
    // The rows of the matrix whose columns are tangent, bitangent, direction.
    const float* rows3[3] = {record.c0, record.c1, record.c2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(rows3[i][0], state.tangent[i]);
      EXPECT_FLOAT_EQ(rows3[i][1], state.bitangent[i]);
      EXPECT_FLOAT_EQ(rows3[i][2], state.direction[i]);
    }
    // The blend angle of 60 degrees is stored as the cosine of 90 - 60 = 30 degrees, about 0.866.
    // The horizon offset is turned from degrees into radians.
    EXPECT_NEAR(record.distribution, std::cos(30.0 * M_PI / 180.0), 1e-6);
    EXPECT_NEAR(record.distributionCoeff, 3.0 * M_PI / 180.0, 1e-7);
    EXPECT_FLOAT_EQ(record.tmZ[1], 1.0f);
    EXPECT_FLOAT_EQ(record.pos[2], 6.0f);
  }
}

TEST_F(SunState, RecordTransform_HoldsItsInverse) {
  HLSLLightData record{};
  // The matrix is neither orthogonal nor symmetric, and its determinant is 2 * (0 * 1 - 3 * -1) =
  // 6. A transpose stored in place of the true inverse would fail the round trip below.
  const ZUtils::Transform t(ZUtils::Matrix({2, 0, 0}, {0, 0, 3}, {0, -1, 1}), {1, 2, 3});
  setLightRecordTransform(record, t);
  const float* inv[3] = {record.invTmX, record.invTmY, record.invTmZ};
  // inverse(M) * (M * p + pos) + invPos == p
  const ZUtils::Vector p(0.5f, -2.0f, 7.0f);
  const ZUtils::Vector w = t * p;
  for (int row = 0; row < 3; ++row) {
    const float back = inv[0][row] * w.x + inv[1][row] * w.y + inv[2][row] * w.z + record.invPos[row];
    EXPECT_NEAR(back, p[row], 1e-5f);
  }
  EXPECT_FLOAT_EQ(record.tmY[2], 3.0f);
}

TEST_F(SunState, SkyRefresh_FillsTheBlockOncePerChange) {
  EXPECT_EQ(scene->updateSunSky(), -1);  // no sun
  scene->createDefaultSun(true);
  LightEx* sun = scene->sunLight;
  sun->turbidity->setValue(Variant(5.0f));
  scene->mainSceneYUp = true;
  scene->environmentColorCorrection.hueShift = 30.0f;
  scene->environmentColorCorrection.tint[1] = 1.0f;  // green: hue 120
  scene->environmentColorCorrection.tintStrength = 0.5f;
  scene->environmentColorCorrection.contrast = 1.5f;

  scene->skyBakeTexture.index = 5;  // the slot of a baked sky, without a manager
  EXPECT_EQ(scene->updateSunSky(), 5);
  SkyBakeConstants& block = scene->skyBakeBlock;
  ASSERT_TRUE(sun->sunState && sun->sunState->sky);
  EXPECT_FLOAT_EQ(sun->sunState->sky->params.turbidity, 5.0f);
  // The refresh clears the flag once it has filled the block. If it stayed set, the block would be
  // filled again on the next call.
  EXPECT_FALSE(sun->sunState->skyChanged);
  EXPECT_EQ(block.width, 768u);
  EXPECT_EQ(block.height, 768u);
  EXPECT_EQ(block.yUp, 1u);
  EXPECT_EQ(block.correctionIdentity, 0u);
  EXPECT_FLOAT_EQ(block.hueShift, 30.0f);
  EXPECT_FLOAT_EQ(block.tintHue, 120.0f);
  EXPECT_FLOAT_EQ(block.tintStrength, 0.5f);
  EXPECT_FLOAT_EQ(block.contrast, 1.5f);

  // Zero is a marker here: a width that returns to 768 shows that the block was filled again, and
  // one that stays 0 shows that the refresh skipped it.
  block.width = 0;
  scene->updateSunSky();
  EXPECT_EQ(block.width, 0u);  // nothing changed: not filled again
  sun->sunState->invalidateSky();
  scene->updateSunSky();
  EXPECT_EQ(block.width, 768u);
  block.width = 0;
  sun->turbidity->setValue(Variant(6.0f));
  scene->updateSunSky();
  EXPECT_EQ(block.width, 768u);
  EXPECT_FLOAT_EQ(sun->sunState->sky->params.turbidity, 6.0f);

  scene->deleteLight(sun->slotIndex);
  EXPECT_EQ(scene->updateSunSky(), -1);
}

// Before each of the three moves an update cleans the state, so the dirty flag checked afterwards
// must come from the call under test.
TEST_F(SunState, Moves_MarkTheSunDirty) {
  scene->createDefaultSun(false);
  LightEx* sun = scene->sunLight;
  update(*sun);
  const ZUtils::Transform moved(ZUtils::Matrix(), {1, 2, 3});
  const ZUtils::Table<MovableUID, 100> ids = idTable({sun->id});
  scene->applyTransformation(&ids, moved, CoordinateSpace::kWorld);
  EXPECT_TRUE(sun->sunState->dirty);

  update(*sun);
  scene->markSunStatesDirty();  // the up axis flipped
  EXPECT_TRUE(sun->sunState->dirty);

  update(*sun);
  scene->lightsDirty = false;
  scene->moveScatteredLight(*sun, moved);
  EXPECT_TRUE(sun->sunState->dirty);
  EXPECT_TRUE(scene->lightsDirty);
  EXPECT_EQ(sun->transform, moved);
}

// Python's colorsys HLS conversions, the oracle of the hue rotation.
struct SunStateHls {
  double h, l, s;
};
// The hue is in turns, not degrees. For (0.8, 0.4, 0.2) the lightness is 0.5, the saturation 0.6 /
// 1.0 = 0.6 and, with red the largest, the hue (1 - 0.667) / 6 = 0.0556 turns, or 20 degrees.
SunStateHls sunStateRgbToHls(double r, double g, double b) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2.0;
  if (mx == mn) return {0.0, l, 0.0};
  const double s = l <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2.0 - mx - mn);
  const double rc = (mx - r) / (mx - mn), gc = (mx - g) / (mx - mn), bc = (mx - b) / (mx - mn);
  double h = r == mx ? bc - gc : (g == mx ? 2.0 + rc - bc : 4.0 + gc - rc);
  h = h / 6.0;
  h -= std::floor(h);
  return {h, l, s};
}
// One channel as a function of hue: it climbs from m1 to m2 over the first sixth of a turn, holds
// m2 up to a half, falls back by two thirds and stays at m1.
double sunStateHlsValue(double m1, double m2, double hue) {
  hue -= std::floor(hue);
  if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
  if (hue < 0.5) return m2;
  if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
  return m1;
}
// Reads the same curve three times, a third of a turn apart. Lightness 0.5, saturation 0.6 and hue
// 0.0556 give m2 = 0.8 and m1 = 0.2, hence (0.8, 0.4, 0.2) again.
ZUtils::Color sunStateHlsToRgb(const SunStateHls& c) {
  if (c.s == 0.0) return ZUtils::Color(float(c.l), float(c.l), float(c.l));
  const double m2 = c.l <= 0.5 ? c.l * (1.0 + c.s) : c.l + c.s - c.l * c.s;
  const double m1 = 2.0 * c.l - m2;
  return ZUtils::Color(float(sunStateHlsValue(m1, m2, c.h + 1.0 / 3.0)), float(sunStateHlsValue(m1, m2, c.h)),
                       float(sunStateHlsValue(m1, m2, c.h - 1.0 / 3.0)));
}

TEST(HueCorrection, Identity_LeavesColoursBitExact) {
  EnvironmentColorCorrection none;
  const HueCorrection correction(none);
  EXPECT_TRUE(correction.identity);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 50.0f);
  for (int i = 0; i < 100; ++i) {
    const ZUtils::Color c(u(rng), u(rng), u(rng));
    // The comparison is exact, so an identity correction has to return its input directly: a trip
    // through the hue conversion would round the last bits.
    EXPECT_EQ(correction.apply(c), c);
  }
  // Any other field makes it work.
  for (float EnvironmentColorCorrection::*field :
       {&EnvironmentColorCorrection::tintStrength, &EnvironmentColorCorrection::hueShift,
        &EnvironmentColorCorrection::saturation, &EnvironmentColorCorrection::brightness,
        &EnvironmentColorCorrection::contrast}) {
    EnvironmentColorCorrection p;
    // Added to the default instead of assigned, so the field leaves its neutral value whether that
    // is 0 or 1.
    p.*field += 0.5f;
    EXPECT_FALSE(HueCorrection(p).identity);
  }
}

TEST(HueCorrection, HueShift_RotatesTheHlsHue) {
  std::mt19937 rng(11);
  // Staying below 0.999 keeps each channel under 1 even after the 1e-4 added below, so range
  // scaling plays no part. The shifts go past a full turn to cover wrapping.
  std::uniform_real_distribution<float> u(0.0f, 0.999f);
  std::uniform_real_distribution<float> shift(-180.0f, 540.0f);
  for (int i = 0; i < 1000; ++i) {
    const ZUtils::Color c(u(rng), u(rng), u(rng));
    EnvironmentColorCorrection p;
    p.hueShift = shift(rng);
    SunStateHls hls = sunStateRgbToHls(c.r + 1e-4, c.g + 1e-4, c.b + 1e-4);
    if (hls.s > 0.0) hls.h += p.hueShift / 360.0;
    const ZUtils::Color expected = sunStateHlsToRgb(hls) - ZUtils::Color(1e-4f, 1e-4f, 1e-4f);
    const ZUtils::Color got = HueCorrection(p).apply(c);
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(got[k], expected[k], 1e-4f) << c.r << " " << c.g << " " << c.b << " shift " << p.hueShift;
  }
}

TEST(HueCorrection, BrightColours_AreScaledIntoRangeAndBack) {
  EnvironmentColorCorrection p;
  p.hueShift = 360.0f;  // a full turn: the colour comes back
  // A largest channel of 4 lies outside the range of the HLS formulas: unscaled, the saturation's
  // divisor 2 - 4 - 0.5 would be negative.
  const ZUtils::Color c(4.0f, 1.0f, 0.5f);
  const ZUtils::Color got = HueCorrection(p).apply(c);
  EXPECT_NEAR(got.r, 4.0f, 1e-3f);
  EXPECT_NEAR(got.g, 1.0f, 1e-3f);
  EXPECT_NEAR(got.b, 0.5f, 1e-3f);

  // Saturation -1 makes a grey of the colour's lightness; contrast and
  // brightness act last.
  EnvironmentColorCorrection grey;
  grey.saturation = -1.0f;
  grey.contrast = 2.0f;
  grey.brightness = 0.1f;
  const ZUtils::Color g = HueCorrection(grey).apply(ZUtils::Color(0.8f, 0.4f, 0.2f));
  const float l = (0.8f + 0.2f) / 2.0f + 1e-4f - 1e-4f;
  // Contrast scales about 0.5 and brightness is added afterwards: with a lightness of 0.5 that is
  // (0.5 - 0.5) * 2 + 0.5 + 0.1 = 0.6 in the three channels.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], (l - 0.5f) * 2.0f + 0.6f, 1e-4f);
}

TEST(HueCorrection, Tint_PullsTheHueTowardsTheTint) {
  EnvironmentColorCorrection p;
  p.tint[2] = 1.0f;  // blue: hue 240
  p.tintStrength = 1.0f;
  const HueCorrection correction(p);
  EXPECT_FLOAT_EQ(correction.tintHue, 240.0f);
  // Full strength replaces the hue but keeps lightness 0.5 and saturation 0.8, so the largest and
  // smallest values stay 0.9 and 0.1 and just change channels.
  const ZUtils::Color got = correction.apply(ZUtils::Color(0.9f, 0.1f, 0.1f));  // red in, blue out
  EXPECT_NEAR(got.r, 0.1f, 1e-4f);
  EXPECT_NEAR(got.g, 0.1f, 1e-4f);
  EXPECT_NEAR(got.b, 0.9f, 1e-4f);
}

}  // namespace
}  // namespace zvdx::testing
