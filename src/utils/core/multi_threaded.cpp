/*
 * Runs a job on a pool or, without one, inline on the caller. An indexed job has its count and
 * shared counter set before the start; each slice then claims indices from that counter until they
 * run out or the shared abort code turns non-zero.
 */
#include "utils/core/multi_threaded.h"

#include <xmmintrin.h>

#include "utils/core/thread_manager.h"

namespace ZUtils {

void setWorkerFloatingPointMode() { _mm_setcsr((_mm_getcsr() & ~0x3Fu) | 0x9FC0u); }

int MultiThreaded::runOnPool(MultiThreaded* job, ThreadManager* pool, int numThreads,
                             ProgressCallback* progress, int reportProgress) {
  if (pool) return pool->run(numThreads, job, progress, reportProgress);
  setWorkerFloatingPointMode();
  int abort = 0;
  int count = 0;
  return job->run(&abort, &count, 0, 1);
}

int MultiThreadedFor::run(int* abortCode, int* progress, int threadIndex, int numThreads) {
  // The abort code is written by the dispatcher and by other slices.
  std::atomic_ref<int> abort(*abortCode);
  std::atomic_ref<int> done(*progress);
  while (abort.load(std::memory_order_relaxed) == 0) {
    // Every index goes to exactly one slice. The counter overshoots: with count 3 and two slices
    // it can end at 5, as each slice takes one index too many before it stops.
    const int i = nextIndex.fetch_add(1);
    if (i >= count) break;
    processIndex(i, abortCode, threadIndex, numThreads);
    // Only this slice writes its counter; the dispatcher reads it.
    done.store(done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  return abort.load(std::memory_order_relaxed);
}

int MultiThreadedFor::runOnPool(MultiThreadedFor* job, ThreadManager* pool, int count, int numThreads,
                                ProgressCallback* progress, int reportProgress) {
  job->count = count;
  // Reset before any slice starts, or a second run of the same job would find its indices used up.
  job->nextIndex.store(0);
  return MultiThreaded::runOnPool(job, pool, numThreads, progress, reportProgress);
}

}  // namespace ZUtils
