/*
 * Checks a tree of bounding boxes, in the plane and in space, against slower searches that look at
 * the records directly. A tree is built from a list of records and a leaf size, then asked for the
 * candidates at a point or along a line, or for the nearest record. Candidates may include records
 * that miss, but must not lack one whose box is hit, so the tests compare supersets first and
 * exact hits afterwards. Large inputs come from fixed seeds, and the candidate queries run on
 * trees built with one and with eight workers, which must agree.
 */
#include "scatter/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "scatter/instanceFiltering/include_exclude.h"

namespace Ostrel {
namespace {

struct PlanarTriangle {
  Vector2 a, b, c;
};

// The box starts empty and grows over the corners, so the order of the corners doesn't matter.
Bvh<Vector2>::Box boxOf(const PlanarTriangle& t) {
  Bvh<Vector2>::Box box;
  box.add(t.a);
  box.add(t.b);
  box.add(t.c);
  return box;
}

struct Rect {
  Vector2 min, max;
};

Bvh<Vector2>::Box boxOf(const Rect& r) { return {r.min, r.max}; }

float cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// Both windings and points on an edge count as inside. For (0,0), (1,0), (0,1) and the point
// (0.25,0.25) the three products are 0.25, 0.5 and 0.25, so the signs agree.
bool inside(const PlanarTriangle& t, const Vector2& p) {
  const float d1 = cross2(t.b - t.a, p - t.a), d2 = cross2(t.c - t.b, p - t.b),
              d3 = cross2(t.a - t.c, p - t.c);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The indices stay in the order the tree visits them, so that callers can compare that order
// between builds.
template <class Record>
std::vector<int32_t> candidates(const Bvh<Vector2>& tree, const Vector2& p) {
  std::vector<int32_t> out;
  tree.forEachCandidate(p, [&](int32_t i) { out.push_back(i); });
  return out;
}

// Builds with `workers` workers in the library's schedulers.
struct Workers {
  explicit Workers(int n) { Scheduler::setWorkerCountForTesting(n); }
  // As a destructor this runs even when a failed assertion leaves the test early, so the worker
  // count doesn't leak into later tests.
  ~Workers() { Scheduler::setWorkerCountForTesting(0); }
};

TEST(PlanarBoxTree, FindsWhatBruteForceFindsWithAnyNumberOfWorkers) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0, 1), small(-0.02f, 0.02f);
  Stack<PlanarTriangle> triangles;
  for (int i = 0; i < 10000; ++i) {
    const Vector2 o(unit(random), unit(random));
    triangles.push_back(
        {o, o + Vector2(small(random), small(random)), o + Vector2(small(random), small(random))});
  }
  std::vector<Vector2> points;
  // The points reach 0.05 beyond the unit square, but the triangles at most 0.02, so some queries
  // have no hit.
  for (int i = 0; i < 100000; ++i)
    points.emplace_back(unit(random) * 1.1f - 0.05f, unit(random) * 1.1f - 0.05f);

  // Every triangle whose box holds the point, and of those the ones that
  // hold it. The boxes are tried in the order of their left edges, from the
  // widest box's width left of the point (with room for rounding) to the
  // point: no box further left reaches it, none further right starts before it.
  std::vector<Bvh<Vector2>::Box> boxes;
  for (const PlanarTriangle& t : triangles) boxes.push_back(boxOf(t));
  std::vector<int32_t> byLeft(boxes.size());
  float widest = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    byLeft[i] = int32_t(i);
    widest = std::max(widest, boxes[i].extent(0));
  }
  std::sort(byLeft.begin(), byLeft.end(),
            [&](int32_t a, int32_t b) { return boxes[size_t(a)].min.x < boxes[size_t(b)].min.x; });
  std::vector<std::vector<int32_t>> inBox(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    // A box is at most 0.04 wide, so for a point at x = 0.5 the search starts at 0.419 or later.
    const float from = points[k].x - 2 * widest - 1e-3f;
    // The binary search works only because byLeft is sorted by the same left edge.
    auto i = std::partition_point(byLeft.begin(), byLeft.end(),
                                  [&](int32_t b) { return boxes[size_t(b)].min.x < from; });
    for (; i != byLeft.end() && boxes[size_t(*i)].min.x <= points[k].x; ++i)
      if (boxes[size_t(*i)].contains(points[k])) inBox[k].push_back(*i);
    // The scan ran by left edge, but std::includes below needs both lists sorted by index.
    std::sort(inBox[k].begin(), inBox[k].end());
  }
  // The list is taken by value, so filtering leaves the caller's candidates whole for the
  // comparison of their order.
  const auto exact = [&](std::vector<int32_t> v, const Vector2& p) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](int32_t i) { return !inside(triangles[size_t(i)], p); }),
            v.end());
    std::sort(v.begin(), v.end());
    return v;
  };

  std::vector<std::vector<int32_t>> first;
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    const Workers scope(workers);
    Bvh<Vector2> tree;
    tree.build(triangles, 3);
    for (size_t k = 0; k < points.size(); ++k) {
      const std::vector<int32_t> got = candidates<PlanarTriangle>(tree, points[k]);
      std::vector<int32_t> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      // Extra candidates are allowed, since a leaf hands out all its records; a missing one is an
      // error.
      ASSERT_TRUE(std::includes(sorted.begin(), sorted.end(), inBox[k].begin(), inBox[k].end())) << k;
      // Once the records that don't hold the point are dropped, both lists have to be equal.
      ASSERT_EQ(exact(got, points[k]), exact(inBox[k], points[k])) << k;
      if (workers == 1)
        first.push_back(got);
      else
        ASSERT_EQ(got, first[k]) << k;
    }
  }
}

TEST(PlanarBoxTree, SmallTreesEdgesAndSplitAxes) {
  {
    SCOPED_TRACE("no records");
    Bvh<Vector2> tree;
    tree.build(Stack<Rect>(), 3);
    // A build without records still makes a root, an empty leaf, so queries need no special case.
    ASSERT_EQ(tree.nodes().size(), 1u);
    EXPECT_TRUE(tree.nodes()[0].isLeaf());
    EXPECT_TRUE(tree.entries().empty());
    EXPECT_TRUE(candidates<Rect>(tree, Vector2(0, 0)).empty());
  }
  {
    SCOPED_TRACE("three records");
    Bvh<Vector2> tree;
    tree.build(Stack<Rect>{{{0, 0}, {1, 1}}, {{2, 0}, {3, 1}}, {{4, 0}, {5, 1}}}, 3);
    ASSERT_EQ(tree.nodes().size(), 1u);
    EXPECT_TRUE(tree.nodes()[0].isLeaf());
    // The last entry of a leaf carries kLeafBit as an end mark, so it must be masked off before an
    // entry is used as an index.
    EXPECT_EQ(tree.entries().back() & Bvh<Vector2>::kLeafBit, Bvh<Vector2>::kLeafBit);
    // The point lies in the third box alone, yet all three records come back: the boxes of single
    // records in a leaf aren't tested.
    EXPECT_EQ(candidates<Rect>(tree, Vector2(4.5f, 0.5f)).size(), 3u);
  }
  {
    SCOPED_TRACE("a shared edge and a point outside");
    Bvh<Vector2> tree;
    tree.build(Stack<Rect>{{{0, 0}, {1, 1}}, {{1, 0}, {2, 1}}}, 1);
    // A leaf size of 1 forces a split of the two records: one root and two leaves.
    ASSERT_EQ(tree.nodes().size(), 3u);
    // The point is on the edge x = 1 that both boxes share, and a box includes its border, so both
    // are reported.
    std::vector<int32_t> got = candidates<Rect>(tree, Vector2(1, 0.5f));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(candidates<Rect>(tree, Vector2(2.01f, 0.5f)).empty());
  }
  // Along x the left child holds the record of smaller x, along y the one of smaller y.
  const struct {
    const char* name;
    Stack<Rect> records;
    int32_t left;
  } axes[] = {
      {"taller than wide splits along y", {{{0, 1.9f}, {0.1f, 2}}, {{0.05f, 0}, {0.1f, 0.1f}}}, 1},
      {"square splits along x", {{{0, 0.9f}, {0.1f, 1}}, {{0.9f, 0}, {1, 0.1f}}}, 0},
      {"wider than tall splits along x", {{{0, 0.4f}, {0.1f, 0.5f}}, {{1.9f, 0}, {2, 0.1f}}}, 0},
  };
  for (const auto& c : axes) {
    SCOPED_TRACE(c.name);
    Bvh<Vector2> tree;
    tree.build(c.records, 1);
    ASSERT_EQ(tree.nodes().size(), 3u);
    // In an inner node, first is the index of the left child; in a leaf it is a position among the
    // entries with kLeafBit set.
    const auto& left = tree.nodes()[tree.nodes()[0].first];
    ASSERT_TRUE(left.isLeaf());
    // The bit is cleared twice, once on the leaf's position and once on the entry found there,
    // which is also the last of its leaf.
    EXPECT_EQ(int32_t(tree.entries()[left.first & ~Bvh<Vector2>::kLeafBit] & ~Bvh<Vector2>::kLeafBit),
              c.left);
  }
}


// A triangle in space, and its box for the spatial tree.
struct SpaceTriangle {
  Pos a, b, c;
};

Bvh<Pos>::Box boxOf(const SpaceTriangle& t) {
  Bvh<Pos>::Box box;
  box.add(t.a);
  box.add(t.b);
  box.add(t.c);
  return box;
}

// Whether the line crosses the box shrunk by `inset` on every side, in
// double precision; a direction without a component along an axis needs
// the origin within that axis' slab.
bool lineCrossesBox(const LimitedRay& line, const Bvh<Pos>::Box& box, double inset) {
  // The range starts unbounded and the line's own limits aren't read, so hits behind the origin
  // count too.
  double tNear = -INFINITY, tFar = INFINITY;
  for (int a = 0; a < 3; ++a) {
    const double lo = double(box.min[a]) + inset, hi = double(box.max[a]) - inset;
    const double o = line.origin[a], d = line.direction[a];
    if (d == 0) {
      // Dividing by a zero component would give infinity or NaN, so this axis is decided by the
      // origin alone and leaves the range as it is.
      if (o < lo || o > hi) return false;
      continue;
    }
    const double t1 = (lo - o) / d, t2 = (hi - o) / d;
    tNear = std::max(tNear, std::min(t1, t2));
    tFar = std::min(tFar, std::max(t1, t2));
  }
  // For a unit box at 0, origin (0.5, 0.5, -5) and direction z, only z narrows the range, to 5
  // through 6, which isn't empty, so the line crosses.
  return tFar >= tNear;
}

// Whether the line meets the triangle strictly inside, in double precision.
bool lineMeets(const SpaceTriangle& t, const LimitedRay& line) {
  const auto d = [](const Pos& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
  const auto sub = [](std::array<double, 3> x, std::array<double, 3> y) {
    return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  };
  const auto cross = [](std::array<double, 3> x, std::array<double, 3> y) {
    return std::array<double, 3>{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const auto dot = [](std::array<double, 3> x, std::array<double, 3> y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  const std::array<double, 3> o{line.origin.x, line.origin.y, line.origin.z},
      dir{line.direction.x, line.direction.y, line.direction.z};
  // The signs of the line's turns around the three edges agree inside.
  const double s0 = dot(dir, cross(sub(d(t.a), o), sub(d(t.b), o)));
  const double s1 = dot(dir, cross(sub(d(t.b), o), sub(d(t.c), o)));
  const double s2 = dot(dir, cross(sub(d(t.c), o), sub(d(t.a), o)));
  // A line through an edge or corner, or in the triangle's plane, gives a zero and doesn't count,
  // so borderline cases that rounding could tip either way are mostly kept out of the comparison.
  return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

TEST(SpatialBoxTree, LineQueriesReachEveryCrossedBoxWithAnyNumberOfWorkers) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0, 1), small(-0.6f, 0.6f);
  Stack<SpaceTriangle> triangles;
  for (int i = 0; i < 10000; ++i) {
    const Pos o(unit(random) * 20, unit(random) * 20, unit(random) * 20);
    triangles.push_back({o, o + Pos(small(random), small(random), small(random)),
                         o + Pos(small(random), small(random), small(random))});
  }
  std::vector<Bvh<Pos>::Box> boxes;
  for (const SpaceTriangle& t : triangles) boxes.push_back(boxOf(t));
  // Lines through a point of a random triangle, through a vertex along an
  // axis (on a face of that triangle's box), and at random.
  std::vector<LimitedRay> lines;
  const Dir axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 100000; ++k) {
    const SpaceTriangle& t = triangles[size_t(random() % triangles.size())];
    const Dir d = normalize(Dir(small(random), small(random), small(random)));
    switch (k % 3) {
      case 0:
        // The weights are 0.4, 0.3 and 0.3 for a, b and c, so the point lies well inside the
        // triangle.
        lines.push_back({t.a + (t.b - t.a) * 0.3f + (t.c - t.a) * 0.3f, d});
        break;
      case 1:
        // In this branch k % 9 is 1, 4 or 7, which divided by 3 gives axes 0, 1 and 2 in turn.
        lines.push_back({t.b, axes[k % 9 / 3]});
        break;
      default:
        lines.push_back({Pos(unit(random) * 20, unit(random) * 20, unit(random) * 20), d});
    }
  }
  const auto reached = [](const Bvh<Pos>& tree, const LimitedRay& line) {
    std::vector<int32_t> out;
    tree.forEachCandidate(line, [&](int32_t i) { out.push_back(i); });
    // Sorting serves the binary search below and makes the results of the two builds comparable as
    // sets.
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto met = [&](std::vector<int32_t> v, const LimitedRay& line) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](int32_t i) { return !lineMeets(triangles[size_t(i)], line); }),
            v.end());
    return v;
  };
  // Within rounding of a box face the float test may decide either way.
  constexpr double kInset = 1e-4;
  std::vector<std::vector<int32_t>> first;
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    const Workers scope(workers);
    Bvh<Pos> tree;
    tree.build(triangles, 3);
    int crossings = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::vector<int32_t> got = reached(tree, lines[k]);
      const auto has = [&](int32_t i) { return std::binary_search(got.begin(), got.end(), i); };
      // Every box of the first thousand lines, a hundred at random of the others.
      const size_t checked = k < 1000 ? boxes.size() : 100;
      std::vector<int32_t> sample;
      for (size_t n = 0; n < checked; ++n) {
        // The generator isn't reseeded between the two builds, so the second one samples other
        // boxes for the later lines.
        const int32_t i = int32_t(k < 1000 ? n : random() % boxes.size());
        // The sample takes boxes that are merely touched too, as it has to hold any triangle the
        // line may meet.
        if (lineCrossesBox(lines[k], boxes[size_t(i)], 0)) sample.push_back(i);
        // Only a crossing that survives the inset is demanded from the tree; a box grazed closer
        // than that may be missing.
        if (lineCrossesBox(lines[k], boxes[size_t(i)], kInset)) {
          ASSERT_TRUE(has(i)) << "line " << k << " box " << i;
          ++crossings;
        }
      }
      // The exact comparison holds only where all boxes were tried. There the sample was filled in
      // index order, so it is already sorted like the tree's answer.
      if (k < 1000) ASSERT_EQ(met(got, lines[k]), met(sample, lines[k])) << k;
      if (workers == 1)
        first.push_back(got);
      else
        ASSERT_EQ(got, first[k]) << k;
    }
    // Guards against lines that cross next to nothing, which would let the loop pass without
    // checking much.
    EXPECT_GT(crossings, 10000);
  }
}

TEST(SpatialBoxTree, ANodeSplitsOnItsLargestExtentTiesGoingToTheLaterAxis) {
  using Box = Bvh<Pos>::Box;
  // The field axis is the expected split. With extents 2, 2, 1 the tie between x and y goes to y,
  // and three equal extents go to z.
  const struct {
    const char* name;
    Pos extent;
    int axis;
  } cases[] = {
      {"x largest", {3, 1, 1}, 0}, {"y largest", {1, 3, 2}, 1},       {"z largest", {1, 2, 3}, 2},
      {"x and y tie", {2, 2, 1}, 1}, {"x and z tie", {2, 1, 2}, 2},   {"y and z tie", {1, 2, 2}, 2},
      {"all equal", {1, 1, 1}, 2},   {"flat in z", {0.5f, 0.5f, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bvh<Pos>::splitAxis(Box{Pos(0, 0, 0), c.extent}), c.axis);
    // Two records at opposite corners: the left child holds the one of
    // smaller centre along the split axis.
    Bvh<Pos> tree;
    // Both triangles are shrunk to a point: record 0 at the far corner, record 1 at the origin, so
    // record 1 has the smaller centre along the expected axis.
    tree.build(Stack<SpaceTriangle>{{c.extent, c.extent, c.extent}, {Pos(0, 0, 0), Pos(0, 0, 0), Pos(0, 0, 0)}}, 1);
    ASSERT_EQ(tree.nodes().size(), 3u);
    const auto& left = tree.nodes()[tree.nodes()[0].first];
    EXPECT_EQ(int32_t(tree.entries()[left.first & ~Bvh<Pos>::kLeafBit] & ~Bvh<Pos>::kLeafBit), 1);
    // The left box holds only the point at the origin, so its upper bound on the split axis is
    // exactly 0.
    EXPECT_EQ(left.box.max[c.axis], 0.0f);
  }
}

TEST(SpatialBoxTree, TheSlabTestWidensOnAZeroDirectionAtAFace) {
  using Box = Bvh<Pos>::Box;
  const Box box{Pos(0, 0, 0), Pos(1, 1, 1)};
  // From z = -5 along z the box spans distances 5 to 6. A ray limited to 0 through 4 stops short
  // and one from 7 starts behind it, while 0 through 5 just touches and counts. Along a face, the
  // origin lies on the slab's border with a zero direction, where a plain division gives 0/0.
  const struct {
    const char* name;
    LimitedRay ray;
    bool crosses;
  } cases[] = {
      {"through the middle", {Pos(0.5f, 0.5f, -5), Dir(0, 0, 1)}, true},
      {"along a face", {Pos(0, 0.5f, -5), Dir(0, 0, 1)}, true},
      {"beside the box", {Pos(1.01f, 0.5f, -5), Dir(0, 0, 1)}, false},
      {"a diagonal line", {Pos(-1, -1, -1), normalize(Dir(1, 1, 1))}, true},
      {"a skew line past a corner", {Pos(2, -0.5f, 0.5f), normalize(Dir(-1, -1, 0))}, false},
      {"a ray that ends before the box", {Pos(0.5f, 0.5f, -5), Dir(0, 0, 1), 0, 4}, false},
      {"a ray that starts after the box", {Pos(0.5f, 0.5f, -5), Dir(0, 0, 1), 7, 9}, false},
      {"a ray that reaches the box", {Pos(0.5f, 0.5f, -5), Dir(0, 0, 1), 0, 5}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Bvh<Pos>::crosses(box, c.ray), c.crosses) << c.name;
}

// Nearest records: every answer is checked to be a record at its stated
// distance; brute force over all records decides the first 2,000 points,
// and 200 random records each for the rest (the full 10^9 pairs would take
// minutes on a loaded machine).
TEST(PlanarBoxTree, NearestRecordsAgreeWithBruteForce) {
  using Scatter::LineSegment2;
  using Scatter::SearchTriangle2;
  constexpr int kRecords = 10000, kPoints = 100000, kFull = 2000;
  std::mt19937 rng(2104);
  // Query points reach 10 units beyond the square the records start in, so with a limit of 3 units
  // some find nothing.
  std::uniform_real_distribution<float> place(0, 100), step(-2, 2), wide(-10, 110);
  Stack<LineSegment2> segments;
  Stack<SearchTriangle2> triangles;
  for (int i = 0; i < kRecords; ++i) {
    const Vector2 a(place(rng), place(rng));
    segments.push_back({a, {step(rng), step(rng)}});
    triangles.push_back(Scatter::makeSearchTriangle(a, a + Vector2(step(rng), step(rng)), a + Vector2(step(rng), step(rng))));
  }
  Bvh<Vector2> segmentTree, triangleTree;
  segmentTree.build(segments, 3);
  triangleTree.build(triangles, 3);
  std::uniform_int_distribution<int> pick(0, kRecords - 1);
  const auto check = [&](const auto& records, const Bvh<Vector2>& tree, const char* what) {
    int failures = 0, misses = 0;
    // Ten failures are enough to show a fault; going on would only flood the log.
    for (int i = 0; i < kPoints && failures < 10; ++i) {
      const Vector2 p(wide(rng), wide(rng));
      // Every third query without a limit, the others within 3 units.
      const double limit = i % 3 == 0 ? std::numeric_limits<double>::infinity() : 9.0;
      // The tree and the brute force call the same function, so a record's distance is the same
      // double in both and may be compared with ==. The distances are squared, hence 9.0 for 3
      // units.
      const auto distanceOf = [&](int32_t k) { return Scatter::squaredDistance(records[size_t(k)], p); };
      const auto got = tree.nearest(p, limit, distanceOf);
      // Starting at the limit makes "nothing found" come out as best == limit, which is also the
      // distance the tree answers without a record.
      double best = limit;
      if (i < kFull) {
        for (int k = 0; k < kRecords; ++k) best = std::min(best, distanceOf(k));
      } else {
        for (int n = 0; n < 200; ++n) best = std::min(best, distanceOf(pick(rng)));
      }
      bool right;
      if (got.index < 0) {
        ++misses;
        right = got.squaredDistance == limit && best == limit;
      } else {
        // The stated distance must belong to the stated record and be strictly below the limit.
        // Where all records were tried it must match the best within a relative 1e-6; where only
        // 200 were sampled, best is just an upper bound, so the tree may do better but not worse.
        right = got.squaredDistance == distanceOf(got.index) && got.squaredDistance < limit &&
                (i < kFull ? std::fabs(got.squaredDistance - best) <= 1e-6 * best : got.squaredDistance <= best);
      }
      if (!right && ++failures <= 10)
        ADD_FAILURE() << what << " point " << i << ": " << got.squaredDistance << " (" << got.index << ") against "
                      << best;
    }
    EXPECT_EQ(failures, 0) << what;
    RecordProperty(std::string(what) + " queries without a record in reach", misses);
    // Both kinds of answer are well represented.
    EXPECT_GT(misses, kPoints / 20) << what;
    EXPECT_LT(misses, kPoints / 2) << what;
  };
  check(segments, segmentTree, "segments");
  check(triangles, triangleTree, "triangles");

  // An empty tree finds nothing, a record at distance 0 ends the search.
  const Bvh<Vector2> empty;
  // The distance function would answer a perfect 0 if it were asked, so index -1 shows that no
  // record was offered. A tree that was never built has to behave like one built from no records.
  EXPECT_EQ(empty.nearest({0, 0}, 1.0, [](int32_t) { return 0.0; }).index, -1);
  Bvh<Vector2> built;
  built.build(Stack<LineSegment2>(), 3);
  EXPECT_EQ(built.nearest({0, 0}, 1.0, [](int32_t) { return 0.0; }).index, -1);
  bool hit = false, askedAfter = false;
  const auto exact = segmentTree.nearest(segments[5].origin, 1.0, [&](int32_t k) {
    // This looks at hit before the current distance is known, so the call that finds the exact
    // match doesn't count, but one after it does.
    askedAfter = askedAfter || hit;
    const double d = Scatter::squaredDistance(segments[size_t(k)], segments[5].origin);
    hit = hit || d <= 0;
    return d;
  });
  EXPECT_EQ(exact.squaredDistance, 0);
  EXPECT_FALSE(askedAfter) << "the search went on after an exact hit";
}

}  // namespace
}  // namespace Ostrel
