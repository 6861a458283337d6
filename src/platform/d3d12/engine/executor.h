#pragma once
// Where the engine's parallel work runs: the utility library's worker pool,
// or the calling thread when there is none. Everything the engine does in
// parallel goes through parallelFor.
#include <cstdint>
#include <type_traits>

namespace ZUtils {
class ThreadManager;
}

namespace d3d12::engine {

class Executor {
 public:
  // Without a pool every loop runs on the calling thread. threadCount 0 is
  // the pool's default thread count.
  explicit Executor(ZUtils::ThreadManager* pool = nullptr, int threadCount = 0);

  // Worker indices passed to loop bodies are below this.
  int concurrency() const { return m_threads; }
  ZUtils::ThreadManager* pool() const { return m_pool; }

  // Runs body(begin, end, worker) over disjoint ranges covering [0, count),
  // each at least `grain` long (except the last), and returns when all have
  // run. Ranges run concurrently on up to concurrency() workers; a worker
  // index is used by one range at a time. Work that fits in one range runs
  // on the calling thread. Bodies run with the workers' floating-point mode
  // (flush-to-zero, denormals-are-zero) and must not throw.
  template <class F>
  void parallelFor(uint64_t count, uint64_t grain, F&& body) const {
    using Body = std::remove_reference_t<F>;
    run(
        count, grain,
        [](void* context, uint64_t begin, uint64_t end, int worker) {
          (*static_cast<Body*>(context))(begin, end, worker);
        },
        const_cast<void*>(static_cast<const void*>(&body)));
  }

  using RangeFunction = void (*)(void* context, uint64_t begin, uint64_t end, int worker);
  void run(uint64_t count, uint64_t grain, RangeFunction function, void* context) const;

 private:
  ZUtils::ThreadManager* m_pool;
  int m_threads;
};

}  // namespace d3d12::engine
