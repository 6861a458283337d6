#pragma once
// The weights of the elliptical Gaussian filter: 3000 samples of
// exp(-alpha * d^2) over squared distances up to the filter radius.
#include "utils/core/table.h"

namespace ZUtils {

struct GaussianWeights {
  Table<float, 100> table;
  float radius = 1.0f;
};

// radius = max(sqrt(ln 10000 / alpha), 1), so that the weight at the radius
// is 1e-4; entry i is exp(-alpha * radius^2 * i / 3000). Storage that holds
// 3000 already is reused. Alpha below 0.01 counts as 0.01, NaN as 2.
void buildGaussianTable(GaussianWeights& weights, float alpha);

}  // namespace ZUtils
