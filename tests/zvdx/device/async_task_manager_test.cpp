/*
 * Runs small tasks through an AsyncTaskManager to pin down its scheduling: tasks sharing a name
 * run one at a time, unnamed ones are not held back by them, and the destructor finishes what is
 * queued. The tests steer the workers with atomic flags instead of timed sleeps, and count tasks
 * in `finished` as they end. Image saves go through the same queue and are checked by the files
 * and by the global count of pending bytes. A last test covers the IndexAllocator by itself.
 */
#include "zvdx/device/async_task_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/index_allocator.h"
#include "zvdx/device/png_or_jpg_task.h"

using namespace zvdx;

namespace {

// A task running a lambda; it deletes itself in finish, as the task classes do.
class LambdaTask : public AsyncTask {
 public:
  // The lambdas capture test locals by reference, so those locals must be declared before the
  // manager, whose destructor may still run tasks.
  LambdaTask(std::function<void()> work, std::atomic<int>* finished)
      : work(std::move(work)), finished(finished) {}
  void execute() override { work(); }
  void finish() override {
    // The count comes before the delete, as the members are gone afterwards. A null counter is
    // allowed.
    if (finished) ++*finished;
    delete this;
  }
  std::function<void()> work;
  std::atomic<int>* finished;
};

void waitFor(const std::atomic<bool>& flag) {
  testsupport::waitUntil([&] { return flag.load(); });
}

// Gives another worker the chance to run (a count of yields, not a time),
// so that a task let in too early would be caught overlapping.
void letOthersRun() {
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
}

// The pool belongs to the fixture, so it outlives the managers that the tests create as locals.
struct PoolFixture : ::testing::Test {
  std::unique_ptr<ZUtils::WinThreadManager> pool{ZUtils::newDefaultThreadManager()};
};

using AsyncTaskManagerTest = PoolFixture;

}  // namespace

// With two workers, the first A holds one until B has started. The other worker must therefore
// pass over the second A, whose name is busy, and take B, though B was added last.
TEST_F(AsyncTaskManagerTest, TasksOfOneNameNeverOverlapWhileOthersDo) {
  std::atomic<bool> bStarted{false}, firstADone{false};
  std::atomic<int> aRunning{0}, maxARunning{0}, finished{0};
  std::atomic<bool> bOverlappedA{false}, secondAAfterFirst{false};
  auto runA = [&](bool first) {
    const int now = ++aRunning;
    if (now > maxARunning) maxARunning = now;
    if (first) {
      waitFor(bStarted);  // B runs while the first A does
      bOverlappedA = bStarted.load();
      letOthersRun();
      // Set before the task ends, so a second A that starts too early still reads false.
      firstADone = true;
    } else {
      secondAAfterFirst = firstADone.load();
    }
    --aRunning;
  };
  {
    AsyncTaskManager manager(pool.get(), 2);
    EXPECT_EQ(manager.addTask(new LambdaTask([&] { runA(true); }, &finished), "A"), 0u);
    EXPECT_EQ(manager.addTask(new LambdaTask([&] { runA(false); }, &finished), "A"), 1u);
    EXPECT_EQ(manager.addTask(new LambdaTask([&] { bStarted = true; }, &finished), "B"), 2u);
    manager.waitForAll(nullptr);
    // Numbering goes on after the queue has drained: the fourth task gets 3, not 0.
    EXPECT_EQ(manager.addTask(new LambdaTask([] {}, &finished), nullptr), 3u);
    manager.waitForAll(nullptr);
  }
  EXPECT_EQ(finished.load(), 4);
  EXPECT_TRUE(bOverlappedA.load());
  EXPECT_TRUE(secondAAfterFirst.load());
  EXPECT_EQ(maxARunning.load(), 1);
}

TEST_F(AsyncTaskManagerTest, UnnamedTasksAreNotHeldBackByNamedOnes) {
  std::atomic<bool> release{false}, unnamedRan{false};
  std::atomic<int> finished{0};
  AsyncTaskManager manager(pool.get(), 2);
  manager.addTask(new LambdaTask([&] { waitFor(release); }, &finished), "mesh:0");
  manager.addTask(new LambdaTask([] {}, &finished), "mesh:0");
  manager.addTask(new LambdaTask([&] { unnamedRan = true; }, &finished), "");
  waitFor(unnamedRan);
  EXPECT_TRUE(unnamedRan.load());
  // `release` is still false, so the first "mesh:0" task is running and the second waits behind
  // it.
  EXPECT_TRUE(manager.hasPendingTasks());
  release = true;
  manager.waitForAll(nullptr);
  EXPECT_EQ(finished.load(), 3);
}

TEST_F(AsyncTaskManagerTest, WaitCallsBackOnlyWhileTasksRemain) {
  struct Counter : AsyncTaskWaitCallback {
    std::atomic<int> calls{0};
    void onWait() override {
      ++calls;
      // Wakes the task below, which blocks for as long as `calls` is 0.
      calls.notify_all();
    }
  } callback;
  AsyncTaskManager manager(pool.get(), 1);
  manager.waitForAll(&callback);
  EXPECT_EQ(callback.calls, 0);  // returned without waiting
  std::atomic<int> finished{0};
  // The task lasts until the wait has called back once.
  manager.addTask(new LambdaTask([&] { callback.calls.wait(0); }, &finished), nullptr);
  manager.waitForAll(&callback);
  // The wait may call back more than once before the task ends, so only a lower bound holds.
  EXPECT_GE(callback.calls, 1);
  EXPECT_EQ(finished.load(), 1);
}

TEST_F(AsyncTaskManagerTest, ZeroOrNegativeWorkersGiveOneWorker) {
  for (int workers : {0, -3}) {
    std::atomic<int> running{0}, maxRunning{0}, finished{0};
    {
      AsyncTaskManager manager(pool.get(), workers);
      EXPECT_EQ(manager.workerCount(), 1u);
      // Unnamed tasks could overlap if there were a second worker, so a maximum of one running
      // task confirms the count.
      for (int i = 0; i < 4; ++i)
        manager.addTask(new LambdaTask(
                            [&] {
                              const int now = ++running;
                              if (now > maxRunning) maxRunning = now;
                              letOthersRun();
                              --running;
                            },
                            &finished),
                        nullptr);
      manager.waitForAll(nullptr);
    }
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(maxRunning.load(), 1);
  }
}

TEST_F(AsyncTaskManagerTest, DestructionRunsEveryQueuedTask) {
  std::atomic<int> executed{0}, finished{0};
  std::atomic<bool> allAdded{false};
  // The first task waits until this thread sleeps with all tasks added, which places it in the
  // destructor. The other 19 tasks are then still queued, half of all 20 under one name.
  const pid_t testThread = testsupport::currentThreadId();
  {
    AsyncTaskManager manager(pool.get(), 1);
    for (int i = 0; i < 20; ++i) {
      manager.addTask(new LambdaTask(
                          [&, i] {
                            // The first task holds the queue until the destructor waits for it.
                            if (i == 0)
                              testsupport::waitUntil(
                                  [&] { return allAdded.load() && testsupport::threadSleeps(testThread); });
                            ++executed;
                          },
                          &finished),
                      i % 2 ? "same" : nullptr);
    }
    allAdded = true;
  }
  EXPECT_EQ(executed.load(), 20);
  EXPECT_EQ(finished.load(), 20);
}

TEST_F(AsyncTaskManagerTest, AManagerDestroyedAtOnceStops) {
  // The manager is the loop body, so it is built and destroyed 20 times without a task. A worker
  // that missed the stop signal would hang the test here.
  for (int i = 0; i < 20; ++i) AsyncTaskManager manager(pool.get(), 3);
  SUCCEED();
}

TEST_F(AsyncTaskManagerTest, QueuedImageSavesAreWrittenBeforeDestructionReturns) {
  char folder[] = "/tmp/async_save_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  constexpr uint32_t kW = 37, kH = 5;
  // The counter is global, so the test compares with its starting value and not with zero.
  const int64_t before = pendingAsyncSaveBytes.load();
  std::vector<std::string> paths;
  {
    AsyncTaskManager manager(pool.get(), 2);
    for (int i = 0; i < 6; ++i) {
      auto* pixels = new uint8_t[kW * kH * 4];
      // The pattern depends on the file number, so swapped images would be noticed: byte 40 of
      // file 2 is 282, stored as 26.
      for (uint32_t p = 0; p < kW * kH * 4; ++p) pixels[p] = uint8_t(p * 7 + i);
      paths.push_back(std::string(folder) + "/shot" + std::to_string(i) + ".png");
      manager.addTask(new PNGorJPGTask(paths.back().c_str(), ImageDescriptor{kW, kH, 32, 4, 0}, pixels),
                      nullptr);
    }
    EXPECT_GT(pendingAsyncSaveBytes.load(), before);
  }
  EXPECT_EQ(pendingAsyncSaveBytes.load(), before);
  // libpng filters the rows as it likes: Pillow decodes every file and checks its pixels.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "for k,f in enumerate(sys.argv[1:]):\n"
      " i=Image.open(f)\n"
      " assert i.size==(37,5) and i.mode=='RGBA',f\n"
      " assert i.tobytes()==bytes(((q*7+k)&255) for q in range(37*5*4)),f\n"
      "print('ok')\n";
  // The quoted EOF keeps the shell from expanding anything in the script. The paths follow in the
  // order they were saved, so the script's k equals the i of the loop above.
  std::string command = "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\"";
  for (const std::string& path : paths) command += " '" + path + "'";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  // A failed assert in the script prints nothing to standard output, so `line` stays empty and the
  // comparison below fails.
  EXPECT_NE(fgets(line, sizeof(line), out), nullptr);
  pclose(out);
  EXPECT_STREQ(line, "ok\n");
  // The files go first, because rmdir removes only an empty folder.
  for (const std::string& path : paths) unlink(path.c_str());
  rmdir(folder);
}

TEST_F(AsyncTaskManagerTest, FailedSaveStillReleasesItsBytes) {
  const int64_t before = pendingAsyncSaveBytes.load();
  {
    AsyncTaskManager manager(pool.get(), 1);
    manager.addTask(
        new PNGorJPGTask("/nonexistent-folder/x.png", ImageDescriptor{4, 4, 32, 4, 0}, new uint8_t[64]),
        nullptr);
    manager.addTask(new PNGorJPGTask("/tmp/x.JPG", ImageDescriptor{4, 4, 32, 4, 0}, new uint8_t[64]),
                    nullptr);
  }
  EXPECT_EQ(pendingAsyncSaveBytes.load(), before);
}

TEST(IndexAllocator, ReusesTheMostRecentlyFreedIndex) {
  IndexAllocator allocator;
  EXPECT_EQ(allocator.allocate(), 0);
  EXPECT_EQ(allocator.allocate(), 1);
  EXPECT_EQ(allocator.allocate(), 2);
  EXPECT_EQ(allocator.highest, 2);
  // The index is freed by hand, so the list and `live` must change together. Here `live` drops
  // from 3 to 2, and the next allocate takes 1 from the list and leaves `highest` at 2.
  allocator.freeIndices.append(1);
  --allocator.live;
  EXPECT_EQ(allocator.allocate(), 1);
  EXPECT_EQ(allocator.highest, 2);
  EXPECT_EQ(allocator.live, 3);
  // The free list is empty again, so the next index is one above the highest.
  EXPECT_EQ(allocator.allocate(), 3);
}
