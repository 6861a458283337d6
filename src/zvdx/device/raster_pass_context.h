#pragma once
// The resource side of a core's small raster and compute passes, bound to
// the core's main device: three descriptor heaps (RTV, shader-visible
// CBV/SRV/UAV, DSV) and the cursor into the shader-visible one; creation of
// 2D textures, buffers and depth textures as Texture records; render-target
// views; clears, copies and transitions recorded on the device's direct
// command list (execution and fencing are the caller's). GUI thread only.
#include <cstdint>
#include <string>

#include "platform/d3d12/d3d12.h"
#include "utils/core/table.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/device/raster_pass.h"
#include "zvdx/device/raster_pass_desc.h"
#include "zvdx/device/texture.h"

namespace zvdx {

class Device;

class RasterPassContext {
 public:
  static constexpr uint32_t kShaderDescriptors = 512;
  static constexpr uint32_t kRtvDescriptors = 100;
  static constexpr uint32_t kDsvDescriptors = 16;

  // Throws HrException when a heap cannot be made, std::exception when the
  // executable's folder cannot be read.
  explicit RasterPassContext(Device* mainDevice);
  RasterPassContext(const RasterPassContext&) = delete;
  RasterPassContext& operator=(const RasterPassContext&) = delete;

  // The creation functions answer the empty record (null resource) when the
  // device checks its budget and the resource would not fit; a failing
  // creation throws HrException.
  Texture createTexture2D(int width, int height, int channels, int bytesPerChannel, float clearValue,
                          int reserved, int pixelType, D3D12_RESOURCE_FLAGS flags,
                          D3D12_RESOURCE_STATES initialState, const char* name);
  Texture createBuffer(int width, int height, int stride, bool shared, int reserved,
                       D3D12_RESOURCE_STATES state, const char* name);
  Texture createDepthTexture(int width, int height, const char* name);
  bool hasMemoryBudget(int width, int height, int channels, int bytesPerChannel);

  // Pixel type 0 signed, 1 unsigned, else float; one byte per channel is
  // always RGBA8, a channel count other than 1 or 2 means four.
  static DXGI_FORMAT textureFormat(int channels, int bytesPerChannel, int pixelType);

  // A slot outside the RTV heap is refused (logged) and leaves the record.
  void createRenderTargetView(Texture& texture, int slot);
  void clearRenderTarget(Texture& texture, const float colour[4]);
  void clearDepth(Texture& texture, float depth);
  void transition(Texture& texture, D3D12_RESOURCE_STATES state);
  // One ResourceBarrier call for every record that changes (none when none does).
  void transitionAll(const ZUtils::Table<Texture*, 100>& textures, D3D12_RESOURCE_STATES state);
  // Every entry must be set (ComError with E_POINTER otherwise).
  void setRenderTargets(const ZUtils::Table<Texture*, 100>& targets, Texture* depth);
  void copyTexture(Texture& source, Texture& destination);
  void createMeshBuffer(GpuBuffer& out, const void* data, int count, int stride);

  // Pass factories; each throws HrException when the device refuses a part.
  // The pixel shader comes first.
  RasterPass createGraphicsPass(const void* pixelShader, size_t pixelShaderLength, const void* vertexShader,
                                size_t vertexShaderLength, const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                const D3D12_INDEX_BUFFER_VIEW* indexBufferView, const RasterPassDesc& desc);
  // Every compute pass runs the image-scaling kernel with the described bindings.
  RasterPass createComputePass(const RasterPassDesc& desc);
  // The viewport scaler (kernels/scaler_kernels.h) with the described
  // bindings: t0 source, t1 and t2 the coefficient tables, b0 space 1 the
  // configuration, u0 the scaled image.
  RasterPass createScalerPass(const RasterPassDesc& desc);
  ID3D12RootSignaturePtr createRootSignature(const RasterPassDesc& desc);

  // Handles into the heaps.
  D3D12_CPU_DESCRIPTOR_HANDLE rtvHandle(int slot) const;
  D3D12_CPU_DESCRIPTOR_HANDLE dsvHandle(int slot) const;
  D3D12_CPU_DESCRIPTOR_HANDLE shaderCpuHandle(uint32_t slot) const;
  D3D12_GPU_DESCRIPTOR_HANDLE shaderGpuHandle(uint32_t slot) const;
  // The direct wrapper's list; throws ComError(E_POINTER) without one.
  ID3D12GraphicsCommandList* commandList() const;
  // While set, every pass's draw or dispatch is predicated on this buffer's
  // first 64 bits (skipped once they are non-zero): the value is taken anew
  // before each pass, so work already queued can be cut short between passes.
  // Setting null ends the predication on the list.
  void setInterruptPredicate(ID3D12Resource* buffer);
  ID3D12Resource* interruptPredicate() const { return m_interruptPredicate; }
  const ID3D12DevicePtr& d3dDevice() const;

  uint32_t descriptorCursor = 0;  // the frame owner sets it back to 0 once per frame
  Device* device;                 // not owned
  ID3D12DescriptorHeapPtr shaderHeap;
  ID3D12DescriptorHeapPtr rtvHeap;
  ID3D12DescriptorHeapPtr dsvHeap;
  uint32_t rtvIncrement = 0;
  uint32_t dsvIncrement = 0;
  uint32_t shaderIncrement = 0;
  std::u16string executableFolder;  // ends with the path separator

 private:
  void initPass(RasterPass& pass, const RasterPassDesc& desc);
  ID3D12ResourcePtr createCommitted(const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_FLAGS heapFlags,
                                    D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear,
                                    const char* name);
  bool budgetChecked(int width, int height, int channels, int bytesPerChannel);
  ID3D12Resource* m_interruptPredicate = nullptr;
};

}  // namespace zvdx
