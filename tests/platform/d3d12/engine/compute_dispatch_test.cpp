/*
 * Runs small kernels through dispatchCompute and checks what they leave in bound buffers. For the
 * visiting kernels, setup runs once per dispatch and resolves the bindings into a VisitState,
 * which the groups then only read. Groups may run on several pool threads, so counters they share
 * are updated atomically. The summing kernel has no setup; it shares memory within a group and
 * writes one result per group, so it needs no atomics.
 */
#include "platform/d3d12/engine/compute_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/texture_layout.h"

namespace {

using namespace enginetest;

// u0: one visit counter per dispatch thread (x fastest); b0: the grid's
// thread counts in x, y, z; u1: a counter of threads whose ids disagree.
struct VisitState {
  ResourceView visits;
  ResourceView mismatches;
  // Sizes of the rounded-up grid, not of the wanted one. Depth is not needed to turn a thread id
  // into an index.
  uint32_t width, height;
};

// Set to 0 before each checked dispatch, and counts how often visitSetup ran since.
std::atomic<int> setupRuns{0};

void visitSetup(const BindingContext& b, void* state) {
  ++setupRuns;
  // The dispatch supplies this memory, and its size comes from sizeof(VisitState) in the kernel.
  // The constant offsets 0 and 4 match the order width, height in which the test binds them.
  auto* s = static_cast<VisitState*>(state);
  s->visits = b.unorderedAccess(0, 0);
  s->mismatches = b.unorderedAccess(1, 0);
  s->width = b.constants(0, 0).load<uint32_t>(0);
  s->height = b.constants(0, 0).load<uint32_t>(4);
}

void visitThread(const ComputeThread& t, const KernelContext& c) {
  const VisitState& s = c.stateAs<VisitState>();
  // In a 40 x 24 x 1 grid, thread (3, 2, 0) counts in element 2 * 40 + 3 = 83. The 64-bit
  // arithmetic keeps large grids from wrapping.
  const uint64_t index =
      (uint64_t(t.dispatchThreadId.z) * s.height + t.dispatchThreadId.y) * s.width + t.dispatchThreadId.x;
  // A null element is skipped. The atomic add makes two threads that wrongly share an id show up
  // as 2 instead of losing a count; relaxed order is enough because the counts are read after the
  // dispatch.
  if (auto* p = reinterpret_cast<uint32_t*>(bufferElement(s.visits, index)))
    std::atomic_ref<uint32_t>(*p).fetch_add(1, std::memory_order_relaxed);
}

// The template sizes must equal the group size in the kernel that names this function, or the id
// checks fail.
template <uint32_t X, uint32_t Y, uint32_t Z>
void visitGroup(const ComputeGroup& g, const KernelContext& c) {
  const VisitState& s = c.stateAs<VisitState>();
  uint32_t expectedIndex = 0;
  g.forEachThread([&](const ComputeThread& t) {
    // The threads of a group must come in groupIndex order from 0. That comparison stands first in
    // the chain, so expectedIndex advances for every thread even when a later check fails.
    const bool consistent = t.groupIndex == expectedIndex++ && t.groupId == g.groupId &&
                            t.dispatchThreadId.x == g.groupId.x * X + t.groupThreadId.x &&
                            t.dispatchThreadId.y == g.groupId.y * Y + t.groupThreadId.y &&
                            t.dispatchThreadId.z == g.groupId.z * Z + t.groupThreadId.z &&
                            t.groupThreadId.x < X && t.groupThreadId.y < Y && t.groupThreadId.z < Z;
    if (!consistent) std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(s.mismatches.data)).fetch_add(1);
    visitThread(t, c);
  });
}

const ComputeKernel kVisit8x8{
    "test.visit8x8", {8, 8, 1}, sizeof(VisitState), &visitSetup, &visitGroup<8, 8, 1>};
const ComputeKernel kVisit64{
    "test.visit64", {64, 1, 1}, sizeof(VisitState), &visitSetup, &visitGroup<64, 1, 1>};
const ComputeKernel kVisit4x2x3{
    "test.visit4x2x3", {4, 2, 3}, sizeof(VisitState), &visitSetup, &visitGroup<4, 2, 3>};
// Goes through perThread instead of visitGroup, so only the visit counts are checked here; the
// mismatch counter stays 0.
const ComputeKernel kVisitPerThread{
    "test.visitPerThread", {16, 4, 1}, sizeof(VisitState), &visitSetup, &perThread<&visitThread>};

struct DispatchCase {
  const ComputeKernel* kernel;
  uint32_t width, height, depth;  // threads wanted; groups are rounded up
};

TEST(ComputeDispatch, ComputeDispatch_VisitsEveryThreadOnceWithItsIds) {
  const DispatchCase cases[] = {
      {&kVisit8x8, 37, 21, 1},
      {&kVisit8x8, 8, 8, 1},
      {&kVisit8x8, 1, 1, 1},
      {&kVisit64, 1000, 3, 1},
      {&kVisit4x2x3, 9, 5, 7},
      {&kVisitPerThread, 250, 33, 2},
      {&kVisit8x8, 3840 / 4, 2160 / 4, 1},
  };
  // Each case runs on the pool and on the inline executor, and both must give the same counts.
  for (const Executor* executor : {&pooled(), &inlineOnly()}) {
    for (const DispatchCase& c : cases) {
      const Uint3 g = c.kernel->groupSize;
      // Rounds up to whole groups: 37 threads in groups of 8 give (37 + 7) / 8 = 5 groups, so 40
      // threads run.
      const uint32_t gx = (c.width + g.x - 1) / g.x, gy = (c.height + g.y - 1) / g.y,
                     gz = (c.depth + g.z - 1) / g.z;
      // The counters cover the whole grid, so threads beyond the wanted size are counted too.
      const uint32_t w = gx * g.x, h = gy * g.y, d = gz * g.z;
      std::vector<uint32_t> visits(size_t(w) * h * d, 0);
      uint32_t mismatches = 0;
      const uint32_t size[2] = {w, h};
      FixedBindings bindings;
      bindings.setUnorderedAccess(
          0, 0, bufferView(reinterpret_cast<std::byte*>(visits.data()), visits.size() * 4, 4));
      bindings.setUnorderedAccess(1, 0, bufferView(reinterpret_cast<std::byte*>(&mismatches), 4, 4));
      bindings.setConstants(0, 0, size, sizeof size);
      setupRuns = 0;
      dispatchCompute(*executor, *c.kernel, bindings, gx, gy, gz);
      EXPECT_EQ(setupRuns, 1);
      EXPECT_EQ(mismatches, 0u) << c.kernel->name;
      size_t wrong = 0;
      // Finds skipped threads (0) as well as repeated ones (2 or more).
      for (uint32_t v : visits) wrong += v != 1;
      EXPECT_EQ(wrong, 0u) << c.kernel->name << " " << c.width << "x" << c.height << "x" << c.depth;
    }
  }
}

TEST(ComputeDispatch, ComputeDispatch_EmptyGridRunsNothing) {
  // Nothing is bound, since a grid with a zero in any dimension must return before setup would
  // look at the bindings.
  FixedBindings bindings;
  setupRuns = 0;
  dispatchCompute(pooled(), kVisit8x8, bindings, 0, 5, 1);
  dispatchCompute(pooled(), kVisit8x8, bindings, 5, 1, 0);
  EXPECT_EQ(setupRuns, 0);
}

// Group-shared memory and a barrier: the group's threads first store their
// values, then thread 0 sums them; one sum per group in u0.
void groupSum(const ComputeGroup& g, const KernelContext& c) {
  const ResourceView out = c.bindings.unorderedAccess(0, 0);
  uint32_t shared[64];
  // The array lives on the stack of this group's call, so groups on other threads never share it.
  // forEachThread returns only after all 64 stores, which makes its end the barrier before the
  // sum.
  g.forEachThread([&](const ComputeThread& t) { shared[t.groupIndex] = t.dispatchThreadId.x; });
  uint32_t sum = 0;
  for (uint32_t v : shared) sum += v;
  storeStructured(out, g.groupId.x, sum);
}
// State size 0 and no setup: the kernel reads its binding from the context in each group.
const ComputeKernel kGroupSum{"test.groupSum", {64, 1, 1}, 0, nullptr, &groupSum};

TEST(ComputeDispatch, ComputeDispatch_GroupsCanShareMemoryBetweenPhases) {
  std::vector<uint32_t> sums(100);
  FixedBindings bindings;
  bindings.setUnorderedAccess(0, 0,
                              bufferView(reinterpret_cast<std::byte*>(sums.data()), sums.size() * 4, 4));
  dispatchCompute(pooled(), kGroupSum, bindings, 100, 1, 1);
  // Group gid holds the ids 64 * gid to 64 * gid + 63. Group 1 therefore sums to 4096 + 2016 =
  // 6112.
  for (uint32_t gid = 0; gid < 100; ++gid) EXPECT_EQ(sums[gid], 64 * 64 * gid + 63 * 64 / 2) << gid;
}

TEST(ComputeDispatch, ComputeDispatch_QueuesOnTwoThreadsShareThePool) {
  // Each command queue executes on its own thread; both dispatch at once.
  auto queue = [](std::vector<uint32_t>& sums) {
    // Each thread has its own bindings and output, so the pool is the only thing the two share.
    FixedBindings bindings;
    bindings.setUnorderedAccess(0, 0,
                                bufferView(reinterpret_cast<std::byte*>(sums.data()), sums.size() * 4, 4));
    // Every round writes the same sums again; the repeats give the two threads' dispatches more
    // chances to overlap.
    for (int i = 0; i < 50; ++i) dispatchCompute(pooled(), kGroupSum, bindings, uint32_t(sums.size()), 1, 1);
  };
  std::vector<uint32_t> a(3000), b(5000);
  // std::ref is needed because std::thread copies its arguments, while the lambda takes the vector
  // by reference.
  std::thread first(queue, std::ref(a)), second(queue, std::ref(b));
  first.join();
  second.join();
  for (uint32_t gid = 0; gid < 3000; ++gid) ASSERT_EQ(a[gid], 64 * 64 * gid + 63 * 64 / 2) << gid;
  for (uint32_t gid = 0; gid < 5000; ++gid) ASSERT_EQ(b[gid], 64 * 64 * gid + 63 * 64 / 2) << gid;
}

}  // namespace
