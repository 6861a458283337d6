/*
 * Runs the moving instances kernel on byte buffers and checks which record lands in each output
 * slot. An id buffer names the source instance for a slot; unknown ids must give zeros, and slots
 * without an id must stay untouched. The second test checks that unsuitable bindings leave the
 * output alone.
 */
#include "zvdx/kernels/moving_instances_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;
constexpr uint32_t kRecord = kMovingInstanceRecordBytes;

// The view points into the vector, which must not be resized while bound. A remainder shorter than
// the stride is not counted as an element.
ResourceView structuredView(std::vector<std::byte>& bytes, uint32_t stride) {
  ResourceView v;
  v.kind = ViewKind::Buffer;
  v.data = bytes.data();
  v.size = bytes.size();
  v.stride = stride;
  v.numElements = bytes.size() / stride;
  return v;
}

// Instance data with instance i's record filled with byte i + 1; 70 slots
// (two groups) naming instances from the end, one bad id and one past the data.
TEST(MovingInstancesKernel, CopiesEachSlotsInstanceRecordAndZeroesUnknownIds) {
  KernelRegistry registry;
  registerMovingInstancesKernels(registry);
  const ComputeKernel* kernel = registry.findCompute(kMovingInstancesKernelName);
  ASSERT_NE(kernel, nullptr);

  constexpr int kInstances = 80, kSlots = 70;
  std::vector<std::byte> instances(size_t(kInstances) * kRecord);
  for (int i = 0; i < kInstances; ++i) std::memset(&instances[size_t(i) * kRecord], i + 1, kRecord);
  std::vector<std::byte> ids(size_t(kSlots) * 4);
  for (int s = 0; s < kSlots; ++s) {
    // Slot s names instance 79 - s, whose bytes are 80 - s: slot 0 expects 80 and slot 69 expects
    // 11. Id 80 is the first past the data.
    const int32_t id = s == 3 ? -1 : s == 4 ? kInstances : kInstances - 1 - s;
    std::memcpy(&ids[size_t(s) * 4], &id, 4);
  }
  std::vector<std::byte> previous(size_t(kSlots + 2) * kRecord, std::byte{0xEE});  // room beyond the slots

  FixedBindings b;
  b.setShaderResource(18, 0, structuredView(instances, kRecord));
  b.setShaderResource(20, 0, structuredView(ids, 4));
  b.setUnorderedAccess(19, 0, structuredView(previous, kRecord));
  // 70 slots round up to two groups, so the second is only partly used.
  dispatchCompute(d3d12::deviceExecutor(), *kernel, b, (kSlots + 63) / 64, 1, 1);

  for (int s = 0; s < kSlots + 2; ++s) {
    const int expected = s >= kSlots ? 0xEE : (s == 3 || s == 4) ? 0 : kInstances - s;
    for (uint32_t k : {0u, kRecord / 2, kRecord - 1})
      ASSERT_EQ(int(previous[size_t(s) * kRecord + k]), expected) << "slot " << s << " byte " << k;
  }
}

TEST(MovingInstancesKernel, UnboundOrMistypedViewsWriteNothing) {
  KernelRegistry registry;
  registerMovingInstancesKernels(registry);
  const ComputeKernel* kernel = registry.findCompute(kMovingInstancesKernelName);
  // The ids are all 0, a valid id, so they give no reason to skip the write.
  std::vector<std::byte> ids(16), previous(size_t(4) * kRecord, std::byte{7});
  FixedBindings b;
  b.setShaderResource(20, 0, structuredView(ids, 4));
  b.setUnorderedAccess(19, 0, structuredView(previous, 8));  // wrong stride
  dispatchCompute(d3d12::deviceExecutor(), *kernel, b, 1, 1, 1);
  for (std::byte v : previous) ASSERT_EQ(int(v), 7);
}

}  // namespace
}  // namespace zvdx::kernels
