#pragma once
// Parallel jobs: one job object is run by N pool threads at once, each with
// its own thread index; MultiThreadedFor hands out loop indices one at a
// time from an atomic counter.
#include <atomic>
#include <cstdint>

namespace ZUtils {

class ThreadManager;
class ProgressCallback;

class MultiThreaded {
 public:
  virtual ~MultiThreaded() = default;
  // One slice. `abortCode` is shared by all slices: non-zero asks them to
  // stop. `progress` is this slice's own counter.
  virtual int run(int* abortCode, int* progress, int threadIndex, int numThreads) = 0;
  // The pool names the slice's thread after this.
  virtual const char* getName() { return nullptr; }

  // Runs the job on the pool with numThreads slices (0 = getNumThreads) and
  // answers its abort code. Without a pool the job runs inline as slice 0
  // of 1, after setting the calling thread's floating-point mode as the
  // pool's threads have it (left set afterwards).
  static int runOnPool(MultiThreaded* job, ThreadManager* pool, int numThreads, ProgressCallback* progress,
                       int reportProgress);

  int progress = 0;   // a count the job may raise itself; reset by every run
  int abortCode = 0;  // reset by every run
};

class MultiThreadedFor : public MultiThreaded {
 public:
  // Calls processIndex for indices taken first come, first served, until
  // they are used up or the abort code is set.
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;
  virtual void processIndex(int index, int* abortCode, int threadIndex, int numThreads) = 0;

  // Runs processIndex over [0, count).
  static int runOnPool(MultiThreadedFor* job, ThreadManager* pool, int count, int numThreads,
                       ProgressCallback* progress, int reportProgress);

  // Own cache lines: every slice takes its indices from `nextIndex`, while
  // `count` and the abort code are only read.
  alignas(64) std::atomic<int> nextIndex{0};
  alignas(64) int count = 0;
};

// The floating-point mode of every job slice and procedure: the SSE control
// word becomes (current & ~0x3F) | 0x9FC0 (exception flags cleared;
// flush-to-zero, denormals-are-zero, all exceptions masked; rounding kept).
void setWorkerFloatingPointMode();

}  // namespace ZUtils
