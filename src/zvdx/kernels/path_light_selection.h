#pragma once
// Which lights next-event estimation samples at a vertex: uniformly among
// all records, or every distant record once and `lightTreeNumSamples` picks
// through the light tree (docs/kernels.md, "Light selection").
#include <cstdint>
#include <span>
#include <vector>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_light_tree_node.h"

namespace zvdx::kernels {

// What a record emits in total, up to a constant: the tree's weights.
float lightTreeRecordPower(const HLSLLightData& r);
// Per node, the power below it (leaves their record's), for the tree over records.
std::vector<float> lightTreeNodePowers(std::span<const HLSLLightTreeNode> nodes,
                                       std::span<const HLSLLightData> records);

struct PathLightTree {
  std::span<const HLSLLightTreeNode> nodes;
  std::span<const float> power;  // per node, lightTreeNodePowers
  int32_t distantCount = 0;      // records [0, distantCount) are not in the tree
  bool usable(size_t lightCount) const {
    return !nodes.empty() && power.size() == nodes.size() && distantCount >= 0 && size_t(distantCount) <= lightCount;
  }
};

// The leaf reached from the root by one uniform number, each inner node
// choosing a child by its power over the distance² from the origin; its
// record and the probability of the walk. False for an empty tree.
bool pickLightTreeLeaf(const PathLightTree& tree, PtVec3 origin, float u, int32_t& record, float& probability);
// The probability with which that walk from the origin ends at leaf `node`.
float lightTreeLeafProbability(const PathLightTree& tree, PtVec3 origin, int32_t node);

// Picks among the texels of the light PDF texture (records first, then the
// emissive triangles) in proportion to their weights.
class PathLightWeights {
 public:
  PathLightWeights() = default;
  // Negative and non-finite weights count 0.
  explicit PathLightWeights(std::span<const float> weights);

  bool empty() const { return m_cdf.size() < 2 || !(m_cdf.back() > 0.0f); }
  size_t size() const { return m_cdf.empty() ? 0 : m_cdf.size() - 1; }
  // The entry of a uniform number in [0, 1); false when all weights are 0.
  bool pick(float u, size_t& entry, float& probability) const;
  float probability(size_t entry) const;

 private:
  std::vector<float> m_cdf;  // size + 1 running sums, normalised to end at 1
};

}  // namespace zvdx::kernels
