// The overlap of two coverage masks of the same size (values 0 to 1, a pixel
// counted as covered above one half): the covered pixels both share over
// those either covers.
#pragma once

#include <cstddef>
#include <vector>

namespace apptest {

inline float intersectionOverUnion(const std::vector<float>& a, const std::vector<float>& b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    both += a[i] > 0.5f && b[i] > 0.5f ? 1 : 0;
    either += a[i] > 0.5f || b[i] > 0.5f ? 1 : 0;
  }
  return either ? float(both) / float(either) : 0.0f;
}

}  // namespace apptest
