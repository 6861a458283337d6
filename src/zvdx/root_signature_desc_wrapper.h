#pragma once
// Collects descriptor tables (each in its own register space), static
// samplers and an optional block of root constants, refuses the layouts the
// runtime would only report vaguely, and creates the root signature on all
// nodes of a device.
#include <cstdint>

#include "platform/d3d12/d3d12_device.h"
#include "utils/error_code.h"
#include "utils/table.h"

namespace zvdx {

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
