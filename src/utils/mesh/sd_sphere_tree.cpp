/*
 * Builds a tree of split planes over particle spheres and discs, with leaves that list item
 * indices. The particle sets must be given before build, which filters them into items, makes one
 * boxed record per item and starts buildNode at the root. Each node either becomes a leaf or picks
 * the cheapest plane, divides its records, clipping those that straddle, and recurses. With a
 * thread manager, large upper halves go to idle build threads, and build waits until the count of
 * busy ones falls to zero. Separate locks guard the node pool, the leaf pool with its counters,
 * and the thread bookkeeping.
 */
#include "utils/mesh/sd_sphere_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/core/progress_callback.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {

namespace {

// Sub-trees above this many records go to an idle build thread.
constexpr size_t kHandOffRecords = 1500;

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Moves a coordinate away from the box by a few units of its last place, so
// that rounding in the queries cannot fall outside.
float widen(float x, float direction) {
  // Zero has no exponent to scale by and is returned as it is. For 100 the exponent is 6, so the
  // step is 2^-7 and an upper side becomes 100.0078125.
  if (x == 0.0f || !std::isfinite(x)) return x;
  return x + direction * std::ldexp(1.0f, std::ilogb(x) - 13);
}

unsigned megabytes(uint64_t bytes) { return unsigned(bytes >> 20); }

}  // namespace

// The lists are emptied before busy is cleared, because from then on another node may claim this
// thread and push records into its list. The thread that brings the count to zero signals the
// event while still holding the lock, which build relies on before closing the handle.
template <class Tree>
void SDSphereBuildThread<Tree>::run(uint64_t) {
  tree->buildNode(*node, box, list, level, progress, upper, depth, verbose);
  list.giveBack();
  upper.giveBack();
  ScopedCriticalSection hold(tree->threadLock);
  busy = false;
  if (--tree->busyThreads == 0 && tree->doneEvent) win32::SetEvent(tree->doneEvent);
}

template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::setParticleSets(const SDParticleSet* records, int count) {
  // A negative count gives no sets. Items and nodes of an earlier build stay until build runs
  // again.
  sets.assign(records, records + std::max(count, 0));
  loneSet = sets.size() == 1 && sets[0].value == -1;
}

template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::clear() {
  items.clear();
  items.shrink_to_fit();
  {
    ScopedCriticalSection hold(nodeLock);
    nodePool.freeAll();
  }
  {
    ScopedCriticalSection hold(leafLock);
    leafPool.freeAll();
  }
  // The old root may point into the pool just freed; a default node is a leaf without items.
  root = SDSphereNode();
  sets.clear();
  loneSet = false;
  totalParticles = 0;
  buildThreads.clear();
  threadCount = 0;
}

template <class S, int LB, int PB>
uint64_t SDSphereTree<S, LB, PB>::getMemoryUsage() {
  uint64_t bytes = 0;
  {
    ScopedCriticalSection hold(nodeLock);
    bytes += uint64_t(nodePool.bytes());
  }
  {
    ScopedCriticalSection hold(leafLock);
    bytes += uint64_t(leafPool.bytes());
  }
  // Eight bytes is the size of one SDSphereItem. The count covers the particles of every usable
  // set, including those build rejected, so a million particles add 8,000,000 bytes.
  return bytes + 8 * uint64_t(totalParticles);
}

template <class S, int LB, int PB>
bool SDSphereTree<S, LB, PB>::stopRequested(ProgressCallback* progress, bool verbose) const {
  if (!progress) return false;
  const int state = progress->getAbort();
  // State 2 stops a verbose build but not a plain one.
  return verbose ? state != 0 : (state == 1 || state == 3);
}

template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::build(ProgressCallback* progress, ThreadManager* threads, int flags) {
  const bool verbose = (flags & kVerbose) != 0;
  auto note = [&](const char* text) {
    if (verbose && progress) progress->log(kLogLevelProgress, "%s", text);
  };

  items.clear();
  totalParticles = 0;
  for (size_t s = 0; s < sets.size(); ++s) {
    const SDParticleSet& set = sets[s];
    // A set without its arrays is passed over but keeps its index, so an item's set number still
    // indexes sets directly.
    if (!set.header || !set.positions || !set.radii) continue;
    const int32_t n = std::max(set.header->count, 0);
    totalParticles += n;
    for (int32_t p = 0; p < n; ++p) {
      const float r = set.radii[p];
      // A NaN radius fails the first comparison; infinite radii and positions that are not finite
      // are dropped by the other tests.
      if (r >= 1e-15f && std::isfinite(r) && finite3(set.positions + size_t(p) * 3))
        items.push_back({uint32_t(p), uint16_t(s), 0});
    }
  }

  {
    ScopedCriticalSection hold(nodeLock);
    nodePool.freeAll();
  }
  {
    ScopedCriticalSection hold(leafLock);
    leafPool.freeAll();
  }
  maxLevel = 0;
  leafCount = 0;
  leafLevelSum = 0;
  root = SDSphereNode();
  // Inside-out bounds, so that the first record sets both sides; with no items they stay that way.
  for (int i = 0; i < 3; ++i) {
    bbox[i] = 1e20f;
    bbox[i + 3] = -1e20f;
  }
  // Set on every build, so values a caller stored earlier are replaced, here by about 0.99976 and
  // 1.00024.
  lowerTolerance = 1.0f - 1.0f / 4096;
  upperTolerance = 1.0f + 1.0f / 4096;
  if (items.empty()) return;

  // From here on this member, not the argument, decides whether the build is threaded; buildNode
  // tests it too.
  threadManager = multiThreaded ? threads : nullptr;
  List local, localUpper;
  List* records = &local;
  if (threadManager) {
    threadCount = getNumThreads();
    if (verbose && progress)
      progress->log(kLogLevelProgress, "Creating and initializing %i thread(s).", threadCount);
    if (buildThreads.empty())
      for (int i = 0; i < threadCount; ++i) buildThreads.push_back(std::make_unique<BuildThread>());
    for (auto& t : buildThreads) {
      t->tree = this;
      t->progress = progress;
      t->busy = false;
    }
    if (verbose && progress) {
      const uint64_t bytes = uint64_t(items.size()) * sizeof(S);
      progress->log(kLogLevelProgress, "Allocating memory for build data of %i spheres (%i bytes, %.1f MB).",
                    int(items.size()), int(bytes), double(bytes) / (1024.0 * 1024.0));
    }
    // Claimed before its list is filled, so that no node can hand this thread a sub-tree while it
    // works on the root.
    buildThreads[0]->busy = true;
    records = &buildThreads[0]->list;
  }

  note("Initializing sphere build data.");
  bool stopped = false;
  for (size_t i = 0; i < items.size() && !stopped; ++i) {
    const SDParticleSet& set = sets[items[i].set];
    const float* c = set.positions + size_t(items[i].particle) * 3;
    S record;
    // An index into items, not the particle's number within its set; clip and the leaves go
    // through items to reach the particle.
    record.item = uint32_t(i);
    record.radius = set.radii[items[i].particle];
    for (int a = 0; a < 3; ++a) {
      record.min[a] = c[a] - record.radius;
      record.max[a] = c[a] + record.radius;
      bbox[a] = std::min(bbox[a], record.min[a]);
      bbox[a + 3] = std::max(bbox[a + 3], record.max[a]);
    }
    records->push(record);
    stopped = stopRequested(progress, verbose);
  }
  for (int a = 0; a < 3; ++a) {
    bbox[a] = widen(bbox[a], -1.0f);
    bbox[a + 3] = widen(bbox[a + 3], 1.0f);
  }

  if (stopped) {
    // A stop leaves the tree as far as it was built: an empty root.
  } else if (!threadManager) {
    buildNode(root, bbox, local, 1, progress, localUpper, 1, verbose);
  } else {
    note("Creating 'done' event.");
    // Manual reset and not signalled at first, so a signal given before the wait begins is not
    // lost.
    doneEvent = win32::CreateEvent(nullptr, 1, 0, nullptr);
    note("Starting first thread.");
    BuildThread& first = *buildThreads[0];
    std::memcpy(first.box, bbox, sizeof bbox);
    first.node = &root;
    first.level = 1;
    first.depth = 1;
    first.verbose = verbose;
    {
      ScopedCriticalSection hold(threadLock);
      // The first job is counted before it starts, since run takes the count down when it ends.
      busyThreads = 1;
    }
    // If no thread takes the job, it runs right here; the wait below then ends at once.
    if (threadManager->runProcedure(&first, 0) != 0) first.run(0);
    note("Waiting for thread completion.");
    // Waits in steps of 100 ms so that messages can be processed in between. The count is checked
    // as well, which ends the loop even if there is no event to signal.
    for (;;) {
      if (win32::WaitForSingleObject(doneEvent, 100) == win32::WAIT_OBJECT_0) break;
      {
        ScopedCriticalSection hold(threadLock);
        if (busyThreads < 1) break;
      }
      if (progress && progress->needsMessageProcessing()) progress->processMessages();
    }
    note("Releasing thread resources.");
    // The last thread signals under this lock, so holding it means that SetEvent has returned
    // before the handle is closed.
    ScopedCriticalSection hold(threadLock);
    win32::CloseHandle(doneEvent);
    doneEvent = nullptr;
    for (auto& t : buildThreads) {
      t->list.giveBack();
      t->upper.giveBack();
      t->tree = nullptr;
    }
  }
  if (!threadManager) local.giveBack();
  if (verbose && progress && !stopped) logStatistics(progress);
  buildThreads.clear();
  threadManager = nullptr;
}

// Reads pools and counters mostly without locks, so it may run only after the build threads have
// finished.
template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::logStatistics(ProgressCallback* progress) {
  const uint64_t nodeBytes = uint64_t(nodePool.bytes()), leafBytes = uint64_t(leafPool.bytes());
  progress->log(kLogLevelInfo, "SDSphereTree statistics:\n");
  progress->log(kLogLevelInfo, "  Bounding box: (%f, %f, %f)-(%f, %f, %f)", bbox[0], bbox[1], bbox[2],
                bbox[3], bbox[4], bbox[5]);
  progress->log(kLogLevelInfo, "  Memory usage: %u MB", megabytes(getMemoryUsage()));
  progress->log(kLogLevelInfo, "  Number of particle systems : %i", int(sets.size()));
  progress->log(kLogLevelInfo, "  Total number of spheres stored: %i (%u MB)", int(items.size()),
                megabytes(8 * uint64_t(totalParticles)));
  progress->log(kLogLevelInfo, "  Max tree depth: %i", maxLevel.load());
  progress->log(kLogLevelInfo, "  Average tree depth: %g",
                leafCount ? double(leafLevelSum) / leafCount : 0.0);
  // The root is a member of the tree and not a pool entry, so it is not among these nodes.
  progress->log(kLogLevelInfo, "  Number of tree nodes: %i (%u MB)", nodePool.count(), megabytes(nodeBytes));
  // A sphere clipped into several leaves has an index in each, so this can exceed the number of
  // spheres stored.
  progress->log(kLogLevelInfo, "  Number of leaf spheres: %i (%u MB)", leafPool.count(),
                megabytes(leafBytes));
  progress->log(kLogLevelInfo, "  Number of tree leaves: %i", leafCount);
  progress->log(kLogLevelInfo, "  Average spheres/leaf: %g",
                leafCount ? double(leafPool.count()) / leafCount : 0.0);
}

template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::makeLeaf(SDSphereNode& node, List& list, int level) {
  const int32_t n = int32_t(list.size());
  int32_t* indices = nullptr;
  {
    ScopedCriticalSection hold(leafLock);
    if (n) indices = leafPool.allocate(n);
    ++leafCount;
    leafLevelSum += level;
  }
  // Filled outside the lock, as the range belongs to this leaf alone.
  for (int32_t i = 0; i < n; ++i) indices[i] = int32_t(list[size_t(i)].item);
  node.word = uint32_t(n);
  // The indices are aligned to four bytes, which leaves the low two bits free for the leaf mark.
  // An empty leaf gets address 3, the same as a default node.
  node.address = reinterpret_cast<uint64_t>(indices) | 3;
}

template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::clip(const S& record, int axis, float plane, S& lower, bool& keepLower,
                                   S& upper, bool& keepUpper) const {
  const SDSphereItem& item = items[record.item];
  const SDParticleSet& set = sets[item.set];
  const float* c = set.positions + size_t(item.particle) * 3;
  const float r = record.radius;
  float lowerBox[6], upperBox[6];
  if (set.header->kind == kSDDiscParticles && set.normals) {
    // A disc keeps its own box, cut at the plane, on both sides.
    const float* n = set.normals + size_t(item.particle) * 3;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3, k = (i + 2) % 3;
      // A disc reaches less far along an axis the more its normal leans towards it. With radius 2
      // and normal (1, 0, 0) the extents are 0, 2 and 2.
      const float extent = r * std::sqrt(n[j] * n[j] + n[k] * n[k]);
      lowerBox[i] = upperBox[i] = c[i] - extent;
      lowerBox[i + 3] = upperBox[i + 3] = c[i] + extent;
    }
    lowerBox[axis + 3] = std::min(lowerBox[axis + 3], plane);
    upperBox[axis] = std::max(upperBox[axis], plane);
  } else {
    // The side of the centre keeps the whole sphere's box; the far side gets
    // the box of the cap.
    const float d = std::fabs(c[axis] - plane);
    // Radius of the circle in which the plane cuts the sphere. With radius 5 and the plane 3 above
    // the centre, s is 4: the far part spans 3 to 5 on the axis and 4 to either side across it.
    // The max keeps rounding from giving the root of a negative number.
    const float s = std::sqrt(std::max(r * r - d * d, 0.0f));
    const bool centreBelow = c[axis] < plane;
    float* nearBox = centreBelow ? lowerBox : upperBox;
    float* farBox = centreBelow ? upperBox : lowerBox;
    for (int i = 0; i < 3; ++i) {
      nearBox[i] = c[i] - r;
      nearBox[i + 3] = c[i] + r;
      farBox[i] = c[i] - s;
      farBox[i + 3] = c[i] + s;
    }
    farBox[axis] = c[axis] - r;
    farBox[axis + 3] = c[axis] + r;
    // Replaces the sides facing the plane in both boxes, whichever of them is the far one.
    lowerBox[axis + 3] = plane;
    upperBox[axis] = plane;
  }
  lower = upper = record;
  // Cut down to the incoming box as well, because planes higher up may already have clipped this
  // record.
  for (int i = 0; i < 3; ++i) {
    lower.min[i] = std::max(record.min[i], lowerBox[i]);
    lower.max[i] = std::min(record.max[i], lowerBox[i + 3]);
    upper.min[i] = std::max(record.min[i], upperBox[i]);
    upper.max[i] = std::min(record.max[i], upperBox[i + 3]);
  }
  // Discs start with the box of a full sphere, so one may seem to straddle a plane it does not
  // reach. A disc at x = 0 with radius 2 and normal (1, 0, 0), cut at x = 1, has an upper part
  // from 1 to 0, which is dropped.
  keepLower = lower.min[axis] <= lower.max[axis];
  keepUpper = upper.min[axis] <= upper.max[axis];
}

// Uses up list, whose cells are overwritten on the way down, but returns with upper at the size it
// had on entry. Callers depend on that, since they keep their own pending records at the bottom of
// upper. Level leaves out the cuts that only remove empty space, while depth counts every cut.
template <class S, int LB, int PB>
void SDSphereTree<S, LB, PB>::buildNode(SDSphereNode& node, const float box[6], List& list, int level,
                                        ProgressCallback* progress, List& upper, int depth, bool verbose) {
  // Raises the shared maximum without a lock: a failed exchange reloads seen, and the loop ends
  // once another thread has stored at least this level.
  for (int seen = maxLevel.load(); level > seen && !maxLevel.compare_exchange_weak(seen, level);) {
  }
  // The node is still the empty leaf it was initialised to, so a stopped tree can be walked.
  if (stopRequested(progress, verbose)) return;

  const size_t count = list.size();
  float jmin[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
  float jmax[3] = {-jmin[0], -jmin[1], -jmin[2]};
  float smallest = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < count; ++i) {
    const S& r = list[i];
    for (int a = 0; a < 3; ++a) {
      jmin[a] = std::min(jmin[a], r.min[a]);
      jmax[a] = std::max(jmax[a], r.max[a]);
    }
    smallest = std::min(smallest, r.radius);
  }
  const bool empty = !(jmin[0] <= jmax[0] && jmin[1] <= jmax[1] && jmin[2] <= jmax[2]);
  // With a factor of 1, a node at level 10 splits from 12 spheres on, as the count must exceed 11.
  // From half of maxDepth the limit grows faster: with 64, level 32 gives 32 * 1 and level 40
  // gives 40 * 9 = 360.
  double leafSize = double(level) * leafSizeFactor;
  if (2 * level >= maxDepth) leafSize *= double(level - maxDepth / 2 + 1);
  double diagonal2 = 0;
  for (int a = 0; a < 3; ++a) diagonal2 += double(box[a + 3] - box[a]) * double(box[a + 3] - box[a]);
  // With a smallest radius of 1, a box whose diagonal is under 3 is not split further.
  const double floor = std::max(3.0 * smallest, double(minNodeSize));
  if (empty || !(double(count) > std::trunc(leafSize + 1)) || depth > maxDepth || diagonal2 < floor * floor) {
    makeLeaf(node, list, level);
    return;
  }

  // Surface-area cost of the candidate planes of every axis long enough to
  // cut: empty space below and above, the joint box's centre and the sphere
  // face nearest to it.
  double best = 1e36;
  int axis = -1;
  float plane = 0.0f;
  bool emptyCut = false;
  for (int a = 0; a < 3; ++a) {
    const double e = double(box[a + 3]) - box[a];
    if (!(e >= 1e-6)) continue;
    const double b = double(box[(a + 1) % 3 + 3]) - box[(a + 1) % 3];
    const double c = double(box[(a + 2) % 3 + 3]) - box[(a + 2) % 3];
    // Half the surface of a box of length x, which is enough for comparing costs. For x = 2, b =
    // 3, c = 4 it gives 26, and the full surface is 52.
    auto area = [&](double x) { return (x + c) * b + x * c; };
    const double lo = box[a], hi = box[a + 3];
    auto take = [&](double cost, float at, bool isEmptyCut, bool onTie) {
      // Centre and face cuts also win ties, so an empty-space cut is taken only when strictly
      // cheaper than what came before.
      if (cost < best || (onTie && cost == best)) {
        best = cost;
        axis = a;
        plane = at;
        emptyCut = isEmptyCut;
      }
    };
    // The empty side costs nothing, so just the part that holds the records is counted.
    if (jmin[a] > box[a]) take(area(hi - jmin[a]) * double(count), jmin[a], true, false);
    if (jmax[a] < box[a + 3]) take(area(jmax[a] - lo) * double(count), jmax[a], true, false);

    const float centre = 0.5f * (jmin[a] + jmax[a]);
    float face = centre;
    float faceDistance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < count; ++i) {
      const S& r = list[i];
      for (float v : {r.min[a], r.max[a]}) {
        const float d = std::fabs(v - centre);
        if (d < faceDistance) {
          faceDistance = d;
          face = v;
        }
      }
    }
    // A sphere across the plane counts on both sides, which is the price of its copy. For spans 0
    // to 2 and 1 to 3 the centre 1.5 gives 2 + 2, while the face at 2 gives 1 + 2.
    size_t centreAbove = 0, centreBelow = 0, faceAbove = 0, faceBelow = 0;
    for (size_t i = 0; i < count; ++i) {
      const S& r = list[i];
      centreAbove += r.max[a] > centre;
      centreBelow += r.min[a] < centre;
      faceAbove += r.max[a] > face;
      faceBelow += r.min[a] < face;
    }
    take(area(hi - centre) * double(centreAbove) + area(centre - lo) * double(centreBelow), centre, false,
         true);
    take(area(hi - face) * double(faceAbove) + area(face - lo) * double(faceBelow), face, false, true);
  }
  // No side was long enough or no cost was below the starting limit.
  if (axis < 0) {
    makeLeaf(node, list, level);
    return;
  }
  // An empty cut does not thin out the spheres, so it leaves the leaf limit as it was; depth still
  // grows and bounds the recursion.
  const int childLevel = emptyCut ? level : level + 1;

  SDSphereNode* pair;
  {
    ScopedCriticalSection hold(nodeLock);
    pair = nodePool.allocate(2);
  }
  // Both children start as empty leaves, so they are valid even if a stop keeps them from being
  // built.
  pair[0] = SDSphereNode();
  pair[1] = SDSphereNode();
  std::memcpy(&node.word, &plane, 4);
  node.address = reinterpret_cast<uint64_t>(pair) | uint64_t(axis);
  float lowerBox[6], upperBox[6];
  std::memcpy(lowerBox, box, sizeof lowerBox);
  std::memcpy(upperBox, box, sizeof upperBox);
  lowerBox[axis + 3] = plane;
  upperBox[axis] = plane;

  BuildThread* helper = nullptr;
  if (threadManager && count > kHandOffRecords) {
    ScopedCriticalSection hold(threadLock);
    // The count rises only after a claimed thread's job is filled in, so this test can pass with
    // no thread left to claim. Then helper stays null and the node is finished here.
    if (busyThreads < threadCount) {
      for (auto& t : buildThreads) {
        if (!t->busy) {
          t->busy = true;
          helper = t.get();
          break;
        }
      }
    }
  }

  // Lower records stay in place, in order; upper ones are appended to the
  // helper's list or to the upper list, above what the callers left there.
  List& upperTarget = helper ? helper->list : upper;
  const size_t upperStart = upperTarget.size();
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    // Kept never passes i, so writing in place overwrites only records already read; the copy
    // keeps r intact when both are the same cell.
    const S r = list[i];
    // A record that merely touches the plane goes to one side without a copy; one lying flat in
    // the plane goes below.
    if (r.max[axis] <= plane) {
      list[kept++] = r;
    } else if (r.min[axis] >= plane) {
      upperTarget.push(r);
    } else {
      S below, above;
      bool keepBelow = false, keepAbove = false;
      clip(r, axis, plane, below, keepBelow, above, keepAbove);
      if (keepBelow) list[kept++] = below;
      if (keepAbove) upperTarget.push(above);
    }
  }
  list.truncate(kept);

  if (helper) {
    std::memcpy(helper->box, upperBox, sizeof upperBox);
    helper->node = &pair[1];
    helper->level = childLevel;
    helper->depth = depth + 1;
    helper->verbose = verbose;
    {
      ScopedCriticalSection hold(threadLock);
      // Raised before the helper starts. This thread is still counted itself, so the total cannot
      // reach zero while the job is pending.
      ++busyThreads;
    }
    if (threadManager->runProcedure(helper, 0) != 0) helper->run(0);
    // The helper owns the upper half from here, so this thread has only the lower one left to do.
    buildNode(pair[0], lowerBox, list, childLevel, progress, upper, depth + 1, verbose);
    return;
  }
  buildNode(pair[0], lowerBox, list, childLevel, progress, upper, depth + 1, verbose);
  list.truncate(0);
  // The lower child has put upper back to its size before the call, so this node's records are
  // still on top. If upper held 5 on entry and 3 were added, records 5 to 7 move to list and upper
  // returns to 5 for the second child.
  for (size_t i = upperStart; i < upper.size(); ++i) list.push(upper[i]);
  upper.truncate(upperStart);
  buildNode(pair[1], upperBox, list, childLevel, progress, upper, depth + 1, verbose);
}

// The member templates are defined in this source file, so another sphere type or block size needs
// its own instantiation here to link.
template class SDSphereBuildThread<DefaultSDSphereTree>;
template class SDSphereTree<SDSphere, 20000, 20000>;

}  // namespace ZUtils
