// Copies of CharString (one atomic increment and decrement on a shared
// block) against std::string copies, which allocate once the text is past
// the small-string buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/core/char_string.h"

namespace {

template <class S>
void BM_Copy(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'x');
  const S source(text.c_str());
  for (auto _ : state) {
    S copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

template <class S>
void BM_CopyAssign(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'x');
  const S a(text.c_str());
  const S b((text + "y").c_str());
  S target;
  for (auto _ : state) {
    target = a;
    benchmark::DoNotOptimize(target);
    target = b;
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}

void lengths(benchmark::internal::Benchmark* b) { b->Arg(8)->Arg(64)->Arg(1024)->MinTime(0.1); }

BENCHMARK_TEMPLATE(BM_Copy, ZUtils::CharString)->Apply(lengths);
BENCHMARK_TEMPLATE(BM_Copy, std::string)->Apply(lengths);
BENCHMARK_TEMPLATE(BM_CopyAssign, ZUtils::CharString)->Apply(lengths);
BENCHMARK_TEMPLATE(BM_CopyAssign, std::string)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
