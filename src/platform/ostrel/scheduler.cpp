/*
 * Runs submitted tasks on a fixed set of threads and builds a range-splitting parallel-for on top.
 * A task goes through submit into a queue under the scheduler's mutex; a worker pops it, execute
 * runs it with its follow-ups, marks it done and wakes waiters. Waiting goes through waitUntil,
 * where a worker of the same scheduler runs queued tasks and other threads sleep. Thread-local
 * variables tell a thread which scheduler and worker it belongs to.
 */
#include "platform/ostrel/scheduler.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/ostrel/ostrel_lib.h"
#include "utils/core/thread_manager.h"

namespace Ostrel {

namespace {

thread_local Scheduler* t_scheduler = nullptr;
thread_local int t_workerIndex = -1;
// Innermost context at the back; one stack per thread, whichever scheduler object the push goes
// through.
thread_local std::vector<std::pair<uint64_t, int>> t_executionStack;

// A setting of 1000 gives 256; zero, a negative number or text without a leading number falls
// through to the processor count.
int defaultWorkerCount() {
  if (const char* env = std::getenv("OSTREL_WORKER_THREADS")) {
    const int n = std::atoi(env);
    if (n > 0) return n > 256 ? 256 : n;
  }
  const int n = ZUtils::getNumProcessors(false);
  return n > 0 ? n : 1;
}

struct Instances {
  std::mutex mutex;
  int count = 0;  // 0: the default
  std::unique_ptr<Scheduler> high, normal;
};

Instances& instances() {
  static Instances i;
  return i;
}

// `which` selects the member to fill. The lock is held during construction, so concurrent first
// calls build one scheduler.
Scheduler& instance(std::unique_ptr<Scheduler> Instances::*which) {
  Instances& i = instances();
  std::lock_guard lock(i.mutex);
  auto& s = i.*which;
  if (!s) s = std::make_unique<Scheduler>(i.count > 0 ? i.count : defaultWorkerCount());
  return *s;
}

}  // namespace

Task::~Task() = default;

void Task::wait() {
  Scheduler* s = m_scheduler.load(std::memory_order_acquire);
  // Must precede the done check: execute marks the task done and then reads m_waitedOn, so with
  // the reverse order here it could skip the wake-up and leave this thread asleep.
  m_waitedOn.store(true, std::memory_order_seq_cst);
  if (s && !isDone()) s->waitUntil([this] { return isDone(); });
  if (m_error) std::rethrow_exception(m_error);
}

int Task::getWorkerThreadIndex() { return t_workerIndex; }

Scheduler::Scheduler(int workerCount) {
  if (workerCount < 1) workerCount = 1;
  m_workers.reserve(size_t(workerCount));
  for (int i = 0; i < workerCount; ++i) m_workers.emplace_back([this, i] { workerMain(i); });
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex so that a worker between its check and its sleep cannot miss it.
    m_stopping = true;
  }
  m_workCv.notify_all();
  for (auto& t : m_workers) t.join();
}

Scheduler& Scheduler::highPriorityInstance() { return instance(&Instances::high); }
Scheduler& Scheduler::getDefaultScheduler() { return instance(&Instances::normal); }
Scheduler* Scheduler::getWorkerThreadScheduler() { return t_scheduler; }
int Scheduler::parallelWorkerThreadsCount() { return getDefaultScheduler().workerCount(); }

void Scheduler::setWorkerCountForTesting(int count) {
  Instances& i = instances();
  std::unique_ptr<Scheduler> oldHigh, oldNormal;
  {
    std::lock_guard lock(i.mutex);
    i.count = count > 0 ? count : 0;
    oldHigh = std::move(i.high);
    oldNormal = std::move(i.normal);
  }
  // Joined outside the lock: a worker finishing its last task may ask for an instance.
}

void Scheduler::submit(const SharedPtr<Task>& task, TaskPriority priority, int affinity) {
  if (!task) Detail::throwStopException("Ostrel/Scheduler", __LINE__);
  if ((priority != TaskPriority::Normal && priority != TaskPriority::High) || affinity != kAnyWorkerAffinity)
    Detail::throwStopException("Ostrel/Scheduler", __LINE__);
  task->m_scheduler.store(this, std::memory_order_release);
  bool wake;
  {
    std::lock_guard lock(m_mutex);
    (priority == TaskPriority::High ? m_high : m_normal).push_back(task);
    // Nobody asleep means no notification is needed: a busy worker looks at the queues again
    // before it sleeps.
    wake = m_sleepers > 0;
  }
  if (wake) m_workCv.notify_one();
}

// Needs m_mutex held and at least one queue non-empty, since back() on an empty deque is
// undefined.
SharedPtr<Task> Scheduler::popLocked() {
  auto& q = !m_high.empty() ? m_high : m_normal;
  // Newest first: a worker that split a range continues near its own data.
  SharedPtr<Task> t = std::move(q.back());
  q.pop_back();
  return t;
}

// The submitted task alone is marked done and receives the error, even when a follow-up threw. The
// error is stored before m_done because wait reads it once it has seen the flag.
void Scheduler::execute(SharedPtr<Task> task) {
  SharedPtr<Task> current = task;
  try {
    while (current) {
      SharedPtr<Task> next = current->run();
      current = std::move(next);
    }
  } catch (...) {
    task->m_error = std::current_exception();
  }
  task->m_done.store(true, std::memory_order_seq_cst);
  if (task->m_waitedOn.load(std::memory_order_seq_cst)) wakeWaiters();
}

void Scheduler::wakeWaiters() {
  if (m_waiters.load(std::memory_order_seq_cst) > 0) {
    // Taken so that a waiter between its check and its sleep cannot miss it.
    { std::lock_guard lock(m_mutex); }
    // Outside threads sleep on m_doneCv and helping workers on m_workCv, so both are notified.
    m_doneCv.notify_all();
    m_workCv.notify_all();
  }
}

void Scheduler::workerMain(int index) {
  t_scheduler = this;
  t_workerIndex = index;
  for (;;) {
    SharedPtr<Task> task;
    {
      std::unique_lock lock(m_mutex);
      ++m_sleepers;
      m_workCv.wait(lock, [this] { return m_stopping || hasWorkLocked(); });
      --m_sleepers;
      // No work here means m_stopping ended the wait. Testing the queues rather than the flag lets
      // workers drain queued tasks before they exit.
      if (!hasWorkLocked()) return;
      task = popLocked();
    }
    execute(std::move(task));
  }
}

// `done` is also evaluated with m_mutex held, so it must not submit to this scheduler or call its
// wakeWaiters.
void Scheduler::waitUntil(const std::function<bool()>& done) {
  const bool helping = t_scheduler == this;
  while (!done()) {
    SharedPtr<Task> task;
    {
      std::unique_lock lock(m_mutex);
      // Counted before the condition is checked again, so that wakeWaiters does not take its early
      // exit while this thread goes to sleep.
      m_waiters.fetch_add(1, std::memory_order_seq_cst);
      if (helping) {
        // A helping worker counts as a sleeper too, so that submit notifies it of new work.
        ++m_sleepers;
        m_workCv.wait(lock, [&] { return done() || hasWorkLocked(); });
        --m_sleepers;
      } else {
        m_doneCv.wait(lock, done);
      }
      m_waiters.fetch_sub(1, std::memory_order_seq_cst);
      // Checked again so that a wait that is already over does not start another task.
      if (helping && !done() && hasWorkLocked()) task = popLocked();
    }
    if (task) execute(std::move(task));
  }
}

// Only the innermost entry is compared, with both kind and affinity: pushing (5, -2) twice enters
// once, but (5, -2), (7, -2), (5, -2) makes three entries.
bool Scheduler::pushExecutionStack(uint64_t kind, int affinity) {
  if (!t_executionStack.empty() && t_executionStack.back() == std::make_pair(kind, affinity)) return false;
  t_executionStack.emplace_back(kind, affinity);
  return true;
}

void Scheduler::popExecutionStack() {
  if (t_executionStack.empty()) Detail::throwStopException("Ostrel/Scheduler", __LINE__);
  t_executionStack.pop_back();
}

uint64_t Scheduler::currentExecutionKind() { return t_executionStack.empty() ? 0 : t_executionStack.back().first; }

namespace Detail {

namespace {

std::atomic<void (*)()> g_abortHook{nullptr};

struct ParallelForState {
  std::function<void(int64_t, int64_t, const std::atomic<bool>&)> range;
  int64_t grain;
  TaskPriority priority;
  Scheduler* scheduler;
  std::atomic<bool> abort{false};
  // Starts at 1 for the first RangeTask, which is submitted without an increment.
  std::atomic<int64_t> outstanding{1};
  std::mutex errorMutex;
  std::exception_ptr error;
};

class RangeTask final : public Task {
 public:
  RangeTask(SharedPtr<ParallelForState> state, int64_t begin, int64_t end)
      : m_state(std::move(state)), m_begin(begin), m_end(end) {}

  SharedPtr<Task> run() override {
    ParallelForState& st = *m_state;
    // After an abort the range is skipped, but the count below still drops, or the caller would
    // wait for ever.
    if (!st.abort.load(std::memory_order_acquire)) {
      try {
        // With grain 3, [0, 10) submits [5, 10), then [2, 5), and runs [0, 2) itself.
        while (m_end - m_begin > st.grain) {
          const int64_t mid = m_begin + (m_end - m_begin) / 2;
          Scheduler* target = Scheduler::getWorkerThreadScheduler();
          if (!target) target = st.scheduler;
          // Raised before the submit: otherwise the new half could finish first and bring the
          // count to zero while this task still runs.
          st.outstanding.fetch_add(1, std::memory_order_relaxed);
          target->submit(makeShared<RangeTask>(m_state, mid, m_end), st.priority);
          m_end = mid;
        }
        st.range(m_begin, m_end, st.abort);
      } catch (...) {
        {
          std::lock_guard lock(st.errorMutex);
          // Keeps the first error; later ones are dropped.
          if (!st.error) st.error = std::current_exception();
        }
        st.abort.store(true, std::memory_order_seq_cst);
        if (auto hook = g_abortHook.load()) hook();
      }
    }
    // The caller waits for the count to reach zero.
    if (st.outstanding.fetch_sub(1, std::memory_order_seq_cst) == 1) st.scheduler->wakeWaiters();
    return {};
  }

 private:
  SharedPtr<ParallelForState> m_state;
  int64_t m_begin, m_end;
};

}  // namespace

void setParallelForAbortHook(void (*hook)()) { g_abortHook.store(hook); }

void parallelForRanges(Scheduler& scheduler, int64_t begin, int64_t end, int64_t grain, TaskPriority priority,
                       const std::function<void(int64_t, int64_t, const std::atomic<bool>&)>& range) {
  if (end <= begin) return;
  auto state = makeShared<ParallelForState>();
  // The copy may still refer to the caller's body, as parallelFor's lambda does; that holds
  // because this call waits for the count to reach zero.
  state->range = range;
  // At least 1: with grain 0 a single index would be split for ever, as mid equals begin.
  state->grain = grain > 0 ? grain : 1;
  state->priority = priority;
  state->scheduler = &scheduler;
  scheduler.submit(makeShared<RangeTask>(state, begin, end), priority);
  scheduler.waitUntil([&] { return state->outstanding.load(std::memory_order_seq_cst) == 0; });
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace Detail
}  // namespace Ostrel
