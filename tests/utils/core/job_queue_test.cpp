/*
 * Drives the job queue with real threads, first its bounded index queue alone and then the whole
 * queue. A job takes the same path each time: acquireSlot, submit with a group, process on a
 * worker, then wait on the group. CountingProc records what the workers did in atomics, which the
 * tests read after wait. Slots limit how many jobs are outstanding, and start and stop calls are
 * counted in pairs.
 */
#include "utils/core/job_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/wait_until.h"
#include "utils/core/win_thread_manager.h"

using namespace ZUtils;

namespace {

// Counts jobs and the most that ran at once; a job may be held until released.
class CountingProc : public JobProc {
 public:
  std::atomic<int> processed{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<int> badThreadIndex{0};
  std::atomic<bool> hold{false};
  int threads = 0;
  std::vector<std::atomic<int>>* perItem = nullptr;

  // The data pointer carries an item index as a plain integer and is never dereferenced; it is
  // read only when perItem is set.
  void process(int32_t threadIndex, int32_t slotIndex, void* data) override {
    const int now = ++inFlight;
    int seen = maxInFlight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this thread has stored its value or another has stored one at least as large.
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    if (threadIndex < 0 || threadIndex >= threads) badThreadIndex++;
    // Blocks while hold is true. Clearing the flag does not wake a sleeping worker by itself, so
    // the releasing side must also call notify_all.
    hold.wait(true);
    if (perItem) (*perItem)[reinterpret_cast<intptr_t>(data)]++;
    --inFlight;
    processed++;
  }
};

// Members are destroyed in reverse order, so the queue goes first, while the pool it was given
// still exists.
struct JobQueueOnPool : ::testing::Test {
  std::unique_ptr<WinThreadManager> pool{newDefaultThreadManager()};
  JobQueue queue;
  void SetUp() override { ASSERT_TRUE(queue.setThreadManager(pool.get())); }
};

}  // namespace

TEST(JobQueueIndexQueue, ValuesComeOutOnceAcrossProducersAndConsumers) {
  JobQueue::IndexQueue q(4);  // small, so that both ends block
  for (int i = 0; i < 4; ++i) q.push(i);
  // Empties the queue again after filling it, so the threads below start with no values left over.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.pop(), i);
  constexpr int kPerProducer = 5000, kProducers = 3, kConsumers = 3;
  std::vector<std::atomic<int>> seen(kPerProducer * kProducers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) q.push(p * kPerProducer + i);
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      // Three consumers take 5000 values each, exactly the 15000 pushed; with unequal totals a
      // thread would block for good and join would hang.
      for (int i = 0; i < kPerProducer; ++i) seen[q.pop()]++;
    });
  for (auto& t : threads) t.join();
  for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST_F(JobQueueOnPool, SlotsThrottleTheCallerUntilAJobEnds) {
  CountingProc proc;
  proc.threads = 4;
  EXPECT_TRUE(queue.start(4, 2));
  EXPECT_EQ(queue.capacity(), 5);
  JobQueue::JobGroup* group = queue.newJobGroup(&proc);
  // Set before the first submit, so that no job can finish and give its slot back early.
  proc.hold = true;
  std::set<int> slots;
  for (int i = 0; i < 5; ++i) {
    const int slot = queue.acquireSlot();
    slots.insert(slot);
    queue.submit(group, slot, nullptr);
  }
  EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3, 4}));
  std::atomic<int> sixth{-2};
  std::atomic<pid_t> takerId{0};
  std::thread taker([&] {
    takerId = testsupport::currentThreadId();
    sixth = queue.acquireSlot();
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return takerId.load() != 0; }));
  // Waits until the taker sleeps, so the check that follows sees a blocked acquireSlot and not a
  // thread that has yet to reach it.
  ASSERT_TRUE(testsupport::waitUntilThreadSleeps(takerId));
  EXPECT_EQ(sixth.load(), -2);  // every slot is in flight
  proc.hold = false;
  proc.hold.notify_all();
  taker.join();
  EXPECT_GE(sixth.load(), 0);
  // This slot was taken without submitting a job, so it has to be returned by hand.
  queue.releaseSlot(sixth.load());
  queue.wait(group);
  EXPECT_EQ(proc.processed.load(), 5);
  EXPECT_LE(proc.maxInFlight.load(), 4);
  EXPECT_TRUE(queue.stop());
  queue.deleteJobGroup(group);
}

TEST_F(JobQueueOnPool, EveryJobRunsOnceAndWaitSeesThemAll) {
  CountingProc proc;
  proc.threads = 3;
  std::vector<std::atomic<int>> perItem(2000);
  proc.perItem = &perItem;
  queue.start(3, 4);
  JobQueue::JobGroup* group = queue.newJobGroup(&proc);
  queue.wait(group);  // nothing outstanding: returns at once
  for (int round = 0; round < 2; ++round) {
    for (intptr_t i = 0; i < 1000; ++i)
      queue.submit(group, queue.acquireSlot(), reinterpret_cast<void*>(i + 1000 * round));
    queue.wait(group);
    EXPECT_EQ(proc.processed.load(), 1000 * (round + 1));
  }
  for (auto& n : perItem) ASSERT_EQ(n.load(), 1);
  EXPECT_EQ(proc.badThreadIndex.load(), 0);
  EXPECT_LE(proc.maxInFlight.load(), 3);
  queue.stop();
  queue.deleteJobGroup(group);
}

TEST_F(JobQueueOnPool, StartsAndStopsAreCounted) {
  EXPECT_FALSE(queue.stop());  // never started
  EXPECT_TRUE(queue.start(2, 3));
  EXPECT_FALSE(queue.start(2, 3));
  EXPECT_FALSE(queue.setThreadManager(nullptr));  // not while started
  // Two starts need two stops: the first stop returns false and leaves the workers running, the
  // second returns true.
  EXPECT_FALSE(queue.stop());
  // Still running after the first stop.
  CountingProc proc;
  proc.threads = 2;
  JobQueue::JobGroup* group = queue.newJobGroup(&proc);
  queue.submit(group, queue.acquireSlot(), nullptr);
  queue.wait(group);
  EXPECT_EQ(proc.processed.load(), 1);
  EXPECT_TRUE(queue.stop());
  EXPECT_FALSE(queue.stop());

  // Started again with the same capacity, every slot is free.
  EXPECT_TRUE(queue.start(2, 3));
  std::set<int> slots;
  for (int i = 0; i < 3; ++i) slots.insert(queue.acquireSlot());
  EXPECT_EQ(slots, (std::set<int>{0, 1, 2}));
  for (int s : slots) queue.releaseSlot(s);
  EXPECT_TRUE(queue.stop());
  queue.deleteJobGroup(group);
}

TEST(JobQueue, DestroyingAStartedQueueEndsItsWorkers) {
  CountingProc proc;
  proc.threads = 2;
  {
    JobQueue queue;
    queue.setThreadManager(nullptr);  // a pool of its own
    queue.start(2, 2);
    // The second start is never matched by a stop, so the destructor has to end the workers
    // despite a count of two.
    queue.start(2, 2);
    JobQueue::JobGroup* group = queue.newJobGroup(&proc);
    for (int i = 0; i < 10; ++i) queue.submit(group, queue.acquireSlot(), nullptr);
    queue.wait(group);
    queue.deleteJobGroup(group);
  }
  EXPECT_EQ(proc.processed.load(), 10);
}
