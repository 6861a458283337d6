#pragma once
// The task scheduler: worker threads that run submitted tasks, waits that let
// a waiting worker run other tasks (so nested parallel sections cannot
// deadlock), and the range-splitting parallel-for over it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ostrel/shared_ptr.h"

namespace Ostrel {

enum class TaskPriority : int { Normal = 2, High = 4 };

// Affinity of a task that any worker may run.
inline constexpr int kAnyWorkerAffinity = -2;

class Scheduler;

class Task {
 public:
  virtual ~Task();
  // Runs the task; a returned task is a follow-up that the same worker runs
  // next, before this task counts as done.
  virtual SharedPtr<Task> run() = 0;
  // Returns when this task and its follow-ups have run, and rethrows what
  // their run threw. A worker of the task's scheduler runs other tasks
  // meanwhile. A task never submitted returns at once.
  void wait();
  bool isDone() const { return m_done.load(std::memory_order_acquire); }
  // Index of the calling thread among its scheduler's workers; -1 off them.
  static int getWorkerThreadIndex();

 private:
  friend class Scheduler;
  std::atomic<bool> m_done{false};
  std::atomic<Scheduler*> m_scheduler{nullptr};
  std::atomic<bool> m_waitedOn{false};
  std::exception_ptr m_error;
};

class Scheduler {
 public:
  explicit Scheduler(int workerCount);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The process's two schedulers, made on first use with the worker count
  // of OSTREL_WORKER_THREADS (else one per processor).
  static Scheduler& highPriorityInstance();
  static Scheduler& getDefaultScheduler();
  // The scheduler whose worker the calling thread is; null off the workers.
  static Scheduler* getWorkerThreadScheduler();
  // Workers of the default scheduler.
  static int parallelWorkerThreadsCount();
  // Test hook: makes both schedulers again with `count` workers (0: the
  // default count). No task may be pending, and no reference to the old
  // schedulers may be used afterwards.
  static void setWorkerCountForTesting(int count);

  // Queues a task. Priorities 2 and 4 (4 runs first) and the affinity -2 are
  // accepted; anything else stops.
  void submit(const SharedPtr<Task>& task, TaskPriority priority = TaskPriority::Normal,
              int affinity = kAnyWorkerAffinity);
  int workerCount() const { return int(m_workers.size()); }

  // Enters an execution context of `kind` on the calling thread; true when
  // popExecutionStack must follow (false when the same context is the
  // innermost already, which then is not entered twice).
  bool pushExecutionStack(uint64_t kind, int affinity);
  void popExecutionStack();
  // The innermost execution context's kind on the calling thread; 0 outside any.
  static uint64_t currentExecutionKind();

  // Returns when `done` answers true, checked whenever a waited-on task
  // ends or wakeWaiters is called. A worker of this scheduler runs queued
  // tasks meanwhile.
  void waitUntil(const std::function<bool()>& done);
  // Makes every waitUntil check its condition again.
  void wakeWaiters();

 private:
  void workerMain(int index);
  SharedPtr<Task> popLocked();
  bool hasWorkLocked() const { return !m_high.empty() || !m_normal.empty(); }
  void execute(SharedPtr<Task> task);

  std::mutex m_mutex;
  std::condition_variable m_workCv;
  std::condition_variable m_doneCv;
  std::deque<SharedPtr<Task>> m_high, m_normal;
  int m_sleepers = 0;
  std::atomic<int> m_waiters{0};
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

// An execution context of `kind` on the calling thread for as long as the
// scope lasts (not entered twice when it is the innermost already).
class ExecutionStackScope {
 public:
  ExecutionStackScope(Scheduler& scheduler, uint64_t kind, int affinity = kAnyWorkerAffinity)
      : m_scheduler(scheduler), m_pushed(scheduler.pushExecutionStack(kind, affinity)) {}
  ~ExecutionStackScope() {
    if (m_pushed) m_scheduler.popExecutionStack();
  }
  ExecutionStackScope(const ExecutionStackScope&) = delete;
  ExecutionStackScope& operator=(const ExecutionStackScope&) = delete;

 private:
  Scheduler& m_scheduler;
  bool m_pushed;
};

namespace Detail {

// The parallel-for over [begin, end): `range` runs sub-ranges of at most
// `grain` indices and returns early once `abort` is set.
void parallelForRanges(Scheduler& scheduler, int64_t begin, int64_t end, int64_t grain, TaskPriority priority,
                       const std::function<void(int64_t, int64_t, const std::atomic<bool>& abort)>& range);

// Test hook: called on the thread that set a parallel-for's abort flag, right
// after it set it (null: none).
void setParallelForAbortHook(void (*hook)());

}  // namespace Detail

// Runs body(i) for every i in [begin, end) on `scheduler` and waits. A range
// above the grain is halved and its upper half submitted. The first exception
// of a body sets a shared abort flag: no body starts after it has been seen,
// and it reaches the caller once every task has ended.
template <class Body>
void parallelFor(Scheduler& scheduler, int64_t begin, int64_t end, int64_t grain, Body&& body,
                 TaskPriority priority = TaskPriority::Normal) {
  Detail::parallelForRanges(scheduler, begin, end, grain, priority,
                            [&body](int64_t b, int64_t e, const std::atomic<bool>& abort) {
                              for (int64_t i = b; i < e; ++i) {
                                if (abort.load(std::memory_order_relaxed)) return;
                                body(i);
                              }
                            });
}

}  // namespace Ostrel
