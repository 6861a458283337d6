#pragma once
// Sampler state (static samplers and sampler descriptors, with the D3D12
// filter and address-mode values) and filtered texture reads at an explicit
// level of detail, the SampleLevel of shaders. Kernels have no screen-space
// derivatives, so they pick the level themselves.
#include <cfloat>
#include <cstdint>

#include "platform/d3d12/engine/comparison_func.h"
#include "platform/d3d12/engine/resource_view.h"

namespace d3d12::engine {

enum class AddressMode : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };

struct SamplerState {
  // D3D12_FILTER: bit 0 linear mip, bit 2 linear magnification, bit 4 linear
  // minification; anisotropic filters count as linear; bits 7-8 the
  // reduction (2 minimum, 3 maximum: the extreme of the linear footprint's
  // texels of weight above 1/512, per component). Default MIN_MAG_MIP_LINEAR.
  uint32_t filter = 0x15;
  AddressMode addressU = AddressMode::Clamp;
  AddressMode addressV = AddressMode::Clamp;
  AddressMode addressW = AddressMode::Clamp;
  float mipLodBias = 0.0f;
  uint32_t maxAnisotropy = 1;
  ComparisonFunc comparison = ComparisonFunc::Never;
  Float4 borderColor{};
  float minLod = 0.0f;
  float maxLod = FLT_MAX;
};

// Filtered read of a 1D, 2D, 2D-array (or cube face as array slice) view at
// normalised coordinates; `slice` picks the array slice. Zeros when unbound.
Float4 sampleLevel(const ResourceView& texture, const SamplerState& sampler, float u, float v, float lod,
                   uint32_t slice = 0);
// Filtered read of a 3D view (trilinear within a level).
Float4 sampleLevel3D(const ResourceView& texture, const SamplerState& sampler, float u, float v, float w,
                     float lod);

}  // namespace d3d12::engine
