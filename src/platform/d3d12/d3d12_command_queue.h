#pragma once
// Command queues run closed command lists in submission order. So far a
// submission runs to its end inside ExecuteCommandLists, on the calling
// thread; several threads may submit to one queue.
#include <mutex>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

struct ID3D12CommandQueue : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0250);
  using Base = ID3D12Pageable;

  virtual void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) = 0;
  virtual D3D12_COMMAND_QUEUE_DESC GetDesc() = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12CommandQueue);

namespace d3d12 {

class CommandQueue final : public DeviceChildBase<ID3D12CommandQueue> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
      : DeviceChildBase(device), m_desc(desc) {}

  void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  D3D12_COMMAND_QUEUE_DESC GetDesc() override { return m_desc; }

 private:
  bool accepts(D3D12_COMMAND_LIST_TYPE type) const;

  D3D12_COMMAND_QUEUE_DESC m_desc;
  std::mutex m_submitLock;
};

}  // namespace d3d12
