/*
 * Turns sample indices into times and times back into indices for the three kinds of sampling. The
 * constructor settles the kind once, and getSampleTime is the one formula the index queries rest
 * on. getCeilIndex and getNearIndex start from getFloorIndex and only decide whether to move one
 * sample on.
 */
#include "platform/alembic/time_sampling.h"

#include <algorithm>
#include <cmath>

namespace Alembic::AbcCoreAbstract {

namespace {

// A whole part of `x` that an int64 holds; times of damaged files may not fit.
int64_t wholePart(double x) {
  // Written as a negated comparison so that NaN also ends here; the callers then clamp the result
  // to 0.
  if (!(x > -9.0e18)) return int64_t(-9.0e18);
  if (x > 9.0e18) return int64_t(9.0e18);
  return int64_t(std::floor(x));
}

}  // namespace

TimeSampling::TimeSampling(double timePerCycle, std::vector<double> storedTimes)
    : timePerCycle_(timePerCycle), times_(std::move(storedTimes)) {
  // getSampleTime reads times_[0] and divides by the count, so the list must never be empty.
  if (times_.empty()) times_.push_back(0.0);
  if (timePerCycle_ == kAcyclicTimePerCycle)
    type_ = Type::kAcyclic;
  else
    type_ = times_.size() == 1 ? Type::kUniform : Type::kCyclic;
}

double TimeSampling::getSampleTime(int64_t index) const {
  if (index < 0) index = 0;
  const int64_t m = int64_t(times_.size());
  switch (type_) {
    case Type::kUniform:
      return times_[0] + double(index) * timePerCycle_;
    case Type::kCyclic:
      // With times {0, 0.25} and a cycle of 1, index 5 is time 1 of cycle 2: 0.25 + 2 = 2.25.
      return times_[size_t(index % m)] + double(index / m) * timePerCycle_;
    case Type::kAcyclic:
      break;
  }
  return times_[size_t(std::min(index, m - 1))];
}

std::pair<int64_t, double> TimeSampling::getFloorIndex(double time, int64_t n) const {
  if (n <= 0) return {0, 0.0};
  const double first = getSampleTime(0);
  if (!(time > first)) return {0, first};
  const double last = getSampleTime(n - 1);
  if (time >= last) return {n - 1, last};
  int64_t i = 0;
  switch (type_) {
    case Type::kUniform: {
      i = timePerCycle_ > 0.0 ? wholePart((time - first) / timePerCycle_) : 0;
      i = std::clamp<int64_t>(i, 0, n - 1);
      // The division can round up past a sample, or just short of the next one; these two lines
      // correct by one either way. With step 1, time 1.999995 gives 1, then moves to 2.
      if (i > 0 && getSampleTime(i) > time + kTolerance) --i;
      if (i + 1 < n && std::abs(getSampleTime(i + 1) - time) <= kTolerance) ++i;
      break;
    }
    case Type::kAcyclic: {
      const int64_t m = std::min<int64_t>(n, int64_t(times_.size()));
      // The greatest stored time at or below `time`, the times being in order.
      const auto end = times_.begin() + m;
      i = int64_t(std::upper_bound(times_.begin(), end, time) - times_.begin()) - 1;
      i = std::max<int64_t>(i, 0);
      if (i + 1 < m && std::abs(times_[size_t(i + 1)] - time) <= kTolerance) ++i;
      break;
    }
    case Type::kCyclic: {
      const int64_t m = int64_t(times_.size());
      int64_t cycle = timePerCycle_ > 0.0 ? wholePart((time - first) / timePerCycle_) : 0;
      cycle = std::clamp<int64_t>(cycle, 0, n);
      // A time a hair before a cycle starts belongs to that cycle.
      if (std::abs(first + double(cycle + 1) * timePerCycle_ - time) <= kTolerance) ++cycle;
      const double base = double(cycle) * timePerCycle_;
      int64_t j = 0;
      for (int64_t k = 0; k < m; ++k)
        if (times_[size_t(k)] + base <= time + kTolerance) j = k;
      // Comparing before multiplying keeps cycle * m from overflowing on a huge cycle.
      i = cycle > (n - 1) / m ? n - 1 : std::clamp<int64_t>(cycle * m + j, 0, n - 1);
      break;
    }
  }
  return {i, getSampleTime(i)};
}

std::pair<int64_t, double> TimeSampling::getCeilIndex(double time, int64_t n) const {
  if (n <= 0) return {0, 0.0};
  const double first = getSampleTime(0);
  if (!(time > first)) return {0, first};
  const double last = getSampleTime(n - 1);
  if (time >= last) return {n - 1, last};
  const auto floor = getFloorIndex(time, n);
  if (std::abs(floor.second - time) <= kTolerance || floor.first + 1 >= n) return floor;
  return {floor.first + 1, getSampleTime(floor.first + 1)};
}

std::pair<int64_t, double> TimeSampling::getNearIndex(double time, int64_t n) const {
  const auto floor = getFloorIndex(time, n);
  if (n <= 0 || floor.first + 1 >= n) return floor;
  const double next = getSampleTime(floor.first + 1);
  // A tie stays with the floor: 2.5 between samples 2 and 3 gives 2.
  if (std::abs(next - time) < std::abs(time - floor.second)) return {floor.first + 1, next};
  return floor;
}

}  // namespace Alembic::AbcCoreAbstract
