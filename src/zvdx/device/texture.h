#pragma once
// The record of one resource made by a raster pass context (textures and
// buffers alike). It carries the state the context believes the resource is
// in; every transition recorded through the context keeps it in step.
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"

namespace zvdx {

struct Texture {
  ID3D12ResourcePtr resource;  // null when creation was skipped
  D3D12_RESOURCE_DIMENSION dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;  // UNKNOWN for buffers
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  int32_t width = 0;      // buffer: first factor of the element count
  int32_t height = 0;     // buffer: second factor of the element count
  int32_t channels = 0;   // 1 for depth; element stride in bytes for a buffer
  int32_t viewSlot = -1;  // RTV (or DSV) slot, -1 for none
};

}  // namespace zvdx
