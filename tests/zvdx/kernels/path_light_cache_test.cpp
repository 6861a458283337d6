// The light cache's table: which points share a cell, when a cell is read,
// how the frame's new samples join its mean under the sample limit, what a
// full table does, and, through the path tracer, that a glowing closed box
// read from the cache converges to its closed form with paths cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/path_test_scene.h"

namespace zvdx::kernels::test {
namespace {

constexpr float kCell = 0.5f;
constexpr PtPair kCentre{0.5f, 0.5f};  // no jitter

// A cache over its own tables; `merge` plays the update pass.
struct Tables {
  explicit Tables(size_t entries, float cell = kCell, float retrace = 1.0f)
      : cache(entries), fresh(entries), view(cache, fresh, &counter, cell, retrace) {}
  void merge(uint32_t limit = 256) {
    for (size_t i = 0; i < cache.size(); ++i) mergeLightCacheEntry(cache[i], fresh[i], limit);
  }
  void record(PtVec3 p, PtVec3 n, PtVec3 radiance, int times) {
    for (int i = 0; i < times; ++i) view.record(p, n, radiance);
  }
  std::vector<LightCacheEntry> cache, fresh;
  LightCacheCounter counter{};
  PathLightCache view;
};

struct ShareCase {
  const char* name;
  PtVec3 p, n;  // the second point, beside (0.1, 0.1, 0.1) facing +y
  bool shared;
};

TEST(PathLightCache, PointsShareACellOnlyWithinItAndOnTheSameSide) {
  const ShareCase cases[] = {
      {"same point", {0.1f, 0.1f, 0.1f}, {0, 1, 0}, true},
      {"elsewhere in the cell", {0.45f, 0.0f, 0.3f}, {0, 1, 0}, true},
      {"a tilted normal of the same side", {0.2f, 0.2f, 0.2f}, normalize({0.4f, 1.0f, -0.3f}), true},
      {"the next cell", {0.6f, 0.1f, 0.1f}, {0, 1, 0}, false},
      {"the cell below zero", {-0.1f, 0.1f, 0.1f}, {0, 1, 0}, false},
      {"the other side", {0.1f, 0.1f, 0.1f}, {0, -1, 0}, false},
      {"a side at right angles", {0.1f, 0.1f, 0.1f}, {1, 0, 0}, false},
  };
  for (const ShareCase& c : cases) {
    Tables t(4096);
    t.record({0.1f, 0.1f, 0.1f}, {0, 1, 0}, PtVec3{1.0f}, int(kLightCacheMinSamples));
    t.merge();
    PtVec3 r;
    EXPECT_EQ(t.view.lookup(c.p, c.n, kCentre, r), c.shared) << c.name;
    EXPECT_EQ(t.counter.cells, 1u) << c.name;
  }
}

TEST(PathLightCache, ACellIsReadOnceItsMergedMeanHasEnoughSamples) {
  Tables t(1024);
  const PtVec3 p{1.2f, 0.3f, -2.1f}, n{0, 0, 1};
  PtVec3 r;
  t.record(p, n, {1.0f, 2.0f, 3.0f}, int(kLightCacheMinSamples) - 1);
  EXPECT_FALSE(t.view.lookup(p, n, kCentre, r)) << "new samples are not read before the merge";
  t.merge();
  EXPECT_FALSE(t.view.lookup(p, n, kCentre, r)) << "too few samples";
  t.record(p, n, {3.0f, 2.0f, 1.0f}, 1);
  t.merge();
  ASSERT_TRUE(t.view.lookup(p, n, kCentre, r));
  const float k = float(kLightCacheMinSamples);
  EXPECT_FLOAT_EQ(r.x, ((k - 1.0f) * 1.0f + 3.0f) / k);
  EXPECT_FLOAT_EQ(r.y, 2.0f);
  EXPECT_FLOAT_EQ(r.z, ((k - 1.0f) * 3.0f + 1.0f) / k);
  for (const LightCacheEntry& e : t.fresh) EXPECT_EQ(e.count, 0u) << "the merge clears the new samples";
}

TEST(PathLightCache, TheSampleLimitKeepsNewSamplesWeighty) {
  Tables t(256);
  const PtVec3 p{0.0f, 0.0f, 0.0f}, n{0, 1, 0};
  t.record(p, n, PtVec3{1.0f}, 100);
  t.merge(16);
  // The count stops at the limit; a frame of 16 new samples then weighs half.
  t.record(p, n, PtVec3{3.0f}, 16);
  t.merge(16);
  PtVec3 r;
  ASSERT_TRUE(t.view.lookup(p, n, kCentre, r));
  EXPECT_FLOAT_EQ(r.x, 2.0f);
  uint32_t count = 0;
  for (const LightCacheEntry& e : t.cache) count = std::max(count, e.count);
  EXPECT_EQ(count, 16u);
}

TEST(PathLightCache, AFullTableDropsSamplesAndCountsThem) {
  Tables t(kLightCacheProbes);  // every cell probes all entries
  for (uint32_t i = 0; i < kLightCacheProbes + 3; ++i)
    t.record({float(i) * kCell, 0.0f, 0.0f}, {0, 1, 0}, PtVec3{1.0f}, 1);
  EXPECT_EQ(t.counter.cells, kLightCacheProbes);
  EXPECT_EQ(t.counter.dropped, 3u);
  // A cell that has an entry keeps gathering.
  t.record({0.0f, 0.0f, 0.0f}, {0, 1, 0}, PtVec3{1.0f}, 1);
  EXPECT_EQ(t.counter.dropped, 3u);
}

TEST(PathLightCache, TheRetraceDistanceIsTheThresholdInCellDiagonals) {
  EXPECT_FLOAT_EQ(Tables(64, 0.04f, 1.0f).view.retraceDistance(), 0.04f * std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(Tables(64, 0.04f, 2.5f).view.retraceDistance(), 0.1f * std::sqrt(3.0f));
  EXPECT_EQ(Tables(64, 0.04f, 0.0f).view.retraceDistance(), 0.0f) << "0 never retraces";
  EXPECT_FALSE(Tables(64, 0.0f, 1.0f).view.usable()) << "no cell size, no cache";
  EXPECT_FALSE(PathLightCache().usable());
}

// A closed box whose walls emit le and reflect rho diffusely holds the
// radiance le / (1 - rho) everywhere. Long paths find it by tracing on; read
// from the cache, which the paths feed, they find it too, with paths that
// end at their second surface.
TEST(PathLightCache, AGlowingBoxReadFromTheCacheKeepsItsClosedFormWithShortPaths) {
  const float rho = 0.7f, le = 0.5f;
  PathTestScene scene;
  TestMaterial wall;
  wall.diffuse = PtVec3{rho};
  wall.selfIllumination = PtVec3{le};
  scene.materials.push_back(wall.record());
  scene.addInstance(scene.addMesh(closedBoxMesh()), 0);
  scene.build();
  PathOptions o;
  o.maxBounces = o.maxDiffuseBounces = 40;  // rho^40: nothing is missed
  o.russianRoulette = false;
  const PathCamera camera = pinholeCamera({0.3f, -0.2f, -0.4f}, {0.2f, 0.1f, 1}, {0, 1, 0}, 1.6f, 16, 16);

  // The mean radiance and rays of a path over the image's passes [first,
  // end), the cache (when given) merged after each pass as the frame's
  // update pass merges it.
  struct Mean {
    double radiance = 0.0, rays = 0.0;
  };
  const auto render = [&](Tables* cache, int first, int end) {
    PathTestTracer tracer(scene, o);
    if (cache) tracer.lightCache = &cache->view;
    Mean m;
    for (int s = 0; s < end; ++s) {
      for (uint32_t p = 0; p < 256; ++p) {
        const PtPair j = pixelJitter(p, uint32_t(s), 7);
        const PathSample sample = tracePath(tracer, camera.ray(float(p % 16) + j.u, float(p / 16) + j.v),
                                            nullptr, PathSampler(p, uint32_t(s), 7), o);
        if (s < first) continue;
        m.radiance += sample.radiance.x;
        m.rays += sample.rays;
      }
      if (cache) cache->merge(16);
    }
    m.radiance /= 256.0 * (end - first);
    m.rays /= 256.0 * (end - first);
    return m;
  };
  const double closedForm = le / (1.0f - rho);
  const Mean plain = render(nullptr, 0, 64);
  EXPECT_NEAR(plain.radiance, closedForm, 0.02 * closedForm);
  // Cells of a half: 4 x 4 per wall, each fed by a few paths per pass. The
  // cache's rounds of feedback settle within the first passes; the passes
  // after them are judged.
  Tables cache(4096, kCell, 0.0f);
  const Mean cached = render(&cache, 64, 128);
  EXPECT_NEAR(cached.radiance, closedForm, 0.02 * closedForm);
  EXPECT_LT(cached.rays, 0.25 * plain.rays);
  RecordProperty("rays", std::to_string(plain.rays) + " plain, " + std::to_string(cached.rays) + " cached");
  EXPECT_EQ(cache.counter.dropped, 0u);
  EXPECT_EQ(cache.counter.cells, 6u * 16u)
      << "every cell of every wall was met, walls on cell boundaries too";
}

}  // namespace
}  // namespace zvdx::kernels::test
