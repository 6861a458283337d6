/*
 * Checks that taking a counter's value and zeroing it is one step, first alone and then against
 * threads that keep adding.
 */
#include "utils/core/atomics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Atomics, AtomicTakeAndClear_ReturnsValueAndLeavesZero) {
  int32_t value = 5;
  EXPECT_EQ(ZUtils::atomicTakeAndClear(&value), 5);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ZUtils::atomicTakeAndClear(&value), 0);
}

TEST(Atomics, AtomicTakeAndClear_LosesNothingAddedConcurrently) {
  int32_t pending = 0;
  constexpr int kAdders = 4, kAdds = 50000;
  std::atomic<int> addersLeft{kAdders};
  int64_t taken = 0;
  std::vector<std::thread> adders;
  for (int t = 0; t < kAdders; ++t)
    adders.emplace_back([&] {
      // The counter is a plain int32_t, as the tested function takes a pointer to one; atomic_ref
      // makes these additions atomic.
      for (int i = 0; i < kAdds; ++i) std::atomic_ref<int32_t>(pending).fetch_add(1);
      addersLeft.fetch_sub(1);
    });
  while (addersLeft.load() > 0) taken += ZUtils::atomicTakeAndClear(&pending);
  for (auto& t : adders) t.join();
  // Collects what was added after the loop's last take.
  taken += ZUtils::atomicTakeAndClear(&pending);
  EXPECT_EQ(taken, int64_t{kAdders} * kAdds);
}

}  // namespace
