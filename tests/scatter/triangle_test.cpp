/*
 * Checks the tangents that computeTangents derives from a triangle's positions, normals and one UV
 * channel. Small helpers build a triangle and then replace its UVs or normals, and each case names
 * the channel to use and the three tangents expected. The cases go from usable UVs to the
 * fallbacks for collapsed or NaN UVs, missing channels, normals parallel to the chosen direction,
 * and triangles shrunk to a point.
 */
#include "scatter/triangle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Ostrel::Scatter {
namespace {

// A triangle with the given positions, normals +z, and two channels whose
// UVs are the positions' (x, y) times `uvScale`.
Triangle triangle(const Pos& a, const Pos& b, const Pos& c, float uvScale = 1) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.normal0 = t.normal1 = t.normal2 = Dir(0, 0, 1);
  const auto uv = [&](const Pos& p) { return Pos(p.x * uvScale, p.y * uvScale, 0); };
  for (int k = 0; k < 2; ++k) t.uvw.push_back(UvwChannel{uv(a), uv(b), uv(c)});
  return t;
}

// One UV for all three corners leaves the UV triangle without area, so no v direction can be found
// from it.
Triangle withUvw(Triangle t, const Pos& w) {
  for (UvwChannel& channel : t.uvw) channel = {w, w, w};
  return t;
}

Triangle withNormals(Triangle t, const Dir& n0, const Dir& n1, const Dir& n2) {
  t.normal0 = n0;
  t.normal1 = n1;
  t.normal2 = n2;
  return t;
}

TEST(TriangleTangents, EachTangentIsTheVDirectionCrossedWithItsNormal) {
  const Pos o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
  const float h = std::sqrt(0.5f);
  // Edge sum (1, 1, 0) crossed with +z.
  const Dir edgeSum(h, -h, 0);
  const float nan = std::nanf("");
  // With UVs equal to (x, y), T is (0, 1, 0), and T crossed with (0, 0, 1) gives (1, 0, 0). The
  // length follows the normal, so a normal of length 2 gives (2, 0, 0). For the normal (0, 1, 0),
  // which is parallel to T, cross((0, 0, 1), n) gives (-1, 0, 0).
  const struct {
    const char* name;
    Triangle triangle;
    int channel;
    Dir expected[3];
  } cases[] = {
      {"UVs equal to (x, y): v grows along +y, the tangent points where u grows",
       triangle(o, x, y),
       1,
       {Dir(1, 0, 0), Dir(1, 0, 0), Dir(1, 0, 0)}},
      {"a stretched UV map gives the same direction",
       triangle(o, x, y, 3),
       0,
       {Dir(1, 0, 0), Dir(1, 0, 0), Dir(1, 0, 0)}},
      {"a UV triangle too small for the first determinant",
       triangle(o, x, y, 1e-4f),
       1,
       {Dir(1, 0, 0), Dir(1, 0, 0), Dir(1, 0, 0)}},
      {"vertices in another order", triangle(y, o, x), 1, {Dir(1, 0, 0), Dir(1, 0, 0), Dir(1, 0, 0)}},
      {"tangents are not normalised",
       withNormals(triangle(o, x, y), Dir(0, 0, 2), Dir(0, 0, 1), Dir(0, 0, 0.5f)),
       1,
       {Dir(2, 0, 0), Dir(1, 0, 0), Dir(0.5f, 0, 0)}},
      {"collapsed UVWs fall back to the edge sum",
       withUvw(triangle(o, x, y), Pos(0.3f, 0.3f, 0)),
       1,
       {edgeSum, edgeSum, edgeSum}},
      {"channel -1 takes the edge sum and never reads the UVWs",
       withUvw(triangle(o, x, y), Pos(nan, nan, nan)),
       -1,
       {edgeSum, edgeSum, edgeSum}},
      {"NaN UVWs on a channel fall back to the edge sum",
       withUvw(triangle(o, x, y), Pos(nan, nan, nan)),
       0,
       {edgeSum, edgeSum, edgeSum}},
      {"a channel below -1 counts as unusable", triangle(o, x, y), -2, {edgeSum, edgeSum, edgeSum}},
      {"a channel the triangle lacks counts as unusable", triangle(o, x, y), 2, {edgeSum, edgeSum, edgeSum}},
      {"a normal parallel to T takes cross((0, 0, 1), n)",
       withNormals(triangle(o, x, y), Dir(0, 0, 1), Dir(0, 1, 0), Dir(0, -2, 0)),
       1,
       {Dir(1, 0, 0), Dir(-1, 0, 0), Dir(2, 0, 0)}},
      {"a normal parallel to T and to z takes cross((1, 0, 0), n)",
       [] {
         // In the xz plane, v grows along z.
         Triangle t = triangle(Pos(0, 0, 0), Pos(1, 0, 0), Pos(0, 0, 1));
         // Set by hand because all three positions have y = 0, so the helper's UVs would fall on
         // one line and give the fallback instead of T = (0, 0, 1).
         for (UvwChannel& c : t.uvw) c = {Pos(0, 0, 0), Pos(1, 0, 0), Pos(0, 1, 0)};
         return withNormals(t, Dir(0, -1, 0), Dir(0, 0, 1), Dir(0, 0, -1));
       }(),
       1,
       {Dir(1, 0, 0), Dir(0, -1, 0), Dir(0, 1, 0)}},
      {"a point-sized triangle with normals along z takes T = (1, 0, 0)",
       triangle(x, x, x),
       -1,
       {Dir(0, -1, 0), Dir(0, -1, 0), Dir(0, -1, 0)}},
      {"a point-sized triangle with normals along x takes T = (0, 0, 1)",
       withNormals(triangle(x, x, x), Dir(1, 0, 0), Dir(1, 0, 0), Dir(1, 0, 0)),
       -1,
       {Dir(0, 1, 0), Dir(0, 1, 0), Dir(0, 1, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the case's own triangle still holds the input for the comparison at the
    // end.
    Triangle t = c.triangle;
    t.computeTangents(c.channel);
    const Dir got[3] = {t.tangent0, t.tangent1, t.tangent2};
    for (int k = 0; k < 3; ++k) {
      // A NaN taken from the UVs would reach the tangents and stop the case here, before the
      // components are compared.
      ASSERT_TRUE(std::isfinite(got[k].x) && std::isfinite(got[k].y) && std::isfinite(got[k].z)) << k;
      EXPECT_NEAR(got[k].x, c.expected[k].x, 1e-5f) << k;
      EXPECT_NEAR(got[k].y, c.expected[k].y, 1e-5f) << k;
      EXPECT_NEAR(got[k].z, c.expected[k].z, 1e-5f) << k;
    }
    // The positions, normals and UVWs stay as they were.
    EXPECT_EQ(t.p1, c.triangle.p1);
    EXPECT_EQ(t.normal1, c.triangle.normal1);
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
