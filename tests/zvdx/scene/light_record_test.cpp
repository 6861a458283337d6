// GPU light records built from light objects: the per-kind fields, the
// radiance and its units, the geometry instance kept in step with the
// record, and the order of the record table.
#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Most tests go through build(), which runs one light through Scene::buildLightRecord into this
// fixture's own tables and checks the result against hand-derived values. The last two scene tests
// call updateGPULights instead and read the scene's own tables, because ordering and counts need
// several lights together.
class LightRecordTest : public LightSceneTest {
 protected:
  // Builds one light alone; the record (or placeholder) it made.
  const HLSLLightData* build(LightEx* light, bool* placeholder = nullptr) {
    // Emptying the tables first makes the counts below describe this light alone, and is why tests
    // can expect record index 0. It also ends the use of a pointer returned by an earlier build,
    // so read a record before building the next light.
    records.setCount(0);
    placeholders.setCount(0);
    pieces.setCount(0);
    scene->buildLightRecord(light, records, placeholders, pieces, ZUtils::Color(1, 1, 1), false);
    // The flag only says that no full record was made. It is also true when nothing at all was
    // written, so callers assert the returned pointer as well.
    if (placeholder) *placeholder = records.count == 0;
    if (records.count == 1) return &records[0];
    if (placeholders.count == 1) return &placeholders[0];
    return nullptr;
  }
  // A fatal assertion needs a function returning void. It leaves only this helper, so a missing
  // property skips the setValue call and marks the test failed while the test body carries on.
  static void set(Property* p, const Variant& v) { ASSERT_TRUE(p) << "missing property"; p->setValue(v); }
  TLASWrapper::InstanceRecord* instance(const LightEx* light) { return scene->tlas->getInstance(light->geometryInstance); }

  ZUtils::Table<HLSLLightData> records, placeholders;
  ZUtils::Table<MeshLightPiece> pieces;
};

TEST_F(LightRecordTest, RectangleDirectionality_ZeroIsFlatAndOneIsFullyDirectional) {
  struct Case {
    float directional, distribution, coefficient;
  };
  // Both ends of the directional range are pinned. Full directionality is expected as the large
  // finite coefficient 1e18 rather than an infinity.
  for (const Case& c : {Case{0.0f, 0.0f, 0.0f}, Case{1.0f, 1.0f, 1e18f}}) {
    LightEx* light = newLight(kLightRectangle);
    set(light->directional, Variant(c.directional));
    const HLSLLightData* r = build(light);
    ASSERT_TRUE(r);
    // The low four bits of typeAndFlags carry the kind and the bits above them carry flags, so the
    // kind is masked out before comparing.
    EXPECT_EQ(r->typeAndFlags & 0xFu, 7u);
    EXPECT_FLOAT_EQ(r->distribution, c.distribution) << c.directional;
    EXPECT_FLOAT_EQ(r->distributionCoeff, c.coefficient) << c.directional;
  }
}

// A cosine fall-off keeps its penumbra ramp: 1 / (cos outer - cos inner),
// negative, and 0 only without a penumbra.
TEST_F(LightRecordTest, SpotCosineFalloff_KeepsThePenumbraCoefficient) {
  struct Case {
    float penumbra;
  };
  for (const Case& c : {Case{0.2f}, Case{-0.3f}, Case{0.0f}}) {
    LightEx* light = newLight(kLightSpot);
    set(light->coneAngle, Variant(1.0f));
    set(light->penumbraAngle, Variant(c.penumbra));
    set(light->falloffType, Variant(int32_t(1)));
    const HLSLLightData* r = build(light);
    ASSERT_TRUE(r);
    // The cone angle is a full angle, so its half is 0.5. A positive penumbra widens outwards and
    // a negative one eats inwards: 0.2 gives outer 0.7 and inner 0.5, a coefficient near -8.87,
    // while -0.3 gives outer 0.5 and inner 0.2, near -9.76.
    const float outer = std::max(0.0f, c.penumbra) + 0.5f, inner = std::min(0.0f, c.penumbra) + 0.5f;
    EXPECT_FLOAT_EQ(r->distribution, std::cos(outer)) << c.penumbra;
    EXPECT_TRUE(r->typeAndFlags & 0x100000u);
    // Without a penumbra the two cosines are equal and the closed form would divide by zero, so
    // the record must hold exactly 0.
    if (c.penumbra == 0.0f)
      EXPECT_EQ(r->distributionCoeff, 0.0f);
    else
      EXPECT_FLOAT_EQ(r->distributionCoeff, 1.0f / (std::cos(outer) - std::cos(inner))) << c.penumbra;
  }
}

TEST_F(LightRecordTest, PortalWithoutIntensityOrColour_IsActiveWithShadowsAndHugeRadiance) {
  LightEx* light = newLight(kLightRectangle);
  set(light->simpleLightPortal, Variant(true));
  set(light->intensity, Variant(0.0f));
  set(light->color, Variant(ZUtils::Color(0, 0, 0)));
  set(light->shadows, Variant(false));
  // Starts at the opposite of the expected value, so the check below passes only if build() wrote
  // it.
  bool placeholder = true;
  const HLSLLightData* r = build(light, &placeholder);
  ASSERT_TRUE(r);
  EXPECT_FALSE(placeholder);
  EXPECT_EQ(light->recordIndex, 0);
  // The radiance is a fixed 1e9 per channel although intensity and colour are both zero; the same
  // zero colour on an ordinary rectangle yields just a placeholder.
  for (float c : r->color) EXPECT_EQ(c, 1e9f);
  EXPECT_TRUE(r->typeAndFlags & LightRecordFlag::kShadows);
  EXPECT_TRUE(r->typeAndFlags & LightRecordFlag::kPortal);
  // Portals are shadow-casting and invisible to camera rays: mask D | 0x02 | 0x08.
  EXPECT_EQ(instance(light)->visibilityMask & 0x7F, 0x1Au);
  // Record index 0 gives 0x8000000, as for a plain rectangle, and the portal adds bit 0x10000000.
  EXPECT_EQ(instance(light)->materialWord, 0x18000000u);
}

TEST_F(LightRecordTest, BlackLight_GetsOnlyAPlaceholderAndItsGeometryStaysSeen) {
  LightEx* light = newLight(kLightRectangle);
  set(light->color, Variant(ZUtils::Color(0, 0, 0)));
  // Position and id get distinctive values because the placeholder must still carry them, even
  // though the light has no record.
  light->transform.offset = ZUtils::Vector(1, 2, 3);
  light->id = 77;
  bool placeholder = false;
  const HLSLLightData* r = build(light, &placeholder);
  ASSERT_TRUE(r);
  EXPECT_TRUE(placeholder);
  EXPECT_EQ(light->recordIndex, -1);
  // The whole word is compared, not just the low four bits: a placeholder has its kind and no
  // flags.
  EXPECT_EQ(r->typeAndFlags, 7u);
  EXPECT_EQ(r->uid, 77);
  EXPECT_EQ(r->pos[2], 3.0f);
  ASSERT_TRUE(instance(light));
  EXPECT_EQ(instance(light)->visibilityMask & 0x7F, 0x3Fu);
  // This is the word for "no record", the same one makeLightMaterialWord returns for an index that
  // does not fit.
  EXPECT_EQ(instance(light)->materialWord, 0x9000000u);

  // Switched off, it is neither lit nor seen.
  set(light->enabled, Variant(false));
  build(light);
  EXPECT_EQ(instance(light)->visibilityMask & 0x7F, 0u);
}

TEST_F(LightRecordTest, IESModeOneWithoutPrescribedFlux_DividesByTheDefaultFlux) {
  IESProfileInfo info;
  // Zero counts as no prescribed flux. The integrated flux of 500 is there to be ignored: using it
  // would give a green of 0.2 instead of about 2.53.
  info.prescribedFlux = 0.0f;
  info.integratedFlux = 500.0f;
  describeProfile("/profiles/a.ies", info);
  LightEx* light = newLight(kLightIES);
  light->iesHandle = describedProfiles.back();
  set(light->ies_intensity_mode, Variant(int32_t(1)));
  set(light->intensity, Variant(100.0f));
  set(light->color, Variant(ZUtils::Color(0.5f, 1.0f, 0.25f)));
  const HLSLLightData* r = build(light);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->typeAndFlags & 0xFu, 6u);
  // 39.47842 is 4 pi squared. The colour is not divided by its mean here, so red is 0.5 x 100 /
  // 39.47842, about 1.27.
  EXPECT_FLOAT_EQ(r->color[0], 0.5f * 100.0f / 39.47842f);
  EXPECT_FLOAT_EQ(r->color[1], 100.0f / 39.47842f);
  EXPECT_FLOAT_EQ(r->color[2], 0.25f * 100.0f / 39.47842f);
}

TEST_F(LightRecordTest, QuantityZero_IgnoresTheColourMeanAndThePhotometricScale) {
  scene->photometricScale = 3.0f;
  const ZUtils::Color colour(0.2f, 0.4f, 0.6f);
  struct Case {
    int32_t quantity;
    float expectedRed;  // for intensity 10 on a unit rectangle (u = v = 1, area 4 pi)
  };
  // The sizes are half extents, so u = v = 1 is a 2 x 2 rectangle of area 4, times pi for a
  // Lambert emitter.
  const float area = 4.0f * 3.14159265f;
  // The colour mean is 0.4. Quantity 0 gives plain 10 x 0.2 = 2, quantity 2 gives 2 / 0.4 x 3 =
  // 15, and quantity 1 spreads that 15 over 4 pi, about 1.19.
  for (const Case& c : {Case{0, 10.0f * 0.2f}, Case{2, 10.0f * 0.2f / 0.4f * 3.0f},
                        Case{1, 10.0f * 0.2f / 0.4f * 3.0f / area}}) {
    LightEx* light = newLight(kLightRectangle);
    set(light->quantity, Variant(c.quantity));
    set(light->intensity, Variant(10.0f));
    set(light->color, Variant(colour));
    const HLSLLightData* r = build(light);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->color[0], c.expectedRed, 1e-4f * c.expectedRed) << "quantity " << c.quantity;
  }
}

// Every unit of every kind against its closed form. A power P spreads over
// G: a point source's solid angle (intensity P / G), a Lambert emitter's
// pi x area (radiance P / G), a directional light's unit area (irradiance).
// Lengths are scene units of 0.5 m; luminous amounts are scaled by the
// photometric scale, watts are 683 lm; the colour is normalised by its mean.
TEST_F(LightRecordTest, UnitScale_EachKindAndUnitMatchesItsClosedForm) {
  RendererOptionsImpl options(descriptions);
  options.metresPerSceneUnit = 0.5f;
  scene->rendererOptions = &options;
  scene->photometricScale = 2.0f;
  const double pi = 3.14159265358979, ms = 0.5, ps = 2.0;
  const ZUtils::Color colour(0.25f, 0.5f, 0.75f);  // mean 0.5
  struct Kind {
    const char* what;
    int32_t type;
    std::function<void(LightEx*)> setUp;
    double g;     // in scene units
    // Areas grow with the square of the length unit. Point sources also take 2, since their
    // inverse-square distance is measured in scene units; a directional light has no length in G
    // and takes 0.
    int metres;   // the power of the metres scale in G
  };
  // The inner lambda captures by value because it outlives this call and its parameters. The cone
  // angle stays at 1, which is where the half-angle 0.5 in the table comes from.
  const auto spot = [this](float penumbra, int falloff, float dropOff) {
    return [=](LightEx* l) {
      set(l->coneAngle, Variant(1.0f));
      set(l->penumbraAngle, Variant(penumbra));
      set(l->falloffType, Variant(int32_t(falloff)));
      set(l->dropOff, Variant(dropOff));
    };
  };
  // Integrating cos^k over the cone gives 2 pi (1 - cos^(k+1)(0.5)) / (k + 1), about 0.652 for k =
  // 2.66.
  const double k = 2.0 * 1.33;  // the dropoff exponent of dropOff 4
  // A hard cone covers 2 pi (1 - cos edge). A ramp replaces the edge cosine by its mean across the
  // penumbra: over the angle, (sin 0.7 - sin 0.5) / 0.2 = 0.824 and G is about 1.106; for a cosine
  // ramp, the average of the two cosines, 0.821, and G is about 1.123. Rectangle sizes are half
  // extents, so 0.5 by 0.25 has area 0.5, and 1.0 with both sides.
  const Kind kinds[] = {
      {"omni", kLightOmni, [](LightEx*) {}, 4 * pi, 2},
      {"spot", kLightSpot, spot(0, 0, 0), 2 * pi * (1 - std::cos(0.5)), 2},
      // Penumbra ramps linear in angle from the inner to the outer half-angle.
      {"spot, penumbra 0.2", kLightSpot, spot(0.2f, 0, 0),
       2 * pi * (1 - (std::sin(0.7) - std::sin(0.5)) / 0.2), 2},
      {"spot, penumbra -0.3", kLightSpot, spot(-0.3f, 0, 0),
       2 * pi * (1 - (std::sin(0.5) - std::sin(0.2)) / 0.3), 2},
      // ... or linear in cosine.
      {"spot, penumbra 0.2, cosine falloff", kLightSpot, spot(0.2f, 1, 0),
       2 * pi * (1 - (std::cos(0.5) + std::cos(0.7)) / 2), 2},
      {"spot, dropoff 4", kLightSpot, spot(0, 0, 4.0f), 2 * pi * (1 - std::pow(std::cos(0.5), k + 1)) / (k + 1), 2},
      // Inverse-square decay from its start: the intensity is the one at the start.
      {"omni (Max), decay from 0.5", kLightMaxOmni,
       [this](LightEx* l) {
         set(l->decay_type, Variant(int32_t(2)));
         set(l->decay_start, Variant(0.5f));
       },
       4 * pi * 0.25, 2},
      {"spot (Max), fall-off 0.8", kLightMaxSpot,
       [this](LightEx* l) {
         set(l->decay_type, Variant(int32_t(2)));
         set(l->fallsize_spot, Variant(0.8f));
         set(l->hotspot_spot, Variant(0.4f));
       },
       2 * pi * (1 - std::cos(0.4)), 2},
      {"sphere", kLightSphere, [this](LightEx* l) { set(l->radius, Variant(0.3f)); }, pi * 4 * pi * 0.09, 2},
      {"rectangle", kLightRectangle,
       [this](LightEx* l) {
         set(l->u_size, Variant(0.5f));
         set(l->v_size, Variant(0.25f));
       },
       pi * 0.5, 2},
      {"rectangle, double-sided", kLightRectangle,
       [this](LightEx* l) {
         set(l->u_size, Variant(0.5f));
         set(l->v_size, Variant(0.25f));
         set(l->doubleSided, Variant(true));
       },
       pi * 1.0, 2},
      {"directional", kLightDirect, [](LightEx*) {}, 1.0, 0},
  };
  for (const Kind& kind : kinds) {
    for (int32_t q = 0; q <= 4; ++q) {
      // A fresh light for each pair keeps properties set by one case out of the next.
      LightEx* light = newLight(kind.type);
      kind.setUp(light);
      set(light->quantity, Variant(q));
      set(light->intensity, Variant(10.0f));
      set(light->color, Variant(colour));
      const HLSLLightData* r = build(light);
      ASSERT_TRUE(r) << kind.what;
      // Unit 0 is intensity times colour, 2.5 here, without mean, photometric scale or G.
      double expected = 10.0 * 0.25;
      if (q != 0) {
        expected *= ps * (q >= 3 ? 683.0 : 1.0) / 0.5;
        // Only units 1 and 3 are total powers to be spread over G; 2 and 4 are already per unit.
        // For the omni light, unit 2 gives 2.5 x 2 / 0.5 = 10 and unit 1 gives 10 / (4 pi x 0.25),
        // about 3.18.
        if (q == 1 || q == 3) expected /= kind.g * std::pow(ms, kind.metres);
      }
      EXPECT_NEAR(r->color[0], expected, 2e-5 * expected) << kind.what << ", units " << q;
    }
  }
  // The options object is local to this test, so the scene must not keep pointing at it once the
  // test returns.
  scene->rendererOptions = nullptr;
}

TEST_F(LightRecordTest, ShapeFrames_DiscUsesItsWidthTwiceAndRectangleCornersFollowThePlacement) {
  LightEx* disc = newLight(kLightRectangle);
  set(disc->is_disc, Variant(true));
  set(disc->u_size, Variant(0.7f));
  set(disc->v_size, Variant(3.0f));
  const HLSLLightData* r = build(disc);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->uSize, 0.7f);
  // The v size of 3 must not show up anywhere in a disc.
  EXPECT_FLOAT_EQ(r->vSize, 0.7f);

  LightEx* rect = newLight(kLightRectangle);
  set(rect->u_size, Variant(2.0f));
  set(rect->v_size, Variant(0.5f));
  // The matrix is given by columns: u maps to +y stretched by 3 and v to -x. The scaled half axes
  // are therefore (0, 6, 0) and (-0.5, 0, 0).
  rect->transform = ZUtils::Transform(ZUtils::Matrix({0, 3, 0}, {-1, 0, 0}, {0, 0, 1}), {5, 0, 1});
  r = build(rect);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->uSize, 6.0f);  // |column 0| x u_size
  EXPECT_FLOAT_EQ(r->vSize, 0.5f);
  // Around the centre (5, 0, 1) the corners run -u-v, +u-v, +u+v, -u+v. The first is (5 + 0.5, -6,
  // 1).
  const float expected[4][3] = {{5.5f, -6, 1}, {5.5f, 6, 1}, {4.5f, 6, 1}, {4.5f, -6, 1}};
  const float* corners[4] = {r->c0, r->c1, r->c2, r->c3};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(corners[k][i], expected[k][i]) << k << "," << i;
  // The instance spans the rectangle: the unit mesh scaled by 2u and 2v.
  const ZUtils::Transform& placed = instance(rect)->transform;
  // Column 0 is 3 x 2u = 3 x 4 = 12, and column 1 is -1 x 2v = -1.
  EXPECT_FLOAT_EQ(placed.m.c[0].y, 12.0f);
  EXPECT_FLOAT_EQ(placed.m.c[1].x, -1.0f);
  EXPECT_EQ(instance(rect)->materialWord, 0x8000000u);
}

TEST_F(LightRecordTest, VisibilityMasks_FollowVisibilityReflectionsAndDiffuse) {
  struct Case {
    bool invisible, reflections, diffuse;
    uint32_t mask;
  };
  // Diffuse contributes bit 0x10 and, for an invisible light, reflections contribute 0x0A,
  // together 0x1A. A visible light has the remaining low bits too, so switching diffuse off turns
  // 0x3F into 0x2F.
  const Case cases[] = {
      {false, true, true, 0x3F},  {false, true, false, 0x2F}, {true, true, true, 0x1A},
      {true, true, false, 0x0A},  {true, false, true, 0x10},  {true, false, false, 0x00},
  };
  for (const Case& c : cases) {
    LightEx* light = newLight(kLightSphere);
    set(light->invisible, Variant(c.invisible));
    set(light->affectReflections, Variant(c.reflections));
    set(light->affectSpecular, Variant(false));
    set(light->affectDiffuse, Variant(c.diffuse));
    ASSERT_TRUE(build(light));
    EXPECT_EQ(instance(light)->visibilityMask & 0x7F, c.mask)
        << c.invisible << c.reflections << c.diffuse;
    // Spheres are always marked in the material word.
    EXPECT_EQ(instance(light)->materialWord & 0x10000000u, 0x10000000u);
  }
}

TEST_F(LightRecordTest, InverseTransform_MatchesImathWithinOneMillionth) {
  LightEx* light = newLight(kLightOmni);
  // The axes are neither orthogonal nor of unit length, so a transpose could not pass for the
  // inverse.
  const ZUtils::Matrix m({0.8f, 0.3f, -0.2f}, {-0.4f, 1.7f, 0.5f}, {0.25f, -0.6f, 2.2f});
  const ZUtils::Vector pos(3, -1, 0.5f);
  light->transform = ZUtils::Transform(m, pos);
  const HLSLLightData* r = build(light);
  ASSERT_TRUE(r);
  Imath::M33d a;
  // The source matrix is indexed by column first and Imath by row first, hence the swapped
  // indices. Working in double keeps the reference error well below the tolerance.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) a[row][col] = m.c[col][row];
  const Imath::M33d inv = a.inverse();
  const float* columns[3] = {r->invTmX, r->invTmY, r->invTmZ};
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(columns[col][row], inv[row][col], 1e-6) << row << col;
  for (int row = 0; row < 3; ++row) {
    // A world point p maps to inv x (p - pos), so the stored offset is -(inv x pos).
    const double expected = -(inv[row][0] * pos.x + inv[row][1] * pos.y + inv[row][2] * pos.z);
    EXPECT_NEAR(r->invPos[row], expected, 1e-6) << row;
  }
}

TEST_F(LightRecordTest, RecordIndexBeyondTwentyFourBits_IsWrittenAsNoRecord) {
  // 0xFFFFFF is the largest index that fits beside the 0x8000000 marker.
  EXPECT_EQ(uint32_t(makeLightMaterialWord(0xFFFFFF, 0)), 0x8FFFFFFu);
  EXPECT_EQ(uint32_t(makeLightMaterialWord(0x1000000, 0)), 0x9000000u);
}

TEST_F(LightRecordTest, RecordTable_InfiniteFirstThenOthersThenAForcedDisabledSun) {
  // The lights are created in a different order from the one expected in the table, so creation
  // order alone cannot satisfy the checks.
  LightEx* omni = newLight(kLightOmni);
  LightEx* direct = newLight(kLightDirect);
  LightEx* spot = newLight(kLightSpot);
  scene->createDefaultSun(false);  // disabled
  LightEx* sun = scene->sunLight;
  ASSERT_TRUE(sun);
  scene->updateGPULights(true);
  EXPECT_EQ(scene->infiniteLightCount, 1);
  // The disabled sun gets the fourth record but is left out of both the total and the infinite
  // count.
  EXPECT_EQ(scene->totalLightCount, 3);
  ASSERT_EQ(scene->lightRecords.count, 4);
  EXPECT_EQ(direct->recordIndex, 0);
  EXPECT_EQ(omni->recordIndex, 1);
  EXPECT_EQ(spot->recordIndex, 2);
  EXPECT_EQ(scene->sunLightIndex, 3);
  EXPECT_EQ(scene->lightRecords[3].typeAndFlags & 0xFu, 10u);
  EXPECT_EQ(scene->perFrameData.distantLightCount, 1);
  EXPECT_EQ(scene->perFrameData.sunLightIndex, 3);

  // The slot index is read before deletion, and the sun pointer is not used afterwards. The next
  // update must drop the extra record and reset the index to -1.
  scene->deleteLight(sun->slotIndex);
  scene->updateGPULights(true);
  EXPECT_EQ(scene->sunLightIndex, -1);
  EXPECT_EQ(scene->lightRecords.count, 3);
}

TEST_F(LightRecordTest, MeshLightWithoutGeometry_GetsThePlaceholderPieceAndNoOffsets) {
  newLight(kLightMesh);
  scene->updateGPULights(true);
  ASSERT_EQ(scene->lightRecords.count, 1);
  // A mesh light without triangles still keeps its record and is counted; its single piece holds
  // -1 for both indices and a piece count of 0.
  ASSERT_EQ(scene->meshLightPieces.count, 1);
  EXPECT_EQ(scene->meshLightPieces[0].firstTriangle, -1);
  EXPECT_EQ(scene->meshLightPieces[0].geometryIndex, -1);
  EXPECT_EQ(scene->meshLightPieces[0].pieceCount, 0);
  EXPECT_EQ(scene->meshLightOffsets.count, 0);
  EXPECT_EQ(scene->meshLightCount, 1);
  EXPECT_EQ(scene->emissiveTriangleCount, 0);
}

}  // namespace
}  // namespace zvdx::testing
