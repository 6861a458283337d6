/*
 * Checks the two ways a path can pick a light other than uniformly, a walk down a light tree and a
 * draw from a table of weights. Each is tested twice: a million direct picks are compared with the
 * expected probabilities by chi-square, and a rendered plane must keep the mean brightness that
 * uniform picks give. Building a tree also writes each light's leaf index back into its record, so
 * the tree has to be built before the records are put to use. Fixed seeds make every run repeat
 * the same draws.
 */
#include "zvdx/kernels/path_light_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels::test {
namespace {

// A tree over records [first, end) split at the median of x, children after
// their parent as the scene's builder lays them out.
struct LsTree {
  std::vector<HLSLLightTreeNode> nodes;
  // Takes the items by value, so each call can sort its own list. Needs at least one item: a
  // single one becomes a leaf, and a split of two or more leaves neither half empty, which ends
  // the recursion.
  void build(std::vector<HLSLLightData>& records, std::vector<int32_t> items, int32_t parent, size_t node) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int32_t i : items)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], records[size_t(i)].pos[a]);
        hi[a] = std::max(hi[a], records[size_t(i)].pos[a]);
      }
    // This reference is good only until the nodes are resized for the children, so the code after
    // that indexes the vector afresh.
    HLSLLightTreeNode& n = nodes[node];
    n.parentIdx = parent;
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a) {
      n.pos[a] = 0.5f * (lo[a] + hi[a]);
      d2 += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    }
    // The squared diagonal of the box around the light positions, 0 for a leaf.
    n.sizeSqr = d2;
    if (items.size() == 1) {
      n.lightIdx = items[0];
      // The link back from record to leaf, from which the leaf's probability is later looked up.
      records[size_t(items[0])].lightTreeNodeIdx = int32_t(node);
      return;
    }
    std::sort(items.begin(), items.end(),
              [&](int32_t a, int32_t b) { return records[size_t(a)].pos[0] < records[size_t(b)].pos[0]; });
    const size_t c = nodes.size();
    nodes.resize(c + 2);
    // The complement marks an inner node. The root holds index 0, so children start at 1 or later
    // and the stored value is negative (1 becomes -2), while a leaf holds a record index from 0
    // up. Only the first child is stored, as the second sits right after it.
    nodes[node].lightIdx = ~int32_t(c);
    // An odd count puts the extra light in the second half: 5 items split into 2 and 3.
    const auto mid = items.begin() + std::ptrdiff_t(items.size() / 2);
    build(records, {items.begin(), mid}, int32_t(node), c);
    build(records, {mid, items.end()}, int32_t(node), c + 1);
  }
  // Records before `first` stay outside the tree and keep the leaf index they had. At least one
  // record must remain from `first` on.
  LsTree(std::vector<HLSLLightData>& records, int32_t first) {
    nodes.resize(1);
    std::vector<int32_t> items(records.size() - size_t(first));
    std::iota(items.begin(), items.end(), first);
    build(records, items, -1, 0);
  }
};

HLSLLightData lsPoint(PtVec3 p, float intensity) {
  HLSLLightData r;
  std::memset(&r, 0, sizeof r);
  r.typeAndFlags = 0x80u;
  // Zero would name the tree's root, so a record outside the tree has to hold -1.
  r.lightTreeNodeIdx = r.texID = r.impMapTexID = -1;
  r.diffuseContribution = r.specularContribution = 1.0f;
  r.color[0] = r.color[1] = r.color[2] = intensity;
  r.tmX[0] = r.tmY[2] = r.tmZ[1] = 1.0f;
  r.pos[0] = p.x;
  r.pos[1] = p.y;
  r.pos[2] = p.z;
  return r;
}

// Heights start at 0.5, which keeps the lights off the plane y = 0 where the inverse-square
// falloff would grow without bound.
std::vector<HLSLLightData> lsRandomLights(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> xz(-6.0f, 6.0f), y(0.5f, 3.0f), power(0.2f, 2.0f);
  std::vector<HLSLLightData> records;
  for (int i = 0; i < n; ++i) records.push_back(lsPoint({xz(rng), y(rng), xz(rng)}, power(rng)));
  return records;
}

// The walk's picks follow the probabilities it reports (chi-square over the
// leaves), and those sum to 1 from any point.
TEST(LightTreeSelection, PicksFollowTheLeafProbabilities) {
  std::vector<HLSLLightData> records = lsRandomLights(40, 3);
  const LsTree t(records, 0);
  const std::vector<float> power = lightTreeNodePowers(t.nodes, records);
  const PathLightTree tree{t.nodes, power, 0};
  const PtVec3 origin{1.0f, 0.0f, -2.0f};
  std::vector<double> p(records.size());
  double total = 0.0;
  for (size_t i = 0; i < records.size(); ++i) total += p[i] = lightTreeLeafProbability(tree, origin, records[i].lightTreeNodeIdx);
  EXPECT_NEAR(total, 1.0, 1e-5);

  std::vector<int> counts(records.size());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  const int n = 1000000;
  for (int k = 0; k < n; ++k) {
    int32_t record = -1;
    float prob = 0.0f;
    ASSERT_TRUE(pickLightTreeLeaf(tree, origin, uni(rng), record, prob));
    // The walk down and the lookup by leaf must report the same probability, or estimates divided
    // by one and weighed with the other would disagree.
    ASSERT_NEAR(prob, p[size_t(record)], 1e-5 * std::max(1.0, double(prob)) + 1e-6);
    ++counts[size_t(record)];
  }
  double chi2 = 0.0;
  for (size_t i = 0; i < records.size(); ++i) {
    const double e = n * p[i];
    chi2 += (counts[i] - e) * (counts[i] - e) / e;
  }
  // 39 degrees of freedom: 99.9 % of draws stay below 72.
  EXPECT_LT(chi2, 72.0);
  // Nearer and brighter lights are favoured over the uniform 1 / 40.
  EXPECT_GT(*std::max_element(p.begin(), p.end()), 2.0 / 40.0);
}

// 200 random point lights over a plane converge to the same image with the
// tree and with uniform picks.
TEST(LightTreeSelection, TreeAndUniformPicksAgree) {
  PathTestScene scene;
  TestMaterial plane;
  plane.diffuse = PtVec3{0.8f};
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  // A directional light first: distant records are sampled once each outside the tree.
  HLSLLightData sunLike = lsPoint({}, 0.3f);
  sunLike.typeAndFlags = 2u | 0x80u;
  std::vector<HLSLLightData> records{sunLike};
  for (const HLSLLightData& r : lsRandomLights(200, 7)) records.push_back(r);
  // Starts at record 1 to leave out the directional light, and comes before the records enter the
  // scene so that they carry their leaf indices.
  const LsTree t(records, 1);
  for (const HLSLLightData& r : records) scene.addLightRecord(r);
  scene.build();
  const std::vector<float> power = lightTreeNodePowers(t.nodes, records);

  double mean[2], error[2];
  for (int useTree = 0; useTree < 2; ++useTree) {
    RenderConstants rc{};
    rc.numTotalBounces = 1;
    rc.enableLights = 1;
    rc.enableLightTree = uint32_t(useTree);
    // Both counts are the same in either pass, which leaves the way of picking as the difference.
    rc.lightTreeNumSamples = 2;
    rc.numAreaLightSamples = 2;
    const PathOptions o = pathOptionsFromRenderConstants(rc);
    PathTestTracer tracer(scene, o);
    if (useTree) tracer.lightTree = {t.nodes, power, 1};
    double sum = 0.0, sum2 = 0.0;
    const int n = 3000;
    for (int px = 0; px < 10; ++px) {
      const PtVec3 target{-4.5f + float(px), 0.0f, 0.3f * float(px) - 1.5f}, from = target + PtVec3{0.2f, 1.0f, 0.1f};
      for (int i = 0; i < n; ++i) {
        PathSampler sampler(uint32_t(px), uint32_t(i), 41);
        const double v = tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o).radiance.x;
        sum += v;
        sum2 += v * v;
      }
    }
    const int total = 10 * n;
    mean[useTree] = sum / total;
    // The spread pools all ten points, so it includes their differences in brightness as well as
    // the noise. Both passes share that part, so comparing the two errors still ranks the noise.
    error[useTree] = std::sqrt((sum2 / total - mean[useTree] * mean[useTree]) / total);
  }
  EXPECT_NEAR(mean[1], mean[0], 3.0 * std::hypot(error[0], error[1]));
  // The tree's importance lowers the noise.
  EXPECT_LT(error[1], error[0]);
}

// Drawn 10^6 times, the weight selection picks each entry (records and
// triangles alike) in proportion to its weight; zero weights are never picked.
TEST(LightWeightSelection, PicksInProportionToTheTexelWeights) {
  std::vector<float> w(64);
  // Multiples of 11 give zero, six of the 64 entries; with the negative one below, 57 can be
  // picked.
  for (size_t i = 0; i < w.size(); ++i) w[i] = float((i * 37) % 11);  // some zeros
  w[5] = -1.0f;
  const PathLightWeights weights(w);
  double total = 0.0;
  for (float x : w) total += std::max(x, 0.0f);
  std::vector<int> counts(w.size());
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  const int n = 1000000;
  for (int k = 0; k < n; ++k) {
    size_t e = 0;
    float p = 0.0f;
    ASSERT_TRUE(weights.pick(uni(rng), e, p));
    ASSERT_GT(w[e], 0.0f);
    ASSERT_NEAR(p, w[e] / total, 1e-6);
    ++counts[e];
  }
  double chi2 = 0.0;
  // Starts at -1 because the counts must add up to n, which takes one degree of freedom: 57
  // positive weights give 56, and a limit of about 89.7.
  int dof = -1;
  for (size_t i = 0; i < w.size(); ++i) {
    // Also keeps zero expected counts out of the division below.
    if (!(w[i] > 0.0f)) {
      EXPECT_EQ(counts[i], 0);
      continue;
    }
    const double e = n * w[i] / total;
    chi2 += (counts[i] - e) * (counts[i] - e) / e;
    ++dof;
  }
  // 99.9 % quantile of chi-square is below dof + 4.5 sqrt(dof) for these sizes.
  EXPECT_LT(chi2, dof + 4.5 * std::sqrt(double(dof)));
  // Weights that are all zero leave nothing to pick from.
  EXPECT_TRUE(PathLightWeights(std::vector<float>(4, 0.0f)).empty());
}

// The weights replace uniform picks without changing the converged image.
TEST(LightWeightSelection, WeightedAndUniformPicksAgree) {
  PathTestScene scene;
  TestMaterial plane;
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  std::vector<float> w;
  for (const HLSLLightData& r : lsRandomLights(50, 9)) {
    scene.addLightRecord(r);
    // Entry i has to belong to light record i, so both are appended in the same step.
    w.push_back(lightTreeRecordPower(r));
  }
  // Its index, 50, lies past the last record. Picks that land there add no light, and the lower
  // probability of the real lights has to make up for it in the mean.
  w.push_back(3.0f);  // a triangle's texel: picked, but not sampled here
  scene.build();
  const PathLightWeights weights(w);
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  rc.enableLights = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  double mean[2], error[2];
  for (int weighted = 0; weighted < 2; ++weighted) {
    PathTestTracer tracer(scene, o);
    if (weighted) tracer.lightWeights = &weights;
    double sum = 0.0, sum2 = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(0, uint32_t(i), 71);
      const double v =
          tracePath(tracer, {{0.3f, 1.0f, 0.2f}, normalize(PtVec3{-0.3f, -1.0f, -0.2f})}, nullptr, sampler, o)
              .radiance.x;
      sum += v;
      sum2 += v * v;
    }
    mean[weighted] = sum / n;
    error[weighted] = std::sqrt((sum2 / n - mean[weighted] * mean[weighted]) / n);
  }
  // Only the means are compared: the weights come from the records alone and know nothing of the
  // distance to the shaded point.
  EXPECT_NEAR(mean[1], mean[0], 3.0 * std::hypot(error[0], error[1]));
}

}  // namespace
}  // namespace zvdx::kernels::test
