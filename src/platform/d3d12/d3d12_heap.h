#pragma once
// Heaps: one block of device memory that placed resources share. A heap made
// shared gives a handle that another device opens as a heap of its own over
// the same memory (cross-adapter heaps).
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/memory_block.h"

using HANDLE = void*;

struct ID3D12Heap : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0210);
  using Base = ID3D12Pageable;

  virtual D3D12_HEAP_DESC GetDesc() = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12Heap);

namespace d3d12 {

class Heap final : public DeviceChildBase<ID3D12Heap> {
 public:
  Heap(Device* device, const D3D12_HEAP_DESC& desc, MemoryBlock block);
  // The heap `origin` seen from `device`: its memory, mapped into this
  // device's address space; the origin lives as long as this heap.
  Heap(Device* device, Heap* origin);

  D3D12_HEAP_DESC GetDesc() override { return m_desc; }

  static Heap* from(ID3D12Heap* h) { return static_cast<Heap*>(h); }

  uint8_t* host() const { return m_origin ? m_origin->host() : m_block.memory.data(); }
  D3D12_GPU_VIRTUAL_ADDRESS gpuAddress() const { return m_block.address; }
  UINT64 size() const { return m_desc.SizeInBytes; }

  // A handle that keeps the heap alive until CloseHandle, for another device
  // to open; null when the heap was not made shared.
  HANDLE createSharedHandle();
  // The heap behind a handle from createSharedHandle, or null.
  static Heap* fromSharedHandle(HANDLE handle);

 private:
  ~Heap() override;

  D3D12_HEAP_DESC m_desc;
  MemoryBlock m_block;  // of an opened heap: only the address range
  Heap* m_origin = nullptr;
};

}  // namespace d3d12
