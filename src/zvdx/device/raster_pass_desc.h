#pragma once
// The compact description of a raster or compute pass's bindings. Register
// layout that follows from it (shader authors rely on it): textures t0… in
// space 0; constant buffers b0… in space 1; structured buffers t0… in space
// 1; unordered-access textures u0… in space 0; root constants b0 in space 0;
// static sampler i at s<i> in space 0.
#include <cstdint>

#include "platform/d3d12/d3d12.h"
#include "utils/core/table.h"

namespace zvdx {

struct SamplerSpec {
  D3D12_FILTER filter;
  D3D12_TEXTURE_ADDRESS_MODE address;  // for U, V and W
};

struct RasterPassDesc {
  // Graphics: one format per render target, in order. Compute: only the
  // count is read, as the number of unordered-access textures.
  ZUtils::Table<DXGI_FORMAT, 100> renderTargetFormats;
  ZUtils::Table<SamplerSpec, 100> samplers;
  ZUtils::Table<int, 100> constantBufferSizes;  // bytes of each constant buffer
  D3D12_SHADER_VISIBILITY visibility = D3D12_SHADER_VISIBILITY_ALL;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  int32_t textureCount = 0;  // texture (or buffer record) shader-resource views
  int32_t rootConstantCount = 0;
  int32_t structuredBufferCount = 0;
  bool depthEnabled = false;  // graphics: test and write against a 16-bit depth target
  bool hasUavs = false;       // compute: writes unordered-access textures
};

}  // namespace zvdx
