#pragma once
// A buffer carved from a memory manager, with its element count and stride.
#include <cstdint>

#include "zvdx/device/gpu_resource_ref.h"

namespace zvdx {

struct GpuBuffer {
  GpuResourceRef allocation;
  int32_t count = 0;  // 0 while empty
  int32_t stride = 0;
};

}  // namespace zvdx
