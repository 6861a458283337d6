#include "platform/d3d12/engine/compute_dispatch.h"

#include <algorithm>

namespace d3d12::engine {

namespace {

// Threads per worker range at least, so that taking a range is cheap next
// to running it even for one-line kernels.
constexpr uint64_t kThreadsPerRange = 4096;

}  // namespace

void dispatchCompute(const Executor& executor, const ComputeKernel& kernel, const BindingContext& bindings,
                     uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) {
  if (!kernel.group || groupsX == 0 || groupsY == 0 || groupsZ == 0) return;
  const KernelState state(bindings, kernel.stateSize, kernel.setup);
  const KernelContext context{bindings, state.get()};
  const uint64_t total = uint64_t(groupsX) * groupsY * groupsZ;
  const uint64_t threadsPerGroup = uint64_t(kernel.groupSize.x) * kernel.groupSize.y * kernel.groupSize.z;
  const uint64_t grain = std::max<uint64_t>(1, kThreadsPerRange / std::max<uint64_t>(threadsPerGroup, 1));
  const uint64_t perSlice = uint64_t(groupsX) * groupsY;

  executor.parallelFor(total, grain, [&](uint64_t begin, uint64_t end, int) {
    ComputeGroup group;
    group.groupSize = kernel.groupSize;
    group.groupCount = {groupsX, groupsY, groupsZ};
    // One division per range; the ids then step like an odometer.
    uint32_t z = uint32_t(begin / perSlice);
    const uint64_t inSlice = begin % perSlice;
    uint32_t y = uint32_t(inSlice / groupsX);
    uint32_t x = uint32_t(inSlice % groupsX);
    for (uint64_t i = begin; i < end; ++i) {
      group.groupId = {x, y, z};
      kernel.group(group, context);
      if (++x == groupsX) {
        x = 0;
        if (++y == groupsY) {
          y = 0;
          ++z;
        }
      }
    }
  });
}

}  // namespace d3d12::engine
