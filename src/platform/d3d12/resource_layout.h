#pragma once
// How a resource lies in its host memory: the checked description, the
// allocation it needs and, for textures, where each subresource starts.
// Texture rows are packed tightly (the row pitch is the row's bytes); copies
// to and from buffers translate to the footprints the caller gives.
#include <vector>

#include "platform/d3d12/d3d12_types.h"

namespace d3d12 {

struct SubresourceLayout {
  UINT64 offset;      // from the start of the resource
  UINT rowPitch;      // bytes per row of blocks
  UINT rowCount;      // rows of blocks
  UINT64 slicePitch;  // bytes per depth slice
  UINT width;
  UINT height;
  UINT depth;
};

struct ResourceLayout {
  D3D12_RESOURCE_DESC desc;  // MipLevels and Alignment filled in
  UINT64 allocationSize;     // a multiple of the alignment
  UINT64 alignment;
  UINT64 dataSize;                              // the bytes the subresources use
  std::vector<SubresourceLayout> subresources;  // index = mip + slice × mips; none for buffers
};

// E_INVALIDARG for a description the device does not accept; the reason goes
// to `why` when given.
HRESULT computeResourceLayout(const D3D12_RESOURCE_DESC& desc, ResourceLayout& out,
                              const char** why = nullptr);

inline bool isBuffer(const D3D12_RESOURCE_DESC& desc) {
  return desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
}

}  // namespace d3d12
