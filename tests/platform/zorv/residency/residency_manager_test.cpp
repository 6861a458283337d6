/*
 * Tests the residency manager on one behaviour at a time, mostly from a single thread:
 * registration, nested locks, page-out order, levels that own tiles, a throwing page-in, access
 * brackets and the record's state word. Fake resources count their paging calls and report byte
 * sizes, which the tests compare with the manager's counters. Resources are registered before they
 * are locked, and unregistered before they are destroyed. Faults the fakes notice during paging
 * are collected in a Violations object and checked at the end.
 */
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <new>
#include <sstream>
#include <thread>

#include "platform/zorv/residency/residency_test_resources.h"
#include "support/quiet_progress.h"
#include "utils/core/progress_callback.h"

namespace {

using residencytest::Level;
using residencytest::LoaderParams;
using residencytest::PagingLog;
using residencytest::Tile;
using residencytest::Violations;
using ZUtils::ZorvResidencyManager;

// The fakes only count faults while paging runs, so this belongs after the last call that may page
// something in or out.
void expectNoResidencyViolations(const Violations& v) {
  EXPECT_EQ(v.overlaps.load(), 0);
  EXPECT_EQ(v.pageOutsWhileHeld.load(), 0);
  EXPECT_EQ(v.wrongContext.load(), 0);
  EXPECT_EQ(v.readsNotResident.load(), 0);
  EXPECT_EQ(v.callsAfterUnregister.load(), 0);
}

TEST(ResidencyManager, StartsWithTheDefaultsReadersTest) {
  ZorvResidencyManager m;
  EXPECT_EQ(m.alwaysLock, 0);
  EXPECT_EQ(m.stampSource, nullptr);
  EXPECT_EQ(m.currentStamp, 0);
  EXPECT_EQ(m.getProgressCallback(), nullptr);
  const ZUtils::ResidencyCounters c = m.counters();
  for (int64_t counter :
       {c.registeredResources, c.registrations, c.locks, c.unlocks, c.pageIns, c.pageOuts, c.residentBytes})
    EXPECT_EQ(counter, 0);
}

TEST(ResidencyManager, AnswersTheProgressCallbackItWasGiven) {
  // Declared before the manager, so the callback is still alive when the manager is destroyed.
  struct ResidencySilentCallback : testsupport::QuietProgress {
  } callback;
  ZorvResidencyManager m(0, &callback);
  EXPECT_EQ(m.getProgressCallback(), &callback);
}

TEST(ResidencyManager, RegisterSetsTheRecordBeforeItReturnsAndUnregisterClearsIt) {
  Violations v;
  ZorvResidencyManager m;
  Tile tile("t", 100, nullptr, &v, nullptr);
  Level level("L", 3, 100, &v, nullptr, false);

  // Neither resource is locked here, so the level has not yet made its tiles and just two
  // registrations are counted.
  for (ZUtils::ManagedResource* r :
       {static_cast<ZUtils::ManagedResource*>(&tile), static_cast<ZUtils::ManagedResource*>(&level)})
    m.registerResource(0, r, nullptr);
  EXPECT_EQ(tile.flags & 1, 1);
  EXPECT_NE(tile.getOwner(), nullptr);
  EXPECT_EQ(level.flags & 1, 1);
  EXPECT_NE(level.getOwner(), nullptr);
  EXPECT_NE(tile.getOwner(), level.getOwner());
  EXPECT_EQ(m.counters().registeredResources, 2);

  // Registering twice keeps the first record.
  ZUtils::ResidencyRecord* first = tile.getOwner();
  // The repeated call adds no registration either: the total stays at 2, one for the tile and one
  // for the level.
  m.registerResource(0, &tile, nullptr);
  EXPECT_EQ(tile.getOwner(), first);
  EXPECT_EQ(m.counters().registrations, 2);

  // registeredResources falls with an unregistration, while registrations is a running total and
  // stays at 2.
  m.unregisterResource(-1, &tile);
  EXPECT_EQ(tile.flags & 1, 0);
  EXPECT_EQ(tile.getOwner(), nullptr);
  EXPECT_EQ(m.counters().registeredResources, 1);
  EXPECT_EQ(m.counters().registrations, 2);

  // Forgotten: an explicit page-out does not reach it.
  m.lockResource(0, &level);
  // The level is now resident but unlocked, which gives the page-out below something to do while
  // the forgotten tile has to stay untouched.
  m.unlockResource(0, &level, 0);
  // From here on the tile counts a paging call as a violation.
  tile.unregistered = true;
  m.pageOutAll(0);
  EXPECT_EQ(tile.pageIns.load() + tile.pageOuts.load(), 0);
  m.unregisterResource(-1, &level);
  EXPECT_EQ(m.counters().registeredResources, 0);
  expectNoResidencyViolations(v);
}

// Nested locks page in once with the registration's context, under the
// caller's thread index (-1 included); a lock after a page-out pages in again.
class ResidencyLockThreadIndex : public testing::TestWithParam<int> {};

TEST_P(ResidencyLockThreadIndex, TwoLocksPageInOnceAndALockAfterAPageOutAgain) {
  const int threadIndex = GetParam();
  Violations v;
  LoaderParams params;
  ZorvResidencyManager m;
  Tile tile("t", 100, &params, &v, nullptr);
  // Differs from the 100 bytes of pageIn on purpose, so that the counter shows which of the two
  // answers was used.
  tile.bytesOut = 60;  // resident bytes fall by what pageOut answers
  m.registerResource(threadIndex, &tile, &params);

  tile.lock(m, threadIndex);
  tile.lock(m, threadIndex);
  EXPECT_EQ(tile.pageIns.load(), 1);
  EXPECT_EQ(tile.lastContext.load(), &params);
  EXPECT_EQ(tile.lastThreadIndex.load(), threadIndex);
  EXPECT_EQ(m.counters().residentBytes, 100);
  tile.unlock(m, threadIndex);
  // The return value is the number of resources paged out; one of the two nested locks is still
  // held, so it is 0.
  EXPECT_EQ(m.pageOutAll(threadIndex), 0);  // still locked once
  tile.unlock(m, threadIndex);
  EXPECT_EQ(tile.pageIns.load(), 1);
  EXPECT_EQ(tile.pageOuts.load(), 0);
  // Nothing here raises the record to resident-without-lock.
  EXPECT_EQ(tile.getOwner()->residencyLevel(), 0u);

  EXPECT_EQ(m.pageOutAll(threadIndex), 1);
  EXPECT_EQ(tile.pageOuts.load(), 1);
  EXPECT_EQ(tile.lastThreadIndex.load(), threadIndex);
  // 100 bytes came in and pageOut answered 60, which leaves 40.
  EXPECT_EQ(m.counters().residentBytes, 40);

  // The second page-in adds 100 to the remaining 40. Unregistering the resident tile later takes
  // 100 off again, not 60, and ends at 40.
  tile.lock(m, threadIndex);
  EXPECT_EQ(tile.pageIns.load(), 2);
  EXPECT_EQ(m.counters().residentBytes, 140);
  tile.unlock(m, threadIndex);

  const ZUtils::ResidencyCounters c = m.counters();
  EXPECT_EQ(c.locks, 3);
  EXPECT_EQ(c.unlocks, 3);
  EXPECT_EQ(c.pageIns, 2);
  EXPECT_EQ(c.pageOuts, 1);
  m.unregisterResource(-1, &tile);
  // The resident tile leaves the count with the bytes it brought.
  EXPECT_EQ(m.counters().residentBytes, 40);
  expectNoResidencyViolations(v);
}

INSTANTIATE_TEST_SUITE_P(ThreadIndices, ResidencyLockThreadIndex, testing::Values(0, 5, -1));

// Budget of two tiles: the steps lock (L) and unlock (U) tiles 0 to 3; the
// page-outs come least recently unlocked first and never hit a locked tile.
struct ResidencyBudgetCase {
  const char* name;
  // Steps are separated by spaces, each a letter and a single-digit tile index, such as "L2".
  const char* steps;
  // Names of the tiles expected to be paged out, in order.
  std::vector<std::string> pageOuts;
  // Makes a failing case print its name instead of the raw bytes of the struct.
  friend void PrintTo(const ResidencyBudgetCase& c, std::ostream* os) { *os << c.name; }
};

class ResidencyBudget : public testing::TestWithParam<ResidencyBudgetCase> {};

// Replays the steps and compares the "out" lines of the log with the expected order. In "InTurn",
// L2 raises the resident bytes to 300 against a budget of 200, so tile 0, unlocked first, goes; L3
// then pushes out tile 1.
TEST_P(ResidencyBudget, PagesOutTheLeastRecentlyUnlockedFirst) {
  Violations v;
  PagingLog log;
  ZorvResidencyManager m(200);
  std::vector<std::unique_ptr<Tile>> tiles;
  for (int i = 0; i < 4; ++i) {
    tiles.push_back(std::make_unique<Tile>(std::to_string(i), 100, nullptr, &v, &log));
    m.registerResource(0, tiles.back().get(), nullptr);
  }
  std::istringstream steps(GetParam().steps);
  for (std::string step; steps >> step;) {
    Tile& tile = *tiles[step[1] - '0'];
    if (step[0] == 'L')
      tile.lock(m, 0);
    else
      tile.unlock(m, 0);
  }
  std::vector<std::string> outs;
  // Log lines read "in 0" or "out 0"; cutting the four characters of "out " leaves the tile name.
  for (const std::string& line : log.lines())
    if (line.rfind("out ", 0) == 0) outs.push_back(line.substr(4));
  EXPECT_EQ(outs, GetParam().pageOuts);
  // Holds for all three cases: four tiles in and two out, or three in and one out, both leave 200
  // bytes.
  EXPECT_EQ(m.counters().residentBytes, 200);
  // Two tiles are still resident, and the vector is destroyed before the manager, so they have to
  // be taken out of it first.
  for (auto& tile : tiles) m.unregisterResource(-1, tile.get());
  expectNoResidencyViolations(v);
}

// The case names become part of the test names, so they have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResidencyBudget,
    testing::Values(ResidencyBudgetCase{"InTurn", "L0 U0 L1 U1 L2 U2 L3 U3", {"0", "1"}},
                    // 1 is unlocked before 0; 2 stays locked while 3 comes in.
                    ResidencyBudgetCase{"Interleaved", "L0 L1 U1 U0 L2 L3 U2 U3", {"1", "0"}},
                    // Over budget while all are locked: the first unlock pays.
                    ResidencyBudgetCase{"AllLocked", "L0 L1 L2 U2 U1 U0", {"2"}}),
    [](const testing::TestParamInfo<ResidencyBudgetCase>& info) { return std::string(info.param.name); });

// A level paged in registers three tiles; its explicit page-out unregisters
// them from inside the manager. Whether the tiles or the level were unlocked
// last decides whether the tiles are paged out first.
class ResidencyLevelPageOut : public testing::TestWithParam<bool> {};

TEST_P(ResidencyLevelPageOut, UnregistersTheTilesWithoutDeadlockAndNeverCallsThemAgain) {
  const bool levelUnlockedFirst = GetParam();
  // Declared first and therefore destroyed last, so the time limit also covers the destruction of
  // the manager and the level.
  residencytest::Watchdog watchdog(std::chrono::seconds(20), "the level page-out");
  Violations v;
  PagingLog log;
  ZorvResidencyManager m;
  int buffer = 0;
  // The last argument keeps paged-out tiles in `retired`, which lets the checks below look at them
  // after the level has dropped them.
  Level level("L", 3, 100, &v, &log, true);
  m.registerResource(0, &level, &buffer);

  level.lock(m, 0);
  ASSERT_EQ(level.tiles.size(), 3u);
  EXPECT_EQ(level.lastContext.load(), &buffer);
  // The level itself and the three tiles its pageIn registered; registering does not page the
  // tiles in.
  EXPECT_EQ(m.counters().registeredResources, 4);
  for (auto& tile : level.tiles) {
    EXPECT_EQ(tile->flags & 1, 1);
    EXPECT_EQ(tile->pageIns.load(), 0);
  }
  Tile& t0 = *level.tiles[0];
  Tile& t1 = *level.tiles[1];
  t0.lock(m, 0);
  t1.lock(m, 0);
  // Tiles get the level's params as context, while the level got the buffer it was registered
  // with.
  EXPECT_EQ(t0.lastContext.load(), &level.params);
  // 64 bytes for the level's table plus two tiles of 100 make 264; the third tile was never
  // locked.
  EXPECT_EQ(m.counters().residentBytes, Level::kTableBytes + 200);
  if (levelUnlockedFirst) level.unlock(m, 0);
  t0.unlock(m, 0);
  t1.unlock(m, 0);
  if (!levelUnlockedFirst) level.unlock(m, 0);

  // With the level unlocked first, it is paged out first and unregisters its tiles before their
  // turn, so the count is 1. Otherwise tile 0, tile 1 and the level go in that order, which makes
  // 3.
  EXPECT_EQ(m.pageOutAll(0), levelUnlockedFirst ? 1 : 3);
  EXPECT_EQ(level.pageOuts.load(), 1);
  ASSERT_EQ(level.retired.size(), 3u);
  for (auto& tile : level.retired) {
    EXPECT_EQ(tile->getOwner(), nullptr);
    EXPECT_EQ(tile->flags & 1, 0);
    // The condition groups as (level first, or third tile) ? 0 : 1. The third tile was never paged
    // in, so it is not paged out in either order.
    EXPECT_EQ(tile->pageOuts.load(), levelUnlockedFirst || tile.get() == level.retired[2].get() ? 0 : 1);
  }
  ZUtils::ResidencyCounters c = m.counters();
  EXPECT_EQ(c.registeredResources, 1);
  // Also 0 when the tiles were never paged out: unregistering a resident tile takes its bytes off
  // the count.
  EXPECT_EQ(c.residentBytes, 0);

  // The level comes back with new tiles; the old ones hear nothing.
  level.lock(m, 0);
  level.tiles[2]->lock(m, 0);
  level.tiles[2]->unlock(m, 0);
  level.unlock(m, 0);
  m.pageOutAll(0);
  EXPECT_EQ(m.counters().residentBytes, 0);
  m.unregisterResource(-1, &level);
  EXPECT_EQ(m.counters().registeredResources, 0);
  // One for the level and three for the tiles of each of its two page-ins: 1 + 3 + 3.
  EXPECT_EQ(m.counters().registrations, 7);
  expectNoResidencyViolations(v);
}

INSTANTIATE_TEST_SUITE_P(Orders, ResidencyLevelPageOut, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LevelUnlockedFirst" : "TilesUnlockedFirst");
                         });

// The allocator's out-of-memory exception passes through a lock; the
// resource is then not left half paged in for the next locker.
TEST(ResidencyManager, APageInThatThrowsLeavesTheResourceLockableAgain) {
  struct ResidencyThrowingTile : ZUtils::ManagedResource {
    int calls = 0;
    int64_t pageIn(ZUtils::ResidencyManager*, int, void*) override {
      // Only the first call fails, so the second lock can show that page-in is tried again.
      if (++calls == 1) throw std::bad_alloc();
      return 10;
    }
  } tile;
  ZorvResidencyManager m;
  m.registerResource(0, &tile, nullptr);
  EXPECT_THROW(m.lockResource(0, &tile), std::bad_alloc);
  // Locks from another thread, so that a resource still claimed by the thread whose page-in threw
  // would show up as a hang.
  std::thread other([&] {
    m.lockResource(1, &tile);
    m.unlockResource(1, &tile, 0);
  });
  other.join();
  EXPECT_EQ(tile.calls, 2);
  // The lock that threw is not counted; only the one from the other thread is.
  EXPECT_EQ(m.counters().locks, 1);
  EXPECT_EQ(m.counters().residentBytes, 10);
  m.unregisterResource(-1, &tile);
}

TEST(ResidencyManager, AccessBracketsBalancePerThread) {
  ZorvResidencyManager m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 1000; ++i) {
        m.beginAccess(t);
        m.endAccess(t);
      }
      // Thread 3 leaves one bracket open.
      if (t == 3) m.beginAccess(t);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(m.accessBalance(t), t == 3 ? 1 : 0) << t;
  // Called from the main thread: the balance belongs to the index passed in, not to the thread
  // that makes the call.
  m.endAccess(3);
  EXPECT_EQ(m.accessBalance(3), 0);
}

// For 0x000101F5 the low half is 0x01F5, which is 501, and the upper half is ignored. The cases
// 500 and 501 sit on either side of the threshold for being resident without a lock.
TEST(ResidencyRecord, ResidencyLevelIsTheLowSixteenBitsOfTheStateWord) {
  static_assert(sizeof(ZUtils::ResidencyRecord) == 8);
  static_assert(std::atomic<int32_t>::is_always_lock_free);
  const struct {
    uint32_t state;
    uint32_t level;
  } cases[] = {
      {0x000101F5u, 501}, {0x000001F4u, 500}, {0xFFFF0000u, 0}, {0x0000FFFFu, 65535}, {0x7FFF01F6u, 502}};
  for (const auto& c : cases) {
    ZUtils::ResidencyRecord record;
    record.state = c.state;
    EXPECT_EQ(record.residencyLevel(), c.level) << std::hex << c.state;
    EXPECT_EQ(record.residencyLevel() >= ZUtils::ResidencyRecord::kResidentWithoutLock, c.level >= 501);
  }
}

}  // namespace
