/*
 * Creates committed buffers and textures and moves bytes between them and host memory. Creation
 * first passes the budget check, then goes through one shared helper that reports a failure and
 * yields an empty pointer, so callers test the result instead of catching an exception. Host
 * copies map the resource, limit the size to the buffer and unmap again. The readback functions
 * build on a command wrapper: they record the copy, run it, wait for the GPU and leave the memory
 * mapped for the caller.
 */
#include "zvdx/device/resource_creation.h"

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/text_conversion.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_memory_usage.h"

namespace zvdx {
namespace {

// False when the default manager checks the budget and `bytes` do not fit
// into what the adapter's local segment has left.
bool fitsBudget(Device& device, const D3D12_HEAP_PROPERTIES& heap, int64_t bytes) {
  // Only default heaps are measured against the budget; upload, readback and custom heaps pass
  // unchecked, as does a device without an adapter.
  if (heap.Type != D3D12_HEAP_TYPE_DEFAULT || !device.defaultMemory.budgetCheck || !device.adapter)
    return true;
  DXGI_QUERY_VIDEO_MEMORY_INFO info;
  if (FAILED(device.adapter->QueryVideoMemoryInfo(device.nodeIndex, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)))
    return true;  // nothing to check against
  // The comparison before the subtraction matters because both values are unsigned: a budget of
  // 100 with 120 in use would otherwise wrap to an enormous remainder. Negative byte counts are
  // refused for the same reason.
  if (bytes >= 0 && info.Budget >= info.CurrentUsage && info.Budget - info.CurrentUsage >= uint64_t(bytes))
    return true;
  logError(&logHandler, "ERROR: Failed to allocate buffer of size %lld", (long long)bytes);
  return false;
}

// The function name and line are passed in by the create functions, so a report names the public
// entry point and not this helper.
ID3D12ResourcePtr createCommitted(Device& device, const D3D12_HEAP_PROPERTIES& heap,
                                  const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state,
                                  const char* function, int line) {
  ID3D12ResourcePtr resource;
  const HRESULT hr = device.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                            nullptr, IID_PPV_ARGS(resource.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, function, line);
    resource.reset();
  }
  return resource;
}

// The bytes a host copy may touch: `size`, cut to the buffer's width.
uint64_t copyableBytes(ID3D12Resource* resource, uint64_t size, const char* function) {
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  // Width counts bytes only for buffers; for a texture it counts texels, so there the size goes
  // through unchanged. A request of 300 bytes on a 256-byte buffer is logged and cut to 256.
  if (desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER || size <= desc.Width) return size;
  logError(&logHandler, "%s: %llu bytes do not fit the buffer of %llu bytes", function,
           (unsigned long long)size, (unsigned long long)desc.Width);
  return desc.Width;
}

}  // namespace

ID3D12Device5Ptr asDevice5(const ID3D12DevicePtr& device) { return device.as<ID3D12Device5>(); }

ID3D12ResourcePtr createBuffer(Device& device, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                               D3D12_RESOURCE_STATES state, const D3D12_HEAP_PROPERTIES& heap) {
  // D3D12 rejects a buffer of zero width, so this returns early without a report.
  if (size == 0) return {};
  if (!fitsBudget(device, heap, int64_t(size))) return {};
  // For buffers D3D12 prescribes height, depth, mip count and sample count of 1, an unknown format
  // and row-major layout; only size and flags vary.
  const D3D12_RESOURCE_DESC desc = {
      D3D12_RESOURCE_DIMENSION_BUFFER, 0,    size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
      D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
  // The requested state is replaced here, so a caller's first barrier on a default-heap buffer
  // must start from COMMON. Acceleration structures are exempt because they have to be created in
  // their own state and can never be transitioned. Other heap types keep the state passed in.
  if (heap.Type == D3D12_HEAP_TYPE_DEFAULT && state != D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE)
    state = D3D12_RESOURCE_STATE_COMMON;
  return createCommitted(device, heap, desc, state, "zvdx::createBuffer", 113);
}

ID3D12ResourcePtr createTexture2D(Device& device, int width, int height, DXGI_FORMAT format,
                                  D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state,
                                  const D3D12_HEAP_PROPERTIES& heap, uint16_t mipLevels) {
  // The estimate covers the top mip level without alignment. Widening the width first keeps the
  // product in 64 bits: 40000 x 40000 at 4 bytes is 6.4 billion, beyond 32 bits. Unlike
  // createBuffer, the state is used as passed.
  if (!fitsBudget(device, heap, int64_t(width) * height * formatBytesPerPixel(format))) return {};
  const D3D12_RESOURCE_DESC desc = {D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                    0,
                                    uint64_t(uint32_t(width)),
                                    uint32_t(height),
                                    1,
                                    mipLevels,
                                    format,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                    flags};
  return createCommitted(device, heap, desc, state, "zvdx::createTexture2D", 159);
}

ID3D12ResourcePtr createTexture3D(Device& device, int width, int height, int depth, DXGI_FORMAT format,
                                  const D3D12_HEAP_PROPERTIES& heap, uint16_t mipLevels, D3D12_RESOURCE_FLAGS flags,
                                  D3D12_RESOURCE_STATES state) {
  // Depth multiplies the estimate: 512 x 512 x 512 at 4 bytes asks for 536870912 bytes.
  if (!fitsBudget(device, heap, int64_t(width) * height * depth * formatBytesPerPixel(format))) return {};
  const D3D12_RESOURCE_DESC desc = {D3D12_RESOURCE_DIMENSION_TEXTURE3D,
                                    0,
                                    uint64_t(uint32_t(width)),
                                    uint32_t(height),
                                    uint16_t(depth),
                                    mipLevels,
                                    format,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                    flags};
  return createCommitted(device, heap, desc, state, "zvdx::createTexture3D", 201);
}

void fillBuffer(ID3D12ResourcePtr resource, const void* data, uint64_t size) {
  void* mapped = nullptr;
  // An empty read range tells the driver that the CPU will not read the old contents through this
  // mapping.
  const D3D12_RANGE nothingRead = {0, 0};
  const HRESULT hr = resource->Map(0, &nothingRead, &mapped);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::fillBuffer", 219);
    return;
  }
  const uint64_t bytes = copyableBytes(resource, size, "zvdx::fillBuffer");
  if (bytes) std::memcpy(mapped, data, size_t(bytes));
  // A null range declares that the whole resource may have been written.
  resource->Unmap(0, nullptr);
}

// Does not wait for the GPU: any copy into the resource must have finished before the call,
// otherwise stale bytes are read.
void readBuffer(void* destination, ID3D12ResourcePtr resource, uint64_t size) {
  void* mapped = nullptr;
  const HRESULT hr = resource->Map(0, nullptr, &mapped);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::readBuffer", 226);
    return;
  }
  const uint64_t bytes = copyableBytes(resource, size, "zvdx::readBuffer");
  if (bytes) std::memcpy(destination, mapped, size_t(bytes));
  resource->Unmap(0, nullptr);
}

const uint8_t* runAndMapReadback(CommandWrapper& wrapper, ID3D12Resource* readback, const char* site,
                                 int line) {
  // Submission and wait must precede the map, since the readback buffer holds the copied data only
  // after the GPU has finished.
  wrapper.execute();
  wrapper.waitForIdle();
  void* mapped = nullptr;
  const HRESULT hr = readback->Map(0, nullptr, &mapped);
  // A map that succeeds but yields no address counts as a failure too, reported as E_POINTER
  // because its own result would read as success.
  if (FAILED(hr) || !mapped) {
    reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, site, line);
    return nullptr;
  }
  // The buffer stays mapped; the caller unmaps it after a non-null result.
  return static_cast<const uint8_t*>(mapped);
}

const uint8_t* readBackUnorderedBuffer(CommandWrapper& wrapper, ID3D12Resource* buffer,
                                       ID3D12Resource* readback, uint64_t bytes, const char* site, int line,
                                       uint64_t offset) {
  wrapper.transition(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The offset applies to the source only: offset 256 with 64 bytes puts source bytes 256 to 319
  // at the start of the readback buffer.
  wrapper.commandList->CopyBufferRegion(readback, 0, buffer, offset, bytes);
  wrapper.transition(buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  return runAndMapReadback(wrapper, readback, site, line);
}

void setDebugName(ID3D12ResourcePtr resource, const ZUtils::CharString& name, const char* suffix) {
  const ID3D12ObjectPtr object = resource.as<ID3D12Object>();
  // An empty suffix string still counts as given; only a null one together with an empty name
  // skips the naming.
  if (!object || (name.isEmpty() && !suffix)) return;
  const ZUtils::CharString full = suffix ? name + ZUtils::CharString(suffix) : name;
  const char* text = full.ptr() ? full.ptr() : "";
  // The first conversion has no output and only sizes the array; the two extra zero-filled
  // elements leave room for the terminator that SetName relies on.
  std::vector<char16_t> wide(size_t(ZUtils::utf8ToWide(text, nullptr, 0)) + 2);
  ZUtils::utf8ToWide(text, wide.data(), int32_t(wide.size()));
  object->SetName(wide.data());
}

}  // namespace zvdx
