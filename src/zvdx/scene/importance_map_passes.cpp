/*
 * Lists the passes in execution order, tracking which of two textures holds the latest row sums.
 */
#include "zvdx/scene/importance_map_passes.h"

namespace zvdx {

ImportanceMapPlan planImportanceMap(uint32_t width, uint32_t height, uint32_t sourceKind) {
  ImportanceMapPlan plan;
  auto add = [&](uint32_t stage, uint32_t argument, uint32_t input, uint32_t output, uint32_t last, uint32_t gw,
                 uint32_t gh) { plan.passes.push_back({stage, argument, input, output, last, gw, gh}); };

  add(0, sourceKind, 0, 0, 0, width, height);

  uint32_t i = 0, n = 0;
  // Width 5 steps through 2, 4 and 8: three passes, ending in texture 1. The 64-bit counter keeps
  // doubling from wrapping at large widths.
  for (uint64_t w = 1; w < width;) {
    w *= 2;
    add(1, n, i, 1 - i, w >= width ? 1 : 0, width, height);
    i = 1 - i;
    ++n;
  }
  plan.rowPasses = n;
  plan.result = i;

  add(2, 0, i, i, 0, width, height);

  n = 0;
  for (uint64_t h = 1; h < height;) {
    h *= 2;
    add(3, n, i, i, h >= height ? 1 : 0, 1, height);
    ++n;
  }
  plan.columnPasses = n;

  plan.totalReadBefore = plan.passes.size();
  add(4, 0, i, i, 0, 1, height);
  add(5, 0, i, i, 0, kImportanceMapExtraColumns, height + 1);
  return plan;
}

}  // namespace zvdx
