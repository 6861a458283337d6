// The light cache's table: which points share a cell, when a cell is read,
// how the frame's new samples join its mean under the sample limit, what a
// full table does, and, through the path tracer, that a glowing closed box
// read from the cache converges to its closed form with paths cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "support/resident_bytes.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/path_test_scene.h"

namespace zvdx::kernels::test {
namespace {

constexpr float kCell = 0.5f;
constexpr PtPair kCentre{0.5f, 0.5f};  // no jitter
const uint32_t kBudget = lightCacheBudget(1, 8, 8, 14);

// A cache over its own tables; `merge` plays the update pass.
struct Tables {
  explicit Tables(size_t entries, float cell = kCell, float retrace = 1.0f, PtVec3 eye = {})
      : cache(entries), fresh(entries), view(cache, fresh, &counter, cell, retrace, eye) {}
  void merge(uint32_t limit = 256) {
    for (size_t i = 0; i < cache.size(); ++i) mergeLightCacheEntry(cache[i], fresh[i], limit);
  }
  void record(PtVec3 p, PtVec3 n, PtVec3 radiance, int times, uint32_t budget = kBudget) {
    for (int i = 0; i < times; ++i) view.record(p, n, budget, radiance);
  }
  bool lookup(PtVec3 p, PtVec3 n, PtVec3& radiance, uint32_t budget = kBudget) const {
    return view.lookup(p, n, budget, kCentre, radiance);
  }
  std::vector<LightCacheEntry> cache;
  std::vector<LightCacheSums> fresh;
  LightCacheCounter counter{};
  PathLightCache view;
};

struct ShareCase {
  const char* name;
  PtVec3 p, n;  // the second point, beside (0.1, 0.1, 0.1) facing +y
  uint32_t budget;
  bool shared;
};

TEST(PathLightCache, PointsShareACellOnlyWithinItOnTheSameSideWithTheSameBudget) {
  const ShareCase cases[] = {
      {"same point", {0.1f, 0.1f, 0.1f}, {0, 1, 0}, kBudget, true},
      {"elsewhere in the cell", {0.45f, 0.0f, 0.3f}, {0, 1, 0}, kBudget, true},
      {"a tilted normal of the same side", {0.2f, 0.2f, 0.2f}, normalize({0.4f, 1.0f, -0.3f}), kBudget, true},
      {"the next cell", {0.6f, 0.1f, 0.1f}, {0, 1, 0}, kBudget, false},
      {"the cell below zero", {-0.1f, 0.1f, 0.1f}, {0, 1, 0}, kBudget, false},
      {"the other side", {0.1f, 0.1f, 0.1f}, {0, -1, 0}, kBudget, false},
      {"a side at right angles", {0.1f, 0.1f, 0.1f}, {1, 0, 0}, kBudget, false},
      {"a diffuse bounce less left", {0.1f, 0.1f, 0.1f}, {0, 1, 0}, lightCacheBudget(0, 8, 8, 14), false},
      {"a bounce less in all", {0.1f, 0.1f, 0.1f}, {0, 1, 0}, lightCacheBudget(1, 8, 8, 13), false},
  };
  for (const ShareCase& c : cases) {
    Tables t(4096);
    t.record({0.1f, 0.1f, 0.1f}, {0, 1, 0}, PtVec3{1.0f}, int(kLightCacheMinSamples));
    t.merge();
    PtVec3 r;
    EXPECT_EQ(t.lookup(c.p, c.n, r, c.budget), c.shared) << c.name;
    EXPECT_EQ(t.counter.cells, 1u) << c.name;
  }
}

TEST(PathLightCache, ACellIsReadOnceItsMergedMeanHasEnoughSamples) {
  Tables t(1024);
  const PtVec3 p{1.2f, 0.3f, -2.1f}, n{0, 0, 1};
  PtVec3 r;
  t.record(p, n, {1.0f, 2.0f, 3.0f}, int(kLightCacheMinSamples) - 1);
  EXPECT_FALSE(t.lookup(p, n, r)) << "new samples are not read before the merge";
  t.merge();
  EXPECT_FALSE(t.lookup(p, n, r)) << "too few samples";
  t.record(p, n, {3.0f, 2.0f, 1.0f}, 1);
  t.merge();
  ASSERT_TRUE(t.lookup(p, n, r));
  const float k = float(kLightCacheMinSamples);
  EXPECT_FLOAT_EQ(r.x, ((k - 1.0f) * 1.0f + 3.0f) / k);
  EXPECT_FLOAT_EQ(r.y, 2.0f);
  EXPECT_FLOAT_EQ(r.z, ((k - 1.0f) * 3.0f + 1.0f) / k);
  for (const LightCacheSums& e : t.fresh) EXPECT_EQ(e.count, 0u) << "the merge clears the new samples";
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
  ASSERT_TRUE(t.lookup(p, n, r));
  EXPECT_FLOAT_EQ(r.x, 2.0f);
  uint32_t count = 0;
  for (const LightCacheEntry& e : t.cache) count = std::max(count, e.count);
  EXPECT_EQ(count, 16u);
}

TEST(PathLightCache, AFullTableDropsSamplesAndCountsThem) {
  // Every cell probes all entries; the cells lie within a unit of the
  // camera, where they keep their size.
  Tables t(kLightCacheProbes, 0.05f);
  for (uint32_t i = 0; i < kLightCacheProbes + 3; ++i)
    t.record({float(i) * 0.05f + 0.01f, 0.0f, 0.0f}, {0, 1, 0}, PtVec3{1.0f}, 1);
  EXPECT_EQ(t.counter.cells, kLightCacheProbes);
  EXPECT_EQ(t.counter.dropped, 3u);
  // The cells that have an entry keep gathering; the same three drop again.
  for (uint32_t i = 0; i < kLightCacheProbes + 3; ++i)
    t.record({float(i) * 0.05f + 0.01f, 0.0f, 0.0f}, {0, 1, 0}, PtVec3{1.0f}, 1);
  EXPECT_EQ(t.counter.cells, kLightCacheProbes);
  EXPECT_EQ(t.counter.dropped, 6u);
}

// Runs `work(w)` on `threads` workers and waits for them with a deadline
// far beyond their work: workers that wait on each other for good fail the
// test instead of hanging it (they are left behind, detached).
template <class Work>
bool runWorkers(int threads, Work work) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto done = std::make_shared<Done>();
  for (int w = 0; w < threads; ++w)
    std::thread([done, work, w] {
      work(w);
      std::lock_guard lock(done->mutex);
      ++done->count;
      done->changed.notify_all();
    }).detach();
  std::unique_lock lock(done->mutex);
  return done->changed.wait_for(lock, std::chrono::seconds(120), [&] { return done->count == threads; });
}

// Where more cells meet than a cell may probe, which of them keep an entry,
// and where, must not depend on the order the workers record in: a job
// gives the same image at any thread count. A small table under many cells
// of one frame, then more cells in a second frame among those merged; and
// a table of no more entries than a cell probes, where every claim wraps
// round the table's end and there are more workers than entries.
TEST(PathLightCache, CollidingCellsClaimTheSameEntriesInAnyOrder) {
  struct Sample {
    PtVec3 p;
    float radiance;
  };
  const auto frameOf = [](uint32_t cells, uint32_t first) {
    std::vector<Sample> samples;
    for (uint32_t c = first; c < first + cells; ++c)
      for (uint32_t k = 0; k < 1 + c % 3; ++k)
        samples.push_back({{float(c % 10) * 0.05f + 0.01f, float(c / 10) * 0.05f + 0.01f, 0.0f}, float(c + k)});
    return samples;
  };
  const std::vector<Sample> frames[] = {frameOf(40, 0), frameOf(40, 30)};
  struct Table {
    std::vector<LightCacheEntry> cache;
    uint32_t cells, dropped;
  };
  // Shared by the workers and left to those a failed wait leaves behind.
  struct Run {
    Run(size_t entries, std::vector<Sample> samples) : t(entries, 0.05f), order(std::move(samples)) {}
    Tables t;
    std::vector<Sample> order;
  };
  const auto tableAfter = [&](size_t entries, int threads, bool reversed, uint32_t seed) -> std::optional<Table> {
    auto run = std::make_shared<Run>(entries, std::vector<Sample>{});
    std::mt19937 random(seed);
    for (std::vector<Sample> order : frames) {
      if (reversed) std::reverse(order.begin(), order.end());
      if (seed) std::shuffle(order.begin(), order.end(), random);
      run->order = std::move(order);
      const bool finished = runWorkers(threads, [run, threads](int w) {
        for (size_t i = size_t(w); i < run->order.size(); i += size_t(threads))
          run->t.view.record(run->order[i].p, {0, 1, 0}, kBudget, PtVec3{run->order[i].radiance});
      });
      if (!finished) return std::nullopt;
      run->t.merge();
    }
    return Table{run->t.cache, run->t.counter.cells, run->t.counter.dropped};
  };
  struct OrderCase {
    const char* name;
    int threads;
    bool reversed;
    uint32_t seed;  // 0: not shuffled
  };
  const OrderCase cases[] = {{"reversed", 1, true, 0},
                             {"shuffled", 1, false, 7},
                             {"shuffled, four threads", 4, false, 8},
                             {"reversed, eight threads", 8, true, 0},
                             {"shuffled, eight threads", 8, false, 9},
                             {"shuffled, sixteen threads", 16, false, 10}};
  for (const size_t entries : {size_t(48), size_t(kLightCacheProbes)}) {
    const std::optional<Table> first = tableAfter(entries, 1, false, 0);
    ASSERT_TRUE(first.has_value());
    ASSERT_GT(first->dropped, 0u) << "the cells must overflow the table of " << entries;
    for (const OrderCase& c : cases) {
      const std::optional<Table> table = tableAfter(entries, c.threads, c.reversed, c.seed);
      ASSERT_TRUE(table.has_value()) << c.name << ", " << entries << " entries: the workers never finished";
      EXPECT_EQ(table->cells, first->cells) << c.name << ", " << entries << " entries";
      EXPECT_EQ(table->dropped, first->dropped) << c.name << ", " << entries << " entries";
      EXPECT_EQ(std::memcmp(table->cache.data(), first->cache.data(), entries * sizeof(LightCacheEntry)), 0)
          << c.name << ", " << entries << " entries";
    }
  }
}

// Claims walk the table entry by entry under locks; in a table of fewer
// entries than workers, every walk wraps round its end, and the workers
// must still all get through a frame of many new cells.
TEST(PathLightCache, MoreWorkersThanEntriesAllGetThrough) {
  auto t = std::make_shared<Tables>(kLightCacheProbes, 0.05f);
  constexpr int kThreads = 16, kSamples = 20000;
  const bool finished = runWorkers(kThreads, [t](int w) {
    for (int i = 0; i < kSamples; ++i) {
      const int c = (i * 7 + w) % 40;
      t->view.record({float(c % 10) * 0.05f + 0.01f, float(c / 10) * 0.05f + 0.01f, 0.0f}, {0, 1, 0}, kBudget,
                     PtVec3{1.0f});
    }
  });
  ASSERT_TRUE(finished) << "workers wait on each other for good";
  EXPECT_EQ(t->counter.cells, kLightCacheProbes);
  EXPECT_GT(t->counter.dropped, 0u);
}

// The merged means are the same bits whatever order the samples arrived
// in: workers add them in whichever order they run, and a job must give
// the same image at any thread count. Values of very different sizes make
// float sums depend on the order.
TEST(PathLightCache, TheMergedMeanDoesNotDependOnTheOrderOfTheSamples) {
  const PtVec3 p{0.3f, 0.2f, 0.1f}, n{0, 1, 0};
  std::vector<PtVec3> samples;
  std::mt19937 random(188);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 200; ++i) {
    const float scale = std::pow(10.0f, 4.0f * unit(random) - 3.0f);
    samples.push_back(PtVec3{unit(random), unit(random), unit(random)} * scale);
  }
  const auto mergedAfter = [&](const std::vector<PtVec3>& order, int threads) {
    Tables t(64);
    // A first frame so that the merge also weighs an existing mean.
    t.record(p, n, PtVec3{0.25f}, int(kLightCacheMinSamples));
    t.merge();
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
      workers.emplace_back([&, w] {
        for (size_t i = size_t(w); i < order.size(); i += size_t(threads)) t.view.record(p, n, kBudget, order[i]);
      });
    for (std::thread& worker : workers) worker.join();
    t.merge();
    return t.cache;
  };
  const std::vector<LightCacheEntry> first = mergedAfter(samples, 1);
  struct OrderCase {
    const char* name;
    int threads;
    bool reversed, shuffled;
  };
  const OrderCase cases[] = {{"reversed", 1, true, false},
                             {"shuffled", 1, false, true},
                             {"shuffled, four threads", 4, false, true},
                             {"reversed, eight threads", 8, true, false}};
  for (const OrderCase& c : cases) {
    std::vector<PtVec3> order = samples;
    if (c.reversed) std::reverse(order.begin(), order.end());
    if (c.shuffled) std::shuffle(order.begin(), order.end(), random);
    const std::vector<LightCacheEntry> merged = mergedAfter(order, c.threads);
    ASSERT_EQ(merged.size(), first.size());
    EXPECT_EQ(std::memcmp(merged.data(), first.data(), first.size() * sizeof(LightCacheEntry)), 0) << c.name;
  }
}

struct SizeCase {
  float distance;  // from the camera
  float cells;     // cell sizes there
};

// The table is sized by the render size, far beyond the cells a scene fills.
// Its fresh zero pages must stay untouched where no cell is: the reset and
// the update pass leave zero entries unwritten, and still free every used one.
TEST(PathLightCache, TheResetAndUpdatePassesTouchOnlyThePagesOfUsedCells) {
  const size_t entries = 64 * 1024;
  testsupport::FreshPages cacheBlock(entries * sizeof(LightCacheEntry)),
      freshBlock(entries * sizeof(LightCacheSums));
  ASSERT_NE(cacheBlock.data(), nullptr);
  ASSERT_NE(freshBlock.data(), nullptr);
  const std::span<LightCacheEntry> cache(cacheBlock.as<LightCacheEntry>(), entries);
  const std::span<LightCacheSums> fresh(freshBlock.as<LightCacheSums>(), entries);
  LightCacheCounter counter{};
  const PathLightCache view(cache, fresh, &counter, kCell, 1.0f);
  const auto reset = [&] {
    for (size_t i = 0; i < entries; ++i) resetLightCacheEntry(cache[i], fresh[i]);
  };
  const auto update = [&] {
    for (size_t i = 0; i < entries; ++i) mergeLightCacheEntry(cache[i], fresh[i], 256);
  };
  reset();
  const PtVec3 up{0.0f, 1.0f, 0.0f}, points[3] = {{0.1f, 0.1f, 0.1f}, {3.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 7.1f}};
  for (int frame = 0; frame < 2; ++frame) {
    for (const PtVec3& p : points)
      for (int i = 0; i < 8; ++i) view.record(p, up, kBudget, {1.0f, 0.5f, 0.25f});
    update();
  }
  EXPECT_EQ(counter.cells, 3u);
  // Each cell's entry, and the neighbour its probes may have passed.
  EXPECT_LE(cacheBlock.writtenPages(), 6);
  EXPECT_LE(freshBlock.writtenPages(), 6);
  PtVec3 radiance;
  ASSERT_TRUE(view.lookup(points[1], up, kBudget, kCentre, radiance));
  EXPECT_FLOAT_EQ(radiance.y, 0.5f);

  reset();
  EXPECT_FALSE(view.lookup(points[1], up, kBudget, kCentre, radiance));
  const auto zero = [](const auto& table) {
    return std::all_of(table.begin(), table.end(), [](const auto& e) {
      const auto* b = reinterpret_cast<const unsigned char*>(&e);
      return std::all_of(b, b + sizeof e, [](unsigned char c) { return c == 0; });
    });
  };
  EXPECT_TRUE(zero(cache));
  EXPECT_TRUE(zero(fresh));
}

TEST(PathLightCache, CellsAndTheRetraceDistanceGrowWithTheDistanceFromTheCamera) {
  const PtVec3 eye{1.0f, 2.0f, 3.0f}, away = normalize({1.0f, -2.0f, 2.0f});
  const SizeCase cases[] = {{0.0f, 1.0f}, {0.99f, 1.0f}, {1.5f, 1.0f}, {2.0f, 2.0f},
                            {3.9f, 2.0f}, {4.1f, 4.0f}, {100.0f, 64.0f}};
  const Tables t(64, 0.04f, 2.5f, eye);
  for (const SizeCase& c : cases) {
    const PtVec3 p = eye + away * c.distance;
    EXPECT_FLOAT_EQ(t.view.cellSizeAt(p), 0.04f * c.cells) << c.distance;
    EXPECT_FLOAT_EQ(t.view.retraceDistance(p), 2.5f * std::sqrt(3.0f) * 0.04f * c.cells) << c.distance;
  }
  EXPECT_EQ(Tables(64, 0.04f, 0.0f).view.retraceDistance({5, 5, 5}), 0.0f) << "0 never retraces";
  EXPECT_FALSE(Tables(64, 0.0f, 1.0f).view.usable()) << "no cell size, no cache";
  EXPECT_FALSE(PathLightCache().usable());
}

TEST(PathLightCache, FarPointsShareTheirLargerCells) {
  // Eight units away the cells are eight times the size: points a cell
  // size apart there share one.
  Tables t(4096, 0.1f, 1.0f);
  const PtVec3 n{0, 0, 1};
  t.record({8.05f, 0.05f, 0.05f}, n, PtVec3{1.0f}, int(kLightCacheMinSamples));
  t.merge();
  PtVec3 r;
  EXPECT_TRUE(t.lookup({8.5f, 0.6f, 0.05f}, n, r));
  EXPECT_FALSE(t.lookup({8.85f, 0.05f, 0.05f}, n, r)) << "the next of the large cells";
}

// A closed box whose walls emit le and reflect rho diffusely holds the
// radiance le / (1 - rho) everywhere. Long paths find it by tracing on; read
// from the cache, which a quarter of the paths feed, the others find it too
// and end at their second surface.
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
  EXPECT_LT(cached.rays, (kLightCacheTrainingShare + 0.1) * plain.rays);
  RecordProperty("rays", std::to_string(plain.rays) + " plain, " + std::to_string(cached.rays) + " cached");
  EXPECT_EQ(cache.counter.dropped, 0u);
  // Every cell of every wall, walls on cell boundaries too, for each of the
  // two vertices a training path keeps (each with its own budget).
  EXPECT_EQ(cache.counter.cells, 2u * 6u * 16u);
}

}  // namespace
}  // namespace zvdx::kernels::test
