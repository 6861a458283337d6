#pragma once
// The fixed pass sequence that builds an importance map on the GPU: one
// luminance pass, doubling-stride prefix sums along the rows (ping-pong
// between the map and a scratch texture), the row totals, prefix sums down
// the column of totals, the marginal distribution and the normalisation.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvdx {

// The map is this much larger than the W x H table (extra columns and rows
// hold totals and the marginal distribution).
constexpr uint32_t kImportanceMapExtraColumns = 32;
constexpr uint32_t kImportanceMapExtraRows = 4;

struct ImportanceMapPass {
  uint32_t stage;     // control word 35
  uint32_t argument;  // word 36: stage 0 the source kind, stages 1 and 3 the pass index
  uint32_t input;     // word 37: 0 the map, 1 the scratch texture
  uint32_t output;    // word 38
  uint32_t last;      // word 39: 1 on the last pass of a prefix-sum sequence
  uint32_t gridWidth, gridHeight;
};

struct ImportanceMapPlan {
  std::vector<ImportanceMapPass> passes;
  uint32_t result = 0;          // texture holding the finished map (1: copy the scratch back)
  uint32_t rowPasses = 0;       // stage-1 passes
  uint32_t columnPasses = 0;    // stage-3 passes
  size_t totalReadBefore = 0;   // index of the pass before which the total is copied back
};

ImportanceMapPlan planImportanceMap(uint32_t width, uint32_t height, uint32_t sourceKind);

}  // namespace zvdx
