#pragma once
// Checks the invariant of every open-addressing table: each key lies less
// than the probe bound after its home slot with every slot in between
// occupied, and the count matches the occupied slots.
#include <gtest/gtest.h>

#include <cstdint>

template <class Table, class HomeHash>
::testing::AssertionResult probeInvariantHolds(const Table& t, HomeHash&& hashOfSlot) {
  const uint32_t mask = t.capacity() - 1;
  uint32_t occupied = 0;
  for (uint32_t i = 0; i < t.capacity(); ++i) {
    if (!t.isOccupied(i)) continue;
    ++occupied;
    const uint32_t home = hashOfSlot(i) & mask;
    const uint32_t distance = (i - home) & mask;
    if (distance >= t.probeBound())
      return ::testing::AssertionFailure() << "slot " << i << " lies " << distance << " after its home "
                                           << home << ", bound " << t.probeBound();
    for (uint32_t j = home; j != i; j = (j + 1) & mask) {
      if (!t.isOccupied(j))
        return ::testing::AssertionFailure()
               << "empty slot " << j << " between home " << home << " and " << i;
    }
  }
  if (occupied != t.count())
    return ::testing::AssertionFailure() << occupied << " occupied slots, count " << t.count();
  return ::testing::AssertionSuccess();
}
