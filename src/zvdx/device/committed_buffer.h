#pragma once
// A buffer with a committed resource of its own.
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"

namespace zvdx {

struct CommittedBuffer {
  ID3D12ResourcePtr resource;
  int32_t count = 0;
  int32_t stride = 0;
};

}  // namespace zvdx
