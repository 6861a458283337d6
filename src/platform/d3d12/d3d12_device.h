#pragma once
// The device: creates heaps, resources, descriptor heaps, views and the
// command objects, answers feature queries, and keeps the validation
// messages a debug layer would print.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/d3d12/adapter_config.h"
#include "platform/d3d12/d3d12_command_allocator.h"
#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_command_queue.h"
#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_fence.h"
#include "platform/d3d12/d3d12_footprint.h"
#include "platform/d3d12/d3d12_query_heap.h"
#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_heap.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_state_object.h"
#include "platform/d3d12/gpu_address_space.h"
#include "platform/d3d12/memory_block.h"

struct ID3D12Device : ID3D12Object {
  static constexpr IID kIID = d3d12::makeIid(0x0220);
  using Base = ID3D12Object;

  virtual UINT GetNodeCount() = 0;
  virtual HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) = 0;
  virtual HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) = 0;
  virtual HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                    ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState,
                                    REFIID riid, void** list) = 0;
  virtual HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT dataSize) = 0;
  virtual HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) = 0;
  virtual UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) = 0;
  virtual void CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                        D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                        D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                         const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                         D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  // SizeInBytes is UINT64_MAX when a description is invalid.
  virtual D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visibleMask, UINT count,
                                                                   const D3D12_RESOURCE_DESC* descs) = 0;
  virtual HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties,
                                          D3D12_HEAP_FLAGS heapFlags, const D3D12_RESOURCE_DESC* desc,
                                          D3D12_RESOURCE_STATES initialState,
                                          const D3D12_CLEAR_VALUE* clearValue, REFIID riid,
                                          void** resource) = 0;
  virtual HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) = 0;
  virtual HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                       D3D12_RESOURCE_STATES initialState,
                                       const D3D12_CLEAR_VALUE* clearValue, REFIID riid, void** resource) = 0;
  virtual HRESULT GetDeviceRemovedReason() = 0;
  virtual LUID GetAdapterLuid() = 0;
  virtual HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) = 0;
  // Where subresources [first, first + count) of `desc` lie in a buffer
  // copied to or from it, starting at `baseOffset`; each out array may be null.
  virtual void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT firstSubresource, UINT count,
                                     UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                     UINT* rowCounts, UINT64* rowSizes, UINT64* totalBytes) = 0;
  // Timestamp heaps only.
  virtual HRESULT CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** heap) = 0;
  // Fences made with D3D12_FENCE_FLAG_SHARED only; unnamed handles only.
  virtual HRESULT CreateSharedHandle(ID3D12DeviceChild* object, const void* attributes, UINT access,
                                     LPCWSTR name, HANDLE* handle) = 0;
  virtual HRESULT OpenSharedHandle(HANDLE handle, REFIID riid, void** object) = 0;
  // `blob` as D3D12SerializeVersionedRootSignature made it; node mask 0 means node 0.
  virtual HRESULT CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T blobLength, REFIID riid,
                                      void** rootSignature) = 0;
  // Shader bytecodes are kernel blobs; a kernel the registry does not know
  // refuses the pipeline (E_INVALIDARG).
  virtual HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                             void** pipelineState) = 0;
  virtual HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid,
                                              void** pipelineState) = 0;
  virtual void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual void CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
};

// The ray-tracing device interface; its calls come with the ray-tracing work.
struct ID3D12Device5 : ID3D12Device {
  static constexpr IID kIID = d3d12::makeIid(0x0225);
  using Base = ID3D12Device;

  virtual HRESULT CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** stateObject) = 0;
  // Sizes from the inputs' counts and flags; no GPU address in them is read.
  virtual void GetRaytracingAccelerationStructurePrebuildInfo(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* desc,
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12Device);
D3D12_SMARTPTR_TYPEDEF(ID3D12Device5);

// `adapter` null: the first configured adapter. One device exists per
// adapter: while it lives, further calls hand out the same object.
HRESULT D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid,
                          void** device);

namespace d3d12 {

class RaytracingDevice;

HRESULT createOrShareDevice(const std::shared_ptr<PhysicalAdapter>& physical, REFIID riid, void** device);

class Device final : public ObjectBase<ID3D12Device5> {
 public:
  explicit Device(std::shared_ptr<PhysicalAdapter> physical);

  UINT GetNodeCount() override { return m_physical->nodeCount(); }
  HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) override;
  HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) override;
  HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                            ID3D12PipelineState* initialState, REFIID riid, void** list) override;
  HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT dataSize) override;
  HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) override;
  UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override {
    return descriptorIncrement(type);
  }
  void CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                 const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                 D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visibleMask, UINT count,
                                                           const D3D12_RESOURCE_DESC* descs) override;
  HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
                                  const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState,
                                  const D3D12_CLEAR_VALUE* clearValue, REFIID riid, void** resource) override;
  HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) override;
  HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                               D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                               REFIID riid, void** resource) override;
  HRESULT GetDeviceRemovedReason() override { return S_OK; }
  LUID GetAdapterLuid() override { return m_physical->luid(); }
  HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) override;
  void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT firstSubresource, UINT count,
                             UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts,
                             UINT64* rowSizes, UINT64* totalBytes) override;
  HRESULT CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** heap) override;
  HRESULT CreateSharedHandle(ID3D12DeviceChild* object, const void* attributes, UINT access, LPCWSTR name,
                             HANDLE* handle) override;
  HRESULT OpenSharedHandle(HANDLE handle, REFIID riid, void** object) override;
  HRESULT CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T blobLength, REFIID riid,
                              void** rootSignature) override;
  HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                     void** pipelineState) override;
  HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid,
                                      void** pipelineState) override;
  void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                              D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                              D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  void CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
  HRESULT CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** stateObject) override;
  void GetRaytracingAccelerationStructurePrebuildInfo(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* desc,
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) override;
  // The ray-tracing engine and structure registry (d3d12_raytracing_device.h), made on first use.
  RaytracingDevice& raytracing();
  // Called when the memory of [base, base + size) goes: the structures built into it go too.
  void forgetRaytracingStructures(D3D12_GPU_VIRTUAL_ADDRESS base, UINT64 size);

  static Device* from(ID3D12Device* d) { return static_cast<Device*>(d); }

  const std::shared_ptr<PhysicalAdapter>& physical() const { return m_physical; }
  GpuAddressSpace& addressSpace() { return m_addressSpace; }

  // Memory of heaps and committed resources: counted against the adapter
  // segment of `heap` on its creation node and mapped into the address space.
  HRESULT allocateBlock(const D3D12_HEAP_PROPERTIES& heap, UINT64 size, MemoryBlock& out);
  void freeBlock(MemoryBlock& block);

  // Which live descriptor heap holds a CPU handle, so views are never written
  // outside one (null when none does).
  void registerDescriptorHeap(DescriptorHeap* heap);
  void unregisterDescriptorHeap(DescriptorHeap* heap);
  DescriptorHeap* descriptorHeapOf(D3D12_CPU_DESCRIPTOR_HANDLE handle) const;

  // What a debug layer would print; calls go on as the runtime's would.
  void reportValidation(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::vector<std::string> validationMessages() const;
  size_t validationMessageCount() const;
  void clearValidationMessages();

 protected:
  bool offersInterface(REFIID riid) const override;

 private:
  ~Device() override;

  // The node a mask selects, after checking the masks against the nodes.
  HRESULT checkHeapProperties(const D3D12_HEAP_PROPERTIES& heap, UINT* node) const;
  // The descriptor record a view goes to, or null (reported) when the handle
  // is not in a live heap of the type.
  Descriptor* viewDestination(D3D12_CPU_DESCRIPTOR_HANDLE destination, const char* call,
                              D3D12_DESCRIPTOR_HEAP_TYPE type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

  std::shared_ptr<PhysicalAdapter> m_physical;
  GpuAddressSpace m_addressSpace;

  mutable std::shared_mutex m_descriptorHeapLock;
  std::vector<DescriptorHeap*> m_descriptorHeaps;  // sorted by record address

  mutable std::mutex m_messageLock;
  std::vector<std::string> m_messages;
  size_t m_messageCount = 0;

  std::once_flag m_raytracingOnce;
  std::shared_ptr<RaytracingDevice> m_raytracing;
};

}  // namespace d3d12
