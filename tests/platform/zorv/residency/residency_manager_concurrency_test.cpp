#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/zorv/residency/residency_test_resources.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"

namespace {

using residencytest::Level;
using residencytest::Tile;
using residencytest::Violations;

// 16 threads read tiles through their levels (level lock, then tile lock, as
// a texel fetch does), page everything out, and register, use and delete
// resources of their own, for two seconds under a budget that keeps paging
// going. Levels delete their tiles when paged out.
TEST(ResidencyManagerConcurrency, SixteenThreadsLockRegisterAndPageOutForTwoSeconds) {
  constexpr int kThreads = 16;
  constexpr int kLevels = 8;
  constexpr int kTilesPerLevel = 12;
  constexpr int64_t kTileBytes = 100;
  residencytest::Watchdog watchdog(std::chrono::seconds(60), "the residency concurrency test");

  Violations v;
  // About a third of the tiles fit.
  ZUtils::ZorvResidencyManager m(kLevels * (Level::kTableBytes + kTilesPerLevel * kTileBytes) / 3);
  std::vector<std::unique_ptr<Level>> levels;
  int buffer = 0;
  for (int i = 0; i < kLevels; ++i) {
    levels.push_back(
        std::make_unique<Level>("L" + std::to_string(i), kTilesPerLevel, kTileBytes, &v, nullptr, false));
    m.registerResource(0, levels.back().get(), &buffer);
  }

  std::atomic<int64_t> locksMade{0};
  std::atomic<int64_t> ownRegistrations{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The last thread is outside the pool.
      const int threadIndex = t == kThreads - 1 ? -1 : t;
      std::mt19937 rng(1234 + t);
      int64_t locks = 0;
      residencytest::LoaderParams ownParams;
      while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 64; ++k) {
          const unsigned r = rng() % 100;
          if (r < 90) {
            Level& level = *levels[rng() % kLevels];
            if (threadIndex != -1) m.beginAccess(threadIndex);
            level.lock(m, threadIndex);
            if (level.tiles.size() != kTilesPerLevel) v.readsNotResident.fetch_add(1);
            Tile& tile = *level.tiles[rng() % kTilesPerLevel];
            tile.lock(m, threadIndex);
            tile.read();
            tile.unlock(m, threadIndex);
            level.unlock(m, threadIndex);
            if (threadIndex != -1) m.endAccess(threadIndex);
            locks += 2;
          } else if (r < 91) {
            m.pageOutAll(threadIndex);
          } else {
            auto own = std::make_unique<Tile>("own", kTileBytes, &ownParams, &v, nullptr);
            m.registerResource(threadIndex, own.get(), &ownParams);
            own->lock(m, threadIndex);
            own->read();
            own->lock(m, threadIndex);
            own->unlock(m, threadIndex);
            own->unlock(m, threadIndex);
            m.unregisterResource(threadIndex, own.get());
            own->unregistered = true;
            locks += 2;
            ownRegistrations.fetch_add(1);
          }
        }
      }
      locksMade.fetch_add(locks);
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(v.overlaps.load(), 0);
  EXPECT_EQ(v.pageOutsWhileHeld.load(), 0);
  EXPECT_EQ(v.wrongContext.load(), 0);
  EXPECT_EQ(v.readsNotResident.load(), 0);
  EXPECT_EQ(v.callsAfterUnregister.load(), 0);

  ZUtils::ResidencyCounters c = m.counters();
  EXPECT_EQ(c.locks, locksMade.load());
  EXPECT_EQ(c.unlocks, c.locks);
  EXPECT_GT(c.pageOuts, 0);
  // Own resources are all gone; the tiles of resident levels are registered.
  int64_t liveTiles = 0;
  for (auto& level : levels) liveTiles += int64_t(level->tiles.size());
  EXPECT_EQ(c.registeredResources, kLevels + liveTiles);
  for (int t = 0; t < kThreads - 1; ++t) EXPECT_EQ(m.accessBalance(t), 0) << t;

  // Nothing is locked now: everything goes, levels taking their tiles along.
  m.pageOutAll(0);
  c = m.counters();
  EXPECT_EQ(c.registeredResources, kLevels);
  EXPECT_EQ(c.residentBytes, 0);
  for (auto& level : levels) m.unregisterResource(-1, level.get());
  EXPECT_EQ(m.counters().registeredResources, 0);
  std::printf("[ figures  ] %lld locks, %lld page-ins, %lld page-outs, %lld registrations\n",
              (long long)c.locks, (long long)c.pageIns, (long long)c.pageOuts, (long long)c.registrations);
}

}  // namespace
