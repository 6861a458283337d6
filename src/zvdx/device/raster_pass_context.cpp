/*
 * Supplies what raster passes share: descriptor heaps, texture and buffer creation, state
 * transitions, render-target binding and copies. Work is recorded into the command list of the
 * device's direct wrapper, so a Device must be present. Each Texture carries its last recorded
 * state, which the transition methods compare and update; textures therefore have to be used in
 * the order the commands will execute. Creation has two outcomes besides success: an empty Texture
 * when the memory budget refuses it, and an exception when Direct3D does.
 */
#include "zvdx/device/raster_pass_context.h"

#include <exception>

#include "platform/win32/win32_system.h"
#include "utils/core/text_conversion.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/kernels/kernel_registration.h"

namespace zvdx {

namespace {

// A failed creation throws, so a caller never gets an empty heap back.
ID3D12DescriptorHeapPtr createHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count,
                                   D3D12_DESCRIPTOR_HEAP_FLAGS flags) {
  const D3D12_DESCRIPTOR_HEAP_DESC desc{type, count, flags, 0};
  ID3D12DescriptorHeapPtr heap;
  throwIfFailed(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())));
  return heap;
}

std::u16string readExecutableFolder() {
  constexpr win32::DWORD kCapacity = 512;
  char path[kCapacity];
  const win32::DWORD n = win32::GetModuleFileName(nullptr, path, kCapacity);
  // 512 means the name was cut to fit.
  if (n == 0 || n >= kCapacity) throw std::exception();
  char16_t wide[kCapacity];
  const int32_t w = ZUtils::utf8ToWide(path, wide, int32_t(kCapacity));
  if (w <= 0) throw std::exception();
  std::u16string folder(wide, size_t(w));
  const size_t cut = folder.find_last_of(u"/\\");
  folder.resize(cut == std::u16string::npos ? 0 : cut + 1);
  return folder;
}

// The debug name widened byte by byte.
void setName(ID3D12Resource* resource, const char* name) {
  std::u16string wide;
  // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. A
  // null name is treated as empty.
  for (const char* p = name ? name : ""; *p; ++p) wide.push_back(char16_t(static_cast<unsigned char>(*p)));
  resource->SetName(wide.c_str());
}

// Covers all subresources at once, which fits the single state that a Texture records. The before
// state must be the one the resource is really in when the barrier executes.
D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
  return b;
}

}  // namespace

// Only the shader heap is shader-visible, because shaders read their descriptors from it while
// render-target and depth handles are consumed when the command is recorded. A null device throws
// on the first line of the body.
RasterPassContext::RasterPassContext(Device* mainDevice) : device(mainDevice) {
  ID3D12Device* d = d3dDevice().operator->();
  rtvHeap = createHeap(d, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kRtvDescriptors, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  shaderHeap = createHeap(d, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kShaderDescriptors,
                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  dsvHeap = createHeap(d, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, kDsvDescriptors, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  // Descriptor sizes differ between devices and heap types, so they are asked for once and used
  // for all slot arithmetic below.
  rtvIncrement = d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  dsvIncrement = d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  shaderIncrement = d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  executableFolder = readExecutableFolder();
  // The passes' pipelines name kernels of the process-wide registry.
  kernels::ensureRegistered();
}

const ID3D12DevicePtr& RasterPassContext::d3dDevice() const {
  if (!device) throw ComError(E_POINTER);
  return device->device;
}

ID3D12GraphicsCommandList* RasterPassContext::commandList() const {
  if (!device || !device->directWrapper) throw ComError(E_POINTER);
  return device->directWrapper->commandList.operator->();
}

// Passes switch predication on but do not switch it off, so clearing the predicate must record
// that; otherwise later commands in the list would still depend on the old buffer. Changing from
// one buffer to another records nothing, as the next pass sets the new one itself.
void RasterPassContext::setInterruptPredicate(ID3D12Resource* buffer) {
  if (!buffer && m_interruptPredicate)
    commandList()->SetPredication(nullptr, 0, D3D12_PREDICATION_OP_EQUAL_ZERO);
  m_interruptPredicate = buffer;
}

// With an increment of 32, slot 3 lies 96 bytes after the heap start. The slot is not checked
// here; createRenderTargetView does so before it writes.
D3D12_CPU_DESCRIPTOR_HANDLE RasterPassContext::rtvHandle(int slot) const {
  return {rtvHeap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(rtvIncrement) * SIZE_T(slot)};
}
D3D12_CPU_DESCRIPTOR_HANDLE RasterPassContext::dsvHandle(int slot) const {
  return {dsvHeap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(dsvIncrement) * SIZE_T(slot)};
}
D3D12_CPU_DESCRIPTOR_HANDLE RasterPassContext::shaderCpuHandle(uint32_t slot) const {
  return {shaderHeap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(shaderIncrement) * slot};
}
// Addresses the same slot as shaderCpuHandle: views are written through the CPU handle, and the
// root table is pointed at this one.
D3D12_GPU_DESCRIPTOR_HANDLE RasterPassContext::shaderGpuHandle(uint32_t slot) const {
  return {shaderHeap->GetGPUDescriptorHandleForHeapStart().ptr + UINT64(shaderIncrement) * slot};
}

// One byte per channel gives four-channel UNORM whatever the other arguments say. Otherwise the
// tables are indexed by type (0 signed, 1 unsigned, anything else float) and by channels, where 3
// or more select the four-channel format. For example, 3 channels of 2 bytes with type 2 read
// kHalf[2][2], R16G16B16A16_FLOAT.
DXGI_FORMAT RasterPassContext::textureFormat(int channels, int bytesPerChannel, int pixelType) {
  if (bytesPerChannel == 1) return DXGI_FORMAT_R8G8B8A8_UNORM;
  const int c = channels == 1 ? 0 : channels == 2 ? 1 : 2;
  const int t = pixelType == 0 ? 0 : pixelType == 1 ? 1 : 2;
  static constexpr DXGI_FORMAT kHalf[3][3] = {
      {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16B16A16_SINT},
      {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16B16A16_UINT},
      {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}};
  static constexpr DXGI_FORMAT kFull[3][3] = {
      {DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32B32A32_SINT},
      {DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32B32A32_UINT},
      {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}};
  return bytesPerChannel == 2 ? kHalf[t][c] : kFull[t][c];
}

bool RasterPassContext::hasMemoryBudget(int width, int height, int channels, int bytesPerChannel) {
  if (!device) throw ComError(E_POINTER);
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  // A failed query leaves zeros: nothing fits, as an empty budget would say.
  device->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info);
  // A 1920 x 1080 image with 4 channels of 2 bytes comes to 16,588,800 bytes. The first product is
  // made in 64 bits so that large sizes do not overflow int.
  const uint64_t bytes = uint64_t(int64_t(width) * height) * uint64_t(channels) * uint64_t(bytesPerChannel);
  // Written as a sum because Budget - CurrentUsage would wrap to a huge unsigned number once usage
  // exceeds the budget.
  return info.Budget >= info.CurrentUsage + bytes;
}

// With the device's budget check switched off, every size passes and the adapter is not queried.
bool RasterPassContext::budgetChecked(int width, int height, int channels, int bytesPerChannel) {
  if (!device) throw ComError(E_POINTER);
  return !device->defaultMemory.budgetCheck || hasMemoryBudget(width, height, channels, bytesPerChannel);
}

// Places the resource in GPU-local default memory and throws if Direct3D refuses it. clear must be
// null for resources that are neither render targets nor depth buffers.
ID3D12ResourcePtr RasterPassContext::createCommitted(const D3D12_RESOURCE_DESC& desc,
                                                     D3D12_HEAP_FLAGS heapFlags, D3D12_RESOURCE_STATES state,
                                                     const D3D12_CLEAR_VALUE* clear, const char* name) {
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  ID3D12ResourcePtr resource;
  throwIfFailed(d3dDevice()->CreateCommittedResource(&heap, heapFlags, &desc, state, clear,
                                                     IID_PPV_ARGS(resource.put())));
  setName(resource, name);
  return resource;
}

Texture RasterPassContext::createTexture2D(int width, int height, int channels, int bytesPerChannel,
                                           float clearValue, int /*reserved*/, int pixelType,
                                           D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initialState,
                                           const char* name) {
  // Over budget means an empty Texture, not an exception, so the caller has to test its resource.
  if (!budgetChecked(width, height, channels, bytesPerChannel)) return {};
  const DXGI_FORMAT format = textureFormat(channels, bytesPerChannel, pixelType);
  const D3D12_RESOURCE_DESC desc{
      D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0,    UINT64(width), UINT(height), 1, 1, format, {1, 0},
      D3D12_TEXTURE_LAYOUT_UNKNOWN,       flags};
  D3D12_CLEAR_VALUE clear{};
  clear.Format = format;
  for (float& c : clear.Color) c = clearValue;
  // Direct3D rejects an optimized clear value on a texture that cannot be a render target, so it
  // is passed only with that flag.
  const D3D12_CLEAR_VALUE* optimized = (flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) ? &clear : nullptr;
  return {.resource = createCommitted(desc, D3D12_HEAP_FLAG_NONE, initialState, optimized, name),
          .dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D,
          .format = format,
          .state = initialState,
          .width = width,
          .height = height,
          .channels = channels};
}

Texture RasterPassContext::createBuffer(int width, int height, int stride, bool shared, int /*reserved*/,
                                        D3D12_RESOURCE_STATES state, const char* name) {
  // The stride stands in for bytes per channel: 1920 x 1080 elements of 16 bytes are checked as
  // 33,177,600 bytes.
  if (!budgetChecked(width, height, 1, stride)) return {};
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                 0,
                                 UINT64(int64_t(width) * height * stride),
                                 1,
                                 1,
                                 1,
                                 DXGI_FORMAT_UNKNOWN,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                 D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS};
  // Buffers start in COMMON and are promoted on first use; the record keeps
  // the state the caller will use them in.
  return {.resource = createCommitted(desc, shared ? D3D12_HEAP_FLAG_SHARED : D3D12_HEAP_FLAG_NONE,
                                      D3D12_RESOURCE_STATE_COMMON, nullptr, name),
          .dimension = D3D12_RESOURCE_DIMENSION_BUFFER,
          .format = DXGI_FORMAT_UNKNOWN,
          .state = state,
          .width = width,
          .height = height,
          .channels = stride};
}

// Created in the depth-write state, which is what clearDepth and depth binding need, since neither
// records a transition for it. The budget is checked with the 2 bytes per pixel of D16.
Texture RasterPassContext::createDepthTexture(int width, int height, const char* name) {
  if (!budgetChecked(width, height, 1, 2)) return {};
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                 0,
                                 UINT64(width),
                                 UINT(height),
                                 1,
                                 1,
                                 DXGI_FORMAT_D16_UNORM,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                 D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL};
  D3D12_CLEAR_VALUE clear{};
  clear.Format = DXGI_FORMAT_D16_UNORM;
  // Depth 1.0 is the optimized clear value; clears to another depth still work but may be slower.
  clear.DepthStencil = {1.0f, 0};
  return {.resource =
              createCommitted(desc, D3D12_HEAP_FLAG_NONE, D3D12_RESOURCE_STATE_DEPTH_WRITE, &clear, name),
          .dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D,
          .format = DXGI_FORMAT_D16_UNORM,
          .state = D3D12_RESOURCE_STATE_DEPTH_WRITE,
          .width = width,
          .height = height,
          .channels = 1};
}

void RasterPassContext::createRenderTargetView(Texture& texture, int slot) {
  // A slot outside the heap would write over whatever lies beside it.
  if (slot < 0 || uint32_t(slot) >= kRtvDescriptors) {
    logError(&logHandler, "Render-target view slot %d is outside the heap of %u views", slot,
             kRtvDescriptors);
    return;
  }
  // The null description makes the view take the resource's own format. The slot is stored
  // afterwards because clearRenderTarget and setRenderTargets find the view through it; a refused
  // slot leaves the old value.
  d3dDevice()->CreateRenderTargetView(texture.resource.get(), nullptr, rtvHandle(slot));
  texture.viewSlot = slot;
}

void RasterPassContext::clearRenderTarget(Texture& texture, const float colour[4]) {
  // The clear is only valid in the render-target state, so the barrier has to be recorded first.
  transition(texture, D3D12_RESOURCE_STATE_RENDER_TARGET);
  commandList()->ClearRenderTargetView(rtvHandle(texture.viewSlot), colour, 0, nullptr);
}

void RasterPassContext::clearDepth(Texture& texture, float depth) {
  commandList()->ClearDepthStencilView(dsvHandle(texture.viewSlot), D3D12_CLEAR_FLAG_DEPTH, depth, 0, 0,
                                       nullptr);
}

void RasterPassContext::transition(Texture& texture, D3D12_RESOURCE_STATES state) {
  // A barrier whose before and after states are equal is invalid, so a texture already in the
  // state is left alone.
  if (texture.state == state || !texture.resource) return;
  const D3D12_RESOURCE_BARRIER barrier = transitionBarrier(texture.resource.get(), texture.state, state);
  commandList()->ResourceBarrier(1, &barrier);
  texture.state = state;
}

// Does the work of transition for a whole table, but sends the barriers in a single call.
void RasterPassContext::transitionAll(const ZUtils::Table<Texture*, 100>& textures,
                                      D3D12_RESOURCE_STATES state) {
  ZUtils::Table<D3D12_RESOURCE_BARRIER, 100> barriers;
  for (Texture* t : textures) {
    if (!t || !t->resource || t->state == state) continue;
    barriers.append(transitionBarrier(t->resource.get(), t->state, state));
    // Updated inside the loop, so a texture listed twice gets only one barrier; a second would
    // name a before state that no longer holds.
    t->state = state;
  }
  if (barriers.count) commandList()->ResourceBarrier(UINT(barriers.count), barriers.items);
}

void RasterPassContext::setRenderTargets(const ZUtils::Table<Texture*, 100>& targets, Texture* depth) {
  ZUtils::Table<D3D12_CPU_DESCRIPTOR_HANDLE, 100> handles;
  handles.setCount(targets.count, true);
  for (int32_t i = 0; i < targets.count; ++i) {
    // Every target must be set; a missing one is the missing-object error, not a crash.
    if (!targets[i]) throw ComError(E_POINTER);
    // Relies on createRenderTargetView having given each target its slot.
    handles[i] = rtvHandle(targets[i]->viewSlot);
    transition(*targets[i], D3D12_RESOURCE_STATE_RENDER_TARGET);
  }
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = depth ? dsvHandle(depth->viewSlot) : D3D12_CPU_DESCRIPTOR_HANDLE{};
  // The 0 says that handles holds one handle per target, which allows slots that are not adjacent.
  // Without a depth texture a null pointer unbinds depth.
  commandList()->OMSetRenderTargets(UINT(handles.count), handles.items, 0, depth ? &dsv : nullptr);
}

// Copies the whole first subresource to the destination's origin. Both textures stay in their copy
// states afterwards; the next transition starts from there, so no restoring barrier is recorded.
void RasterPassContext::copyTexture(Texture& source, Texture& destination) {
  transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE);
  transition(destination, D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = source.resource.get();
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  from.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = destination.resource.get();
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  to.SubresourceIndex = 0;
  commandList()->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
}

// count is in elements and stride in bytes. RasterMesh::createBuffers reads the buffer's address
// straight after this call.
void RasterPassContext::createMeshBuffer(GpuBuffer& out, const void* data, int count, int stride) {
  if (!device) throw ComError(E_POINTER);
  device->createBufferWithData(out, data, count, stride, ZUtils::CharString(), "");
}

}  // namespace zvdx
