#pragma once
// Dispatch: a compute kernel over a grid of thread groups.
#include <cstdint>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/kernel.h"

namespace d3d12::engine {

// Runs the kernel's setup once, then its group function for every group of
// the groupsX x groupsY x groupsZ grid, groups in parallel (consecutive
// groups, x fastest, share a worker range). Returns when all have run.
// Nothing runs when a count is 0.
void dispatchCompute(const Executor& executor, const ComputeKernel& kernel, const BindingContext& bindings,
                     uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);

}  // namespace d3d12::engine
