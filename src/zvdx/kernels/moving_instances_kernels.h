#pragma once
// Moving instances: keeps, per moving-instance slot, the instance's record
// as the frame that just ran saw it, so the next frame can derive motion
// from it. One thread per slot, 64 per group.
//
// Bindings (register space 0, as the scene table places them): t18 the
// top-level structure's instance data (structured, 212 bytes per instance
// id), u19 the previous-frame records (structured, 212 bytes per slot), t20
// the instance id of each slot (structured, stride 4; its element count is
// the slot count). Ids outside the instance data give zeroed records.
#include <cstddef>
#include <span>

#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr char kMovingInstancesKernelName[] = "zvdxMovingInstances";
inline constexpr unsigned kMovingInstancesGroupSize = 64;
inline constexpr unsigned kMovingInstanceRecordBytes = 212;

std::span<const std::byte> movingInstancesShader();

void registerMovingInstancesKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
