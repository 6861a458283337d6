#pragma once
// Command lists record commands as closures that a queue runs in order:
// copies, barriers, timestamp queries and immediate writes so far; further
// commands add closures of their own. Commands keep raw pointers to the
// resources and query heaps they use, as a GPU does.
#include <functional>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_command_allocator.h"
#include "platform/d3d12/d3d12_footprint.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_query_heap.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"

struct ID3D12PipelineState;

enum D3D12_WRITEBUFFERIMMEDIATE_MODE : uint32_t {
  D3D12_WRITEBUFFERIMMEDIATE_MODE_DEFAULT = 0,
  D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_IN = 1,
  D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_OUT = 2,
};

struct D3D12_WRITEBUFFERIMMEDIATE_PARAMETER {
  D3D12_GPU_VIRTUAL_ADDRESS Dest;
  UINT Value;
};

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
  // Copies `sourceBox` (null: all) of the source to (x, y, z) of the
  // destination; each side is a texture subresource or a placed footprint
  // in a buffer.
  virtual void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT x, UINT y, UINT z,
                                 const D3D12_TEXTURE_COPY_LOCATION* source, const D3D12_BOX* sourceBox) = 0;
  // Timestamp queries only: the query takes the queue's clock when the
  // queue reaches it.
  virtual void EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) = 0;
  // Copies `count` 64-bit results from `start` to the buffer at an 8-byte
  // aligned offset.
  virtual void ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
                                ID3D12Resource* destination, UINT64 alignedOffset) = 0;
  // Writes 32-bit values to 4-byte aligned GPU virtual addresses when the
  // queue reaches the call; `modes` (may be null) only orders, and commands
  // already run in order here.
  virtual void WriteBufferImmediate(UINT count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER* parameters,
                                    const D3D12_WRITEBUFFERIMMEDIATE_MODE* modes) = 0;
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

  // What one recording holds. A submission keeps the recording it ran, so
  // the list may be reset (and record again) while a queue still runs it.
  struct Recording {
    std::vector<Command> commands;
    std::vector<Resource*> touched;
    // Runs the commands in order, then lets every resource they used decay.
    void execute(ExecutionContext& context) const;
  };

  // Starts open, recording with `allocator` (which must be free).
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, UINT nodeMask, CommandAllocator* allocator);

  D3D12_COMMAND_LIST_TYPE GetType() override { return m_type; }
  HRESULT Close() override;
  HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) override;
  void CopyBufferRegion(ID3D12Resource* destination, UINT64 destinationOffset, ID3D12Resource* source,
                        UINT64 sourceOffset, UINT64 bytes) override;
  void CopyResource(ID3D12Resource* destination, ID3D12Resource* source) override;
  void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
  void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT x, UINT y, UINT z,
                         const D3D12_TEXTURE_COPY_LOCATION* source, const D3D12_BOX* sourceBox) override;
  void EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  void ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
                        ID3D12Resource* destination, UINT64 alignedOffset) override;
  void WriteBufferImmediate(UINT count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER* parameters,
                            const D3D12_WRITEBUFFERIMMEDIATE_MODE* modes) override;

  static CommandList* from(ID3D12CommandList* l) { return static_cast<CommandList*>(l); }

  bool isClosed() const { return m_closed; }
  UINT nodeMask() const { return m_nodeMask; }
  // The closed list's recording, for a queue to run.
  std::shared_ptr<const Recording> recording() const { return m_recording; }

 private:
  ~CommandList() override;

  bool checkOpen(const char* call);
  // A call that the runtime would refuse: reported, and Close then fails.
  void invalid(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void record(Command command) { m_recording->commands.push_back(std::move(command)); }
  void touch(Resource* resource) { m_recording->touched.push_back(resource); }

  D3D12_COMMAND_LIST_TYPE m_type;
  UINT m_nodeMask;
  CommandAllocator* m_allocator = nullptr;  // held while recording
  bool m_closed = false;
  bool m_invalidCall = false;
  std::shared_ptr<Recording> m_recording = std::make_shared<Recording>();
};

}  // namespace d3d12
