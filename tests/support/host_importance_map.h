#pragma once
// An importance map built on the host by running the device's pass sequence
// (the record-4 stages of importance_map_kernels.h), each dispatch's threads
// in the given order.
#include <cstdint>
#include <vector>

#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/scene/importance_map_passes.h"

namespace testsupport {

struct BuiltMap {
  std::vector<float> map, scratch;
  float total = -1.0f;
  uint32_t pitch;
  zvdx::kernels::ImportanceMapImage image() { return {map.data(), pitch}; }
};

inline BuiltMap buildMap(uint32_t w, uint32_t h, uint32_t kind, const zvdx::kernels::ImportanceSource& source,
                        bool reverse = false) {
  BuiltMap b;
  b.pitch = w + zvdx::kImportanceMapExtraColumns;
  b.map.assign(size_t(b.pitch) * (h + zvdx::kImportanceMapExtraRows), -3.0f);
  b.scratch = b.map;
  const zvdx::kernels::ImportanceMapImage images[2] = {{b.map.data(), b.pitch}, {b.scratch.data(), b.pitch}};
  const zvdx::ImportanceMapPlan plan = zvdx::planImportanceMap(w, h, kind);
  for (const zvdx::ImportanceMapPass& p : plan.passes) {
    const zvdx::kernels::ImportanceMapStage stage{w, h, p.stage, p.argument, p.input, p.output, p.last};
    const uint64_t n = uint64_t(p.gridWidth) * p.gridHeight;
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t t = reverse ? n - 1 - k : k;
      zvdx::kernels::importanceMapThread(stage, uint32_t(t % p.gridWidth), uint32_t(t / p.gridWidth), images, source,
                                         &b.total);
    }
  }
  if (plan.result == 1) b.map = b.scratch;  // the copy back from the scratch texture
  return b;
}

}  // namespace testsupport
