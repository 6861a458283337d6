#pragma once
// Placed footprints: how a subresource lies in a buffer that a texture is
// copied to or from. Rows are 256-byte aligned and every subresource starts
// on a 512-byte boundary, whatever the texture's own layout in memory.
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/resource_layout.h"

struct ID3D12Resource;

struct D3D12_SUBRESOURCE_FOOTPRINT {
  DXGI_FORMAT Format;
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT RowPitch;
};

struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
  UINT64 Offset;
  D3D12_SUBRESOURCE_FOOTPRINT Footprint;
};

enum D3D12_TEXTURE_COPY_TYPE : uint32_t {
  D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0,
  D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1,
};

struct D3D12_TEXTURE_COPY_LOCATION {
  ID3D12Resource* pResource;
  D3D12_TEXTURE_COPY_TYPE Type;
  union {
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
    UINT SubresourceIndex;
  };
};

struct D3D12_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

namespace d3d12 {

// The footprints of subresources [first, first + count) of a checked layout,
// placed from `baseOffset` on. False (nothing written) when the range is
// outside the resource. Each out array may be null.
bool copyableFootprints(const ResourceLayout& layout, UINT first, UINT count, UINT64 baseOffset,
                        D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowSizes,
                        UINT64* totalBytes);

}  // namespace d3d12
