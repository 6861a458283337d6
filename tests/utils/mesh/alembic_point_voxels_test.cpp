/*
 * Checks the boxes and the builds of curve and point voxels in three tests. The first feeds the
 * box helpers bad and good numbers by hand. The second opens damaged archives and holds each box
 * and each geometry built from them against promise checkers that return null or a message. The
 * third lets threads query boxes while others build the same voxels, and compares the answers with
 * boxes taken beforehand from a separately opened file.
 */
#include "utils/mesh/alembic_point_voxels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "support/alembic_point_promises.h"
#include "test_data_dir.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_voxel_kinds.h"

namespace {

using alembicmeshsupport::BuiltGeometry;
using alembicmeshsupport::openMeshFile;
using alembicsamplertest::sampleArchive;
using ZUtils::AlembicBox;
using ZUtils::AlembicMeshFile;

constexpr uint32_t kPointKinds = ZUtils::kAlembicCurvesKind | ZUtils::kAlembicPointsKind;

TEST(AlembicPointVoxels, BoxesLeaveOutNonFinitePointsAndGrowOnlyWhatIsNotEmpty) {
  const ZUtils::TransformD identity;
  AlembicBox box = ZUtils::emptyAlembicBox();
  const float nan = std::nanf(""), inf = INFINITY;
  // One non-finite coordinate is enough to drop a point, even when its other two are zero, so the
  // box is still empty after both.
  for (const ZUtils::Vector& p : {ZUtils::Vector(nan, 0, 0), ZUtils::Vector(0, inf, 0)})
    ZUtils::addPoint(box, identity, p);
  EXPECT_TRUE(ZUtils::isEmptyBox(box));
  ZUtils::growBox(box, 1.0f);
  ZUtils::widenBox(box, 0.05f);
  // The empty box keeps its inverted limits: elements 0 to 2 are the low corner, 3 to 5 the high
  // one.
  EXPECT_EQ(box.v[0], 1e20f);
  EXPECT_EQ(box.v[3], -1e20f);
  ZUtils::addPoint(box, identity, ZUtils::Vector(1, 2, 3));
  ZUtils::growBox(box, 0.5f);
  const float expected[6] = {0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f};
  for (int a = 0; a < 6; ++a) EXPECT_EQ(box.v[a], expected[a]);
  const float radii[] = {0.5f, nan, inf, 2.0f, -3.0f};
  // NaN and infinity are passed over, so 2 wins; a lone negative radius gives 0 rather than -3.
  EXPECT_EQ(ZUtils::largestRadius(radii, 5), 2.0f);
  EXPECT_EQ(ZUtils::largestRadius(radii + 4, 1), 0.0f);
}

// Every curve and point voxel of a damaged archive that opens builds or gives
// nothing, and answers a box, by every box path.
TEST(AlembicPointVoxels, EveryCurveAndPointVoxelOfADamagedArchiveBuildsOrGivesNothing) {
  const int opened = alembicmeshsupport::forEachOpenedDamagedArchive([](AlembicMeshFile& file) {
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      ZUtils::AlembicVoxel* v = file.voxelAt(i);
      const uint32_t kind = v->getFlags();
      if (!(kind & kPointKinds)) continue;
      for (int32_t bounds : {0, 1}) {
        file.setVelocityBoundsFlag(bounds);
        for (double time : {0.0, 0.5, 1.0}) {
          const char* broken =
              alembicpointpromises::brokenBoxPromise(v->lockedBBox(time, 1.0f / 24), bounds != 0);
          EXPECT_EQ(broken, nullptr) << broken;
          // A null geometry is an accepted outcome here; only what was built has promises to keep.
          BuiltGeometry g(v->buildVoxel(i, time, 1.0f / 24));
          if (!g) continue;
          broken = kind & ZUtils::kAlembicCurvesKind
                       ? alembicpointpromises::brokenHairPromise(*g.geometry)
                       : alembicpointpromises::brokenParticlePromise(*g.geometry);
          EXPECT_EQ(broken, nullptr) << broken;
        }
      }
      EXPECT_GE(v->getTriangleCount(0.0), 0);
    }
  });
  // Without this the test would pass when no archive opened at all.
  EXPECT_GT(opened, 0);
}

TEST(AlembicPointVoxels, BoxQueriesFromEightThreadsRunBesideBuildsOfTheSameVoxels) {
  for (const char* archive : {"curves.abc", "points.abc"}) {
    SCOPED_TRACE(archive);
    auto file = openMeshFile(sampleArchive(archive), [](AlembicMeshFile& f) {
      f.setFramesPerSecond(30);
      f.setVelocityBoundsFlag(1);  // boxes made from the points: they read what builds read
    });
    ASSERT_TRUE(file);
    file->setCurrentTime(9);
    // The last voxel is the file's preview, so it is left out.
    const int n = file->getNumVoxels() - 1;
    constexpr int kThreads = 8, kRounds = 100;
    const ZUtils::AlembicSampleTime at = file->sampleTime(0);
    // Rounds are a quarter of a step apart: round 4 asks one full step after round 0.
    const auto timeOf = [&](int r) { return at.time + double(r) * double(at.step) * 0.25; };
    // Boxes of a file of its own, asked before anything builds; a new time each round.
    std::vector<AlembicBox> expected;
    {
      auto alone = openMeshFile(sampleArchive(archive), [](AlembicMeshFile& f) {
        f.setFramesPerSecond(30);
        f.setVelocityBoundsFlag(1);
      });
      ASSERT_TRUE(alone);
      for (int r = 0; r < kRounds; ++r) expected.push_back(alone->voxelBox(r % n, timeOf(r), at.step));
    }
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r) {
          const int i = r % n;
          // Odd threads build and even ones query, four of each. Build keys never meet: thread 1
          // uses 101 to 200, thread 3 uses 301 to 400.
          if (t % 2) {
            // Each round a new key: a new build.
            ZUtils::MeshVoxel* g = file->getVoxel(i, uint32_t(t * kRounds + r + 1), nullptr, nullptr);
            if (g) file->releaseVoxel(g, nullptr);
          } else {
            const AlembicBox box = file->voxelBox(i, timeOf(r), at.step);
            // The boxes must match bit for bit; mismatches are only counted here and reported
            // after the join.
            if (std::memcmp(&box, &expected[size_t(r)], sizeof box) != 0) wrong.fetch_add(1);
          }
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
