/*
 * Checks how placing instances and moving the view feed back into displaced BLASes. An instance's
 * transform is reduced to three axis scales and stored in the displacement parameters, then a
 * collection pass finds each tessellated BLAS's nearest instance, derives an edge length from its
 * distance and picks a rate. BLASes whose rate moved are gathered in an update set, which callers
 * clear between passes. Everything runs on the CPU, so the fixtures need no real device.
 */
#include "zvdx/accel/displacement_view_updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx {
namespace {

// Takes the matrix by columns, the images of the x, y and z axes, so a scale along an axis is the
// length of its argument.
ZUtils::Transform columns(ZUtils::Vector x, ZUtils::Vector y, ZUtils::Vector z, ZUtils::Vector offset = {}) {
  return ZUtils::Transform(ZUtils::Matrix(x, y, z), offset);
}

// Each column loses its parts along the earlier ones before its length is taken. In the sheared
// case y = (1, 2, 0) loses (1, 0, 0) and keeps length 2; a z of (4, 0, 0) loses everything to x
// and has no scale. Mirroring shows as a negative z scale.
TEST(DisplacementAxisScales, ScalesOfOrthonormalisedColumnsWithMirrorSign) {
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const struct {
    const char* name;
    ZUtils::Transform t;
    bool ok;
    float scales[3];
  } cases[] = {
      {"x scaled by 2, z mirrored", columns({2, 0, 0}, {0, 1, 0}, {0, 0, -1}), true, {2, 1, -1}},
      {"identity", ZUtils::Transform(), true, {1, 1, 1}},
      {"rotated and scaled by 3", columns({3 * c, 3 * s, 0}, {-3 * s, 3 * c, 0}, {0, 0, 3}), true, {3, 3, 3}},
      {"sheared: y loses its part along x", columns({1, 0, 0}, {1, 2, 0}, {0, 0, 1}), true, {1, 2, 1}},
      {"zero column", columns({1, 0, 0}, {0, 0, 0}, {0, 0, 1}), false, {7, 7, 7}},
      {"z parallel to x", columns({1, 0, 0}, {0, 1, 0}, {4, 0, 0}), false, {7, 7, 7}},
      {"NaN column", columns({NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}), false, {7, 7, 7}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The sevens show that a failed call leaves the caller's values alone, which lets the last
    // good scales survive a degenerate instance.
    float out[3] = {7, 7, 7};
    EXPECT_EQ(instanceAxisScales(k.t, out), k.ok);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], k.scales[i], 1e-5f);
  }
}

// One geometry at uniform level 3, with displacement parameters that count as tessellated because
// subdivLevel is negative. The BLAS is declared before the displacement object that refers to it,
// so it is built first and destroyed last.
class DisplacementAdaptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* g = new BLASGeometry;
    g->triangleCount = 10;
    g->meanPerimeter = 3.0f;
    g->setSubdivision(-3);
    blas.buildOrder.append(g);
    DisplacementParams p;
    p.subdivLevel = -1;
    p.scale[0] = 0.5f;
    p.scale[1] = 0.25f;
    displacement.setDisplacement(p, nullptr);
  }
  BLASWrapper blas{"displaced"};
  DisplacementTessellation displacement{blas};
};

// The scales belong to the BLAS, not to an instance, so each usable transform overwrites those of
// the one before: z goes from -1 to 3.
TEST_F(DisplacementAdaptTest, LastInstancePlacedDecidesTheAxisScales) {
  const ZUtils::Transform mirrored = columns({2, 0, 0}, {0, 1, 0}, {0, 0, -1});
  adaptDisplacementToInstance(displacement, nullptr, &mirrored, nullptr);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[0], 2.0f);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[1], 1.0f);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[2], -1.0f);
  // The geometries follow the largest scale, and so does a new geometry.
  EXPECT_FLOAT_EQ(blas.buildOrder[0]->maxScale, 2.0f);
  EXPECT_FLOAT_EQ(blas.displacementScales[0], 2.0f);

  // A zero x column gives no scales, so the values 2 and -1 from the mirrored instance stay in
  // force.
  const ZUtils::Transform degenerate = columns({0, 0, 0}, {0, 1, 0}, {0, 0, 1});
  adaptDisplacementToInstance(displacement, nullptr, &degenerate, nullptr);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[0], 2.0f);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[2], -1.0f);

  const ZUtils::Transform uniform = columns({3, 0, 0}, {0, 3, 0}, {0, 0, 3});
  adaptDisplacementToInstance(displacement, nullptr, &uniform, nullptr);
  EXPECT_FLOAT_EQ(displacement.params.axisScale[2], 3.0f);
  EXPECT_FLOAT_EQ(blas.buildOrder[0]->maxScale, 3.0f);
}

// The pair comes from the instance parameters if their flag is set, or from another displacement
// object if that one is tessellated. Otherwise the current pair is kept, so each step below starts
// from the result of the last.
TEST_F(DisplacementAdaptTest, UvwScalePairFromParamsOrPreviousTessellatedBLAS) {
  InstanceParams params;
  params.uvwScale0[0] = 4.0f;
  params.uvwScale0[1] = 8.0f;
  adaptDisplacementToInstance(displacement, nullptr, nullptr, &params);
  EXPECT_FLOAT_EQ(displacement.params.scale[0], 0.5f) << "without flag 0x100 the pair stays";
  params.flags = 0x100;
  adaptDisplacementToInstance(displacement, nullptr, nullptr, &params);
  EXPECT_FLOAT_EQ(displacement.params.scale[0], 4.0f);
  EXPECT_FLOAT_EQ(displacement.params.scale[1], 8.0f);

  BLASWrapper otherBlas{"other"};
  DisplacementTessellation other{otherBlas};
  DisplacementParams p;
  p.subdivLevel = 2;  // not tessellated: its pair is not taken
  p.scale[0] = p.scale[1] = 9.0f;
  other.setDisplacement(p, nullptr);
  adaptDisplacementToInstance(displacement, &other, nullptr, nullptr);
  EXPECT_FLOAT_EQ(displacement.params.scale[0], 4.0f);
  p.subdivLevel = -1;
  other.setDisplacement(p, nullptr);
  adaptDisplacementToInstance(displacement, &other, nullptr, nullptr);
  EXPECT_FLOAT_EQ(displacement.params.scale[0], 9.0f);
}

TEST_F(DisplacementAdaptTest, SubdividedOrPlainBLASIsNotAdapted) {
  DisplacementParams p;
  p.subdivLevel = 2;
  // Replaces the fixture's tessellated parameters, so the axis scales start at 0 and a 0
  // afterwards means that the instance was ignored.
  displacement.setDisplacement(p, nullptr);
  const ZUtils::Transform mirrored = columns({2, 0, 0}, {0, 1, 0}, {0, 0, -1});
  adaptDisplacementToInstance(displacement, nullptr, &mirrored, nullptr);
  EXPECT_EQ(displacement.params.axisScale[0], 0.0f);
}

// Members are destroyed in reverse order, so the displacement objects in the map go before the
// TLAS whose BLASes they refer to. The single device entry is null, which is enough as nothing is
// built here.
class DisplacementCollectTest : public ::testing::Test {
 protected:
  static ZUtils::Table<Device*, 100> oneDevice() {
    ZUtils::Table<Device*, 100> d;
    d.append(nullptr);
    return d;
  }

  // The bounds form a box from -1 to 1 on each axis, so distances in the tests follow from an
  // instance's offset alone. The displacement object is filed under the BLAS pointer, where
  // lookup() finds it.
  BLASWrapper* displacedBLAS(const char* name, int32_t code) {
    BLASWrapper* b = tlas.createBLAS(name);
    auto* g = new BLASGeometry;
    g->triangleCount = 100;
    g->meanPerimeter = 3.0f;
    g->bounds.lo[0] = g->bounds.lo[1] = g->bounds.lo[2] = -1.0f;
    g->bounds.hi[0] = g->bounds.hi[1] = g->bounds.hi[2] = 1.0f;
    g->setSubdivision(code);
    b->buildOrder.append(g);
    states[b] = std::make_unique<DisplacementTessellation>(*b);
    return b;
  }
  static ZUtils::Transform at(float x, float y, float z) {
    return columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z});
  }
  DisplacementLookup lookup() {
    return [this](BLASWrapper* b) -> DisplacementTessellation* {
      auto it = states.find(b);
      return it == states.end() ? nullptr : it->second.get();
    };
  }

  TLASWrapper tlas{oneDevice(), "Main TLAS", nullptr, nullptr, nullptr};
  std::map<BLASWrapper*, std::unique_ptr<DisplacementTessellation>> states;
  DisplacementUpdateSet updates;
  testing::LogCapture log;
};

// With the view at the origin the box around z = 10 has its centre at distance 10 but its near
// corners at sqrt(83), about 9.11, so a corner decides. The edge length is 4 * tan(0.5) * 9.11,
// about 19.9, where 0.5 is half the angle of 1 passed in.
TEST_F(DisplacementCollectTest, NearestInstanceIsStoredAndDrivesTheRate) {
  BLASWrapper* b = displacedBLAS("near and far", -3);
  const ZUtils::Transform far = at(0, 0, 100), nearer = at(0, 0, 10);
  tlas.addInstance(b, &far, 0x4000001);
  const int32_t nearId = tlas.addInstance(b, &nearer, 0x4000001);
  // With variable rates on, the BLAS joins the set even when nothing moved, as the last step
  // shows. They are off here so that membership reflects a change of the uniform rate.
  tlas.variableTessellation = false;
  collectDisplacementUpdates(tlas, lookup(), ZUtils::Transform(), 1.0f, updates);
  const DisplacementTessellation& d = *states[b];
  EXPECT_EQ(d.nearestInstance, nearId);
  EXPECT_FLOAT_EQ(d.nearestOffset[2], 10.0f);
  // The closest of the world box's centre and corners: a corner (+-1, +-1, 9).
  const float expectedEdge = float(4.0 * std::tan(0.5) * std::sqrt(1 + 1 + 81.0));
  EXPECT_FLOAT_EQ(b->buildOrder[0]->edgeLength, expectedEdge);
  EXPECT_TRUE(updates.contains(b)) << "the rate moved from 3";
  const int32_t level = -b->buildOrder[0]->tessellationCode;

  // The same view again changes nothing and, with variable rates off,
  // leaves the BLAS out of the set.
  updates.clear();
  collectDisplacementUpdates(tlas, lookup(), ZUtils::Transform(), 1.0f, updates);
  EXPECT_FALSE(updates.contains(b));
  EXPECT_EQ(-b->buildOrder[0]->tessellationCode, level);

  tlas.variableTessellation = true;
  collectDisplacementUpdates(tlas, lookup(), ZUtils::Transform(), 1.0f, updates);
  EXPECT_TRUE(updates.contains(b));
}

// Without an instance the stored one is reset to -1 with an identity transform, and the distance
// stays at its starting value of 1e18, so the edge length is huge. The two tied boxes both have
// corners at sqrt(16 + 1 + 1), and an equal distance does not replace the first one found.
TEST_F(DisplacementCollectTest, BLASWithoutInstancesAndTiesAndUntessellatedBLASes) {
  BLASWrapper* lonely = displacedBLAS("no instances", -2);
  BLASWrapper* tie = displacedBLAS("tie", -2);
  BLASWrapper* plain = displacedBLAS("plain", 0);
  const ZUtils::Transform left = at(-5, 0, 0), right = at(5, 0, 0);
  tlas.addInstance(tie, &left, 0x4000001);
  tlas.addInstance(tie, &right, 0x4000001);
  tlas.addInstance(plain, &left, 0x4000001);
  // A leftover from an earlier pass, which the collection must clear rather than keep.
  states[lonely]->nearestInstance = 7;
  collectDisplacementUpdates(tlas, lookup(), ZUtils::Transform(), 1.0f, updates);

  EXPECT_EQ(states[lonely]->nearestInstance, -1);
  EXPECT_FLOAT_EQ(states[lonely]->nearestMatrix[0][0], 1.0f);
  EXPECT_FLOAT_EQ(states[lonely]->nearestOffset[0], 0.0f);
  EXPECT_FLOAT_EQ(lonely->buildOrder[0]->edgeLength, float(4.0 * std::tan(0.5) * 1e18));

  const TLASWrapper::BLASRecord* record = tlas.getBLASRecord(tie);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(states[tie]->nearestInstance, record->instances.begin().key()) << "the first in map order stays";

  EXPECT_EQ(states[plain]->nearestInstance, -1) << "an untessellated BLAS is not measured";
  EXPECT_FALSE(updates.contains(plain));
}

// The setting reaches the TLAS, each BLAS and the displaced geometry, but only the tessellated
// BLAS has work to redo and enters the set. The plain one still takes the level.
TEST_F(DisplacementCollectTest, TessellationSwitchAppliesOnceToEveryBLAS) {
  BLASWrapper* b = displacedBLAS("displaced", -3);
  BLASWrapper* plain = displacedBLAS("plain", 0);
  b->buildOrder[0]->tessellatedTriangles = 500;
  b->buildOrder[0]->tessellationChanged = false;
  ASSERT_TRUE(tlas.variableTessellation);

  EXPECT_TRUE(setDisplacementTessellation(tlas, false, 3, updates));
  EXPECT_FALSE(tlas.variableTessellation);
  EXPECT_EQ(tlas.tessellationLevel, 3);
  EXPECT_FALSE(b->variableTessellation);
  EXPECT_EQ(b->tessellationLevel, 3);
  EXPECT_EQ(b->buildOrder[0]->tessellationLevel, 3);
  EXPECT_TRUE(b->buildOrder[0]->tessellationChanged);
  // Dropping the stored total keeps the next rate choice from finding its new totals close to the
  // old ones.
  EXPECT_EQ(b->buildOrder[0]->tessellatedTriangles, 0);
  EXPECT_TRUE(updates.contains(b));
  EXPECT_FALSE(updates.contains(plain));
  EXPECT_EQ(plain->tessellationLevel, 3);

  updates.clear();
  b->buildOrder[0]->tessellatedTriangles = 500;
  // Repeating the current setting returns false before touching anything: the 500 put back above
  // survives and the set stays empty.
  EXPECT_FALSE(setDisplacementTessellation(tlas, false, 3, updates));
  EXPECT_EQ(updates.count(), 0u);
  EXPECT_EQ(b->buildOrder[0]->tessellatedTriangles, 500);
}

}  // namespace
}  // namespace zvdx
