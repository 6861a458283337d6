// Tiled lookups from 16 threads while the residency manager pages levels
// and tiles out under a budget of a few tiles: every result equals the
// in-memory buffer's and every lock is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"

namespace {

using namespace ZUtils;

// Fails the test and ends the process when not stopped within the limit.
class ConcurrencyWatchdog {
 public:
  // The thread sleeps on the condition until the destructor sets the flag or the limit passes. The
  // predicate covers spurious wake-ups and a stop that comes before the wait has begun.
  explicit ConcurrencyWatchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_stopped; })) {
            std::fprintf(stderr, "tiled lookups still running after %lld s\n", (long long)limit.count());
            // _Exit ends the process without running destructors or exit handlers, which could
            // block on the very threads that hang.
            std::_Exit(3);
          }
        }) {}
  ~ConcurrencyWatchdog() {
    {
      // The flag changes under the mutex, so the waiting thread cannot miss the notification
      // between checking the predicate and going to sleep.
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_stopped = false;
  // The thread must stay the last member. Members are initialised in declaration order, and it
  // uses the mutex, the condition and the flag as soon as it starts.
  std::thread m_thread;
};

// One in-memory buffer and its tiled twin, both with the same interpolation.
template <class P>
struct ConcurrencyPair {
  std::unique_ptr<MipMapBmpBuf<P>> memory;
  std::unique_ptr<mipmaplookup::EXRTestBuf<P>> tiled;
};

template <class P>
ConcurrencyPair<P> concurrencyPair(const std::string& file, int mode, ResidencyManager* manager,
                                   TextureTilePool* pool, ThreadManager* threads) {
  ConcurrencyPair<P> pair;
  pair.memory = mipmaplookup::logoInMemory<P>();
  pair.tiled = mipmaplookup::openTiledEXR<P>(file, manager, pool, threads);
  // Either half may be null when loading or opening failed; the test asserts on both before use.
  // Interpolation must match, since level lookups depend on it.
  if (pair.memory) pair.memory->setInterpolation(mode);
  if (pair.tiled) pair.tiled->setInterpolation(mode);
  return pair;
}

// Random lookups of one pair; the number of results that differ.
template <class P>
int concurrencyLookups(ConcurrencyPair<P>& pair, std::mt19937& rng, int count) {
  // A third of the draws on each axis fall outside 0 to 1, so wrapping and the outside result are
  // exercised along with ordinary texels.
  std::uniform_real_distribution<float> coordinate(-0.25f, 1.25f);
  MipMapBuffer<P, 0>& m = *pair.memory;
  MipMapBuffer<P, 1>& t = *pair.tiled;
  int differences = 0;
  for (int i = 0; i < count; ++i) {
    const float uv[2] = {coordinate(rng), coordinate(rng)};
    const int wrap = int(rng() % 4);
    AColor a, b;
    switch (rng() % 3) {
      case 0:
        m.pointLookup(a, uv, wrap);
        t.pointLookup(b, uv, wrap);
        break;
      case 1: {
        const int level = int(rng() % uint32_t(m.numLevels));
        m.levelLookup(a, uv, level, wrap);
        t.levelLookup(b, uv, level, wrap);
        break;
      }
      default: {
        const int level = int(rng() % uint32_t(m.numLevels));
        // Coordinates are drawn within the chosen level's own size, so each fetch names an
        // existing texel and the tiled side has a tile to lock.
        const int x = int(rng() % uint32_t(m.levelWidths[level])),
                  y = int(rng() % uint32_t(m.levelHeights[level]));
        m.getLevelTexel(a, x, y, level);
        t.getLevelTexel(b, x, y, level);
        break;
      }
    }
    differences += !mipmaplookup::sameBits(a, b);
  }
  return differences;
}

TEST(MipMapTiledConcurrency, SixteenThreadsReadWhileTilesArePagedOut) {
  // Declared first, the watchdog is destroyed last, so its limit also covers the teardown of the
  // buffers.
  ConcurrencyWatchdog watchdog(std::chrono::seconds(60));
  testsupport::TempFolder dir;
  {
    auto colour = mipmaplookup::logoInMemory<AColorBmp>();
    auto half = mipmaplookup::logoInMemory<HalfBmp>();
    ASSERT_TRUE(colour && half);
    ASSERT_TRUE(mipmaplookup::writeTiledEXR(dir / "colour16.exr", *colour, 16));
    ASSERT_TRUE(mipmaplookup::writeTiledEXR(dir / "half5.exr", *half, 5));
  }
  // The tile grids of every level (some 70 KB) and a few 16 x 16 float tiles.
  mipmaplookup::CallLogManager manager(96 * 1024);
  // Logging is off because the list of calls would grow throughout the run; the counters checked
  // at the end are enough.
  manager.logging = false;
  mipmaptest::CountingTilePool pool;
  std::mutex poolMutex;
  // The counting pool keeps its blocks in an unguarded map, while page-ins and page-outs on
  // several threads reach it at once. The wrapper serialises both calls.
  struct LockedPool : TextureTilePool {
    mipmaptest::CountingTilePool* pool;
    std::mutex* mutex;
    void* allocate(int size) override {
      std::lock_guard lock(*mutex);
      return pool->allocate(size);
    }
    void free(void* block, uint32_t size) override {
      std::lock_guard lock(*mutex);
      pool->free(block, size);
    }
  } lockedPool;
  lockedPool.pool = &pool;
  lockedPool.mutex = &poolMutex;
  mipmaplookup::IndexThreadManager threads;

  // The pairs are declared after the folder, manager, pool and thread manager, so they are
  // destroyed first and can still give back blocks and registrations. The index of a pair is its
  // interpolation mode.
  std::vector<ConcurrencyPair<AColorBmp>> colours;
  for (int mode = 0; mode < 3; ++mode)
    colours.push_back(
        concurrencyPair<AColorBmp>(dir / "colour16.exr", mode, &manager, &lockedPool, &threads));
  ConcurrencyPair<HalfBmp> half =
      concurrencyPair<HalfBmp>(dir / "half5.exr", 1, &manager, &lockedPool, &threads);
  for (auto& p : colours) ASSERT_TRUE(p.memory && p.tiled);
  ASSERT_TRUE(half.memory && half.tiled);

  constexpr int kThreads = 16;
  std::atomic<int> differences{0};
  std::atomic<int64_t> lookups{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] {
      // Half the threads are pool workers, half are not.
      mipmaplookup::IndexThreadManager::currentIndex = i % 2 ? i : -1;
      // A fixed seed per thread makes the sequence of draws repeatable, though the shared deadline
      // decides how far each thread gets.
      std::mt19937 rng(uint32_t(1000 + i));
      int64_t done = 0;
      while (std::chrono::steady_clock::now() < end) {
        const uint32_t which = rng() % 4;
        differences +=
            which < 3 ? concurrencyLookups(colours[which], rng, 64) : concurrencyLookups(half, rng, 64);
        done += 64;
      }
      lookups += done;
    });
  }
  for (auto& w : workers) w.join();

  EXPECT_EQ(differences.load(), 0);
  const ResidencyCounters c = manager.counters();
  EXPECT_EQ(c.locks, c.unlocks);
  // A 16 x 16 tile of four floats takes 4096 bytes, so about 26 KB beyond the grids holds some six
  // tiles. Without page-outs the run would not have tested paging under load.
  EXPECT_GT(c.pageOuts, 0);
  // Index -1 stands for the eight even-numbered threads together; the odd ones have their own
  // balance.
  for (int i = -1; i < kThreads; ++i) EXPECT_EQ(manager.accessBalance(i), 0) << i;
  std::printf("%lld lookups, %lld locks, %lld page-ins, %lld page-outs\n", (long long)lookups.load(),
              (long long)c.locks, (long long)c.pageIns, (long long)c.pageOuts);
}

}  // namespace
