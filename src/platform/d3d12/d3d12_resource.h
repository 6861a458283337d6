#pragma once
// Resources: buffers and textures in host memory, either with memory of
// their own (committed) or placed in a heap, whose memory they alias.
//
// State tracking is lenient, as a GPU is: a buffer (or a texture that allows
// simultaneous access) in COMMON is promoted implicitly to whatever a command
// uses it as, and decays back to COMMON when the command lists that used it
// end. A barrier whose "before" state does not match is reported to the
// device's validation messages and then applied.
#include <atomic>
#include <memory>

#include "platform/d3d12/d3d12_heap.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/memory_block.h"
#include "platform/d3d12/resource_layout.h"

struct ID3D12Resource : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0211);
  using Base = ID3D12Pageable;

  virtual HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) = 0;
  virtual void Unmap(UINT subresource, const D3D12_RANGE* writtenRange) = 0;
  virtual D3D12_RESOURCE_DESC GetDesc() = 0;
  // 0 for textures, as the runtime answers.
  virtual D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() = 0;
  virtual HRESULT GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12Resource);

namespace d3d12 {

// True when the CPU may map memory of these heap properties.
bool isCpuVisible(const D3D12_HEAP_PROPERTIES& heap);

// The state a new resource is really in: upload-heap resources stay in
// GENERIC_READ and readback-heap ones in COPY_DEST (E_INVALIDARG for any
// other request); buffers start in COMMON whatever is asked, except that an
// acceleration-structure buffer keeps that state; textures start as asked.
HRESULT creationState(const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc,
                      D3D12_RESOURCE_STATES requested, D3D12_RESOURCE_STATES& state);

class Resource final : public DeviceChildBase<ID3D12Resource> {
 public:
  // Committed: the resource owns `block`.
  Resource(Device* device, ResourceLayout layout, const D3D12_HEAP_PROPERTIES& heapProperties,
           D3D12_HEAP_FLAGS heapFlags, MemoryBlock block, D3D12_RESOURCE_STATES state);
  // Placed at `offset` in `heap`, which it keeps alive.
  Resource(Device* device, ResourceLayout layout, Heap* heap, UINT64 offset, D3D12_RESOURCE_STATES state);

  HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
  void Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
  D3D12_RESOURCE_DESC GetDesc() override { return m_layout.desc; }
  D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() override { return isBuffer() ? m_address : 0; }
  HRESULT GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) override;

  static Resource* from(ID3D12Resource* r) { return static_cast<Resource*>(r); }

  bool isBuffer() const { return m_layout.desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  const ResourceLayout& layout() const { return m_layout; }
  // The layout's subresources as the engine's views read them (textures;
  // null for buffers). Fixed for the resource's life, so views made during
  // a command share it without a lock.
  const engine::Subresource* subresourceTable() const { return m_subresourceTable.get(); }
  const D3D12_HEAP_PROPERTIES& heapProperties() const { return m_heapProperties; }
  uint8_t* host() const { return m_host; }
  UINT64 allocationSize() const { return m_layout.allocationSize; }
  // The start of the resource's range, textures included.
  D3D12_GPU_VIRTUAL_ADDRESS baseAddress() const { return m_address; }
  Heap* heap() const { return m_heap; }  // null when committed
  UINT64 heapOffset() const { return m_heapOffset; }
  int mapCount() const { return m_mapCount.load(std::memory_order_relaxed); }

  // --- state tracking, on the executing queue's timeline ---
  D3D12_RESOURCE_STATES state() const { return m_state.load(std::memory_order_acquire); }
  // Makes the resource usable as `use`, promoting it from COMMON when the
  // rules allow; false when its state does not allow the use.
  bool promote(D3D12_RESOURCE_STATES use);
  // Applies a transition; false when `before` did not match the state.
  bool transition(D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);
  // The end of an ExecuteCommandLists that used the resource; `always`
  // (a copy queue's) returns it to COMMON whatever its state.
  void decay(bool always = false);

 private:
  ~Resource() override;
  bool promotesFreely() const;  // buffers and simultaneous-access textures
  bool fixedState() const;      // upload and readback heaps
  void makeSubresourceTable();

  ResourceLayout m_layout;
  std::unique_ptr<engine::Subresource[]> m_subresourceTable;
  D3D12_HEAP_PROPERTIES m_heapProperties;
  D3D12_HEAP_FLAGS m_heapFlags;
  MemoryBlock m_block;  // committed resources only
  Heap* m_heap = nullptr;
  UINT64 m_heapOffset = 0;
  uint8_t* m_host = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS m_address = 0;
  std::atomic<int> m_mapCount{0};
  std::atomic<D3D12_RESOURCE_STATES> m_state;
  std::atomic<bool> m_promoted{false};  // the state came from implicit promotion
};

}  // namespace d3d12
