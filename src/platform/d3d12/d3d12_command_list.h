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
#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_root_arguments.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/d3d12_views.h"

struct ID3D12PipelineState;
struct ID3D12StateObject;
struct ID3D12DescriptorHeap;
struct ID3D12RootSignature;

enum D3D12_WRITEBUFFERIMMEDIATE_MODE : uint32_t {
  D3D12_WRITEBUFFERIMMEDIATE_MODE_DEFAULT = 0,
  D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_IN = 1,
  D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_OUT = 2,
};

enum D3D12_PREDICATION_OP : uint32_t {
  D3D12_PREDICATION_OP_EQUAL_ZERO = 0,
  D3D12_PREDICATION_OP_NOT_EQUAL_ZERO = 1,
};

struct D3D12_DISCARD_REGION {
  UINT NumRects;
  const D3D12_RECT* pRects;
  UINT FirstSubresource;
  UINT NumSubresources;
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
  // When the queue reaches the call, the 64-bit value at the buffer's
  // 8-byte aligned offset is taken: the draws, dispatches, copies and
  // clears after it are skipped while that value meets the operation (0 for
  // EQUAL_ZERO, any other for NOT_EQUAL_ZERO), until the next call or the
  // end of the list. A null buffer ends predication; barriers and queries
  // are never skipped. Each list starts without predication.
  virtual void SetPredication(ID3D12Resource* buffer, UINT64 alignedOffset,
                              D3D12_PREDICATION_OP operation) = 0;
  // From where the queue reaches the call, the resource's contents are
  // undefined until written again. A whole committed resource of a heap the
  // CPU cannot map (null region) gives its whole pages back, which then read
  // as zeros and hold no memory; a region, a placed resource and one the
  // host may map keep their memory as it is. Predication skips it like a
  // clear.
  virtual void DiscardResource(ID3D12Resource* resource, const D3D12_DISCARD_REGION* region) = 0;

  // Pipeline state and root arguments (d3d12_command_list_compute.cpp).
  virtual void SetPipelineState(ID3D12PipelineState* pipelineState) = 0;
  virtual void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) = 0;
  virtual void SetComputeRootSignature(ID3D12RootSignature* rootSignature) = 0;
  virtual void SetGraphicsRootSignature(ID3D12RootSignature* rootSignature) = 0;
  virtual void SetComputeRootDescriptorTable(UINT rootParameterIndex,
                                             D3D12_GPU_DESCRIPTOR_HANDLE baseDescriptor) = 0;
  virtual void SetGraphicsRootDescriptorTable(UINT rootParameterIndex,
                                              D3D12_GPU_DESCRIPTOR_HANDLE baseDescriptor) = 0;
  virtual void SetComputeRoot32BitConstant(UINT rootParameterIndex, UINT srcData,
                                           UINT destOffsetIn32BitValues) = 0;
  virtual void SetGraphicsRoot32BitConstant(UINT rootParameterIndex, UINT srcData,
                                            UINT destOffsetIn32BitValues) = 0;
  virtual void SetComputeRoot32BitConstants(UINT rootParameterIndex, UINT num32BitValuesToSet,
                                            const void* srcData, UINT destOffsetIn32BitValues) = 0;
  virtual void SetGraphicsRoot32BitConstants(UINT rootParameterIndex, UINT num32BitValuesToSet,
                                             const void* srcData, UINT destOffsetIn32BitValues) = 0;
  virtual void SetComputeRootConstantBufferView(UINT rootParameterIndex,
                                                D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void SetGraphicsRootConstantBufferView(UINT rootParameterIndex,
                                                 D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void SetComputeRootShaderResourceView(UINT rootParameterIndex,
                                                D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void SetGraphicsRootShaderResourceView(UINT rootParameterIndex,
                                                 D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void SetComputeRootUnorderedAccessView(UINT rootParameterIndex,
                                                 D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void SetGraphicsRootUnorderedAccessView(UINT rootParameterIndex,
                                                  D3D12_GPU_VIRTUAL_ADDRESS bufferLocation) = 0;
  virtual void Dispatch(UINT threadGroupCountX, UINT threadGroupCountY, UINT threadGroupCountZ) = 0;

  // Input assembler, rasterizer, output merger and draws (d3d12_command_list_draw.cpp).
  virtual void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY primitiveTopology) = 0;
  virtual void IASetVertexBuffers(UINT startSlot, UINT numViews, const D3D12_VERTEX_BUFFER_VIEW* views) = 0;
  virtual void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) = 0;
  virtual void RSSetViewports(UINT numViewports, const D3D12_VIEWPORT* viewports) = 0;
  virtual void RSSetScissorRects(UINT numRects, const D3D12_RECT* rects) = 0;
  virtual void OMSetRenderTargets(UINT numRenderTargetDescriptors,
                                  const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargetDescriptors,
                                  BOOL rtsSingleHandleToDescriptorRange,
                                  const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencilDescriptor) = 0;
  virtual void OMSetBlendFactor(const FLOAT blendFactor[4]) = 0;
  virtual void OMSetStencilRef(UINT stencilRef) = 0;
  virtual void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE renderTargetView, const FLOAT colorRGBA[4],
                                     UINT numRects, const D3D12_RECT* rects) = 0;
  virtual void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE depthStencilView,
                                     D3D12_CLEAR_FLAGS clearFlags, FLOAT depth, UINT8 stencil, UINT numRects,
                                     const D3D12_RECT* rects) = 0;
  virtual void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT startVertexLocation,
                             UINT startInstanceLocation) = 0;
  virtual void DrawIndexedInstanced(UINT indexCountPerInstance, UINT instanceCount, UINT startIndexLocation,
                                    INT baseVertexLocation, UINT startInstanceLocation) = 0;
};

// The ray-tracing command-list interface (d3d12_command_list_raytracing.cpp).
// Builds, copies and post-build writes run when the queue reaches them and
// read their GPU inputs then; DispatchRays binds the compute root arguments.
struct ID3D12GraphicsCommandList4 : ID3D12GraphicsCommandList {
  static constexpr IID kIID = d3d12::makeIid(0x0244);
  using Base = ID3D12GraphicsCommandList;

  virtual void BuildRaytracingAccelerationStructure(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT numPostbuildInfoDescs,
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* postbuildInfoDescs) = 0;
  virtual void EmitRaytracingAccelerationStructurePostbuildInfo(
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* desc, UINT numSourceAccelerationStructures,
      const D3D12_GPU_VIRTUAL_ADDRESS* sourceAccelerationStructureData) = 0;
  virtual void CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS destAccelerationStructureData,
                                                   D3D12_GPU_VIRTUAL_ADDRESS sourceAccelerationStructureData,
                                                   D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) = 0;
  virtual void SetPipelineState1(ID3D12StateObject* stateObject) = 0;
  virtual void DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12CommandList);
D3D12_SMARTPTR_TYPEDEF(ID3D12GraphicsCommandList);
D3D12_SMARTPTR_TYPEDEF(ID3D12GraphicsCommandList4);

namespace d3d12 {

class CommandQueue;
class DescriptorHeap;
class PipelineState;
class StateObject;

// What a command sees while its queue runs it.
struct ExecutionContext {
  Device* device;
  CommandQueue* queue;
  bool predicated = false;  // the commands that predication skips are skipped now
};

class CommandList final : public DeviceChildBase<ID3D12GraphicsCommandList4> {
 public:
  using Command = std::function<void(ExecutionContext&)>;

  // What one recording holds. A submission keeps the recording it ran, so
  // the list may be reset (and record again) while a queue still runs it.
  struct Recording {
    std::vector<Command> commands;
    std::vector<Resource*> touched;
    // On a copy queue every resource used decays to COMMON, as on a GPU.
    bool copyQueue = false;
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
  void SetPredication(ID3D12Resource* buffer, UINT64 alignedOffset, D3D12_PREDICATION_OP operation) override;
  void DiscardResource(ID3D12Resource* resource, const D3D12_DISCARD_REGION* region) override;

  void SetPipelineState(ID3D12PipelineState* pipelineState) override;
  void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override;
  void SetComputeRootSignature(ID3D12RootSignature* rootSignature) override;
  void SetGraphicsRootSignature(ID3D12RootSignature* rootSignature) override;
  void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void SetComputeRoot32BitConstant(UINT index, UINT data, UINT destOffset) override;
  void SetGraphicsRoot32BitConstant(UINT index, UINT data, UINT destOffset) override;
  void SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT destOffset) override;
  void SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT destOffset) override;
  void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) override;

  void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override;
  void IASetVertexBuffers(UINT startSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override;
  void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
  void RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
  void RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
  void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargets, BOOL singleRange,
                          const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override;
  void OMSetBlendFactor(const FLOAT blendFactor[4]) override;
  void OMSetStencilRef(UINT stencilRef) override;
  void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT numRects,
                             const D3D12_RECT* rects) override;
  void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth,
                             UINT8 stencil, UINT numRects, const D3D12_RECT* rects) override;
  void DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) override;
  void DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex,
                            UINT startInstance) override;

  // What Dispatch, draws and DispatchRays bind: the arguments of each kind.
  RootArguments& computeRootArguments() { return m_computeRoot; }
  RootArguments& graphicsRootArguments() { return m_graphicsRoot; }
  PipelineState* pipelineState() const { return m_pipeline; }

  void BuildRaytracingAccelerationStructure(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT numPostbuildInfoDescs,
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* postbuildInfoDescs) override;
  void EmitRaytracingAccelerationStructurePostbuildInfo(
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* desc, UINT numSources,
      const D3D12_GPU_VIRTUAL_ADDRESS* sources) override;
  void CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS dest, D3D12_GPU_VIRTUAL_ADDRESS source,
                                           D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) override;
  void SetPipelineState1(ID3D12StateObject* stateObject) override;
  void DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) override;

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
  // A command that predication skips.
  void recordPredicated(Command command) {
    record([command = std::move(command)](ExecutionContext& c) {
      if (!c.predicated) command(c);
    });
  }
  void touch(Resource* resource) { m_recording->touched.push_back(resource); }

  D3D12_COMMAND_LIST_TYPE m_type;
  UINT m_nodeMask;
  CommandAllocator* m_allocator = nullptr;  // held while recording
  bool m_closed = false;
  bool m_invalidCall = false;
  std::shared_ptr<Recording> m_recording = std::make_shared<Recording>();

  // Binding state (d3d12_command_list_compute.cpp, d3d12_command_list_draw.cpp).
  // Back to defaults, with `initialState` bound (Reset and creation).
  void resetBindings(ID3D12PipelineState* initialState);
  void setRootTable(bool compute, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base);
  void setRootConstants(bool compute, UINT index, UINT count, const void* data, UINT destOffset);
  void setRootDescriptor(bool compute, D3D12_ROOT_PARAMETER_TYPE type, UINT index,
                         D3D12_GPU_VIRTUAL_ADDRESS address);
  struct GraphicsState;
  GraphicsState& graphics();
  void recordDraw(const char* call, bool indexed, UINT count, UINT instanceCount, UINT start, INT baseVertex,
                  UINT startInstance);

  RootArguments m_computeRoot;
  RootArguments m_graphicsRoot;
  PipelineState* m_pipeline = nullptr;  // not held, as on the GPU: commands hold what they use
  DescriptorHeap* m_resourceHeap = nullptr;
  DescriptorHeap* m_samplerHeap = nullptr;
  std::shared_ptr<GraphicsState> m_graphics;  // made on first use

  // The state object of SetPipelineState1, for the recording it was set in
  // (a Reset starts a new recording, which unbinds it). Not held, as on the GPU.
  StateObject* m_stateObject = nullptr;
  std::weak_ptr<Recording> m_stateObjectRecording;
};

}  // namespace d3d12
