#pragma once
// A binary space-partitioning tree over the spheres (or discs) of particle
// sets. Split planes are chosen by a surface-area cost; a sphere across a
// plane is clipped into the parts on either side, each stored in its child.
// Sub-trees of many spheres are handed to idle build threads; the tree they
// build is the one a single thread builds.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/win32_sync.h"
#include "utils/core/critical_section.h"
#include "utils/mesh/geom_tree_base.h"
#include "utils/core/sequence_st.h"
#include "utils/core/thread_procedure.h"

namespace ZUtils {

// Particle kind of discs: each particle is a disc of its radius in the plane
// of its normal.
inline constexpr int32_t kSDDiscParticles = 2;

struct SDParticleSetHeader {
  int32_t kind = 0;
  int32_t count = 0;
};

// One particle set as a particle voxel stores it; the arrays stay the
// caller's and must outlive the tree.
struct SDParticleSet {
  const SDParticleSetHeader* header = nullptr;
  const void* unused = nullptr;
  int32_t value = 0;
  const float* positions = nullptr;  // 3 per particle
  const float* radii = nullptr;
  const float* normals = nullptr;  // 3 per particle, read for discs
};
static_assert(sizeof(SDParticleSet) == 48);

// An accepted particle.
struct SDSphereItem {
  uint32_t particle = 0;
  uint16_t set = 0;
  uint16_t unused = 0;
};
static_assert(sizeof(SDSphereItem) == 8);

// Build record: an item and the box of the part of it that a node holds.
struct SDSphere {
  uint32_t item = 0;
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  float radius = 0;
};
static_assert(sizeof(SDSphere) == 32);

// 12 bytes: the split position and the address of the child pair (below the
// plane, then above) with the axis in its low two bits; axis 3 marks a leaf,
// whose first word is its sphere count and whose address points at that
// many int32 item indices.
#pragma pack(push, 4)
struct SDSphereNode {
  uint32_t word = 0;
  uint64_t address = 3;

  int axis() const { return int(address & 3); }
  bool isLeaf() const { return axis() == 3; }
  float split() const {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
  }
  int32_t leafCount() const { return int32_t(word); }
  const int32_t* leafItems() const { return reinterpret_cast<const int32_t*>(address & ~uint64_t(3)); }
  const SDSphereNode* children() const {
    return reinterpret_cast<const SDSphereNode*>(address & ~uint64_t(3));
  }
};
#pragma pack(pop)
static_assert(sizeof(SDSphereNode) == 12);

// Build records in pooled blocks of B cells: appended, read by index and cut
// back; giving the blocks back keeps them for reuse.
template <class T, int B>
class SDRecordList {
 public:
  void push(const T& record) {
    if (m_size == m_blocks.size() * size_t(B)) m_blocks.push_back(m_pool.allocate(B));
    (*this)[m_size++] = record;
  }
  T& operator[](size_t i) { return m_blocks[i / B][i % B]; }
  size_t size() const { return m_size; }
  void truncate(size_t n) { m_size = n; }
  void giveBack() {
    m_pool.clear();
    m_blocks.clear();
    m_size = 0;
  }

 private:
  SequenceST<T, B> m_pool;
  std::vector<T*> m_blocks;
  size_t m_size = 0;
};

class ProgressCallback;
class ThreadManager;

template <class Tree>
class SDSphereBuildThread : public ThreadProcedure {
 public:
  using List = typename Tree::List;
  void run(uint64_t param) override;
  const char* getName() override { return "SDSphereBuildThread"; }

  Tree* tree = nullptr;
  ProgressCallback* progress = nullptr;
  bool busy = false;
  List list;
  List upper;
  // The job: a node, its box (min x, y, z, max x, y, z), level and depth.
  float box[6] = {};
  SDSphereNode* node = nullptr;
  int level = 0;
  int depth = 0;
  bool verbose = false;
};

template <class Sphere, int ListBlock, int PoolBlock>
class SDSphereTree : public GeomTreeBase {
 public:
  using List = SDRecordList<Sphere, ListBlock>;
  using BuildThread = SDSphereBuildThread<SDSphereTree>;
  friend BuildThread;

  // Bit of build's flags that logs the steps and the statistics.
  static constexpr int kVerbose = 0x2;

  SDSphereTree() = default;
  SDSphereTree(const SDSphereTree&) = delete;
  SDSphereTree& operator=(const SDSphereTree&) = delete;
  ~SDSphereTree() override { clear(); }

  // Copies the set records (not the arrays they point at).
  void setParticleSets(const SDParticleSet* sets, int count);

  void clear() override;
  uint64_t getMemoryUsage() override;
  void build(ProgressCallback* progress, ThreadManager* threads, int flags) override;

  const SDSphereNode& getRoot() const { return root; }
  int getItemCount() const { return int(items.size()); }
  const SDSphereItem& getItem(int i) const { return items[size_t(i)]; }
  const float* getBoundingBox() const { return bbox; }
  int getLeafCount() const { return leafCount; }
  int getMaxLevel() const { return maxLevel.load(); }

  float lowerTolerance = 1.0f;
  float upperTolerance = 1.0f;
  // A leaf may hold level x this many spheres: deeper nodes, whose spheres
  // overlap more, stop splitting sooner, which keeps straddler copies down.
  float leafSizeFactor = 1.0f;
  // No floor by default: scene units vary, and the rule that a node smaller
  // than three times its smallest sphere is a leaf already stops splitting
  // inside a sphere.
  float minNodeSize = 0.0f;
  // Deep enough for millions of spheres (about log2 n centre cuts plus the
  // empty-space cuts), shallow enough to bound the recursion and the copies
  // of straddling spheres.
  int32_t maxDepth = 64;
  // On: a build given a thread manager uses it; sub-trees are only handed
  // off above 1500 spheres, so small builds stay on one thread anyway.
  int32_t multiThreaded = 1;

 private:
  bool stopRequested(ProgressCallback* progress, bool verbose) const;
  void buildNode(SDSphereNode& node, const float box[6], List& list, int level, ProgressCallback* progress,
                 List& upper, int depth, bool verbose);
  void makeLeaf(SDSphereNode& node, List& list, int level);
  // The parts of a record straddling the plane; false for a part that is
  // empty on the split axis.
  void clip(const Sphere& record, int axis, float plane, Sphere& lower, bool& keepLower, Sphere& upper,
            bool& keepUpper) const;
  void logStatistics(ProgressCallback* progress);

  float bbox[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  SDSphereNode root;
  int64_t totalParticles = 0;
  std::vector<SDSphereItem> items;
  SequenceST<SDSphereNode, PoolBlock> nodePool;
  CriticalSection nodeLock;
  SequenceST<int32_t, PoolBlock> leafPool;
  CriticalSection leafLock;
  std::atomic<int> maxLevel{0};
  int leafCount = 0;
  int64_t leafLevelSum = 0;
  CriticalSection threadLock;
  int busyThreads = 0;
  int threadCount = 0;
  std::vector<std::unique_ptr<BuildThread>> buildThreads;
  win32::HANDLE doneEvent = nullptr;
  ThreadManager* threadManager = nullptr;
  std::vector<SDParticleSet> sets;
  bool loneSet = false;
};

using DefaultSDSphereTree = SDSphereTree<SDSphere, 20000, 20000>;

}  // namespace ZUtils
