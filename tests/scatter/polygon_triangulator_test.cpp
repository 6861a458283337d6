/*
 * Tests a triangulator that takes one chain of points with several closed loops back to back and
 * works out by itself which are outlines and which are holes. Fixed shapes and random stars go
 * through Shapely, which judges coverage and overlap; the other tests check outline order, the
 * closing tolerance, loop relations and crossing points against numbers worked out by hand.
 * Orientation is read from the sign of the doubled area throughout: positive is counter-clockwise.
 * Input may turn either way, outlines come out clockwise, and triangles come out
 * counter-clockwise.
 */
#include "scatter/polygon_triangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "polygon_oracle.h"

namespace Ostrel::Scatter {
namespace {

using TestSupport::OracleCase;
using TestSupport::OracleRing;
using Points = std::vector<PolygonPoint>;

struct Triangle2 {
  PolygonPoint a, b, c;
};

// Keeps the corners in the order they are passed, since one test checks which corner comes first.
struct Collect : TriCallback {
  std::vector<Triangle2> triangles;
  void addTriangle(const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) override {
    triangles.push_back({a, b, c});
  }
};

std::vector<Triangle2> triangulate(const Points& chain) {
  Collect c;
  triangulatePolygon(chain, c);
  return c.triangles;
}

// Sums the edges' shares and is positive for counter-clockwise loops: the unit square gives 2, all
// from its right-hand edge. A repeated closing point adds an edge of length 0 and changes nothing.
double doubledArea(const Points& p) {
  double a = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    const PolygonPoint &u = p[k], &v = p[(k + 1) % p.size()];
    a += (v.y - u.y) * (u.x + v.x);
  }
  return a;
}

// Counter-clockwise unless `clockwise`, first point repeated at the end.
Points square(double x0, double y0, double size, bool clockwise = false) {
  Points p{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
  // The first point is left out of the reversal, so both directions start at the same corner. The
  // closing point is added afterwards for that reason.
  if (clockwise) std::reverse(p.begin() + 1, p.end());
  p.push_back(p.front());
  return p;
}

OracleRing ringOf(const Points& p) {
  OracleRing r;
  for (const PolygonPoint& q : p) r.push_back({q.x, q.y});
  return r;
}

// No marker separates the loops in a chain. A loop ends where its first point comes back, and the
// next point starts another.
Points joined(std::initializer_list<Points> parts) {
  Points out;
  for (const Points& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A closed star-shaped loop about `centre` of `n` vertices with no angular
// gap above a quarter turn, so a small hole about the centre stays inside.
Points randomStar(std::mt19937& rng, PolygonPoint centre, int n) {
  std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi), radius(0.5, 1.5);
  std::vector<double> angles;
  for (;;) {
    angles.clear();
    for (int i = 0; i < n; ++i) angles.push_back(turn(rng));
    std::sort(angles.begin(), angles.end());
    // The gap across the full turn, from the last angle round to the first, is not covered by the
    // loop over neighbours.
    double gap = angles.front() + 2 * std::numbers::pi - angles.back();
    for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    // With radii of at least 0.5 and gaps below a quarter turn, the edges stay at least 0.5 *
    // cos(45°), about 0.35, from the centre, clear of the hole's 0.2. This needs n of 5 or more:
    // four angles average a full quarter turn, so the loop would practically never end.
    if (gap < std::numbers::pi / 2) break;
  }
  Points p;
  for (double a : angles) {
    const double r = radius(rng);
    p.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
  p.push_back(p.front());
  return p;
}

// True only if each segment's ends lie strictly on opposite sides of the other. Touching, or
// sharing an end, makes a product 0 and does not count.
bool properlyCross(const PolygonPoint& p, const PolygonPoint& q, const PolygonPoint& r, const PolygonPoint& s) {
  const auto side = [](const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  return side(p, q, r) * side(p, q, s) < 0 && side(r, s, p) * side(r, s, q) < 0;
}

// A convex hole about the centre, from its vertex nearest `from`, or
// nothing when the join from `from` to it would cross an edge.
Points holeFacing(std::mt19937& rng, PolygonPoint centre, const Points& outer) {
  std::uniform_int_distribution<int> corners(3, 8);
  const int m = corners(rng);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  const double start = phase(rng);
  Points ring;
  for (int k = 0; k < m; ++k) {
    const double a = start + 2 * std::numbers::pi * k / m;
    ring.push_back({centre.x + 0.2 * std::cos(a), centre.y + 0.2 * std::sin(a)});
  }
  // Holes come in both directions, as the triangulator has to turn them itself.
  if (rng() % 2) std::reverse(ring.begin(), ring.end());
  const PolygonPoint from = outer.front();
  const auto nearest = std::min_element(ring.begin(), ring.end(), [&](const PolygonPoint& a, const PolygonPoint& b) {
    return std::hypot(a.x - from.x, a.y - from.y) < std::hypot(b.x - from.x, b.y - from.y);
  });
  std::rotate(ring.begin(), nearest, ring.end());
  // The two outer edges that meet in `from` need no exception: they share that point with the
  // join, so the strict test passes over them.
  for (size_t k = 0; k + 1 < outer.size(); ++k)
    if (properlyCross(from, ring[0], outer[k], outer[k + 1])) return {};
  // Starts at 1 and stops before the closing edge, which leaves out the two edges that meet in
  // ring[0].
  for (size_t k = 1; k + 1 < ring.size(); ++k)
    if (properlyCross(from, ring[0], ring[k], ring[k + 1])) return {};
  ring.push_back(ring.front());
  return ring;
}

// Each case pairs a chain with the regions it stands for. All cases are collected first and sent
// to Shapely together, so Python starts once and not some 200 times.
TEST(PolygonTriangulator, TrianglesCoverWhatShapelySeesWithoutOverlap) {
  struct Case {
    std::string name;
    Points chain;
    std::vector<std::vector<Points>> regions;  // each a shell and its holes
    size_t triangles;                          // 0: not checked
  };
  std::vector<Case> cases = {
      {"a counter-clockwise square", square(0, 0, 1), {{square(0, 0, 1)}}, 2},
      {"two separate squares", joined({square(0, 0, 1), square(3, 0, 2, true)}),
       {{square(0, 0, 1)}, {square(3, 0, 2)}}, 4},
      {"a small square inside a large one", joined({square(0, 0, 4), square(1, 1, 1)}),
       {{square(0, 0, 4), square(1, 1, 1)}}, 8},
      {"the small square first", joined({square(1, 1, 1, true), square(0, 0, 4, true)}),
       {{square(0, 0, 4), square(1, 1, 1)}}, 8},
      {"two overlapping squares", joined({square(0, 0, 4), square(3, 1, 2)}),
       {{square(0, 0, 4)}, {square(3, 1, 2)}}, 0},
      {"a square across a corner", joined({square(0, 0, 4), square(3, 3, 1.5)}),
       {{square(0, 0, 4)}, {square(3, 3, 1.5)}}, 0},
      {"a bar through a square", joined({square(0, 0, 4), {{-1, 1}, {5, 1}, {5, 2}, {-1, 2}, {-1, 1}}}),
       {{square(0, 0, 4)}, {{{-1, 1}, {5, 1}, {5, 2}, {-1, 2}, {-1, 1}}}}, 0},
  };
  // The fixed seed makes the same stars on each run, so a failing "star 17" can be looked at
  // again.
  std::mt19937 rng(210);
  std::uniform_int_distribution<int> vertices(5, 60);
  std::uniform_real_distribution<double> place(-20, 20);
  for (int i = 0; i < 200; ++i) {
    const PolygonPoint centre{place(rng), place(rng)};
    Points outer = randomStar(rng, centre, vertices(rng));
    if (rng() % 2) std::reverse(outer.begin(), outer.end());
    Points hole;
    // Odd cases get a hole. When the join to it would cross an edge, a new star is drawn about the
    // same centre and the hole is tried again.
    if (i % 2)
      while ((hole = holeFacing(rng, centre, outer)).empty()) outer = randomStar(rng, centre, vertices(rng));
    // The repeated closing points are not vertices of their own and are left out of both counts.
    const size_t n = outer.size() - 1, m = hole.empty() ? 0 : hole.size() - 1;
    // A simple polygon of n vertices gives n - 2 triangles. Joining a hole of m vertices uses both
    // ends of the join twice, so n + m + 2 vertices give n + m triangles: two squares, one in the
    // other, give 8.
    Case c{"star " + std::to_string(i), joined({outer, hole}), {{outer}}, hole.empty() ? n - 2 : n + m};
    if (!hole.empty()) c.regions[0].push_back(hole);
    cases.push_back(std::move(c));
  }

  std::vector<OracleCase> asked;
  std::vector<std::vector<Triangle2>> ours;
  for (const Case& c : cases) {
    OracleCase o;
    for (const auto& region : c.regions) {
      o.regions.emplace_back();
      for (const Points& ring : region) o.regions.back().push_back(ringOf(ring));
    }
    // One entry per case, in the same order as the questions, so index i below means the same case
    // in all three lists.
    ours.push_back(triangulate(c.chain));
    for (const Triangle2& t : ours.back())
      o.triangles.push_back({{{t.a.x, t.a.y}, {t.b.x, t.b.y}, {t.c.x, t.c.y}}});
    asked.push_back(std::move(o));
  }
  std::string log;
  const auto answers = TestSupport::askShapely(asked, log);
  ASSERT_EQ(answers.size(), cases.size()) << log;
  double worstDifference = 0, worstOverlap = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TestSupport::OracleAnswer& a = answers[i];
    worstDifference = std::max(worstDifference, a.symmetricDifference / a.regionArea);
    worstOverlap = std::max(worstOverlap, std::fabs(a.triangleAreaSum - a.triangleUnionArea) / a.regionArea);
    ASSERT_GT(a.regionArea, 0);
    // The symmetric difference counts both uncovered parts of the region and triangles that stick
    // out of it. It misses overlaps, which the next check finds: the sum of the areas exceeds the
    // area of the union when triangles overlap.
    EXPECT_LT(a.symmetricDifference, 1e-9 * a.regionArea);
    EXPECT_NEAR(a.triangleAreaSum, a.triangleUnionArea, 1e-9 * a.regionArea) << "triangles overlap";
    if (cases[i].triangles) EXPECT_EQ(ours[i].size(), cases[i].triangles);
    // Every triangle comes as (ear, previous, next): counter-clockwise.
    for (const Triangle2& t : ours[i]) EXPECT_GT(doubledArea({t.a, t.b, t.c}), 0);
  }
  char figures[80];
  std::snprintf(figures, sizeof figures, "%.3g, overlap %.3g", worstDifference, worstOverlap);
  RecordProperty("largest symmetric difference over area", figures);
}

TEST(PolygonTriangulator, OutlinesAreClockwiseWithTheirHolesCounterClockwise) {
  // A counter-clockwise square is reversed, its repeated point kept, and
  // cut into (ear, previous, next) triangles.
  const Points cw = square(0, 0, 1, true);
  EXPECT_EQ(polygonOutlines(square(0, 0, 1)), std::vector<Points>{cw});
  const std::vector<Triangle2> t = triangulate(square(0, 0, 1));
  ASSERT_EQ(t.size(), 2u);
  // The first ear is corner 1, (0, 1), between corners 0 and 2. With it cut off, corner 2 is the
  // next ear, between 0 and 3.
  EXPECT_EQ(t[0].a, cw[1]);
  EXPECT_EQ(t[0].b, cw[0]);
  EXPECT_EQ(t[0].c, cw[2]);
  EXPECT_EQ(t[1].a, cw[2]);
  EXPECT_EQ(t[1].b, cw[0]);
  EXPECT_EQ(t[1].c, cw[3]);

  // The hole follows its outline in one sequence, reversed.
  Points hole = square(1, 1, 1, true);
  const auto outlines = polygonOutlines(joined({square(0, 0, 4), hole}));
  // Reversing a closed ring keeps its start, because the same point stands at both ends.
  std::reverse(hole.begin(), hole.end());
  EXPECT_EQ(outlines, std::vector<Points>{joined({square(0, 0, 4, true), hole})});

  // An island in the hole starts a sequence of its own, clockwise.
  const auto nested = polygonOutlines(joined({square(0, 0, 9), square(2, 2, 5), square(3, 3, 1)}));
  ASSERT_EQ(nested.size(), 2u);
  // Five points for the outline and five for its hole, closing points included.
  EXPECT_EQ(nested[0].size(), 10u);
  EXPECT_EQ(nested[1], square(3, 3, 1, true));

  // Of two overlapping squares the larger keeps its part outside the
  // smaller: 16 - 2 outside, 4 for the smaller.
  const auto overlapping = polygonOutlines(joined({square(0, 0, 4), square(3, 1, 2)}));
  ASSERT_EQ(overlapping.size(), 2u);
  // The smaller square reaches over x from 3 to 5 and y from 1 to 3, so the shared part is 1 * 2 =
  // 2. The minus sign stands for clockwise.
  EXPECT_NEAR(doubledArea(overlapping[0]), -2 * 14.0, 1e-9);
  EXPECT_NEAR(doubledArea(overlapping[1]), -2 * 4.0, 1e-9);
}

TEST(PolygonTriangulator, LoopsCloseWithinAMillionthAndDegenerateOnesGiveNothing) {
  // Moves only the closing point, so the loop misses its start by exactly this distance along x.
  const auto openBy = [](double gap) {
    Points p = square(0, 0, 1);
    p.back().x += gap;
    return p;
  };
  const struct {
    const char* name;
    Points chain;
    size_t triangles;
  } cases[] = {
      {"closing point 5e-7 away", openBy(5e-7), 2},
      {"closing point 2e-6 away", openBy(2e-6), 0},
      {"three collinear points", {{0, 0}, {1, 1}, {2, 2}, {0, 0}}, 0},
      {"no repeated start", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0},
      {"a single point", {{0, 0}}, 0},
      {"nothing", {}, 0},
      {"points after the last loop are ignored", joined({square(0, 0, 1), {{5, 5}, {6, 5}, {6, 6}}}), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(triangulate(c.chain).size(), c.triangles) << c.name;
}

TEST(PolygonTriangulator, LoopRelationsAndContacts) {
  const auto loop = [](Points p) {
    PolygonLoop l;
    l.points = std::move(p);
    l.computeArea();
    // Brings each loop to clockwise order before the comparison, whichever way the table lists it.
    // The area has to be computed first, as its sign decides.
    if (l.doubledArea > 0) l.reverse();
    return l;
  };
  const struct {
    const char* name;
    Points a, b;
    LoopRelation relation;
    // For disjoint loops A comes back whole, here with area 1. When one loop lies inside the
    // other, no pieces are expected.
    double piecesArea;  // of A with B cut away, when crossing
  } cases[] = {
      {"disjoint", square(0, 0, 1), square(5, 5, 1), LoopRelation::Disjoint, 1},
      {"A inside B", square(1, 1, 1), square(0, 0, 4), LoopRelation::AInsideB, 0},
      {"B inside A", square(0, 0, 4), square(1, 1, 1), LoopRelation::BInsideA, 0},
      {"B inside A touching its edge", square(0, 0, 4), square(0, 1, 1), LoopRelation::BInsideA, 0},
      {"crossing edges", square(0, 0, 4), square(3, 1, 2), LoopRelation::Crossing, 14},
      {"B cuts A in two", square(0, 0, 4), {{-1, 1}, {5, 1}, {5, 2}, {-1, 2}, {-1, 1}}, LoopRelation::Crossing,
       12},
      // A corner on the other's edge with its neighbours on both sides:
      // B's part inside A is the triangle (3, 1), (4, 2), (4, 1).
      {"a vertex of B on an edge of A", square(0, 0, 4), {{3, 1}, {4, 2}, {6, 1}, {3, 1}}, LoopRelation::Crossing,
       16 - 0.5},
      {"a vertex of A on an edge of B", {{3, 1}, {4, 2}, {6, 1}, {3, 1}}, square(0, 0, 4), LoopRelation::Crossing,
       1.5 - 0.5},
      {"a shared corner where A passes into B", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}},
       {{4, 4}, {2, 6}, {0, 4}, {2, 2}, {4, 4}}, LoopRelation::Crossing, 16 - 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Points> pieces;
    const PolygonLoop a = loop(c.a), b = loop(c.b);
    EXPECT_EQ(compareLoops(a, b, pieces), c.relation);
    double area = 0;
    for (const Points& p : pieces) {
      EXPECT_LT(doubledArea(p), 0) << "pieces are clockwise";
      // Clockwise pieces have a negative doubled area, so subtracting half of it adds up their
      // true area.
      area -= doubledArea(p) / 2;
    }
    EXPECT_NEAR(area, c.piecesArea, 1e-9);
  }
  // Parallel crossing lines give no crossing vertex.
  EXPECT_FALSE(segmentsCross({0, 0}, {1, 0}, {0, 1}, {1, 1}));
  // The ends of a segment do not count as on it, as the next line shows, while a point on the edge
  // of a loop does count as inside it.
  EXPECT_TRUE(pointOnSegment({0.5, 0}, {0, 0}, {1, 0}));
  EXPECT_FALSE(pointOnSegment({1, 0}, {0, 0}, {1, 0}));
  EXPECT_TRUE(pointInLoop(loop(square(0, 0, 1)), {1, 0.5}));
  EXPECT_FALSE(pointInLoop(loop(square(0, 0, 1)), {1.5, 0.5}));
}

TEST(PolygonTriangulator, CrossingPointsLieOnBothEdges) {
  // p and q lie on the line through r and s as rounding leaves crossing
  // points found on it, so the edges pq and rs are one line within rounding.
  const PolygonPoint p{141.68095300368736, 52.414495206271695}, q{5.6998623124928107, 259.15325736804584};
  const PolygonPoint r{176.15625, 0}, s{-2.75, 272}, apex{200, 300};
  // Both triangles share the apex, and p and q lie between r and s, so the small one lies inside
  // the large one apart from rounding.
  const Points small{p, q, apex, p}, large{r, s, apex, r};
  const auto loop = [](const Points& points) {
    PolygonLoop l;
    l.points = points;
    l.computeArea();
    return l;
  };
  const struct {
    const char* name;
    Points a, b;
    double piecesArea;
  } cases[] = {
      {"A inside B along B's edge", small, large, 0},
      {"B with A along its edge cut away", large, small,
       (doubledArea(large) - doubledArea(small)) / -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Points> pieces;
    const PolygonLoop a = loop(c.a), b = loop(c.b);
    // This loop helper does not reverse anything, so the points must already be listed clockwise.
    ASSERT_LT(a.doubledArea, 0);
    ASSERT_LT(b.doubledArea, 0);
    // The relation is not checked, only the pieces: with edges this close, rounding may tip it
    // either way.
    compareLoops(a, b, pieces);
    double area = 0;
    for (const Points& piece : pieces) {
      area -= doubledArea(piece) / 2;
      for (const PolygonPoint& at : piece) {
        // The limits are the bounding box of the large triangle. Intersecting two nearly parallel
        // edges divides by almost 0 and could put a point far out along the line, which the area
        // alone might not show.
        EXPECT_GE(at.x, s.x - 1e-9);
        EXPECT_LE(at.x, apex.x + 1e-9);
        EXPECT_GE(at.y, r.y - 1e-9);
        EXPECT_LE(at.y, apex.y + 1e-9);
      }
    }
    // The tolerance follows the size of the large triangle: its doubled area is about 60157, which
    // allows an error of about 0.06.
    EXPECT_NEAR(area, c.piecesArea, 1e-6 * std::fabs(doubledArea(large)));
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
