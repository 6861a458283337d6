/*
 * Copies one record per slot from the current instance data into the previous-frame buffer,
 * choosing the source by the slot's id. Setup resolves the bindings once into a state that the
 * groups only read. Each group writes its own range of slots, so groups need no order among
 * themselves.
 */
#include "zvdx/kernels/moving_instances_kernels.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/kernel_blob.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;

constexpr auto kMovingInstancesBlob =
    d3d12::engine::kernelBlob(KernelKind::Compute, kMovingInstancesKernelName);

struct MovingState {
  ResourceView instanceData;
  ResourceView previous;
  ResourceView ids;
  uint64_t slots;
  bool enabled;
};
// The state is built by placement new and nothing here destroys it, so a member that needs a
// destructor would leak.
static_assert(std::is_trivially_destructible_v<MovingState>);

bool structured(const ResourceView& v, uint32_t stride) {
  return v.bound() && v.kind == d3d12::engine::ViewKind::Buffer && v.stride == stride;
}

void movingSetup(const BindingContext& bindings, void* state) {
  auto* s = new (state) MovingState{};
  s->instanceData = bindings.shaderResource(18, 0);
  s->previous = bindings.unorderedAccess(19, 0);
  s->ids = bindings.shaderResource(20, 0);
  s->slots = s->ids.numElements;
  // The instance data is left out of this test on purpose: without it the slots are still zeroed
  // instead of keeping old records.
  s->enabled = structured(s->previous, kMovingInstanceRecordBytes) && structured(s->ids, 4);
}

void movingGroup(const ComputeGroup& group, const KernelContext& context) {
  const MovingState& s = context.stateAs<MovingState>();
  if (!s.enabled) return;
  // Group 2 starts at slot 128; with 150 slots its loop stops after slot 149.
  const uint64_t first = uint64_t(group.groupId.x) * kMovingInstancesGroupSize;
  for (uint64_t slot = first; slot < first + kMovingInstancesGroupSize && slot < s.slots; ++slot) {
    std::byte* out = d3d12::engine::bufferElement(s.previous, slot);
    if (!out) continue;
    const int32_t id = d3d12::engine::loadStructured<int32_t>(s.ids, slot);
    // The sign test comes before the cast, which would turn -1 into a huge unsigned index.
    const std::byte* in = id >= 0 && structured(s.instanceData, kMovingInstanceRecordBytes)
                              ? d3d12::engine::bufferElement(s.instanceData, uint64_t(id))
                              : nullptr;
    if (in)
      std::memcpy(out, in, kMovingInstanceRecordBytes);
    else
      std::memset(out, 0, kMovingInstanceRecordBytes);
  }
}

const ComputeKernel kMovingInstancesKernel{kMovingInstancesKernelName,
                                           {kMovingInstancesGroupSize, 1, 1},
                                           sizeof(MovingState),
                                           &movingSetup,
                                           &movingGroup};

}  // namespace

std::span<const std::byte> movingInstancesShader() {
  return std::as_bytes(std::span(&kMovingInstancesBlob, 1));
}

void registerMovingInstancesKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kMovingInstancesKernel);
}

}  // namespace zvdx::kernels
