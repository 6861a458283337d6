#pragma once
// Command lists record commands as closures that a queue runs in order.
// So far they record copies and barriers; the further commands add
// closures of their own.
#include <functional>
#include <vector>

#include "platform/d3d12/d3d12_command_allocator.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"

struct ID3D12PipelineState;

struct ID3D12CommandList : ID3D12DeviceChild {
  static constexpr IID kIID = d3d12::makeIid(0x0240);
  using Base = ID3D12DeviceChild;

  virtual D3D12_COMMAND_LIST_TYPE GetType() = 0;
};

struct ID3D12GraphicsCommandList : ID3D12CommandList {
  static constexpr IID kIID = d3d12::makeIid(0x0241);
  using Base = ID3D12CommandList;

  // E_INVALIDARG when an invalid call was recorded since the last Reset.
  virtual HRESULT Close() = 0;
  virtual HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) = 0;
  virtual void CopyBufferRegion(ID3D12Resource* destination, UINT64 destinationOffset, ID3D12Resource* source,
                                UINT64 sourceOffset, UINT64 bytes) = 0;
  virtual void CopyResource(ID3D12Resource* destination, ID3D12Resource* source) = 0;
  virtual void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12CommandList);
D3D12_SMARTPTR_TYPEDEF(ID3D12GraphicsCommandList);

namespace d3d12 {

class CommandQueue;

// What a command sees while its queue runs it.
struct ExecutionContext {
  Device* device;
  CommandQueue* queue;
};

class CommandList final : public DeviceChildBase<ID3D12GraphicsCommandList> {
 public:
  using Command = std::function<void(ExecutionContext&)>;

  // Starts open, recording with `allocator` (which must be free).
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, UINT nodeMask, CommandAllocator* allocator);

  D3D12_COMMAND_LIST_TYPE GetType() override { return m_type; }
  HRESULT Close() override;
  HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) override;
  void CopyBufferRegion(ID3D12Resource* destination, UINT64 destinationOffset, ID3D12Resource* source,
                        UINT64 sourceOffset, UINT64 bytes) override;
  void CopyResource(ID3D12Resource* destination, ID3D12Resource* source) override;
  void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;

  static CommandList* from(ID3D12CommandList* l) { return static_cast<CommandList*>(l); }

  bool isClosed() const { return m_closed; }
  UINT nodeMask() const { return m_nodeMask; }
  // Runs the commands in order, then lets every resource they used decay.
  void execute(ExecutionContext& context) const;

 private:
  ~CommandList() override;

  bool checkOpen(const char* call);
  // A call that the runtime would refuse: reported, and Close then fails.
  void invalid(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void record(Command command) { m_commands.push_back(std::move(command)); }
  void touch(Resource* resource) { m_touched.push_back(resource); }

  D3D12_COMMAND_LIST_TYPE m_type;
  UINT m_nodeMask;
  CommandAllocator* m_allocator = nullptr;  // held while recording
  bool m_closed = false;
  bool m_invalidCall = false;
  std::vector<Command> m_commands;
  std::vector<Resource*> m_touched;
};

}  // namespace d3d12
