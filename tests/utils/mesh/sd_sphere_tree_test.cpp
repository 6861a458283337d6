/*
 * Builds sphere trees over particle sets and checks which particles are stored, how they are split
 * between nodes, and when a build makes a leaf or stops. SphereTreeSet owns the arrays, and
 * sphereTreeBuild hands pointers to them to the tree and runs the build. The helpers
 * sphereTreeItems and sphereTreeSame then walk the finished nodes. A sphere that crosses a split
 * plane is listed on both sides, so leaf lists hold duplicates and are compared as sets of
 * distinct items. SphereTreeSink collects log lines and supplies the stop answer.
 */
#include "utils/mesh/sd_sphere_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "utils/mesh/mesh_voxel.h"
#include "utils/core/progress_callback.h"
#include "utils/core/win_thread_manager.h"

namespace {

using ZUtils::DefaultSDSphereTree;
using ZUtils::SDSphereNode;

// One particle set with its arrays.
struct SphereTreeSet {
  ZUtils::SDParticleSetHeader header;
  std::vector<float> positions, radii, normals;

  void add(float x, float y, float z, float r) {
    positions.insert(positions.end(), {x, y, z});
    radii.push_back(r);
    // The count in the header follows the radii, so particles should be added through this method
    // or the header falls out of step.
    header.count = int32_t(radii.size());
  }
  ZUtils::SDParticleSet record() const {
    // The record only points into this set. The set must outlive its use, and adding particles
    // afterwards may move the arrays. Without normals the pointer is null and not the address of
    // an empty array.
    ZUtils::SDParticleSet s;
    s.header = &header;
    s.positions = positions.data();
    s.radii = radii.data();
    s.normals = normals.empty() ? nullptr : normals.data();
    return s;
  }
};

SphereTreeSet sphereTreeRandom(int n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> at(-100.0f, 100.0f), radius(0.1f, 3.0f);
  SphereTreeSet set;
  for (int i = 0; i < n; ++i) {
    // Separate declarations fix the order in which the numbers are drawn, so a seed gives the same
    // set on each run. As arguments of one call they could be drawn in any order.
    const float x = at(random), y = at(random), z = at(random);
    set.add(x, y, z, radius(random));
  }
  return set;
}

void sphereTreeBuild(DefaultSDSphereTree& tree, const std::vector<const SphereTreeSet*>& sets,
                     ZUtils::ThreadManager* threads = nullptr, ZUtils::ProgressCallback* progress = nullptr,
                     int flags = 0) {
  // The records live only until this function returns, while the particle arrays they point to
  // belong to the sets of the caller.
  std::vector<ZUtils::SDParticleSet> records;
  for (const SphereTreeSet* s : sets) records.push_back(s->record());
  tree.setParticleSets(records.data(), int(records.size()));
  tree.build(progress, threads, flags);
}

// Item indices of every leaf below a node.
void sphereTreeItems(const SDSphereNode& node, std::multiset<int>& out) {
  // Every leaf entry is inserted, so an item that reached several leaves appears several times in
  // the multiset.
  if (node.isLeaf()) {
    for (int i = 0; i < node.leafCount(); ++i) out.insert(node.leafItems()[i]);
    return;
  }
  sphereTreeItems(node.children()[0], out);
  sphereTreeItems(node.children()[1], out);
}

// Same planes and the same leaf item lists, in the same order.
bool sphereTreeSame(const SDSphereNode& a, const SDSphereNode& b, int& nodes) {
  ++nodes;
  // The words must match exactly, with no tolerance. This check comes first because the code below
  // goes by the kind of node a is and reads b in the same way.
  if (a.axis() != b.axis() || a.word != b.word) return false;
  if (a.isLeaf()) {
    for (int i = 0; i < a.leafCount(); ++i)
      if (a.leafItems()[i] != b.leafItems()[i]) return false;
    return true;
  }
  return sphereTreeSame(a.children()[0], b.children()[0], nodes) &&
         sphereTreeSame(a.children()[1], b.children()[1], nodes);
}

class SphereTreeSink : public ZUtils::ProgressCallback {
 public:
  int finish() override { return 1; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void setText(const char*) override {}
  // Tests set the answer through the abort field before the build starts.
  int getAbort() override { return abort; }
  int getStatus() override { return 0; }
  bool needsMessageProcessing() override { return false; }
  void processMessages() override {}
  void beginLogBlock() override {}
  void endLogBlock() override {}
  void vlog(int, const char* format, va_list args) override {
    // Longer messages are cut to 511 characters, which is enough because tests only compare how a
    // line starts.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    // Formatting happens in a local buffer, so the lock is held only while the line is appended.
    std::lock_guard<std::mutex> hold(mutex);
    lines.emplace_back(text);
  }
  // Searching from position 0 only makes rfind a prefix test. The lines are read without the lock,
  // so call this after the build has returned.
  bool logged(const std::string& start) {
    for (const std::string& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  int abort = 0;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(SDSphereTree, ParticlesWithoutSizeOrPlaceAreNotStored) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Set a keeps only its particles 0 and 7. The others have a radius that is zero, tiny, infinite
  // or NaN, or a centre that is not finite. Set b keeps only particle 1.
  SphereTreeSet a, b;
  a.add(0, 0, 0, 1);
  a.add(1, 0, 0, 0);
  a.add(2, 0, 0, inf);
  a.add(3, 0, 0, 1e-16f);
  a.add(nan, 0, 0, 1);
  a.add(4, inf, 0, 1);
  a.add(5, 0, 0, nan);
  a.add(6, 0, 0, 1);
  b.add(0, 0, nan, 1);
  b.add(0, 5, 0, 2);
  DefaultSDSphereTree tree;
  sphereTreeBuild(tree, {&a, &b});
  ASSERT_EQ(tree.getItemCount(), 3);
  EXPECT_EQ(tree.getItem(0).particle, 0u);
  EXPECT_EQ(tree.getItem(1).particle, 7u);
  // Items are numbered across all sets, but particle is the index within its own set, so item 2 is
  // particle 1 of set 1.
  EXPECT_EQ(tree.getItem(2).particle, 1u);
  EXPECT_EQ(tree.getItem(2).set, 1);
  std::multiset<int> items;
  sphereTreeItems(tree.getRoot(), items);
  EXPECT_EQ(std::set<int>(items.begin(), items.end()), (std::set<int>{0, 1, 2}));
  // One infinite or NaN particle taken into the bounds would spoil them for the whole tree.
  for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(tree.getBoundingBox()[a]));
  EXPECT_GE(tree.getMemoryUsage(), 8u * 10);
}

TEST(SDSphereTree, SpheresAcrossTheRootPlaneEndInBothChildren) {
  for (const bool discs : {false, true}) {
    SCOPED_TRACE(discs ? "discs" : "spheres");
    SphereTreeSet set = sphereTreeRandom(3000, 7);
    if (discs) {
      set.header.kind = ZUtils::kSDDiscParticles;
      for (int i = 0; i < set.header.count; ++i) set.normals.insert(set.normals.end(), {0.0f, 0.6f, 0.8f});
    }
    DefaultSDSphereTree tree;
    sphereTreeBuild(tree, {&set});
    const SDSphereNode& root = tree.getRoot();
    ASSERT_FALSE(root.isLeaf());
    const int axis = root.axis();
    const float plane = root.split();
    std::multiset<int> below, above;
    sphereTreeItems(root.children()[0], below);
    sphereTreeItems(root.children()[1], above);
    int across = 0;
    for (int i = 0; i < tree.getItemCount(); ++i) {
      // The item index can be used as the particle index here because there is one set and all its
      // particles are valid.
      const float c = set.positions[size_t(i) * 3 + size_t(axis)], r = set.radii[size_t(i)];
      // A disc spans r x sqrt(n_j^2 + n_k^2) on axis i.
      const float normal[3] = {0.0f, 0.6f, 0.8f};
      const float nj = normal[(axis + 1) % 3], nk = normal[(axis + 2) % 3];
      // For the normal (0, 0.6, 0.8) the factor is 1 on axis 0, 0.8 on axis 1 and 0.6 on axis 2. A
      // disc therefore reaches less far than its radius on the last two axes.
      const float extent = discs ? r * std::sqrt(nj * nj + nk * nk) : r;
      const bool inBelow = below.count(i) > 0, inAbove = above.count(i) > 0;
      // A sphere that only touches the plane belongs to one side.
      if (c + extent <= plane) {
        EXPECT_TRUE(inBelow && !inAbove) << i;
      } else if (c - extent >= plane) {
        EXPECT_TRUE(!inBelow && inAbove) << i;
      } else {
        ++across;
        EXPECT_TRUE(inBelow && inAbove) << i;
      }
    }
    // Without a crossing sphere the last branch above would never have been tested.
    EXPECT_GT(across, 0);
    // Nothing is lost further down either.
    std::multiset<int> all;
    sphereTreeItems(root, all);
    // Crossing spheres occur more than once, so only distinct items are counted.
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), size_t(tree.getItemCount()));
  }
}

TEST(SDSphereTree, ThreadedBuildGivesTheSameTree) {
  const SphereTreeSet set = sphereTreeRandom(100000, 42);
  DefaultSDSphereTree single, threaded;
  sphereTreeBuild(single, {&set});
  // The manager is created after both trees and is shut down explicitly at the end, while it still
  // exists.
  std::unique_ptr<ZUtils::WinThreadManager> threads(ZUtils::newDefaultThreadManager());
  ASSERT_NE(threads, nullptr);
  SphereTreeSink sink;
  sphereTreeBuild(threaded, {&set}, threads.get(), &sink, DefaultSDSphereTree::kVerbose);
  EXPECT_TRUE(sink.logged("Creating and initializing"));
  int nodes = 0;
  EXPECT_TRUE(sphereTreeSame(single.getRoot(), threaded.getRoot(), nodes));
  // This guards against a match between two trees that are hardly split at all.
  EXPECT_GT(nodes, 10000);
  EXPECT_EQ(single.getLeafCount(), threaded.getLeafCount());
  EXPECT_EQ(single.getMaxLevel(), threaded.getMaxLevel());
  EXPECT_EQ(single.getMemoryUsage(), threaded.getMemoryUsage());
  threads->terminateAllThreads(false);
}

TEST(SDSphereTree, LeafRulesAndStops) {
  DefaultSDSphereTree tree;
  // A node smaller than the minimum node size (or than three times its
  // smallest radius) is a leaf however many spheres it holds.
  const SphereTreeSet set = sphereTreeRandom(2000, 3);
  // Centres lie within -100 to 100 and radii stay below 3, so the root is at most about 206 wide,
  // far below 1000.
  tree.minNodeSize = 1000;
  sphereTreeBuild(tree, {&set});
  ASSERT_TRUE(tree.getRoot().isLeaf());
  EXPECT_EQ(tree.getRoot().leafCount(), 2000);
  // The same tree object is built again below, so the limit must go back to let the root split.
  tree.minNodeSize = 0;

  // No particles: an empty leaf and no statistics.
  SphereTreeSet none;
  SphereTreeSink quiet;
  sphereTreeBuild(tree, {&none}, nullptr, &quiet, DefaultSDSphereTree::kVerbose);
  EXPECT_TRUE(tree.getRoot().isLeaf());
  EXPECT_EQ(tree.getRoot().leafCount(), 0);
  EXPECT_FALSE(quiet.logged("SDSphereTree statistics"));

  SphereTreeSink verbose;
  // The previous build left an empty leaf, so this also shows that a tree can be rebuilt with new
  // particles.
  sphereTreeBuild(tree, {&set}, nullptr, &verbose, DefaultSDSphereTree::kVerbose);
  EXPECT_FALSE(tree.getRoot().isLeaf());
  EXPECT_TRUE(verbose.logged("SDSphereTree statistics"));
  EXPECT_TRUE(verbose.logged("  Number of tree leaves: " + std::to_string(tree.getLeafCount())));

  // A stop answer of 1 or 3 stops any build, others only a verbose one.
  const struct {
    int answer;
    int flags;
    bool stops;
  } stops[] = {{1, 0, true}, {3, 0, true}, {2, 0, false}, {2, DefaultSDSphereTree::kVerbose, true}};
  for (const auto& s : stops) {
    SphereTreeSink sink;
    sink.abort = s.answer;
    sphereTreeBuild(tree, {&set}, nullptr, &sink, s.flags);
    // A stopped build leaves an empty leaf as the root, not the nodes of the build before it.
    // Callers can therefore always walk the root.
    EXPECT_EQ(tree.getRoot().isLeaf() && tree.getRoot().leafCount() == 0, s.stops) << s.answer;
  }
}

TEST(SDSphereTree, AVoxelCountsAndReleasesTheTreeOfItsLevelState) {
  const SphereTreeSet set = sphereTreeRandom(500, 5);
  // The level state takes over this tree and freeData releases it, so the test must neither delete
  // it nor use it after that.
  auto* tree = new DefaultSDSphereTree;
  sphereTreeBuild(*tree, {&set});
  ZUtils::MeshVoxel voxel;
  const uint64_t bare = voxel.memoryUsage();
  voxel.levelState = new ZUtils::MeshVoxelLevelState;
  voxel.levelState->sphereTree = tree;
  // Only the tree is added to the total. The level state object itself does not count.
  EXPECT_EQ(voxel.memoryUsage(), bare + tree->getMemoryUsage());
  // Freed with the state; AddressSanitizer builds report a leak otherwise.
  voxel.freeData();
  EXPECT_EQ(voxel.levelState, nullptr);
}

}  // namespace
