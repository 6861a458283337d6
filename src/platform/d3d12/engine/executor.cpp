#include "platform/d3d12/engine/executor.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>

#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"

namespace d3d12::engine {

namespace {

// Ranges per worker: enough for uneven ranges (tiles) to even out, few
// enough that taking one costs nothing next to running it.
constexpr uint64_t kRangesPerWorker = 8;

// Work on the calling thread gets the workers' floating-point mode, so that
// a draw gives the same bits whether or not it was split; the caller's mode
// comes back afterwards.
class WorkerFloatingPointMode {
 public:
  WorkerFloatingPointMode() : m_saved(_mm_getcsr()) { ZUtils::setWorkerFloatingPointMode(); }
  ~WorkerFloatingPointMode() { _mm_setcsr(m_saved); }

 private:
  unsigned m_saved;
};

class RangeJob final : public ZUtils::MultiThreaded {
 public:
  RangeJob(uint64_t count, uint64_t rangeSize, Executor::RangeFunction function, void* context)
      : m_count(count),
        m_rangeSize(rangeSize),
        m_ranges((count + rangeSize - 1) / rangeSize),
        m_function(function),
        m_context(context) {}

  int run(int*, int*, int threadIndex, int) override {
    for (;;) {
      const uint64_t r = m_next.fetch_add(1, std::memory_order_relaxed);
      if (r >= m_ranges) break;
      const uint64_t begin = r * m_rangeSize;
      m_function(m_context, begin, std::min(m_count, begin + m_rangeSize), threadIndex);
    }
    return 0;
  }

  bool unfinished() const { return m_next.load(std::memory_order_relaxed) < m_ranges; }
  uint64_t ranges() const { return m_ranges; }

 private:
  const uint64_t m_count;
  const uint64_t m_rangeSize;
  const uint64_t m_ranges;
  const Executor::RangeFunction m_function;
  void* const m_context;
  std::atomic<uint64_t> m_next{0};
};

}  // namespace

Executor::Executor(ZUtils::ThreadManager* pool, int threadCount)
    : m_pool(pool),
      m_threads(pool ? (threadCount > 0 ? threadCount : std::max(ZUtils::getNumThreads(), 1)) : 1) {}

void Executor::run(uint64_t count, uint64_t grain, RangeFunction function, void* context) const {
  if (count == 0) return;
  grain = std::max<uint64_t>(grain, 1);
  const uint64_t wanted = uint64_t(m_threads) * kRangesPerWorker;
  const uint64_t rangeSize = std::max(grain, (count + wanted - 1) / wanted);
  if (!m_pool || m_threads <= 1 || rangeSize >= count) {
    WorkerFloatingPointMode mode;
    function(context, 0, count, 0);
    return;
  }
  RangeJob job(count, rangeSize, function, context);
  m_pool->run(int(std::min<uint64_t>(job.ranges(), uint64_t(m_threads))), &job, nullptr, 0);
  // A pool that could not start every slice leaves ranges behind; all slices
  // have returned, so worker index 0 is free.
  if (job.unfinished()) {
    WorkerFloatingPointMode mode;
    job.run(nullptr, nullptr, 0, 1);
  }
}

}  // namespace d3d12::engine
