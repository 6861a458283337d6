/*
 * Picks a light at random with a known probability, either by walking a light tree from its root
 * or by searching a cumulative table of weights. Record powers are summed up the tree first, and
 * that array, parallel to the nodes, feeds the importance of a child at each step. The descent and
 * the climb back from a leaf take their branch ratios from the same importance function, so the
 * probabilities they give agree up to rounding.
 */
#include "zvdx/kernels/path_light_selection.h"

#include <algorithm>
#include <cmath>

namespace zvdx::kernels {
namespace {

// A child's share: its power over its distance², the distance kept above
// half the box's diagonal so points inside a cluster do not favour one side
// without bound.
float childImportance(const PathLightTree& tree, int32_t node, PtVec3 origin) {
  const HLSLLightTreeNode& n = tree.nodes[size_t(node)];
  const PtVec3 d = PtVec3{n.pos[0], n.pos[1], n.pos[2]} - origin;
  // The 1e-8 floor keeps the division finite when a node of size zero sits at the origin.
  const float d2 = std::max(dot(d, d), std::max(n.sizeSqr * 0.25f, 1e-8f));
  return std::max(tree.power[size_t(node)], 0.0f) / d2;
}

// Siblings are adjacent, so both c and c + 1 must lie inside the array.
bool validChild(const PathLightTree& tree, int32_t c) { return c >= 0 && size_t(c) + 1 < tree.nodes.size(); }

}  // namespace

float lightTreeRecordPower(const HLSLLightData& r) {
  const float c = std::max((r.color[0] + r.color[1] + r.color[2]) / 3.0f, 0.0f);
  // The low four bits hold the kind; the other bits are ignored here.
  switch (r.typeAndFlags & 0xFu) {
    case 7: {
      const PtVec3 a{r.c0[0], r.c0[1], r.c0[2]}, b{r.c1[0], r.c1[1], r.c1[2]}, d{r.c3[0], r.c3[1], r.c3[2]};
      // Three corners give the area as the length of the cross product of two edges.
      return c * length(cross(b - a, d - a));
    }
    case 8:
      return c * kPi * r.uSize * r.uSize;
    default:
      return std::isfinite(c) ? c : 0.0f;
  }
}

std::vector<float> lightTreeNodePowers(std::span<const HLSLLightTreeNode> nodes,
                                       std::span<const HLSLLightData> records) {
  std::vector<float> power(nodes.size(), 0.0f);
  // Children follow their parent, so one pass from the back sums them.
  for (size_t i = nodes.size(); i-- > 0;) {
    const int32_t idx = nodes[i].lightIdx;
    if (idx >= 0) {
      power[i] = size_t(idx) < records.size() ? lightTreeRecordPower(records[size_t(idx)]) : 0.0f;
    } else {
      // An inner node stores its first child as the complement, so -6 means children 5 and 6.
      // Children not behind their parent add no power, as their sums would not be ready yet.
      const size_t c = size_t(~idx);
      if (c > i && c + 1 < nodes.size()) power[i] = power[c] + power[c + 1];
    }
  }
  return power;
}

bool pickLightTreeLeaf(const PathLightTree& tree, PtVec3 origin, float u, int32_t& record, float& probability) {
  if (tree.nodes.empty()) return false;
  int32_t node = 0;
  probability = 1.0f;
  // The node count bounds the descent, so links that form a cycle end in false.
  for (size_t depth = 0; depth < tree.nodes.size(); ++depth) {
    const int32_t idx = tree.nodes[size_t(node)].lightIdx;
    if (idx >= 0) {
      record = idx;
      return probability > 0.0f;
    }
    const int32_t c = ~idx;
    if (!validChild(tree, c)) return false;
    const float a = childImportance(tree, c, origin), b = childImportance(tree, c + 1, origin);
    if (!(a + b > 0.0f)) return false;
    const float pa = a / (a + b);
    // The number is reused within the chosen branch.
    if (u < pa) {
      node = c;
      probability *= pa;
      u = u / pa;
    } else {
      node = c + 1;
      probability *= 1.0f - pa;
      // With pa = 0.25, u = 0.4 becomes 0.15 / 0.75 = 0.2; the cap keeps rounding from reaching 1.
      u = std::min((u - pa) / (1.0f - pa), 0.99999994f);
    }
  }
  return false;
}

// Takes a node index, not a record index, and multiplies the branch ratios while climbing to node
// 0. A parent that does not list the node as its child gives 0.
float lightTreeLeafProbability(const PathLightTree& tree, PtVec3 origin, int32_t node) {
  if (node < 0 || size_t(node) >= tree.nodes.size()) return 0.0f;
  float p = 1.0f;
  for (size_t depth = 0; depth < tree.nodes.size(); ++depth) {
    const int32_t parent = tree.nodes[size_t(node)].parentIdx;
    if (parent < 0) return node == 0 ? p : 0.0f;
    if (size_t(parent) >= tree.nodes.size()) return 0.0f;
    const int32_t c = ~tree.nodes[size_t(parent)].lightIdx;
    if (!validChild(tree, c) || (node != c && node != c + 1)) return 0.0f;
    const float a = childImportance(tree, c, origin), b = childImportance(tree, c + 1, origin);
    if (!(a + b > 0.0f)) return 0.0f;
    p *= (node == c ? a : b) / (a + b);
    node = parent;
  }
  return 0.0f;
}

PathLightWeights::PathLightWeights(std::span<const float> weights) {
  m_cdf.assign(weights.size() + 1, 0.0f);
  double sum = 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    const float w = weights[i];
    // Negative and non-finite weights count as 0 but keep their place, so entry indices still
    // match the input.
    sum += std::isfinite(w) && w > 0.0f ? double(w) : 0.0;
    m_cdf[i + 1] = float(sum);
  }
  if (sum > 0.0)
    for (float& c : m_cdf) c = float(double(c) / sum);
}

bool PathLightWeights::pick(float u, size_t& entry, float& probability) const {
  if (empty()) return false;
  // Weights 1, 0, 3 give the table 0, 0.25, 0.25, 1; u = 0.25 lands on entry 2 with probability
  // 0.75, passing the empty entry 1.
  const auto it = std::upper_bound(m_cdf.begin(), m_cdf.end(), u);
  entry = std::min(size_t(std::max<std::ptrdiff_t>(it - m_cdf.begin() - 1, 0)), size() - 1);
  // Never an entry of weight 0, whatever the rounding at its ends.
  while (entry > 0 && !(m_cdf[entry + 1] > m_cdf[entry])) --entry;
  while (entry + 1 < size() && !(m_cdf[entry + 1] > m_cdf[entry])) ++entry;
  probability = this->probability(entry);
  return probability > 0.0f;
}

float PathLightWeights::probability(size_t entry) const {
  return entry < size() ? m_cdf[entry + 1] - m_cdf[entry] : 0.0f;
}

}  // namespace zvdx::kernels
