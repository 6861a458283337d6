#pragma once
// Command allocators: the storage a command list records into. Commands live
// in the list itself here; the allocator only enforces that one list records
// with it at a time and that it is not reset under a recording list.
#include <atomic>

#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

struct ID3D12CommandAllocator : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0230);
  using Base = ID3D12Pageable;

  virtual HRESULT Reset() = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12CommandAllocator);

namespace d3d12 {

class CommandList;

class CommandAllocator final : public DeviceChildBase<ID3D12CommandAllocator> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : DeviceChildBase(device), m_type(type) {}

  HRESULT Reset() override;

  static CommandAllocator* from(ID3D12CommandAllocator* a) { return static_cast<CommandAllocator*>(a); }
  D3D12_COMMAND_LIST_TYPE type() const { return m_type; }

  // A list starts or stops recording with this allocator; starting fails
  // while another list records with it.
  bool beginRecording(CommandList* list);
  void endRecording(CommandList* list);

 private:
  D3D12_COMMAND_LIST_TYPE m_type;
  std::atomic<CommandList*> m_recording{nullptr};
};

}  // namespace d3d12
