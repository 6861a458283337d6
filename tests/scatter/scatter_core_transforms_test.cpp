/*
 * Checks the transform computed for a single instance from its surface frame, its stored random
 * numbers, its map values and the transform settings. Each test sets up an instance by hand or
 * from a seeded generator, turns the settings into their precomputed form and compares the
 * resulting matrix. The early tests use a frame equal to the identity, so that matrix elements can
 * be read directly as scale, angle or offset. The later ones use random frames and check geometric
 * properties, mostly of the look-at turn. A column of the matrix is the image of a model axis, and
 * the last column is the position.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <set>

#include "scatter/scatter_startup.h"
#include "scatter_core_test_access.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;

// Transform settings that leave every kind at its neutral value: no
// translation, no rotation, scale 1.
TransformsData neutralTransforms() {
  TransformsData t;
  // The default rotation covers a full turn about z, so it has to be zeroed for a neutral result;
  // the other defaults already are neutral.
  t.rotation.to = Dir(0, 0, 0);
  return t;
}

// An instance on a surface facing +z with its tangent along +x, so that its
// frame is the identity.
InstanceData upright(const Pos& position = {}) {
  InstanceData i;
  i.position = position;
  i.normal = Float4(0, 0, 1, 0);
  i.tangent = Float4(1, 0, 0, 0);
  return i;
}

// The scaled image of model axis c, not a unit vector.
Dir column(const AffineTm& tm, int c) { return tm.column(c); }

// Using atan2 on the cross and dot products keeps small angles accurate, where acos would lose
// digits, and the lengths of a and b cancel out.
float angleBetween(const Dir& a, const Dir& b) { return std::atan2(length(cross(a, b)), dot(a, b)); }

// With a single point the curve has the same value everywhere, so the distance to the focus does
// not affect the look-at strength.
Curve constantCurve(float value) {
  const Vector2 points[] = {{0, value}};
  return Curve(ArrayView<const Vector2>(points, 1));
}

// One value in all four components, so every axis reads the same number. It also serves to set
// random numbers.
Float4 mapValue(float v) { return Float4(v, v, v, v); }

void expectNear(const AffineTm& a, const AffineTm& b, float tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// Starts the engine and adds one root model at index 0, which is the model an instance refers to
// unless told otherwise. Without that entry the instances would have no model to look up.
class InstanceTransforms : public ::testing::Test {
 public:
  InstanceTransforms() {
    startup();
    Access::addModel(m_core, ModelData());
  }
  ~InstanceTransforms() override { shutdown(); }

  // Public because the case lambdas receive the fixture as its base type, through which a test
  // class could not reach a protected member.
  AffineTm compute(const InstanceData& instance, const TransformsData& t) const {
    return m_core.computeTransform(instance, *getTransformsCachedConfig(t));
  }

 protected:
  ScatterCore m_core;
};

TEST_F(InstanceTransforms, RandomRangesStepsAndMapsGiveTheComponents) {
  const struct {
    const char* name;
    void (*check)(const InstanceTransforms&);
  } cases[] = {
      {"uniform scale takes the x value",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.scale.to = Dir(2, 2, 2);
         t.scale.uniform = true;
         InstanceData i = upright();
         i.scaleRandom = Float4(0.5f, 0, 1, 0);
         const AffineTm tm = f.compute(i, t);
         // The random x of 0.5 in the range 1 to 2 gives 1.5 on all three axes; the y and z
         // numbers 0 and 1 are ignored.
         for (int k = 0; k < 3; ++k) EXPECT_EQ(column(tm, k)[k], 1.5f) << k;
         EXPECT_EQ(column(tm, 0), Dir(1.5f, 0, 0));
         // Without uniform each axis takes its own number.
         t.scale.uniform = false;
         const AffineTm own = f.compute(i, t);
         // Now y uses its own 0 and stays at 1, while z uses its own 1 and reaches 2.
         EXPECT_EQ(own.m[1][1], 1.0f);
         EXPECT_EQ(own.m[2][2], 2.0f);
       }},
      {"the scale multiplier multiplies the scale",
       [](const InstanceTransforms& f) {
         InstanceData i = upright();
         i.scaleMultiplier = Float4(2, 3, 4, 1);
         const AffineTm tm = f.compute(i, neutralTransforms());
         EXPECT_EQ(tm.m[0][0], 2.0f);
         EXPECT_EQ(tm.m[1][1], 3.0f);
         EXPECT_EQ(tm.m[2][2], 4.0f);
       }},
      {"rotation steps of 0.5 give each of 0, 0.5, 1.0 and 1.5 a quarter of the time",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.rotation.to = Dir(0, 0, 1.5f);
         // The range 1.5 holds three steps and so four values. Equal shares mean that the last
         // value, 1.5, gets a full quarter of the numbers too, instead of appearing only at the
         // very end of the range.
         t.rotation.stepSize = 0.5f;
         std::mt19937 random(7);
         std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
         int counts[4] = {};
         constexpr int kDraws = 10000;
         for (int n = 0; n < kDraws; ++n) {
           InstanceData i = upright();
           // The distribution can round up to exactly 1 in float, so the draw is held at the
           // largest float below 1. Only z has a range here. The order in which the arguments are
           // drawn may differ between compilers, which the wide count limits below allow for.
           i.rotationRandom =
               Float4(uniform(random), uniform(random), std::min(uniform(random), 0.99999994f), 0);
           const AffineTm tm = f.compute(i, t);
           // In this matrix layout the sine of a turn about z stands in row 0, column 1. The
           // largest angle, 1.5, is well inside the range of atan2.
           const float angle = std::atan2(tm.m[0][1], tm.m[0][0]);
           const float step = std::round(angle / 0.5f);
           ASSERT_NEAR(angle, step * 0.5f, 1e-6f);
           ASSERT_GE(step, 0);
           ASSERT_LE(step, 3);
           ++counts[int(step)];
         }
         for (int k = 0; k < 4; ++k) {
           // Around 2500 draws are expected for each step; 2000 and 3000 are the limits.
           EXPECT_GT(counts[k], kDraws / 5) << k;
           EXPECT_LT(counts[k], kDraws * 3 / 10) << k;
         }
       }},
      {"translation from 10 to 0 in steps of 5 gives 10, 5 and 0",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.translation.from = Dir(10, 10, 10);
         t.translation.to = Dir(0, 0, 0);
         t.translation.stepSize = 5;
         std::set<float> seen;
         for (int n = 0; n < 300; ++n) {
           InstanceData i = upright(Pos(0, 0, 0));
           // The numbers run evenly from 0 to just under 1, so each third of them falls on one of
           // the three values.
           i.translationRandom = mapValue(n / 300.0f);
           const Dir offset = f.compute(i, t).translationPart();
           seen.insert(offset.x);
           EXPECT_EQ(offset.x, offset.z);
         }
         EXPECT_EQ(seen, (std::set<float>{0, 5, 10}));
       }},
      {"a step larger than the range always gives from",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.translation.from = Dir(1, 1, 1);
         t.translation.to = Dir(4, -2, 1);
         // The ranges are 3, -3 and 0. No whole step of 5 fits in any of them, which leaves from
         // as the only value.
         t.translation.stepSize = 5;
         for (const float r : {0.0f, 0.5f, 0.99999994f}) {
           InstanceData i = upright();
           i.translationRandom = mapValue(r);
           EXPECT_EQ(f.compute(i, t).translationPart(), Dir(1, 1, 1)) << r;
         }
       }},
      {"only stepped axes are stepped",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.translation.to = Dir(10, 10, 10);
         t.translation.stepSize = 5;
         t.translation.stepAxes.y = false;
         InstanceData i = upright();
         i.translationRandom = mapValue(0.3f);
         // The stepped axes choose among 0, 5 and 10, and 0.3 lies in the first third, so they
         // give 0. The y axis is not stepped and gives 0.3 * 10 = 3.
         EXPECT_EQ(f.compute(i, t).translationPart(), Dir(0, 3, 0));
       }},
      {"map mode 0 with the value 1 gives what a number just below 1 gives",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.translation.to = Dir(10, 10, 10);
         t.translation.stepSize = 2;
         t.translation.stepAxes.z = false;
         InstanceData mapped = upright();
         mapped.translationRandom = mapValue(0.1f);
         // The flag beside the value says that a map value is present. The value then takes the
         // place of the random number 0.1.
         mapped.translationMap = {mapValue(1.0f), true};
         InstanceData justBelow = upright();
         justBelow.translationRandom = mapValue(0.99999994f);
         const AffineTm a = f.compute(mapped, t), b = f.compute(justBelow, t);
         EXPECT_EQ(a, b);
         // In steps of 2 the last of the six values is 10. A map value of exactly 1 must select it
         // and not a seventh.
         EXPECT_EQ(a.translationPart().x, 10.0f);
         // A value below 0 counts as 0; unmapped axes keep the random number.
         mapped.translationMap = {mapValue(-3), true};
         t.translation.mapAxes.z = false;
         // The mapped axes x and y start at 0. On z the random number 0.1 counts again, giving 0.1
         // * 10 = 1.
         EXPECT_EQ(f.compute(mapped, t).translationPart(), Dir(0, 0, 1));
       }},
      {"map mode 1 blends from the neutral value",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.scale.from = t.scale.to = Dir(3, 3, 3);
         t.scale.mapMode = TransformMapMode::RandomAmount;
         t.translation.from = t.translation.to = Dir(4, 4, 4);
         t.translation.mapMode = TransformMapMode::RandomAmount;
         InstanceData i = upright();
         i.scaleMap = {mapValue(0.5f), true};
         i.translationMap = {mapValue(7), true};
         const AffineTm tm = f.compute(i, t);
         // The neutral scale is 1, so a map value of 0.5 goes half the way to 3: 1 + (3 - 1) * 0.5
         // = 2.
         EXPECT_EQ(tm.m[0][0], 2.0f);
         // The neutral translation is 0, and the map value 7 counts as 1. Without that limit the
         // result would be 28.
         EXPECT_EQ(tm.translationPart(), Dir(4, 4, 4));
       }},
      {"map mode 2 with the value 0 gives 0 on the mapped axes",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.scale.from = Dir(1, 1, 1);
         t.scale.to = Dir(2, 2, 2);
         t.scale.uniform = false;
         t.scale.mapMode = TransformMapMode::Legacy;
         t.scale.mapAxes.y = false;
         InstanceData i = upright();
         i.scaleRandom = mapValue(0.5f);
         // The value 0 tells the modes apart: mode 0 would give from, which is 1, and mode 1 the
         // neutral scale, also 1. Here the mapped columns collapse to 0, while the unmapped y
         // keeps its random 1.5.
         i.scaleMap = {mapValue(0), true};
         const AffineTm tm = f.compute(i, t);
         EXPECT_EQ(column(tm, 0), Dir(0, 0, 0));
         EXPECT_EQ(column(tm, 1), Dir(0, 1.5f, 0));
         EXPECT_EQ(column(tm, 2), Dir(0, 0, 0));
       }},
      {"map mode 3 stops, and only where a map value is",
       [](const InstanceTransforms& f) {
         TransformsData t = neutralTransforms();
         t.rotation.mapMode = TransformMapMode(3);
         InstanceData i = upright();
         // Without a map value the mode is not looked at, so the unknown number 3 goes unnoticed
         // and the result is the identity.
         EXPECT_EQ(f.compute(i, t), AffineTm());
         i.rotationMap = {mapValue(0.5f), true};
         try {
           // The result is dropped on purpose; this call has to throw.
           f.compute(i, t);
           ADD_FAILURE() << "no stop";
         } catch (const StopException& e) {
           EXPECT_EQ(e.source(), "ScatterCore/ScatterCore");
           EXPECT_EQ(e.line(), 301);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*this);
  }
}

TEST_F(InstanceTransforms, TheFrameStandsOnTheAlignedNormalAndTheTangent) {
  // Alignment tilts the normal toward world +z for positive values and -z for negative ones. At
  // 0.5 a downward normal and +z cancel out, so there is no direction left and +z is used. The x
  // axis follows the tangent and y is up cross x. A tangent parallel to up cannot give x, so the
  // normal does.
  const struct {
    const char* name;
    Float4 normal, tangent;
    float alignment;
    Dir x, y, up;
  } cases[] = {
      {"the surface normal", Float4(1, 0, 0, 0), Float4(0, 1, 0, 0), 0, Dir(0, 1, 0), Dir(0, 0, 1),
       Dir(1, 0, 0)},
      {"alignment 1 is world +z", Float4(1, 0, 0, 0), Float4(0, 1, 0, 0), 1, Dir(0, 1, 0), Dir(-1, 0, 0),
       Dir(0, 0, 1)},
      {"alignment 0.5 on a downward normal falls back to +z", Float4(0, 0, -1, 0), Float4(1, 0, 0, 0), 0.5f,
       Dir(1, 0, 0), Dir(0, 1, 0), Dir(0, 0, 1)},
      {"alignment -1 is world -z", Float4(0, 1, 0, 0), Float4(1, 0, 0, 0), -1, Dir(1, 0, 0), Dir(0, -1, 0),
       Dir(0, 0, -1)},
      {"a tangent along the up axis gives way to the normal", Float4(1, 0, 0, 0), Float4(0, 0, 5, 0), 1,
       Dir(1, 0, 0), Dir(0, 1, 0), Dir(0, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransformsData t = neutralTransforms();
    t.rotation.normalAlignment = c.alignment;
    // With from equal to to, the offset does not depend on random numbers. In the first case it
    // becomes (3, 1, 2) in world axes, which puts the instance at (13, 21, 32).
    t.translation.from = t.translation.to = Dir(1, 2, 3);
    InstanceData i = upright(Pos(10, 20, 30));
    i.normal = c.normal;
    i.tangent = c.tangent;
    const AffineTm tm = compute(i, t);
    const Dir expected[3] = {c.x, c.y, c.up};
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(column(tm, k)[r], expected[k][r], 1e-6f) << k << "," << r;
    // The offset is expressed in the frame, then the position is added.
    const Dir offset = c.x * 1 + c.y * 2 + c.up * 3 + Dir(10, 20, 30);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(tm.translationPart()[r], offset[r], 1e-5f) << r;
  }
}

TEST_F(InstanceTransforms, TheModelTransformComesFirst) {
  ModelData model;
  model.modelTransform = AffineTm::translation(Dir(0, 0, 1));
  model.modelTransform.m[0][0] = 2;
  // Replaces only the model entry; the link record added by the fixture stays in place.
  Access::models(m_core)[0] = model;
  TransformsData t = neutralTransforms();
  t.rotation.to = Dir(0, 0, 1);
  InstanceData i = upright(Pos(5, 0, 0));
  // Half of the range 0 to 1 gives a turn of 0.5.
  i.rotationRandom = Float4(0, 0, 0.5f, 0);
  const AffineTm tm = compute(i, t);
  // A quarter of a radian about z, after the model's own scale and lift.
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  EXPECT_NEAR(tm.m[0][0], 2 * c, 1e-6f);
  // The factor 2 appears here because the model's x scale is applied before the turn. Applied
  // after it, this element would be just -s.
  EXPECT_NEAR(tm.m[1][0], -2 * s, 1e-6f);
  // The model's lift runs along the axis of the turn, so it comes through unchanged.
  EXPECT_NEAR(tm.m[2][3], 1, 1e-6f);
  EXPECT_NEAR(tm.m[0][3], 5, 1e-6f);
}

// Look-at settings with a constant falloff.
TransformsData lookingAt(const Dir& focus, float falloff,
                         LookAtDirectionType type = LookAtDirectionType::BoundVector) {
  // Full turns on all three axes and unequal scales make the orientation before the look-at
  // arbitrary, so agreement cannot come from a convenient start. The orientation is +x, so column
  // 0 is the axis that must face the focus. The falloff distance of 1000 is far beyond the
  // positions used, which lie within 10 of the origin on each axis.
  TransformsData t;
  t.rotation.from = Dir(0, 0, 0);
  t.rotation.to = Dir(6.2831855f, 6.2831855f, 6.2831855f);
  t.scale.from = Dir(0.5f, 1, 2);
  t.scale.to = Dir(2, 0.5f, 1.5f);
  t.scale.uniform = false;
  t.rotation.lookAt.enabled = true;
  t.rotation.lookAt.orientation = Dir(1, 0, 0);
  t.rotation.lookAt.focusDirection = focus;
  t.rotation.lookAt.directionType = type;
  t.rotation.lookAt.falloffDistance = 1000;
  t.rotation.lookAt.falloffCurve = constantCurve(falloff);
  return t;
}

// Three draws, z first: the order of a call's arguments is the compiler's
// choice, so the draws are sequenced to give every compiler the same set.
template <class Distribution>
std::array<float, 3> draw3(Distribution& distribution, std::mt19937& random) {
  std::array<float, 3> v;
  for (int k = 2; k >= 0; --k) v[k] = distribution(random);
  return v;
}

Float4 randomUnit(std::mt19937& random) {
  std::normal_distribution<float> normal;
  Dir d;
  // Three normal draws point in all directions evenly. A very short vector is drawn again, because
  // normalizing it would divide by nearly zero.
  do {
    const auto v = draw3(normal, random);
    d = Dir(v[0], v[1], v[2]);
  } while (length(d) < 1e-3f);
  d = normalize(d);
  return Float4(d.x, d.y, d.z, 0);
}

std::vector<InstanceData> randomInstances(int count, unsigned seed) {
  std::mt19937 random(seed);
  // The upper bound is the largest float below 1. The fixed seed gives the same draws on each run.
  std::uniform_real_distribution<float> uniform(0.0f, 0.99999994f), box(-10, 10);
  const auto uniform4 = [&] {
    const auto v = draw3(uniform, random);
    return Float4(v[0], v[1], v[2], 0);
  };
  std::vector<InstanceData> out;
  for (int n = 0; n < count; ++n) {
    InstanceData i;
    const auto p = draw3(box, random);
    i.position = Pos(p[0], p[1], p[2]);
    i.normal = randomUnit(random);
    i.tangent = randomUnit(random);
    i.rotationRandom = uniform4();
    i.scaleRandom = uniform4();
    i.translationRandom = uniform4();
    out.push_back(i);
  }
  return out;
}

TEST_F(InstanceTransforms, TheLookAtTurnsTheOrientationAxisTowardTheFocusAsTheFalloffSays) {
  const std::vector<InstanceData> instances = randomInstances(500, 11);
  TransformsData off = lookingAt(Dir(3, -4, 5), 1);
  off.rotation.lookAt.enabled = false;
  const TransformsData full = lookingAt(Dir(3, -4, 5), 1), none = lookingAt(Dir(3, -4, 5), 0);
  TransformsData beyond = lookingAt(Dir(3, -4, 5), 1);
  // With a falloff distance of 1, nearly all of the instances are too far from the focus to be
  // turned.
  beyond.rotation.lookAt.falloffDistance = 1;
  const TransformsData direction = lookingAt(Dir(0, 2, -1), 1, LookAtDirectionType::FreeVector);
  TransformsData horizontal = lookingAt(Dir(3, -4, 5), 1);
  horizontal.rotation.lookAt.horizontal = true;
  int beyondCount = 0;
  for (const InstanceData& i : instances) {
    const AffineTm unturned = compute(i, off);
    // The look-at turns an instance in place, so the position before the turn is also the point
    // from which the focus is seen.
    const Pos at(unturned.translationPart());
    const Dir toFocus = Dir(3, -4, 5) - Dir(at);
    EXPECT_LT(angleBetween(column(compute(i, full), 0), toFocus), 1e-4f);
    // A FreeVector focus is a direction, so the expected axis is the same for each instance,
    // wherever it stands.
    EXPECT_LT(angleBetween(column(compute(i, direction), 0), Dir(0, 2, -1)), 1e-4f);
    expectNear(compute(i, none), unturned, 1e-6f);
    if (length(toFocus) > 1) {
      ++beyondCount;
      // Past the falloff distance the transform must be identical, not just close.
      EXPECT_EQ(compute(i, beyond), unturned);
    }
    // Only a turn about the up axis (the normal, at alignment 0): every
    // column keeps its height, and the axis faces the focus as seen from
    // above.
    const AffineTm turned = compute(i, horizontal);
    const Dir up(i.normal[0], i.normal[1], i.normal[2]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(dot(column(turned, k), up), dot(column(unturned, k), up), 1e-5f) << k;
    // Removes the part along up, leaving the direction as seen from above.
    const auto flat = [&](const Dir& d) { return d - up * dot(d, up); };
    const Dir axis = flat(column(turned, 0)), wanted = flat(toFocus);
    // When either vector is nearly parallel to up, its flattened remainder is too short to give a
    // reliable heading, so such instances are left out.
    if (length(axis) > 0.1f * length(column(turned, 0)) && length(wanted) > 0.1f * length(toFocus))
      EXPECT_LT(angleBetween(axis, wanted), 1e-3f);
  }
  // Makes sure that the check beyond the falloff distance ran for most of the 500 instances and
  // did not pass by being skipped.
  EXPECT_GT(beyondCount, 400);
}

TEST_F(InstanceTransforms, AFocusAtTheInstanceLeavesItsTransformUnchanged) {
  for (const InstanceData& i : randomInstances(50, 3)) {
    TransformsData off = lookingAt(Dir(), 1);
    // Without an offset the instance stands exactly at its position, so the focus set below
    // coincides with it to the last bit.
    off.translation.to = Dir(0, 0, 0);
    off.rotation.lookAt.enabled = false;
    const AffineTm unturned = compute(i, off);
    TransformsData at = off;
    at.rotation.lookAt.enabled = true;
    at.rotation.lookAt.focusDirection = Dir(i.position);
    // The direction to the focus has zero length here. The turn must be left out entirely, as
    // normalizing it would put NaN into the matrix.
    EXPECT_EQ(compute(i, at), unturned);
  }
}

TEST_F(InstanceTransforms, EveryLinearPartIsARotationTimesTheScale) {
  std::vector<TransformsData> settings = {lookingAt(Dir(3, -4, 5), 1), lookingAt(Dir(3, -4, 5), 0.5f),
                                          lookingAt(Dir(0, 0, 1), 1, LookAtDirectionType::FreeVector),
                                          lookingAt(Dir(1, 1, 0), 0.3f)};
  // The variants below copy the first entry and change one setting each. Passing push_back an
  // element of the same vector is well defined even when the vector has to grow.
  settings.push_back(settings[0]);
  settings.back().rotation.lookAt.enabled = false;
  settings.push_back(settings[0]);
  settings.back().rotation.lookAt.horizontal = true;
  settings.push_back(settings[0]);
  settings.back().rotation.normalAlignment = 0.7f;
  for (size_t s = 0; s < settings.size(); ++s) {
    SCOPED_TRACE(s);
    const TransformsData& t = settings[s];
    // A different seed for each entry gives each one its own set of instances.
    for (const InstanceData& i : randomInstances(300, unsigned(100 + s))) {
      const AffineTm tm = compute(i, t);
      double scale[3];
      for (int k = 0; k < 3; ++k)
        scale[k] = t.scale.from[k] + (t.scale.to[k] - t.scale.from[k]) * i.scaleRandom[k];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          // The product of the transposed linear part with itself. For a rotation times a scale it
          // is diagonal with the squared scales, so zeros elsewhere show that the columns are
          // perpendicular. A scale range of 0.5 to 2 with the number 0.5 gives 1.25, so 1.5625 is
          // expected on the diagonal.
          double ltl = 0;
          for (int r = 0; r < 3; ++r) ltl += double(tm.m[r][a]) * tm.m[r][b];
          ASSERT_NEAR(ltl, a == b ? scale[a] * scale[a] : 0, 1e-5) << a << "," << b;
        }
    }
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
