/*
 * Checks what a shade context reports for a point on an engine's target, and what the templates it
 * starts from contain. The fixture adds one triangle whose rest pose differs from its scattering
 * pose in height and transform, so an answer taken from the wrong pose gives wrong numbers. The
 * first test asks the engine for a context per case and hands it to that case's check; the second
 * reads the two templates straight from the stored object.
 */
#include "scatter/shading/shade_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../scatter_core_test_access.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;

// The three normals differ, and channel 1 is channel 0 halved, shifted by 0.5 and given w = 9, so
// a mix-up of vertices or channels changes the result.
Triangle triangle(const Pos& a, const Pos& b, const Pos& c) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.normal0 = Dir(0, 0, 1);
  t.normal1 = Dir(0, 1, 0);
  t.normal2 = Dir(1, 0, 0);
  t.uvw.push_back(UvwChannel{Pos(0, 0, 0), Pos(1, 0, 0), Pos(0, 1, 0)});
  t.uvw.push_back(UvwChannel{Pos(0.5f, 0.5f, 9), Pos(1, 0.5f, 9), Pos(0.5f, 1, 9)});
  t.attributes = {17, 3};
  return t;
}

// Only the diagonal is replaced, so the translation stays unscaled: a point p goes to scale * p +
// t.
AffineTm placement(float scale, const Dir& t) {
  AffineTm tm = AffineTm::translation(t);
  tm.m[0][0] = tm.m[1][1] = tm.m[2][2] = scale;
  return tm;
}

// An engine with one target: a flat triangle in object space, placed at
// scale 2 beside the origin, posed at rest one unit higher in object space
// and moved up by 5.
class TargetShadeContext : public ::testing::Test {
 protected:
  TargetShadeContext() {
    startup();
    // Set before the target is added, as both templates of the new object are expected to carry
    // this offset.
    Access::dependentConfig(m_core).shadingOffset = Float4(1, 2, 3, 0);
    DistributionObjectInput in;
    in.transform = placement(2, Dir(10, 0, 0));
    in.triangles.push_back(triangle(Pos(0, 0, 0), Pos(4, 0, 0), Pos(0, 2, 0)));
    RestPose& rest = in.restPose.emplace();
    rest.transform = placement(1, Dir(0, 0, 5));
    TriangleGeometry g = triangle(Pos(0, 0, 1), Pos(4, 0, 1), Pos(0, 2, 1));
    // Length 4 on purpose: the contexts have to return the unit normal (0, 0, 1) for this vertex.
    g.normal0 = Dir(0, 0, 4);
    rest.geometry.push_back(g);
    Access::meshScatter(m_core).addDistributionObject(in);
  }
  ~TargetShadeContext() override { shutdown(); }

  ScatterCore m_core;
};

// The line is the number carried by the StopException, not a position in this test. An exception
// of another type is not caught here and fails the test through gtest.
void expectStop(const std::function<void()>& call, int line) {
  try {
    call();
    ADD_FAILURE() << "no stop for line " << line;
  } catch (const StopException& e) {
    EXPECT_EQ(e.source(), "ScatterCore/shading/ShadeContext");
    EXPECT_EQ(e.line(), line);
  }
}

TEST_F(TargetShadeContext, TheContextAnswersForItsPointOnTheRestPose) {
  const struct {
    const char* name;
    TrianglePoint point;
    // A plain function pointer, so the check lambdas below cannot capture anything and must work
    // from the context alone.
    void (*check)(const ShadeContext&);
  } cases[] = {
      {"b = c = 0 is the first vertex at rest",
       {0, 0, 0},
       [](const ShadeContext& sc) {
         // The rest vertex lies at z = 1 and the rest transform adds 5, which gives 6. The
         // scattering transform, with scale 2 and x + 10, must not show.
         EXPECT_EQ(sc.position, Pos(0, 0, 6));
         EXPECT_EQ(sc.getNormal(), Dir(0, 0, 1));
         EXPECT_EQ(sc.getUvw(0), Pos(0, 0, 0));
         EXPECT_EQ(sc.getUvw(1), Pos(0.5f, 0.5f, 9));
         EXPECT_EQ(sc.getFlag(), 0);
         const ShadingPoint p = sc.getShadingPoint();
         EXPECT_EQ(p.position, (DPos{0, 0, 6}));
         EXPECT_EQ(p.normal, Dir(0, 0, 1));
       }},
      {"channels wrap around the channel count",
       {0, 0.5f, 0.25f},
       [](const ShadeContext& sc) {
         // With two channels, 5 wraps to 1. In C++ -1 % 2 is -1, so a bare remainder would not
         // give the channel 1 expected for -1.
         EXPECT_EQ(sc.getUvw(5), sc.getUvw(1));
         EXPECT_EQ(sc.getUvw(-1), sc.getUvw(1));
         EXPECT_EQ(sc.getUvw(4), sc.getUvw(0));
         // The weights are 0.25, 0.5 and 0.25, so u = 0.125 + 0.5 + 0.125 = 0.75 and v = 0.125 +
         // 0.25 + 0.25 = 0.625.
         EXPECT_EQ(sc.getUvw(1), Pos(0.75f, 0.625f, 9));
         EXPECT_EQ(sc.position, Pos(2, 0.5f, 6));
         // The weighted normals add up to (0.25, 0.5, 1), which is longer than 1, so the blend has
         // to be normalised.
         EXPECT_NEAR(length(sc.normal), 1, 1e-6f);
       }},
      {"spaces 0 and 2 are world space, 1 and 3 object space",
       {0, 1, 0},
       [](const ShadeContext& sc) {
         EXPECT_EQ(sc.getPositionInSpace(0), (DPos{4, 0, 6}));
         EXPECT_EQ(sc.getPositionInSpace(2), (DPos{4, 0, 6}));
         EXPECT_EQ(sc.getPositionInSpace(1), (DPos{4, 0, 1}));
         EXPECT_EQ(sc.getPositionInSpace(3), (DPos{4, 0, 1}));
         EXPECT_EQ(sc.getWorldToObject(), placement(1, Dir(0, 0, -5)));
         // Boxes are numbered the other way round from positions: 0 is the object-space box at z =
         // 1 and 1 is the world-space box at z = 6.
         EXPECT_EQ(sc.getObjectBox(0), BoundingBox<Pos>(Pos(0, 0, 1), Pos(4, 2, 1)));
         EXPECT_EQ(sc.getObjectBox(1), BoundingBox<Pos>(Pos(0, 0, 6), Pos(4, 2, 6)));
       }},
      {"the box's minimum corner is (0, 0, 0); a flat extent counts as 1e-6",
       {0, 0, 0},
       [](const ShadeContext& sc) {
         EXPECT_EQ(sc.getPositionInObjectBox(), Pos(0, 0, 0));
         ShadeContext above = sc;
         // A height that world and object space both hold exactly.
         const float dz = std::ldexp(1.0f, -21);
         // Floats between 4 and 8 are 2^-21 apart, so 6 + dz is the very next float after 6.
         // Divided by the substitute extent 1e-6, the height becomes about 0.477.
         above.position = Pos(2, 1, 6 + dz);
         const Pos p = above.getPositionInObjectBox();
         EXPECT_EQ(p.x, 0.5f);
         EXPECT_EQ(p.y, 0.5f);
         EXPECT_FLOAT_EQ(p.z, dz / 1e-6f);
       }},
      {"the triangle's attributes by kind",
       {0, 0.2f, 0.2f},
       [](const ShadeContext& sc) {
         // Kind 4 reads the first attribute and kind 0 the second; kind 1 has none and gives an
         // empty Optional.
         EXPECT_EQ(sc.getTriangleAttribute(4), Optional<int32_t>(17));
         EXPECT_EQ(sc.getTriangleAttribute(0), Optional<int32_t>(3));
         EXPECT_FALSE(sc.getTriangleAttribute(1));
       }},
      {"the shading offset",
       {0, 0.2f, 0.2f},
       [](const ShadeContext& sc) {
         EXPECT_EQ(sc.getShadingToWorld(), AffineTm::translation(Dir(-1, -2, -3)));
         EXPECT_EQ(sc.getWorldToShading(), AffineTm::translation(Dir(1, 2, 3)));
         EXPECT_EQ(sc.getShadingOffset(), (DPos{1, 2, 3}));
       }},
      {"the neutral answers",
       {0, 0.2f, 0.2f},
       [](const ShadeContext& sc) {
         const uint32_t nan = 0x7fc00001u;
         const float distance = sc.getRayDistance();
         // A NaN never equals itself, so the bits are compared, which also fixes the payload.
         EXPECT_EQ(std::memcmp(&distance, &nan, sizeof nan), 0);
         EXPECT_EQ(sc.getImageSize(), (Pixel{640, 480}));
         EXPECT_EQ(sc.getContextVersion(), 3);
         EXPECT_EQ(sc.getShadingKind(), 38);
         EXPECT_EQ(sc.getCameraTransform(), AffineTm());
         EXPECT_EQ(sc.colorUnMap({0.1f, 0.2f, 0.3f}, {}), (Rgb{0.1f, 0.2f, 0.3f}));
       }},
      {"an invalid space stops",
       {0, 0.2f, 0.2f},
       [](const ShadeContext& sc) {
         expectStop([&] { sc.getPositionInSpace(4); }, 104);
         expectStop([&] { sc.getObjectBox(4); }, 126);
         expectStop([&] { sc.getPositionInSpace(-1); }, 104);
         expectStop([&] { sc.getObjectBox(2); }, 126);
       }},
  };
  // Compared by address below: a context has to point at the scatter's own triangle, not at a
  // copy.
  const DistributionTriangle* target = &Access::meshScatter(m_core).triangles()[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShadeContext sc = m_core.getTargetShadeContext(c.point);
    EXPECT_EQ(sc.triangle, target);
    ASSERT_EQ(sc.uvw.size(), 2u);
    c.check(sc);
  }
}

TEST_F(TargetShadeContext, TheTemplatesCarryThePoseAndNoPoint) {
  const DistributionObject& object = Access::meshScatter(m_core).objects()[0];
  for (const ShadeContext* t : {&object.shadeContextTemplate, &object.restShadeContextTemplate}) {
    EXPECT_EQ(t->triangle, nullptr);
    EXPECT_TRUE(std::isnan(t->position.x));
    EXPECT_TRUE(std::isnan(t->normal.z));
    EXPECT_TRUE(t->uvw.empty());
    // Without channels there is no count to wrap by, so the answer is a zero position.
    EXPECT_EQ(t->getUvw(3), Pos());
    // The flag tells a template from a context with a point, which answers 0 in the test above.
    EXPECT_EQ(t->getFlag(), 1);
    EXPECT_EQ(t->shadingOffset, Float4(1, 2, 3, 0));
  }
  EXPECT_EQ(object.shadeContextTemplate.objectToWorld, placement(2, Dir(10, 0, 0)));
  // The inverse of p * 2 + 10 is p * 0.5 - 5, so the translation is scaled as well.
  EXPECT_EQ(object.shadeContextTemplate.worldToObject, placement(0.5f, Dir(-5, 0, 0)));
  EXPECT_EQ(object.shadeContextTemplate.objectBox, BoundingBox<Pos>(Pos(0, 0, 0), Pos(4, 2, 0)));
  EXPECT_EQ(object.restShadeContextTemplate.objectToWorld, placement(1, Dir(0, 0, 5)));
}

}  // namespace
}  // namespace Ostrel::Scatter
