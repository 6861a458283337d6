#pragma once
// Comparison functions of depth tests and comparison samplers
// (D3D12_COMPARISON_FUNC values).
#include <cstdint>

namespace d3d12::engine {

enum class ComparisonFunc : uint32_t {
  Never = 1,
  Less = 2,
  Equal = 3,
  LessEqual = 4,
  Greater = 5,
  NotEqual = 6,
  GreaterEqual = 7,
  Always = 8,
};

// `value` is the incoming one, `reference` the stored one: Less passes when
// value < reference. Unknown codes fail.
template <class T>
inline bool compare(ComparisonFunc func, T value, T reference) {
  switch (func) {
    case ComparisonFunc::Never:
      return false;
    case ComparisonFunc::Less:
      return value < reference;
    case ComparisonFunc::Equal:
      return value == reference;
    case ComparisonFunc::LessEqual:
      return value <= reference;
    case ComparisonFunc::Greater:
      return value > reference;
    case ComparisonFunc::NotEqual:
      return value != reference;
    case ComparisonFunc::GreaterEqual:
      return value >= reference;
    case ComparisonFunc::Always:
      return true;
  }
  return false;
}

}  // namespace d3d12::engine
