#include "scatter/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Ostrel {
namespace {

struct PlanarTriangle {
  Vector2 a, b, c;
};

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

bool inside(const PlanarTriangle& t, const Vector2& p) {
  const float d1 = cross2(t.b - t.a, p - t.a), d2 = cross2(t.c - t.b, p - t.b),
              d3 = cross2(t.a - t.c, p - t.c);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

template <class Record>
std::vector<int32_t> candidates(const Bvh<Vector2>& tree, const Vector2& p) {
  std::vector<int32_t> out;
  tree.forEachCandidate(p, [&](int32_t i) { out.push_back(i); });
  return out;
}

// Builds with `workers` workers in the library's schedulers.
struct Workers {
  explicit Workers(int n) { Scheduler::setWorkerCountForTesting(n); }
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
  for (int i = 0; i < 100000; ++i)
    points.emplace_back(unit(random) * 1.1f - 0.05f, unit(random) * 1.1f - 0.05f);

  // Brute force: every triangle whose box holds the point, and of those the
  // ones that hold it.
  std::vector<Bvh<Vector2>::Box> boxes;
  for (const PlanarTriangle& t : triangles) boxes.push_back(boxOf(t));
  std::vector<std::vector<int32_t>> inBox(points.size());
  for (size_t k = 0; k < points.size(); ++k)
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].contains(points[k])) inBox[k].push_back(int32_t(i));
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
      ASSERT_TRUE(std::includes(sorted.begin(), sorted.end(), inBox[k].begin(), inBox[k].end())) << k;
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
    EXPECT_EQ(tree.entries().back() & Bvh<Vector2>::kLeafBit, Bvh<Vector2>::kLeafBit);
    EXPECT_EQ(candidates<Rect>(tree, Vector2(4.5f, 0.5f)).size(), 3u);
  }
  {
    SCOPED_TRACE("a shared edge and a point outside");
    Bvh<Vector2> tree;
    tree.build(Stack<Rect>{{{0, 0}, {1, 1}}, {{1, 0}, {2, 1}}}, 1);
    ASSERT_EQ(tree.nodes().size(), 3u);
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
    const auto& left = tree.nodes()[tree.nodes()[0].first];
    ASSERT_TRUE(left.isLeaf());
    EXPECT_EQ(int32_t(tree.entries()[left.first & ~Bvh<Vector2>::kLeafBit] & ~Bvh<Vector2>::kLeafBit),
              c.left);
  }
}

}  // namespace
}  // namespace Ostrel
