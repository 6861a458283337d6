/*
 * One block of host memory serves both kinds of handle: the CPU handle is its address, the GPU
 * handle the address it is mapped at in the device's address space. Records lie increment() bytes
 * apart, which can exceed sizeof(Descriptor), so code steps with at() and not with Descriptor
 * pointer arithmetic.
 */
#pragma once
// Descriptor heaps: arrays of descriptor records in host memory.
#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/host_memory.h"

struct ID3D12DescriptorHeap : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0212);
  using Base = ID3D12Pageable;

  virtual D3D12_DESCRIPTOR_HEAP_DESC GetDesc() = 0;
  virtual D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() = 0;
  // {0} for heaps that are not shader-visible.
  virtual D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12DescriptorHeap);

namespace d3d12 {

class DescriptorHeap final : public DeviceChildBase<ID3D12DescriptorHeap> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc, HostMemory records);

  D3D12_DESCRIPTOR_HEAP_DESC GetDesc() override { return m_desc; }
  D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() override {
    return {reinterpret_cast<SIZE_T>(m_records.data())};
  }
  D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() override { return {m_gpuAddress}; }

  static DescriptorHeap* from(ID3D12DescriptorHeap* h) { return static_cast<DescriptorHeap*>(h); }

  UINT increment() const { return descriptorIncrement(m_desc.Type); }
  uint8_t* begin() const { return m_records.data(); }
  uint8_t* end() const { return m_records.data() + size_t(m_desc.NumDescriptors) * increment(); }
  // Does not check `index`, which must be below NumDescriptors. The size_t cast keeps the product
  // from wrapping at 32 bits.
  Descriptor* at(UINT index) const {
    return reinterpret_cast<Descriptor*>(begin() + size_t(index) * increment());
  }

 private:
  ~DescriptorHeap() override;

  D3D12_DESCRIPTOR_HEAP_DESC m_desc;
  HostMemory m_records;
  // Stays 0 unless the heap is shader-visible; the destructor unmaps only when it is set.
  D3D12_GPU_VIRTUAL_ADDRESS m_gpuAddress = 0;
};

}  // namespace d3d12
