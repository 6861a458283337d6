/*
 * Runs tasks, waits, parallel loops and the execution stack on real worker threads. The
 * parameterised cases repeat with 1, 2 and 8 workers: the fixture sets that count through a hook
 * before the case and resets it with 0 afterwards, so these cases take their schedulers from the
 * static accessors and compare with GetParam(). Small Task subclasses record what run() saw, and
 * the test thread reads those records after wait() has returned. The plain cases at the end build
 * a one-worker Scheduler of their own.
 */
#include "platform/ostrel/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel {
namespace {

// Each case runs with the process's schedulers made again with this many workers.
class SchedulerWorkers : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { Scheduler::setWorkerCountForTesting(GetParam()); }
  void TearDown() override { Scheduler::setWorkerCountForTesting(0); }
};

TEST_P(SchedulerWorkers, TheHookSetsTheWorkerCountOfBothSchedulers) {
  EXPECT_EQ(Scheduler::getDefaultScheduler().workerCount(), GetParam());
  EXPECT_EQ(Scheduler::highPriorityInstance().workerCount(), GetParam());
  EXPECT_EQ(Scheduler::parallelWorkerThreadsCount(), GetParam());
}

TEST_P(SchedulerWorkers, ParallelForRunsEveryIndexExactlyOnce) {
  constexpr int64_t kCount = 10'000'000;
  // One counter per index tells both failures apart from success: a skipped index stays at 0 and a
  // repeated one reaches 2.
  std::vector<std::atomic<uint8_t>> hits(kCount);
  parallelFor(Scheduler::highPriorityInstance(), 0, kCount, 6400,
              [&](int64_t i) { hits[size_t(i)].fetch_add(1, std::memory_order_relaxed); }, TaskPriority::High);
  // Summing the mismatches gives one expectation to report instead of up to ten million.
  int64_t wrong = 0;
  for (auto& h : hits) wrong += h.load() != 1;
  EXPECT_EQ(wrong, 0);
}

// At namespace scope so that the hook's captureless lambda can reach it. It keeps its value
// between parameter runs, so the case must clear it before installing the hook.
std::atomic<bool> g_abortSeen{false};

TEST_P(SchedulerWorkers, AStopInABodyReachesTheCallerAndNoBodyStartsAfterItWasSeen) {
  constexpr int64_t kCount = 2'000'000, kThrowAt = 777'777;
  std::atomic<int> startedAfterAbort{0}, running{0};
  std::atomic<int64_t> bodies{0};
  g_abortSeen = false;
  Detail::setParallelForAbortHook([] { g_abortSeen.store(true); });
  bool caught = false;
  try {
    parallelFor(Scheduler::getDefaultScheduler(), 0, kCount, 6400, [&](int64_t i) {
      running.fetch_add(1);
      if (g_abortSeen.load()) startedAfterAbort.fetch_add(1);
      bodies.fetch_add(1);
      if (i == kThrowAt) {
        // The throw skips the decrement at the end of the body, so this path needs its own;
        // without it running would still be 1 in the handler.
        running.fetch_sub(1);
        Detail::throwStopException("Test/Source", 4242);
      }
      running.fetch_sub(1);
    });
  } catch (const StopException& e) {
    caught = true;
    EXPECT_EQ(e.source(), "Test/Source");
    EXPECT_EQ(e.line(), 4242);
    // The caller hears of it only once every task has ended.
    EXPECT_EQ(running.load(), 0);
  }
  // Removed before the ASSERT, which returns from the test on failure and would leave the hook
  // installed for later cases.
  Detail::setParallelForAbortHook(nullptr);
  ASSERT_TRUE(caught);
  EXPECT_TRUE(g_abortSeen.load());
  // A body on another worker that passed its abort check just before the
  // flag was set may still start: at most one per other worker.
  EXPECT_LE(startedAfterAbort.load(), GetParam() - 1);
  EXPECT_LT(bodies.load(), kCount);
}

TEST_P(SchedulerWorkers, ANestedParallelForWaitedOnFromWorkersFinishes) {
  std::atomic<int64_t> sum{0};
  Scheduler& s = Scheduler::getDefaultScheduler();
  // The body runs on a worker, as the first expectation checks. With one worker it occupies the
  // only one there is, so the inner loop can finish only if the waiting worker runs the inner work
  // itself.
  parallelFor(s, 0, 64, 1, [&](int64_t outer) {
    EXPECT_EQ(Scheduler::getWorkerThreadScheduler(), &s);
    parallelFor(s, 0, 1000, 10, [&](int64_t inner) { sum.fetch_add(outer * 1000 + inner); });
  });
  // outer * 1000 + inner takes each value from 0 to 63,999 once, so the sum is 64,000 * 63,999 / 2
  // = 2,047,968,000. The product before the division exceeds 32 bits, hence int64_t.
  const int64_t n = 64 * 1000;
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

// A chain of tasks: each run() notes its worker and returns a follow-up one level lower, until
// depth 0 returns none. Depth 5 therefore records 6 entries. The vector has no lock, so the runs
// of a chain must follow one another, and it must outlive the whole chain.
class RecordingTask : public Task {
 public:
  RecordingTask(int depth, std::vector<int>* workers) : m_depth(depth), m_workers(workers) {}
  SharedPtr<Task> run() override {
    m_workers->push_back(Task::getWorkerThreadIndex());
    if (m_depth == 0) return {};
    return makeShared<RecordingTask>(m_depth - 1, m_workers);
  }

 private:
  int m_depth;
  std::vector<int>* m_workers;
};

TEST_P(SchedulerWorkers, AFollowUpTaskRunsOnTheWorkerThatRanItsParent) {
  for (int round = 0; round < 20; ++round) {
    std::vector<int> workers;
    auto task = makeShared<RecordingTask>(5, &workers);
    Scheduler::getDefaultScheduler().submit(task, TaskPriority::Normal, kAnyWorkerAffinity);
    // Waiting on the first task has to cover its follow-ups too; otherwise the vector could be
    // read, or go out of scope, while the chain still appends to it.
    task->wait();
    ASSERT_EQ(workers.size(), 6u);
    EXPECT_GE(workers[0], 0);
    for (int w : workers) EXPECT_EQ(w, workers[0]);
  }
}

class ProbeTask : public Task {
 public:
  SharedPtr<Task> run() override {
    scheduler = Scheduler::getWorkerThreadScheduler();
    index = Task::getWorkerThreadIndex();
    return {};
  }
  Scheduler* scheduler = nullptr;
  // Neither a worker index nor the -1 reported off the workers, so a probe that never ran cannot
  // pass for one that did.
  int index = -5;
};

TEST_P(SchedulerWorkers, TheWorkerThreadSchedulerIsNullOffTheWorkersAndTheSchedulerOnThem) {
  EXPECT_EQ(Scheduler::getWorkerThreadScheduler(), nullptr);
  EXPECT_EQ(Task::getWorkerThreadIndex(), -1);
  for (Scheduler* s : {&Scheduler::getDefaultScheduler(), &Scheduler::highPriorityInstance()}) {
    auto probe = makeShared<ProbeTask>();
    s->submit(probe, TaskPriority::High);
    probe->wait();
    EXPECT_EQ(probe->scheduler, s);
    EXPECT_GE(probe->index, 0);
    EXPECT_LT(probe->index, GetParam());
  }
}

class ThrowingTask : public Task {
 public:
  SharedPtr<Task> run() override { Detail::throwStopException("Test/Task", 7); }
};

TEST_P(SchedulerWorkers, WaitRethrowsWhatATaskThrew) {
  auto task = makeShared<ThrowingTask>();
  Scheduler::getDefaultScheduler().submit(task);
  EXPECT_THROW(task->wait(), StopException);
  // Ending by an exception still counts as done.
  EXPECT_TRUE(task->isDone());
}

// Under ThreadSanitizer this is the check that submitting and waiting from
// many threads at once shares nothing unguarded.
TEST_P(SchedulerWorkers, SixteenThreadsSubmitAndWaitOnOneScheduler) {
  Scheduler& s = Scheduler::getDefaultScheduler();
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        std::vector<int> workers;
        auto task = makeShared<RecordingTask>(2, &workers);
        s.submit(task, k % 2 ? TaskPriority::High : TaskPriority::Normal);
        task->wait();
        ran.fetch_add(int(workers.size()));
        parallelFor(s, 0, 100, 7, [&](int64_t) { ran.fetch_add(1); });
      }
    });
  for (auto& t : threads) t.join();
  // Each round adds 3 for a chain of depth 2 and 100 for the loop, so 16 threads with 50 rounds
  // give 800 * 103 = 82,400.
  EXPECT_EQ(ran.load(), 16 * 50 * (3 + 100));
}

INSTANTIATE_TEST_SUITE_P(Workers, SchedulerWorkers, ::testing::Values(1, 2, 8),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(Scheduler, SubmitStopsOnAPriorityOrAffinityItDoesNotKnow) {
  Scheduler s(1);
  // The same task goes through both refused submissions and then a valid one, so a refusal must
  // leave it fit to be submitted.
  auto task = makeShared<ProbeTask>();
  EXPECT_THROW(s.submit(task, TaskPriority(3)), StopException);
  EXPECT_THROW(s.submit(task, TaskPriority::Normal, 0), StopException);
  s.submit(task, TaskPriority::Normal, kAnyWorkerAffinity);
  task->wait();
  EXPECT_TRUE(task->isDone());
}

TEST(Scheduler, TheExecutionStackIsEnteredOnceForTheSameContext) {
  Scheduler s(1);
  EXPECT_EQ(Scheduler::currentExecutionKind(), 0u);
  ASSERT_TRUE(s.pushExecutionStack(9, kAnyWorkerAffinity));
  // The refused push adds no entry and needs no pop. The kinds run 0, 9, 9, 3, then back to 9 and
  // 0 with two pops, and a third pop finds the stack empty and throws.
  EXPECT_FALSE(s.pushExecutionStack(9, kAnyWorkerAffinity));
  ASSERT_TRUE(s.pushExecutionStack(3, kAnyWorkerAffinity));
  EXPECT_EQ(Scheduler::currentExecutionKind(), 3u);
  s.popExecutionStack();
  EXPECT_EQ(Scheduler::currentExecutionKind(), 9u);
  s.popExecutionStack();
  EXPECT_EQ(Scheduler::currentExecutionKind(), 0u);
  EXPECT_THROW(s.popExecutionStack(), StopException);
}

}  // namespace
}  // namespace Ostrel
