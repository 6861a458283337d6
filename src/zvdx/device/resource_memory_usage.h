#pragma once
// How much memory a resource takes, for the renderer's memory statistics.
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/dxgi_format.h"

struct ID3D12Resource;

namespace zvdx {

// Either the device pair or the host pair is filled; the other is 0.
struct ResourceMemoryUsage {
  uint64_t deviceAllocated;
  uint64_t deviceData;
  uint64_t hostAllocated;
  uint64_t hostData;
};

// Bytes per pixel of every plain format the renderer creates (16-bit float
// formats included); 0 for block-compressed and unknown formats.
int formatBytesPerPixel(DXGI_FORMAT format);

// All zero for an empty resource. The data size counts mip 0 of one slice.
ResourceMemoryUsage getResourceMemoryUsage(const ID3D12DevicePtr& device, ID3D12Resource* resource);

}  // namespace zvdx
