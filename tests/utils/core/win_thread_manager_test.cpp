/*
 * Exercises a pool that runs sliced jobs, parallel loops and single procedures on its own threads.
 * Small adapters turn lambdas into jobs, called once per index or once per slice, and a fake
 * progress callback records log lines and hands out abort codes. Job bodies run on pool threads,
 * so what they share with the test is atomic or guarded by a mutex, and it is read once the run
 * has returned or an event or flag has been seen. The default thread count is checked by starting
 * this same program again with another environment.
 */
#include "utils/core/win_thread_manager.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_thread.h"
#include "support/wait_until.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/progress_callback.h"
#include "utils/core/thread_procedure.h"

using namespace ZUtils;

namespace {

// The caller owns the pool, so it ends with the enclosing scope. Whatever its threads still use
// has to outlive that scope.
std::unique_ptr<WinThreadManager> makePool() {
  return std::unique_ptr<WinThreadManager>(newDefaultThreadManager());
}

// A parallel-for whose body is a lambda.
template <class F>
class ForEach : public MultiThreadedFor {
 public:
  explicit ForEach(F f) : body(std::move(f)) {}
  void processIndex(int index, int* abortCode, int threadIndex, int numThreads) override {
    body(index, abortCode, threadIndex, numThreads);
  }
  F body;
};
template <class F>
ForEach<F> forEach(F f) {
  return ForEach<F>(std::move(f));
}

// A job whose slices run a lambda (threadIndex, numThreads).
template <class F>
class Slices : public MultiThreaded {
 public:
  explicit Slices(F f, const char* name = nullptr) : body(std::move(f)), name(name) {}
  // Hands back the shared abort code as it stands, so a slice passes on a stop asked for elsewhere
  // and never starts one itself.
  int run(int* abortCode, int*, int threadIndex, int numThreads) override {
    body(threadIndex, numThreads);
    return *abortCode;
  }
  const char* getName() override { return name; }
  F body;
  const char* name;
};

// The counters are atomic because job bodies read them on pool threads while the run polls. The
// log lines have no lock, so the tests look at them only after the run has returned.
class Sink : public ProgressCallback {
 public:
  std::vector<std::pair<int, std::string>> lines;
  std::atomic<int> abortAfter{-1};  // getAbort answers 5 from this call on
  std::atomic<int> abortQueries{0};
  std::atomic<int> lastProgress{-1};
  std::atomic<int> messagesProcessed{0};
  bool pumpMessages = false;

  int finish() override { return 1; }
  void setProgress(int done) override { lastProgress = done; }
  int getProgress() override { return lastProgress; }
  void setText(const char*) override {}
  int getAbort() override {
    // Calls are numbered from 0: with abortAfter at 1 the first call answers 0 and the second
    // answers 5. A negative abortAfter never stops anything.
    const int n = abortQueries++;
    // Wakes loop bodies that sleep on the counter until the next poll.
    abortQueries.notify_all();
    return abortAfter >= 0 && n >= abortAfter ? 5 : 0;
  }
  int getStatus() override { return 0; }
  bool needsMessageProcessing() override { return pumpMessages; }
  void processMessages() override { ++messagesProcessed; }
  void beginLogBlock() override {}
  void endLogBlock() override {}
  void vlog(int level, const char* format, va_list args) override {
    char text[512];
    vsnprintf(text, sizeof(text), format, args);
    lines.emplace_back(level, text);
  }
  bool has(int level, const std::string& text) const {
    // Compares the whole text, so a newline at the end of a logged line has to be part of the
    // expected string.
    for (const auto& l : lines)
      if (l.first == level && l.second == text) return true;
    return false;
  }
};

std::string selfPath() {
  char path[4096] = {};
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Runs ThreadCountChild.Report in a fresh process with the given
// environment and answers its "threads=<n> workers=<m>" line.
std::pair<int, int> childThreadCounts(const std::string& environment) {
  // Both variables are removed before the case's own settings are added, so values inherited from
  // the caller can't change the result. The filter limits the child to the one reporting test, and
  // the marker variable keeps that test from skipping itself.
  const std::string command = "env -u ZORV_NUM_THREADS -u ZORV_USE_THREAD_AFFINITY " + environment +
                              " SOLVANE_THREAD_COUNT_CHILD=1 '" + selfPath() +
                              "' --gtest_filter=ThreadCountChild.Report 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, -1};
  char line[256];
  std::pair<int, int> result{-1, -1};
  // The child also prints the test framework's own lines, so reading goes on until one line yields
  // both numbers. If none does, the caller normally sees {-1, -1}, which no case expects.
  while (fgets(line, sizeof(line), pipe))
    if (sscanf(line, "threads=%d workers=%d", &result.first, &result.second) == 2) break;
  pclose(pipe);
  return result;
}

int processCpuCount() {
  cpu_set_t set;
  sched_getaffinity(getpid(), sizeof(set), &set);
  return CPU_COUNT(&set);
}

}  // namespace

// Helper for ThreadPool_DefaultThreadCountFollowsTheEnvironment: only does
// something in the child process that test starts.
TEST(ThreadCountChild, Report) {
  if (!getenv("SOLVANE_THREAD_COUNT_CHILD")) GTEST_SKIP() << "runs only as a child of another test";
  auto pool = makePool();
  std::mutex m;
  std::set<int> indices;
  Slices job([&](int threadIndex, int) {
    std::lock_guard<std::mutex> lock(m);
    indices.insert(threadIndex);
  });
  // A count of 0 asks for the default number of slices. The set keeps one entry for each distinct
  // thread index, so its size tells how many workers really took part.
  pool->run(0, &job, nullptr, 0);
  // childThreadCounts parses this line with sscanf, so the two formats must change together.
  printf("threads=%d workers=%d\n", getNumThreads(), int(indices.size()));
}

TEST(ThreadPool, DefaultThreadCountFollowsTheEnvironment) {
  const int processors = getNumProcessors(false);
  EXPECT_EQ(processors, processCpuCount());  // the process's mask over its NUMA nodes
  win32::SYSTEM_INFO info;
  win32::GetSystemInfo(&info);
  const struct {
    const char* environment;
    int threads;
  } cases[] = {
      {"ZORV_NUM_THREADS=3", 3},
      {"", processors},
      {"ZORV_NUM_THREADS=0", processors},
      {"ZORV_NUM_THREADS=-2", processors},
      {"ZORV_USE_THREAD_AFFINITY=0", int(info.dwNumberOfProcessors)},
      {"ZORV_NUM_THREADS=5 ZORV_USE_THREAD_AFFINITY=0", 5},
  };
  for (const auto& c : cases) {
    // Both numbers must agree, the count announced and the count of workers that ran. A setting of
    // 0 or -2 falls back to the processor count, and an explicit 5 wins even with affinity turned
    // off.
    EXPECT_EQ(childThreadCounts(c.environment), std::make_pair(c.threads, c.threads)) << c.environment;
  }
}

TEST(ThreadPool, ProcessorCountWithoutTheTopologyQueryIsTheCurrentGroup) {
  win32::setKernelFunctionHiddenForTesting("GetLogicalProcessorInformationEx", true);
  win32::SYSTEM_INFO info;
  win32::GetSystemInfo(&info);
  EXPECT_EQ(getNumProcessors(false), int(info.dwNumberOfProcessors));
  // The query is made visible again before the test ends, so that later tests count processors the
  // normal way. With true as argument the answer is the current group's count even while the query
  // is there.
  win32::setKernelFunctionHiddenForTesting("GetLogicalProcessorInformationEx", false);
  EXPECT_EQ(getNumProcessors(true), int(info.dwNumberOfProcessors));
}

TEST(ThreadPool, ParallelForVisitsEveryIndexOnceWithThreadIndicesInRange) {
  auto pool = makePool();
  constexpr int kCount = 10000, kThreads = 6;
  std::vector<std::atomic<int>> visits(kCount);
  std::atomic<int> badIndex{0};
  std::vector<std::atomic<int>> perThread(kThreads);
  auto job = forEach([&](int index, int*, int threadIndex, int numThreads) {
    visits[index]++;
    // Failures are counted in an atomic and checked once at the end, rather than reported from
    // inside 10000 calls on six threads.
    if (threadIndex < 0 || threadIndex >= numThreads || numThreads != kThreads ||
        pool->getCurrentThreadIndex() != threadIndex)
      badIndex++;
    perThread[threadIndex]++;
  });
  EXPECT_EQ(MultiThreadedFor::runOnPool(&job, pool.get(), kCount, kThreads, nullptr, 0), 0);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
  EXPECT_EQ(badIndex.load(), 0);
  int sum = 0;
  for (auto& n : perThread) sum += n.load();
  // Each call adds one to its thread's counter, so the sum must equal the number of indices,
  // however unevenly the threads shared them.
  EXPECT_EQ(sum, kCount);

  EXPECT_EQ(pool->getCurrentThreadIndex(), -1);
  std::thread other([&] { EXPECT_EQ(pool->getCurrentThreadIndex(), -1); });
  other.join();
  // A thread of one pool is not a thread of another.
  auto second = makePool();
  std::atomic<int> seenBySecond{0};
  // The body runs on a thread of the first pool but asks the second pool, which must answer -1 as
  // it does for any foreign thread.
  Slices probe([&](int, int) { seenBySecond = second->getCurrentThreadIndex(); });
  pool->run(1, &probe, nullptr, 0);
  EXPECT_EQ(seenBySecond.load(), -1);

  auto empty = forEach([&](int, int*, int, int) { badIndex++; });
  // With a count of 0 the run succeeds without calling the body. The body would raise badIndex,
  // which is still 0 from the checks above.
  EXPECT_EQ(MultiThreadedFor::runOnPool(&empty, pool.get(), 0, 4, nullptr, 0), 0);
  EXPECT_EQ(badIndex.load(), 0);
}

TEST(ThreadPool, SlicesAndPoolLessRunsFlushDenormalsToZero) {
  // The floating-point mode belongs to the thread and the pool-less run below changes it for good,
  // so it is saved here and put back at the end.
  const unsigned saved = _mm_getcsr();
  auto denormalProduct = [] {
    // volatile forces the products to be computed at run time, under the mode then in force. The
    // first result shows whether denormal results are flushed, the second whether denormal inputs
    // are read as zero.
    volatile float a = 1e-30f, b = 1e-10f;  // 1e-40 is a denormal
    volatile float denormalInput = 1e-40f;
    return std::make_pair(a * b, denormalInput * 1.0f);
  };
  _mm_setcsr(0x1F80 | 0x1);  // the default mode with a stale exception flag
  // Proves that the product is a nonzero denormal in the default mode; without this the zeros
  // expected later would show nothing.
  ASSERT_NE(denormalProduct().first, 0.0f);

  auto pool = makePool();
  std::atomic<unsigned> sliceCsr{0};
  std::atomic<bool> sliceZero{false};
  Slices job([&](int, int) {
    sliceCsr = _mm_getcsr();
    const auto p = denormalProduct();
    sliceZero = p.first == 0.0f && p.second == 0.0f;
  });
  pool->run(1, &job, nullptr, 0);
  // The mask drops the six exception flags in the low bits, which the arithmetic may set. 0x9FC0
  // is the default 0x1F80 plus flush-to-zero (0x8000) and denormals-are-zero (0x0040).
  EXPECT_EQ(sliceCsr.load() & 0xFFC0u, 0x9FC0u);
  EXPECT_TRUE(sliceZero.load());

  // Without a pool the calling thread gets the same mode and keeps it.
  const unsigned before = _mm_getcsr();
  Slices inline_([&](int threadIndex, int numThreads) {
    EXPECT_EQ(threadIndex, 0);
    EXPECT_EQ(numThreads, 1);
  });
  // Eight threads are asked for, but without a pool there is one slice, run by the caller as index
  // 0 of 1.
  MultiThreaded::runOnPool(&inline_, nullptr, 8, nullptr, 0);
  // The old exception flags must be gone too: the stale 0x1 set above is cleared while the other
  // bits of the earlier mode remain.
  EXPECT_EQ(_mm_getcsr(), (before & ~0x3Fu) | 0x9FC0u);
  const auto p = denormalProduct();
  EXPECT_EQ(p.first, 0.0f);
  EXPECT_EQ(p.second, 0.0f);
  _mm_setcsr(saved);
}

TEST(ThreadPool, AbortFromTheCallbackStopsALongParallelFor) {
  auto pool = makePool();
  Sink sink;
  sink.pumpMessages = true;
  std::atomic<int> processed{0};
  // Once the first hundred are done, the poll after next asks to stop, and
  // each further item lasts until then: the loop has progress to report
  // and is still far from its end when the stop comes, however slow the
  // machine or however fast the polls (a pending message ends a poll's
  // wait at once).
  auto job = forEach([&](int, int*, int, int) {
    const int item = ++processed;
    if (item <= 100) return;
    // Suppose 4 polls have been made: abortAfter becomes 5, the next poll (number 4) still answers
    // 0 and the one after it (number 5) answers 5. The poll in between gives the run a chance to
    // report progress.
    if (item == 101) sink.abortAfter = sink.abortQueries.load() + 1;
    for (;;) {
      const int stopAt = sink.abortAfter.load(), q = sink.abortQueries.load();
      // The counter is raised before the answer is given, so a value above stopAt means that the
      // stopping poll has begun.
      if (stopAt >= 0 && q > stopAt) break;
      // Waits on the value read above. If a poll came in between, the counter already differs and
      // the wait returns at once, so no wake-up is lost.
      sink.abortQueries.wait(q);  // every poll counts a query
    }
  });
  // The run's result is the code the callback gave, here 5. With 1 << 30 items the loop can't
  // plausibly end by itself first.
  const int result = MultiThreadedFor::runOnPool(&job, pool.get(), 1 << 30, 3, &sink, 1);
  EXPECT_EQ(result, 5);
  EXPECT_LT(processed.load(), 1 << 20);
  EXPECT_GE(sink.abortQueries.load(), 2);
  EXPECT_GT(sink.lastProgress.load(), 0);  // the per-thread counters were summed
  EXPECT_GE(sink.messagesProcessed.load(), 1);
  EXPECT_TRUE(sink.has(30000, "Setting up 3 thread(s)\n"));
  EXPECT_TRUE(sink.has(30000, "Threads completed\n"));
  // A later run starts with a clear abort code.
  sink.abortAfter = -1;
  std::atomic<int> ran{0};
  auto quick = forEach([&](int, int*, int, int) { ran++; });
  EXPECT_EQ(MultiThreadedFor::runOnPool(&quick, pool.get(), 100, 3, &sink, 1), 0);
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPool, BackToBackJobsReuseTheSameThreads) {
  auto pool = makePool();
  std::atomic<int> total{0};
  auto job = forEach([&](int, int*, int, int) { total++; });
  // 2000 runs of 8 items make 16000 calls. The pool must still hold 4 threads afterwards, so each
  // run took up idle threads instead of adding new ones.
  for (int i = 0; i < 2000; ++i) MultiThreadedFor::runOnPool(&job, pool.get(), 8, 4, nullptr, 0);
  EXPECT_EQ(total.load(), 16000);
  EXPECT_EQ(pool->threadCount(), 4);
}

TEST(ThreadPool, ConcurrentJobsNeverShareAThread) {
  auto pool = makePool();
  constexpr int kPerJob = 3;
  std::atomic<int> started{0};
  std::mutex m;
  std::set<pthread_t> threads;
  auto body = [&](int, int) {
    {
      std::lock_guard<std::mutex> lock(m);
      // A pthread_t may be reused once its thread has ended. All six slices are held until the
      // last has started, so equal ids here would mean a shared thread.
      threads.insert(pthread_self());
    }
    started++;
    // Every slice of both jobs is running at once before any returns.
    testsupport::waitUntil([&] { return started.load() >= 2 * kPerJob; });
  };
  Slices a(body), b(body);
  // run returns only when its slices are done, so each job needs its own dispatching thread for
  // the two to overlap.
  std::thread first([&] { pool->run(kPerJob, &a, nullptr, 0); });
  std::thread second([&] { pool->run(kPerJob, &b, nullptr, 0); });
  first.join();
  second.join();
  EXPECT_EQ(started.load(), 2 * kPerJob);
  EXPECT_EQ(threads.size(), size_t(2 * kPerJob));
  EXPECT_EQ(pool->threadCount(), 2 * kPerJob);
}

TEST(ThreadPool, ProcedureRunsOnANamedPoolThreadWithItsIndex) {
  struct Procedure : ThreadProcedure {
    WinThreadManager* pool = nullptr;
    // Starts at -2 because -1 is a real answer, the one for a thread outside the pool; a procedure
    // that never ran can thus be told from a wrong index.
    std::atomic<int> index{-2};
    std::atomic<uint64_t> param{0};
    char name[32] = {};
    // A manual-reset event, not signalled at first. It stays signalled once set, so it doesn't
    // matter whether the procedure ends before or after the test begins to wait.
    win32::HANDLE done = win32::CreateEvent(nullptr, 1, 0, nullptr);
    ~Procedure() override { win32::CloseHandle(done); }
    void run(uint64_t p) override {
      param = p;
      index = pool->getCurrentThreadIndex();
      pthread_getname_np(pthread_self(), name, sizeof(name));
      // Signalled last, so that the index, the parameter and the name are all written by the time
      // the waiting test reads them.
      win32::SetEvent(done);
    }
    const char* getName() override { return "zvdx Copy Outputs Thread"; }
  } proc;
  // Made after the procedure and so destroyed before it: the pool is gone by the time the
  // procedure closes its event.
  auto pool = makePool();
  proc.pool = pool.get();
  EXPECT_EQ(pool->runProcedure(&proc, 42, 7), 0);
  ASSERT_EQ(win32::WaitForSingleObject(proc.done, 5000), win32::WAIT_OBJECT_0);
  EXPECT_EQ(proc.index.load(), 7);
  EXPECT_EQ(proc.param.load(), 42u);
  // Linux keeps at most 15 characters of a thread name, so "zvdx Copy Outputs Thread" is cut after
  // "Outpu".
  EXPECT_STREQ(proc.name, "zvdx Copy Outpu");
}

TEST(ThreadPool, IdlePriorityReachesTheWorkers) {
  auto pool = makePool();
  pool->setThreadPriority(2);
  std::atomic<int> policy{-1};
  // An argument of 0 means the calling thread, so the worker reports its own policy and not that
  // of the test's thread.
  Slices job([&](int, int) { policy = sched_getscheduler(0); });
  pool->run(1, &job, nullptr, 0);
  EXPECT_EQ(policy.load(), SCHED_IDLE);
}

TEST(ThreadPool, BelowNormalLowersEveryWorkerButNotTheDispatchingThread) {
  auto pool = makePool();
  const int own = getpriority(PRIO_PROCESS, id_t(gettid()));
  std::mutex m;
  std::set<int> nices;
  Slices job([&](int, int) {
    // On Linux the nice value belongs to the thread, so getpriority is given the thread's id
    // instead of the process's.
    const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    std::lock_guard<std::mutex> lock(m);
    nices.insert(nice);
  });
  pool->setThreadPriority(1);
  pool->run(3, &job, nullptr, 0);
  // Three equal values collapse into one set entry, so a single worker left at another level fails
  // the test. Nice values stop at 19: a dispatcher at 0 gives 5, one at 17 gives 19 and not 22.
  EXPECT_EQ(nices, std::set<int>{std::min(own + 5, 19)});
  EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), own);
}

TEST(ThreadPool, TerminatingKeepsDispatchingMessagesUnlessForced) {
  // Held until the pool has given up on it, so that ending waits its whole
  // timeout, round by round, whatever the machine's load.
  struct Held : ThreadProcedure {
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    void run(uint64_t) override {
      running = true;
      release.wait(false);
      finished = true;
    }
  } held;
  for (bool force : {false, true}) {
    win32::MSG msg;
    // Empties the queue first, so that a message found after the pool has ended can only be one
    // posted in this round.
    while (win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
    }
    for (int i = 0; i < 5; ++i)
      win32::PostThreadMessage(win32::GetCurrentThreadId(), win32::WM_USER + i, 0, 0);
    auto pool = makePool();
    held.running = false;
    held.release = false;
    held.finished = false;
    pool->runProcedure(&held, 0);
    // Waits until the procedure is really running; otherwise the pool might be ended before there
    // is a busy thread to wait for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.running.load(); }));
    pool->terminateAllThreads(force);
    EXPECT_EQ(pool->threadCount(), 0);
    // Unforced, the wait has dispatched all five messages and the queue is empty. Forced, they are
    // still queued, so the outcome equals force itself.
    EXPECT_EQ(win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_NOREMOVE) != 0, force) << force;
    held.release = true;
    held.release.notify_all();
    // The thread that was given up on still uses held, so it must finish before the next round
    // resets the flags or the test returns and destroys them.
    EXPECT_TRUE(testsupport::waitUntil([&] { return held.finished.load(); }));
  }
}

TEST(ThreadPool, AThreadPastTheTimeoutIsLeftRunningSafely) {
  // These are static because the thread outlives the pool and may still read and write them after
  // the test's scope has been left.
  static std::atomic<bool> release{false};
  static std::atomic<bool> finished{false};
  static std::atomic<pid_t> stuckId{0};
  struct Stuck : ThreadProcedure {
    void run(uint64_t) override {
      stuckId = testsupport::currentThreadId();
      // Blocks for as long as release is false, far past the pool's own wait, so that
      // terminateAllThreads has to give this thread up.
      release.wait(false);
      finished = true;
    }
  } stuck;
  {
    auto pool = makePool();
    pool->runProcedure(&stuck, 0);
    ASSERT_TRUE(testsupport::waitUntil([] { return stuckId.load() != 0; }));
    pool->terminateAllThreads(true);
    EXPECT_EQ(pool->threadCount(), 0);
    // The pool can be used again after its threads were ended.
    std::atomic<int> ran{0};
    auto job = forEach([&](int, int*, int, int) { ran++; });
    MultiThreadedFor::runOnPool(&job, pool.get(), 10, 2, nullptr, 0);
    EXPECT_EQ(ran.load(), 10);
  }
  // The pool is gone; the abandoned thread finishes and ends on its own.
  release = true;
  release.notify_all();
  EXPECT_TRUE(testsupport::waitUntil([] { return finished.load(); }));
  // Linux lists each living thread of the process under this path, so the entry vanishes when the
  // thread has ended and not merely when its procedure has returned.
  const std::string task = "/proc/self/task/" + std::to_string(stuckId.load());
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return access(task.c_str(), F_OK) != 0; }));  // the thread has ended
}

TEST(ThreadPool, ThreadsFillTheFirstNodeThenTheNext) {
  cpu_set_t set;
  sched_getaffinity(getpid(), sizeof(set), &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  // Affinity masks are 64 bits wide here, so a processor numbered 64 or more could not be shifted
  // into one. Four processors are the least that give both nodes two.
  if (cpus.size() < 4 || cpus.back() >= 64) GTEST_SKIP() << "needs 4 to 64 processors";
  const size_t half = cpus.size() / 2;
  // Splits the allowed processors into two pretend nodes. With an odd count the second gets the
  // extra one: 5 become 2 and 3.
  const std::vector<std::vector<int>> nodes = {{cpus.begin(), cpus.begin() + half},
                                               {cpus.begin() + half, cpus.end()}};
  // Set before the pool is made and taken back right after the run, so that only this pool sees
  // the pretend nodes.
  win32::setNumaNodesForTesting(&nodes);
  auto pool = makePool();
  Sink sink;
  const int n = int(cpus.size());
  std::vector<std::atomic<uint64_t>> masks(n);
  Slices job([&](int threadIndex, int) {
    win32::GROUP_AFFINITY affinity{};
    win32::GetThreadGroupAffinity(win32::GetCurrentThread(), &affinity);
    masks[threadIndex] = affinity.Mask;
  });
  pool->run(n, &job, &sink, 0);
  win32::setNumaNodesForTesting(nullptr);
  uint64_t first = 0, second = 0;
  for (size_t i = 0; i < cpus.size(); ++i) (i < half ? first : second) |= uint64_t(1) << cpus[i];
  // A thread is bound to its whole node, not to one processor. With processors 0 to 7, threads 0
  // to 3 get the mask 0x0F and threads 4 to 7 get 0xF0.
  for (int i = 0; i < n; ++i) EXPECT_EQ(masks[i].load(), size_t(i) < half ? first : second) << i;
  char line[128];
  snprintf(line, sizeof(line), "[WinThreadManager] Using %d processor(s) in 2 group(s)", n);
  EXPECT_TRUE(sink.has(39998, line));
  // The second node's mask is expected under the number 0, so that number does not give the node's
  // position in the list.
  snprintf(line, sizeof(line), "Processor group 0 mask: 0x%llX", (unsigned long long)second);
  EXPECT_TRUE(sink.has(39998, line));
}

TEST(ThreadPool, MemoryTrackerSeesRegistrationTagsAndRemoval) {
  struct Tracker : zorv::MemoryTracker {
    std::vector<int> ops;
    std::vector<void*> args;
    int64_t operation(int code, void* argument) override {
      ops.push_back(code);
      args.push_back(argument);
      return 0;
    }
  } tracker;
  // Installed before the pool exists, so that the first operation recorded is the pool's own: code
  // 3, with its tag provider as the argument. The inner scope then destroys the pool while the
  // tracker is still installed.
  zorv::setMemoryTracker(&tracker);
  {
    auto pool = makePool();
    auto job = forEach([](int, int*, int, int) {});
    MultiThreadedFor::runOnPool(&job, pool.get(), 4, 2, nullptr, 0);
    ASSERT_FALSE(tracker.ops.empty());
    EXPECT_EQ(tracker.ops.front(), 3);
    EXPECT_EQ(tracker.args.front(), static_cast<void*>(pool->getTagDataProvider()));
    pool->terminateAllThreads(false);
    // Ending the threads leaves code 5 as the last operation; once the pool is destroyed and the
    // tracker removed, the last one is 4.
    EXPECT_EQ(tracker.ops.back(), 5);
  }
  zorv::setMemoryTracker(nullptr);
  EXPECT_EQ(tracker.ops.back(), 4);
}

TEST(ThreadPool, MainThreadAttachesToTheTagProviderOnce) {
  auto pool = makePool();
  MemoryTrackerTagDataProvider* provider = pool->getTagDataProvider();
  // Runs on a fresh thread, which becomes the "main" one by attaching. The provider takes one
  // thread at a time and refuses a second attach even from the thread that holds it.
  std::thread t([&] {
    EXPECT_FALSE(provider->isAttached());
    EXPECT_TRUE(provider->attachMainThread());
    EXPECT_FALSE(provider->attachMainThread());
    EXPECT_TRUE(provider->isCallingThreadAttached());
    std::thread other([&] {
      EXPECT_FALSE(provider->isCallingThreadAttached());
      // Only the attached thread can detach; the refusal here must leave the attachment in place
      // for the detach that follows the join.
      EXPECT_FALSE(provider->detachMainThread());
    });
    other.join();
    EXPECT_TRUE(provider->detachMainThread());
    EXPECT_FALSE(provider->isAttached());
  });
  t.join();
}
