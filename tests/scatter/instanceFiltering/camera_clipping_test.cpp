/*
 * Checks which instances the camera clipping filter keeps for the shapes 0 (pyramid), 1 (box), 2
 * (cone) and 3 (no volume). Hand-picked points test limits, margins and degenerate shapes; random
 * points around a turned camera are compared with plane distances worked out separately in double
 * precision. A test makes a cached config for margin and near/far, fills in the camera, constructs
 * the filter from both and hands it instances that carry just a position.
 */
#include "scatter/instanceFiltering/camera_clipping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "filter_fixture.h"
#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {
namespace {

using namespace TestSupport;

// Used as a full field of view, so the cone's sides stand 45° from its axis.
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;

struct NearFar {
  float near = 0, far = 0;
};

CameraClippingCachedConfig cachedOf(float extendView, Optional<NearFar> nearFar) {
  UserConfigData config;
  config.common.cameraClipping.enabled = true;
  config.common.cameraClipping.extendView = extendView;
  // An empty nearFar leaves near/far clipping at its default, which the cases need to be off: one
  // of them keeps a point at 10^6.
  if (nearFar) {
    config.common.cameraClipping.nearFarClipping.enabled = true;
    config.common.cameraClipping.nearFarClipping.nearDistance = nearFar->near;
    config.common.cameraClipping.nearFarClipping.farDistance = nearFar->far;
  }
  // The entry is dereferenced unchecked, so clipping has to be enabled before the cached config is
  // made.
  return *makeCachedConfig(config, DependentConfig()).cameraClipping;
}

// The instance's position is where it stands.
Function<Pos(const InstanceData&)> standingPoint() {
  return [](const InstanceData& i) { return i.position; };
}

std::vector<bool> keptOf(const CameraClippingFilter& filter, const std::vector<Pos>& positions) {
  std::vector<bool> kept;
  for (const Pos& p : positions) {
    InstanceData i;
    i.position = p;
    kept.push_back(filter.filterOrModify(i));
  }
  return kept;
}

// A point of the xy plane at `cosine` from +x whose length rounds to 1, so
// that its direction keeps that cosine exactly.
Pos atCosine(float cosine) {
  Pos p(cosine, std::sqrt(1 - cosine * cosine), 0);
  // Rounding in the square root can leave the length slightly off 1. y moves by single float
  // steps, down when too long and up when too short, while x keeps the cosine.
  for (int step = 0; step < 8 && length(p) != 1.0f; ++step)
    p.y = std::nextafter(p.y, length(p) > 1.0f ? 0.0f : 2.0f);
  EXPECT_EQ(length(p), 1.0f);
  return p;
}
Pos atDegrees(float degrees, float distance) {
  const float a = degrees * std::numbers::pi_v<float> / 180;
  return Pos(std::cos(a), std::sin(a), 0) * distance;
}

struct CameraCase {
  const char* name;
  int32_t shape;
  float fieldOfView;
  float extendView;
  Optional<NearFar> nearFar;
  StaticArray<Pos, 4> corners;
  std::vector<Pos> positions;
  std::vector<bool> kept;
};

// The camera stands at the origin and looks along +x.
TEST(CameraClipping, KeepsWhatTheDescribedCameraCanSee) {
  // Four equal corners span no side planes, so near and far alone decide: (-50, 0, 0) stays
  // although it is behind the camera, and (0, 500, 0) stays once near and far are gone.
  const Pos same(5, 1, 1);
  // Near and far limit the distance from the camera, not the depth along its view, so (0, -10010,
  // 0) stays. The limits themselves are kept: near 15 with margin 10 keeps 5 and drops 4.9, far
  // 100 keeps 110 and drops 110.1. The cone's side is excluded, so a direction exactly at cos(45°)
  // is dropped, while the apex is kept though it has no direction.
  const CameraCase cases[] = {
      {"no volume, no near and far",
       3,
       0,
       10,
       {},
       {},
       {Pos(1e6f, 0, 0), Pos(-50, 3, 2), Pos(0, 0, 0)},
       {true, true, true}},
      {"far distance grown by the margin",
       3,
       0,
       10,
       NearFar{0, 10000},
       {},
       {Pos(10010, 0, 0), Pos(10010.5f, 0, 0), Pos(0, -10010, 0), Pos(0, 0, 0)},
       {true, false, true, true}},
      {"near distance shrunk by the margin",
       3,
       0,
       10,
       NearFar{15, 100},
       {},
       {Pos(4.9f, 0, 0), Pos(5, 0, 0), Pos(110, 0, 0), Pos(110.1f, 0, 0)},
       {false, true, true, false}},
      {"cone without margin",
       2,
       kQuarterTurn,
       0,
       {},
       {},
       {atDegrees(30, 10), atDegrees(50, 10), atCosine(std::cos(kQuarterTurn / 2)), Pos(0, 0, 0),
        Pos(-1, 0, 0)},
       {true, false, false, true, false}},
      // The apex lies 10 / sin(45°) = 14.142 behind the camera.
      {"cone with margin",
       2,
       kQuarterTurn,
       10,
       {},
       {},
       {Pos(-0.5f, 0, 0), Pos(-14.1f, 0, 0), Pos(-14.2f, 0, 0), Pos(0, 14, 0), Pos(0, 14.3f, 0)},
       {true, true, false, true, false}},
      {"cone of no opening", 2, 0, 10, {}, {}, {Pos(-100, 0, 0), Pos(0, 100, 0)}, {true, true}},
      {"pyramid of one corner",
       0,
       0,
       10,
       NearFar{0, 100},
       {same, same, same, same},
       {Pos(0, 500, 0), Pos(-50, 0, 0), Pos(0, 0, 111)},
       {false, true, false}},
      {"pyramid of one corner without near and far",
       0,
       0,
       10,
       {},
       {same, same, same, same},
       {Pos(0, 500, 0), Pos(-50, 0, 0)},
       {true, true}},
  };
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraClippingCachedConfig config = cachedOf(c.extendView, c.nearFar);
    DependentConfig::CameraClipping camera;
    camera.position = Pos(0, 0, 0);
    camera.direction = Dir(1, 0, 0);
    camera.shape = c.shape;
    camera.fieldOfView = c.fieldOfView;
    camera.corners = c.corners;
    const CameraClippingFilter filter(config, camera, standingPoint());
    EXPECT_EQ(keptOf(filter, c.positions), c.kept);
  }
}

TEST(CameraClipping, AnUnknownShapeStops) {
  const CameraClippingCachedConfig config = cachedOf(10, {});
  DependentConfig::CameraClipping camera;
  camera.shape = 4;
  // The stop comes from the constructor, before an instance is filtered. 63 is the line the stop
  // itself reports, so the two have to change together.
  expectStop([&] { CameraClippingFilter(config, camera, standingPoint()); },
             "ScatterCore/instanceFiltering/CameraClipping", 63);
}

double dotD(const double (&a)[3], const double (&b)[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The signed distances of p to the four side planes of the volume through
// `corners` (from `apex` for a pyramid, along `direction` for a box),
// positive outside, in double precision.
std::vector<double> sideDistances(const StaticArray<Pos, 4>& corners, bool pyramid, const Pos& apex,
                                  const Dir& direction, const Pos& p) {
  const auto v = [](const Pos& a) { return std::array<double, 3>{a.x, a.y, a.z}; };
  // The mean of the corners lies inside the volume and tells the two sides of a plane apart, so
  // the winding does not matter. The corners still have to go round in order, since corners k and
  // k + 1 span side k.
  std::array<double, 3> mid{0, 0, 0};
  for (const Pos& c : corners)
    for (int k = 0; k < 3; ++k) mid[size_t(k)] += 0.25 * double(c[k]);
  std::vector<double> out;
  for (size_t k = 0; k < 4; ++k) {
    const std::array<double, 3> a = v(corners[k]), b = v(corners[(k + 1) % 4]), o = v(apex);
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
      // Both vectors lie in the side plane: for a pyramid the rays from the apex to two corners,
      // for a box the edge between them and the view direction.
      e1[i] = pyramid ? a[size_t(i)] - o[size_t(i)] : b[size_t(i)] - a[size_t(i)];
      e2[i] = pyramid ? b[size_t(i)] - o[size_t(i)] : double(direction[i]);
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    // Unit length turns the dot products into distances. Coinciding corners would give l = 0 and
    // no usable normal.
    const double l = std::sqrt(dotD(n, n));
    for (double& x : n) x /= l;
    const double toMid[3] = {mid[0] - a[0], mid[1] - a[1], mid[2] - a[2]};
    // Flips the normal when the middle is on its positive side, so that inside is negative.
    const double sign = dotD(n, toMid) > 0 ? -1 : 1;
    const double toP[3] = {p.x - a[0], p.y - a[1], p.z - a[2]};
    out.push_back(sign * dotD(n, toP));
  }
  return out;
}

TEST(CameraClipping, APyramidOrBoxKeepsWhatLiesWithinTheMarginOfItsSides) {
  // A camera turned and moved away from the origin, looking along its -z.
  const float c = std::cos(0.6f), s = std::sin(0.6f);
  // Turning about both z and x gives a view direction of about (0.32, -0.47, -0.83), with a part
  // along all three axes, so a mixed-up axis shows. The right factor has no translation, which
  // leaves the camera at (3, -2, 7).
  const AffineTm tm = AffineTm::fromColumns(Dir(c, s, 0), Dir(-s, c, 0), Dir(0, 0, 1), Dir(3, -2, 7)) *
                      AffineTm::fromColumns(Dir(1, 0, 0), Dir(0, c, -s), Dir(0, s, c), Dir(0, 0, 0));
  const StaticArray<Pos, 4> corners = getPyramidOrCuboidCorners(20, 0.9f, 1.6f, tm);
  const Pos position(tm.translationPart());
  const Dir direction = normalize(tm.transformDir(Dir(0, 0, -1)));
  constexpr float kMargin = 2.5f;
  // The fixed seed repeats the same points on each run; the box goes on in the sequence where the
  // pyramid stopped.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> around(-40, 40);
  for (const int32_t shape : {0, 1}) {
    SCOPED_TRACE(shape == 0 ? "pyramid" : "box");
    DependentConfig::CameraClipping camera;
    camera.position = position;
    camera.direction = direction;
    camera.shape = shape;
    camera.corners = corners;
    const CameraClippingCachedConfig config = cachedOf(kMargin, {});
    const CameraClippingFilter filter(config, camera, standingPoint());
    int kept = 0, removed = 0;
    for (int n = 0; n < 20000; ++n) {
      const Pos p = position + Pos(around(random), around(random), around(random));
      const std::vector<double> d = sideDistances(corners, shape == 0, position, direction, p);
      // Points within rounding of a moved side plane decide either way.
      bool near = false, inside = true;
      for (const double x : d) {
        near = near || std::abs(x - kMargin) < 1e-3;
        // All four planes have to agree: distances 2.4, -3, -8 and 1 keep the point, and 2.6 in
        // place of 2.4 removes it.
        inside = inside && x <= kMargin;
      }
      if (near) continue;
      InstanceData i;
      i.position = p;
      EXPECT_EQ(filter.filterOrModify(i), inside) << p.x << " " << p.y << " " << p.z;
      (inside ? kept : removed) += 1;
    }
    // Guards against a run where nearly all points fall on one side and the comparison proves
    // little.
    EXPECT_GT(kept, 500);
    EXPECT_GT(removed, 500);
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
