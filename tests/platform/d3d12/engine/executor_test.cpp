/*
 * Checks how an executor cuts a count into ranges and which floating-point mode its bodies run in.
 * Both tests repeat their checks on the shared pool of eight workers and on the calling thread
 * alone, so one contract holds for the two.
 */
#include "platform/d3d12/engine/executor.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <vector>

#include "engine_test_support.h"

namespace {

using namespace enginetest;

TEST(Executor, Executor_RangesCoverTheCountOnceWithExclusiveWorkers) {
  for (const Executor* executor : {&pooled(), &inlineOnly()}) {
    for (uint64_t count : {1ull, 7ull, 1000ull, 100003ull}) {
      std::vector<std::atomic<int>> hits(count);
      std::vector<std::atomic<int>> busy(size_t(executor->concurrency()));
      std::atomic<int> ranges{0}, shortRanges{0}, clashes{0}, badWorkers{0};
      executor->parallelFor(count, 100, [&](uint64_t begin, uint64_t end, int worker) {
        ++ranges;
        // A range may be shorter than the grain of 100 only if it is the last one: a count of 7
        // gives a single range of 7.
        if (end - begin < 100 && end != count) ++shortRanges;
        if (worker < 0 || worker >= executor->concurrency()) {
          ++badWorkers;
          return;
        }
        // The flag is set while a body runs, so an old value of 1 means that two ranges ran at
        // once under one worker index, and bodies could not use that index to own scratch data.
        if (busy[size_t(worker)].exchange(1)) ++clashes;
        for (uint64_t i = begin; i < end; ++i) ++hits[i];
        busy[size_t(worker)] = 0;
      });
      int wrong = 0;
      for (auto& h : hits) wrong += h != 1;
      EXPECT_EQ(wrong, 0) << count;
      EXPECT_EQ(shortRanges, 0);
      EXPECT_EQ(clashes, 0);
      EXPECT_EQ(badWorkers, 0);
      if (executor == &inlineOnly()) {
        EXPECT_EQ(ranges, 1);
      }
    }
  }
  // A plain int will do, because no body may run for a count of zero.
  int calls = 0;
  pooled().parallelFor(0, 1, [&](uint64_t, uint64_t, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Executor, Executor_BodiesRunInTheWorkerFloatingPointModeAndTheCallerKeepsItsOwn) {
  // Control bits only: the low six are sticky exception flags.
  const unsigned before = _mm_getcsr() & ~0x3fu;
  for (const Executor* executor : {&pooled(), &inlineOnly()}) {
    std::atomic<int> flushing{0}, ranges{0};
    executor->parallelFor(64, 1, [&](uint64_t, uint64_t, int) {
      ++ranges;
      if ((_mm_getcsr() & 0x8040u) == 0x8040u) ++flushing;  // flush-to-zero and denormals-are-zero
    });
    EXPECT_EQ(flushing, ranges);
    EXPECT_EQ(_mm_getcsr() & ~0x3fu, before);
  }
}

}  // namespace
