/*
 * Turns a short list of view types and registers into a root signature for a compute pass. The
 * device's answer on the supported version picks one of two branches, which describe the same
 * layout in the structures of version 1.1 or 1.0. Both leave a serialised blob and an HRESULT, and
 * the shared tail logs, throws or creates the object from them.
 */
#include "zvdx/post/compute_root_signature.h"

#include <cassert>

#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

// `types` and `registers` are read in parallel, so both need `count` elements. A failure in
// serialising or creating goes through throwIfFailed.
ID3D12RootSignaturePtr createComputeRootSignature(const ID3D12DevicePtr& device,
                                                  const D3D12_DESCRIPTOR_RANGE_TYPE* types,
                                                  const uint32_t* registers, uint32_t count, uint32_t constants,
                                                  D3D12_FILTER filter, const char16_t* name) {
  constexpr uint32_t kMaxRanges = 8;
  // The range arrays below are fixed stack storage of this length, so a larger count would write
  // past them.
  assert(count <= kMaxRanges);
  // The field goes in as the highest version wanted and comes back lowered to what the runtime
  // supports; a failed query means 1.0.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE feature{D3D_ROOT_SIGNATURE_VERSION_1_1};
  if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &feature, sizeof feature)))
    feature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;
  const D3D12_STATIC_SAMPLER_DESC sampler{filter,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          0.0f,
                                          0,
                                          D3D12_COMPARISON_FUNC_NEVER,
                                          D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                          0.0f,
                                          D3D12_FLOAT32_MAX,
                                          0,
                                          0,
                                          D3D12_SHADER_VISIBILITY_ALL};
  ID3DBlobPtr blob, error;
  HRESULT hr;
  if (feature.HighestVersion == D3D_ROOT_SIGNATURE_VERSION_1_1) {
    D3D12_DESCRIPTOR_RANGE1 ranges[kMaxRanges];
    // Slot i of the table holds view i, in register space 0: types {SRV, UAV} with registers {0,
    // 0} put t0 in slot 0 and u0 in slot 1. Without flags, version 1.1 takes descriptors as
    // static, so they must be written before the table is set on the command list.
    for (uint32_t i = 0; i < count; ++i)
      ranges[i] = {types[i], 1, registers[i], 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, i};
    D3D12_ROOT_PARAMETER1 params[2]{};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[0].DescriptorTable = {count, ranges};
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[1].Constants = {0, 0, constants};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
    desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    desc.Desc_1_1 = {2, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    hr = D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put());
  } else {
    D3D12_DESCRIPTOR_RANGE ranges[kMaxRanges];
    for (uint32_t i = 0; i < count; ++i) ranges[i] = {types[i], 1, registers[i], 0, i};
    D3D12_ROOT_PARAMETER params[2]{};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[0].DescriptorTable = {count, ranges};
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[1].Constants = {0, 0, constants};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    const D3D12_ROOT_SIGNATURE_DESC desc{2, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put());
  }
  // The serializer's text is logged before the throw, which is given only the HRESULT.
  if (FAILED(hr) && error) logError(&logHandler, "%s", static_cast<const char*>(error->GetBufferPointer()));
  throwIfFailed(hr);
  ID3D12RootSignaturePtr signature;
  throwIfFailed(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                            IID_PPV_ARGS(signature.put())));
  if (name) signature->SetName(name);
  return signature;
}

}  // namespace zvdx
