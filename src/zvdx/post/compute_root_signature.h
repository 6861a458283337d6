#pragma once
// The root signature the chain's own compute passes share.
#include <cstdint>

#include "platform/d3d12/d3d12.h"

namespace zvdx {

// One descriptor table of `count` single-view ranges (parameter 0, at most
// eight), `constants` root constants at b0 (parameter 1) and one clamped
// static sampler at s0; version 1.1 where the device has it. `name` may be
// null.
ID3D12RootSignaturePtr createComputeRootSignature(const ID3D12DevicePtr& device,
                                                  const D3D12_DESCRIPTOR_RANGE_TYPE* types,
                                                  const uint32_t* registers, uint32_t count, uint32_t constants,
                                                  D3D12_FILTER filter, const char16_t* name);

}  // namespace zvdx
