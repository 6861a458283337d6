#pragma once
// Collects descriptor tables (each in its own register space), static
// samplers and an optional block of root constants, refuses the layouts the
// runtime would only report vaguely, and creates the root signature on all
// nodes of a device.
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "utils/core/error_code.h"
#include "utils/core/table.h"

namespace zvdx {

// A static sampler with one address mode on all axes, no LOD bias or
// comparison and the full LOD range, seen by all stages.
inline D3D12_STATIC_SAMPLER_DESC staticSampler(D3D12_FILTER filter, D3D12_TEXTURE_ADDRESS_MODE address,
                                               uint32_t shaderRegister, uint32_t registerSpace) {
  D3D12_STATIC_SAMPLER_DESC s{};
  s.Filter = filter;
  s.AddressU = s.AddressV = s.AddressW = address;
  s.MipLODBias = 0.0f;
  s.MaxAnisotropy = 1;
  s.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  s.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
  s.MinLOD = 0.0f;
  s.MaxLOD = D3D12_FLOAT32_MAX;
  s.ShaderRegister = shaderRegister;
  s.RegisterSpace = registerSpace;
  s.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  return s;
}

class RootSignatureDescWrapper {
 public:
  struct DescriptorTable {
    uint32_t registerSpace = 0;
    uint32_t nextOffset = 0;  // descriptors used so far: the offset the next range gets
    ZUtils::Table<D3D12_DESCRIPTOR_RANGE, 100> ranges;

    // Appends {type, count, base register, the table's space, the next
    // offset}, so the ranges lie back to back in the table.
    void addRange(D3D12_DESCRIPTOR_RANGE_TYPE type, uint32_t count, uint32_t baseRegister) {
      ranges.append({type, count, baseRegister, registerSpace, nextOffset});
      nextOffset += count;
    }
  };

  RootSignatureDescWrapper() = default;
  RootSignatureDescWrapper(const RootSignatureDescWrapper&) = delete;
  RootSignatureDescWrapper& operator=(const RootSignatureDescWrapper&) = delete;
  ~RootSignatureDescWrapper();

  // A new empty table, owned by the wrapper.
  DescriptorTable* addDescriptorTable(uint32_t registerSpace);

  // `out` is empty on failure: layout and serialisation errors are in
  // lastError (codes -1, -2, -3), creation failures are reported.
  void createRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device, const char16_t* name,
                           D3D12_ROOT_SIGNATURE_FLAGS flags);

  ZUtils::ErrorCode lastError;
  ZUtils::Table<DescriptorTable*, 100> tables;  // in root-parameter order
  ZUtils::Table<D3D12_STATIC_SAMPLER_DESC, 100> staticSamplers;
  uint32_t rootConstants = 0;  // 32-bit values at b0 in space 10; 0: none

 private:
  bool checkLayout();
};

}  // namespace zvdx
