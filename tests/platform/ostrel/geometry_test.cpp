/*
 * Checks box overlap, curve evaluation and the frustum's point test against answers found in
 * another way: Python scripts, values worked out by hand and planes built in the test. For a
 * script, the test writes random cases to a scratch file, runs it, compares its answers with the
 * C++ results and removes the file. The random generators have fixed seeds, so a pair that fails
 * can be produced again with the same standard library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/curve.h"
#include "platform/ostrel/frustum.h"
#include "platform/ostrel/oriented_bounding_box.h"
#include "test_data_dir.h"

namespace Ostrel {
namespace {

// Returns what the script prints, with stderr merged in so that a Python traceback can appear in
// the failure message. The exit status is dropped and a failed popen gives an empty string, so
// callers have to notice trouble by missing or unreadable answers.
std::string runPython(const std::string& script, const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 '" + std::string(SOLVANE_TEST_DATA_DIR) + "/ostrel/" + script + "' " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The process id in the name keeps test runs that go on at the same time from overwriting each
// other's files.
std::filesystem::path scratchFile(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("ostrel_" + std::to_string(::getpid()) + "_" + name);
}

// A random rotation (from a random unit quaternion), or one about z only.
AffineTm randomPlacement(std::mt19937& rng, bool zOnly, const Dir& t) {
  std::normal_distribution<float> n(0, 1);
  // Four normally distributed values point in a uniformly random direction in 4D, so after scaling
  // to length 1 no rotation is favoured.
  float q[4] = {n(rng), n(rng), n(rng), n(rng)};
  // With x and y at zero the third column becomes (0, 0, 1), which leaves a rotation about z.
  if (zOnly) q[1] = q[2] = 0;
  const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const float w = q[0] / l, x = q[1] / l, y = q[2] / l, z = q[3] / l;
  const Dir c0{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  const Dir c1{2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  const Dir c2{2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  return AffineTm::fromColumns(c0, c1, c2, t);
}

TEST(OrientedBoundingBox, TakesCentreHalfExtentsAndRotationRowsFromTheTransform) {
  // Scaled by 2 along x, rotated a quarter turn about z, moved by (1, 2, 3).
  const AffineTm tm = AffineTm::fromColumns({0, 2, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3});
  // The plain box has centre (1, 2, 3) and half extents (1, 2, 3). The centre maps to 1·(0, 2, 0)
  // + 2·(-1, 0, 0) + 3·(0, 0, 1) + (1, 2, 3) = (-1, 4, 6), and the first half extent doubles with
  // the length of its column, giving (2, 2, 3).
  const OrientedBoundingBox box(BoundingBox<Pos>({0, 0, 0}, {2, 4, 6}), tm);
  EXPECT_EQ(box.centre, Pos(1 - 2, 2 + 2, 3 + 3));
  EXPECT_EQ(box.halfExtents, Dir(2, 2, 3));
  // A corner is centre + R·(±h).
  const Pos corner = tm.transformPoint({2, 4, 6});
  // The rotation is held as rows, so R·h takes one dot product per row.
  const Dir rh{dot(box.rotation[0], box.halfExtents), dot(box.rotation[1], box.halfExtents),
               dot(box.rotation[2], box.halfExtents)};
  EXPECT_NEAR(box.centre.x + rh.x, corner.x, 1e-6);
  EXPECT_NEAR(box.centre.y + rh.y, corner.y, 1e-6);
  EXPECT_NEAR(box.centre.z + rh.z, corner.z, 1e-6);
  EXPECT_FALSE(OrientedBoundingBox(BoundingBox<Pos>(), tm).intersects(box));
}

TEST(OrientedBoundingBox, ParallelEdgesAndTouchingFacesAreDecidedRight) {
  const BoundingBox<Pos> unit({-1, -1, -1}, {1, 1, 1});
  const auto at = [&](float x, float y, float z) {
    return OrientedBoundingBox(unit, AffineTm::translation({x, y, z}));
  };
  // The boxes reach 1 from their centres, so along one axis they touch at a distance of exactly 2,
  // and touching counts as overlap. Parallel edges are a case of their own because their cross
  // product is zero and gives no separating axis.
  const OrientedBoundingBox origin = at(0, 0, 0);
  EXPECT_TRUE(origin.intersects(at(2, 0, 0)));           // faces touch
  EXPECT_TRUE(origin.intersects(at(1.999f, 1.999f, 0)));  // parallel edges overlap
  EXPECT_FALSE(origin.intersects(at(2.001f, 0, 0)));
  EXPECT_FALSE(origin.intersects(at(0, 0, -2.01f)));
  EXPECT_TRUE(origin.intersects(origin));
}

// Against SciPy's linprog on the twelve half-spaces, and Shapely on the
// rectangles of boxes rotated about z only.
TEST(OrientedBoundingBox, IntersectsAgreesWithTheLinearProgramAndShapely) {
  constexpr int kPairs = 20000;
  std::mt19937 rng(199);
  std::uniform_real_distribution<float> half(0.05f, 1.5f), pos(-2.2f, 2.2f);
  std::vector<bool> ours, zOnly;
  const auto pairsFile = scratchFile("obb_pairs.txt"), answers = scratchFile("obb_answers.txt");
  {
    std::ofstream out(pairsFile);
    char line[64];
    for (int i = 0; i < kPairs; ++i) {
      // A quarter of the pairs, 5000 of 20000, rotate about z alone, and Shapely's answer is used
      // for these.
      const bool z = i % 4 == 0;
      OrientedBoundingBox b[2];
      for (int k = 0; k < 2; ++k) {
        const Pos h{half(rng), half(rng), half(rng)};
        // z-only pairs share a z range, so that the rectangles decide.
        const Dir t{pos(rng), pos(rng), z ? 0.f : pos(rng)};
        b[k] = OrientedBoundingBox(BoundingBox<Pos>(-h, h), randomPlacement(rng, z, t));
      }
      out << (z ? 1 : 0);
      for (const auto& box : b) {
        // Nine significant digits bring a float back exactly, so the script judges the same boxes
        // as intersects does.
        for (int k = 0; k < 3; ++k) std::snprintf(line, sizeof line, " %.9g", box.centre[k]), out << line;
        for (int k = 0; k < 3; ++k) std::snprintf(line, sizeof line, " %.9g", box.halfExtents[k]), out << line;
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) std::snprintf(line, sizeof line, " %.9g", box.rotation[r][k]), out << line;
      }
      out << "\n";
      ours.push_back(b[0].intersects(b[1]));
      zOnly.push_back(z);
    }
  }
  const std::string log = runPython("obb_oracle.py", "'" + pairsFile.string() + "' '" + answers.string() + "'");
  std::ifstream in(answers);
  ASSERT_TRUE(in.good()) << log;
  int compared = 0, comparedShapes = 0, disagree = 0, overlapping = 0;
  for (int i = 0; i < kPairs; ++i) {
    double t;
    int shape;
    ASSERT_TRUE(bool(in >> t >> shape)) << "pair " << i << ": " << log;
    ASSERT_FALSE(std::isnan(t)) << "pair " << i;
    if (std::fabs(t) <= 1e-4) continue;  // the answer changes when both boxes grow or shrink by 1e-4
    ++compared;
    // A positive t means overlap. Pairs with t close to zero were skipped above, since rounding
    // may tip them either way.
    const bool expected = t > 0;
    overlapping += expected;
    // ++disagree runs for each mismatch, but at most ten are printed, so the total stays right
    // without flooding the log.
    if (ours[size_t(i)] != expected && ++disagree <= 10) ADD_FAILURE() << "pair " << i << ": slack " << t;
    if (zOnly[size_t(i)]) {
      ++comparedShapes;
      // The two reference answers are compared with each other first, so that an error in one of
      // them is not blamed on intersects.
      EXPECT_EQ(shape, int(expected)) << "pair " << i;
      EXPECT_EQ(ours[size_t(i)], shape == 1) << "pair " << i;
    }
  }
  EXPECT_EQ(disagree, 0);
  // Both answers are well represented.
  EXPECT_GT(compared, kPairs * 9 / 10);
  // Keeps the test from passing on one-sided data: overlaps must make up between one and four
  // fifths of the compared pairs, and more than 4000 of the 5000 z-only pairs must have been
  // compared.
  EXPECT_GT(overlapping, compared / 5);
  EXPECT_LT(overlapping, compared * 4 / 5);
  EXPECT_GT(comparedShapes, kPairs / 5);
  std::filesystem::remove(pairsFile);
  std::filesystem::remove(answers);
}

TEST(Curve, LinearInterpolationEqualsNumpyInterp) {
  constexpr int kSets = 1000, kArgs = 10000;
  std::mt19937 rng(2);
  // Arguments run from -7 to 7 but points from -5 to 5, so values beyond both ends of a curve are
  // covered too.
  std::uniform_real_distribution<float> x(-5, 5), y(-1, 1), arg(-7, 7);
  std::uniform_int_distribution<int> count(1, 24);
  const auto file = scratchFile("curves.bin");
  std::ofstream out(file, std::ios::binary);
  // Writes raw bytes in the machine's own order: the two counts, the arguments, then for each
  // curve its number of points, the x values, the y values and the results. The script relies on
  // this layout, so both have to change together.
  const auto put = [&](const void* p, size_t n) { out.write(static_cast<const char*>(p), std::streamsize(n)); };
  const int32_t header[2] = {kSets, kArgs};
  put(header, sizeof header);
  std::vector<float> args(kArgs);
  for (float& a : args) a = arg(rng);
  put(args.data(), args.size() * 4);
  std::vector<float> values(kArgs);
  for (int s = 0; s < kSets; ++s) {
    std::vector<Vector2> points(size_t(count(rng)));
    for (auto& p : points) p = {x(rng), y(rng)};
    const Curve curve(ArrayView<const Vector2>(points), Curve::kLinear);
    const int32_t n = int32_t(points.size());
    put(&n, 4);
    // The points are taken from the curve because it has them in order of x, which numpy.interp
    // needs; the random ones come unsorted.
    for (const auto& p : curve.controlPoints()) put(&p.x, 4);
    for (const auto& p : curve.controlPoints()) put(&p.y, 4);
    for (int a = 0; a < kArgs; ++a) values[size_t(a)] = curve(args[size_t(a)]);
    put(values.data(), values.size() * 4);
  }
  // Closed before the script opens the file, or the last buffered values could be missing from it.
  out.close();
  const std::string result = runPython("curve_oracle.py", "'" + file.string() + "' 1e-6");
  std::filesystem::remove(file);
  double worst = -1;
  long off = -1;
  // The script must print two numbers first; a traceback does not parse as such, and the assertion
  // then shows it.
  ASSERT_EQ(std::sscanf(result.c_str(), "%lf %ld", &worst, &off), 2) << result;
  EXPECT_EQ(off, 0) << "largest difference " << worst;
}

TEST(Curve, EveryKindHoldsItsEndValuesAndAOnePointCurveIsItsValue) {
  // Out of order by x: the lowest x is 0 with value 1 and the highest is 2 with value 5, so the
  // end values are right only if the curve orders its points.
  const Vector2 pts[] = {{2, 5}, {0, 1}, {1, 3}};
  for (int kind = 0; kind <= 4; ++kind) {
    const Curve c(ArrayView<const Vector2>(pts), kind);
    SCOPED_TRACE(kind);
    EXPECT_EQ(c(-10), 1.f);
    EXPECT_EQ(c(0), 1.f);
    EXPECT_EQ(c(2), 5.f);
    EXPECT_EQ(c(30), 5.f);
    const Vector2 one[] = {{4, -2}};
    const Curve single(ArrayView<const Vector2>(one), kind);
    EXPECT_EQ(single(-1), -2.f);
    EXPECT_EQ(single(9), -2.f);
  }
  // A curve without points is valid and evaluates to 0, whereas a kind outside 0 to 4 is refused
  // on construction.
  EXPECT_FALSE(Curve().hasControlPoints());
  EXPECT_EQ(Curve()(3), 0.f);
  EXPECT_THROW(Curve(ArrayView<const Vector2>(pts), 5), StopException);
}

TEST(Curve, TheOtherKindsFollowTheirRules) {
  const Vector2 pts[] = {{0, 0}, {1, 1}, {2, 1}, {3, 4}};
  const ArrayView<const Vector2> v(pts);
  // A step holds the value of the point on its left until the next point is reached, so 0.99 still
  // gives 0.
  EXPECT_EQ(Curve(v, Curve::kSteps)(0.99f), 0.f);
  EXPECT_EQ(Curve(v, Curve::kSteps)(1.5f), 1.f);
  EXPECT_NEAR(Curve(v, Curve::kSmoothSteps)(0.5f), 0.5f, 1e-6);
  // Smoothstep 3t² - 2t³ at t = 0.25 is 0.1875 - 0.03125 = 0.15625.
  EXPECT_NEAR(Curve(v, Curve::kSmoothSteps)(0.25f), 0.15625f, 1e-6);
  // Catmull-Rom passes through the points and overshoots on the flat part.
  const Curve cr(v, Curve::kCatmullRom);
  EXPECT_NEAR(cr(1), 1.f, 1e-6);
  // With neighbouring values 0, 1, 1, 4 the middle of the segment is (-0 + 9 + 9 - 4) / 16 =
  // 0.875, below the flat level of 1.
  EXPECT_LT(cr(1.5f), 1.f);
  // Monotone cubic never leaves the range of its neighbours.
  const Curve mono(v, Curve::kMonotoneCubic);
  for (float x = 0; x <= 3; x += 0.01f) {
    EXPECT_GE(mono(x), -1e-6f);
    EXPECT_LE(mono(x), 4.f + 1e-6f);
    // The points at 1 and 2 have the same value, so a monotone curve has to stay at 1 between
    // them.
    if (x > 1 && x < 2) {
      EXPECT_NEAR(mono(x), 1.f, 1e-6);
    }
  }
}

// Under ThreadSanitizer, the check that evaluation shares no state.
TEST(Curve, SixteenThreadsEvaluateOneCurveAtOnce) {
  std::vector<Vector2> pts;
  // The values repeat 0, 1, 4, 2, 2, 4, 1, which gives rising, falling and flat segments.
  for (int i = 0; i < 50; ++i) pts.push_back({float(i), float(i * i % 7)});
  const Curve curve(ArrayView<const Vector2>(pts), Curve::kMonotoneCubic);
  std::vector<float> expected(1000);
  // The reference is computed on one thread with the same code, so the threads can be held to
  // exact equality. The last argument, 49.95, lies past the last point at 49.
  for (int i = 0; i < 1000; ++i) expected[size_t(i)] = curve(i * 0.05f);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Copies are made while other threads may already evaluate the original. Odd threads then
      // use their copy and even ones the shared curve.
      const Curve copy = curve;
      for (int r = 0; r < 50; ++r)
        for (int i = 0; i < 1000; ++i)
          if ((t % 2 ? copy : curve)(i * 0.05f) != expected[size_t(i)]) wrong.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The side planes as the test builds them: outward unit normals through the corners.
struct Plane {
  Dir n;
  float d;
};
// A pyramid's side passes through the apex and two adjacent corners; otherwise it contains the
// edge between them and runs along dir.
std::vector<Plane> sidePlanes(const StaticArray<Pos, 4>& c, bool pyramid, const Pos& apex, const Dir& dir) {
  std::vector<Plane> planes;
  Pos inside = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
  for (int k = 0; k < 4; ++k) {
    const Pos a = c[k], b = c[(k + 1) % 4];
    Dir n = normalize(pyramid ? cross(Dir(a - apex), Dir(b - apex)) : cross(Dir(b - a), dir));
    // The sign of the cross product depends on the order of the corners, so a normal that points
    // towards their mean is turned round.
    if (dot(n, Dir(inside - a)) > 0) n = -n;
    // With d stored this way, dot(n, p) - d is the signed distance of p, negative on the inner
    // side.
    planes.push_back({n, dot(n, Dir(a))});
  }
  return planes;
}

TEST(Frustum, APointIsInsideExactlyWhenItsLargestSideDistanceIsAtMostTheMargin) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-6, 6);
  const StaticArray<Pos, 4> corners = {Pos{-1, -1, 4}, Pos{2, -1, 4.5f}, Pos{2, 1.5f, 5}, Pos{-1, 1.5f, 4}};
  const Pos apex{0.2f, 0.1f, 0};
  const Dir dir{0.1f, 0.05f, 1};
  int inside = 0, tested = 0;
  for (bool pyramid : {true, false})
    for (float m : {0.f, 0.5f, 2.f}) {
      // A margin of 0 is passed as an empty Optional, so this also checks that no margin means 0.
      const Frustum f(corners, pyramid, apex, dir, m == 0 ? Optional<float>() : Optional<float>(m));
      const auto planes = sidePlanes(corners, pyramid, apex, dir);
      for (int i = 0; i < 20000; ++i) {
        const Pos p{u(rng), u(rng), u(rng) + 4};
        float largest = -1e30f;
        // The worst of the four sides decides. No plane closes the ends, so a point well beyond
        // the corners can still count as inside.
        for (const auto& pl : planes) largest = std::max(largest, dot(pl.n, Dir(p)) - pl.d);
        // Points this close to the boundary are left out, because rounding may place them
        // differently in the two calculations.
        if (std::fabs(largest - m) <= 1e-5f) continue;
        ++tested;
        inside += largest <= m;
        EXPECT_EQ(f.isPointInside(p), largest <= m) << pyramid << " " << m << " " << largest;
      }
    }
  // Between 5 and 95 percent of the points must be inside, or a constant answer could nearly pass.
  EXPECT_GT(inside, tested / 20);
  EXPECT_LT(inside, tested * 19 / 20);
}

}  // namespace
}  // namespace Ostrel
