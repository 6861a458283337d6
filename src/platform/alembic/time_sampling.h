#pragma once
// When the samples of a property lie: uniform (one start time and a step),
// cyclic (several times repeating every time per cycle) or acyclic (every
// time stored). Index queries compare times with a tolerance of 1e-5 s and
// clamp before the first and after the last of `numSamples` samples.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Alembic::AbcCoreAbstract {

class TimeSampling {
 public:
  enum class Type { kUniform, kCyclic, kAcyclic };
  // The time per cycle that marks an acyclic sampling (the largest double / 32).
  static constexpr double kAcyclicTimePerCycle = 5.6177910464447366e+306;
  static constexpr double kTolerance = 1e-5;

  // The identity sampling: uniform, from 0 in steps of 1.
  TimeSampling() = default;
  TimeSampling(double timePerCycle, std::vector<double> storedTimes);

  Type type() const { return type_; }
  double timePerCycle() const { return timePerCycle_; }
  const std::vector<double>& storedTimes() const { return times_; }

  double getSampleTime(int64_t index) const;
  // Index and time of the last sample at or before `time`.
  std::pair<int64_t, double> getFloorIndex(double time, int64_t numSamples) const;
  // Index and time of the first sample at or after `time`.
  std::pair<int64_t, double> getCeilIndex(double time, int64_t numSamples) const;
  // The floor, unless the next sample lies strictly closer.
  std::pair<int64_t, double> getNearIndex(double time, int64_t numSamples) const;

 private:
  Type type_ = Type::kUniform;
  double timePerCycle_ = 1.0;
  std::vector<double> times_{0.0};
};

}  // namespace Alembic::AbcCoreAbstract
