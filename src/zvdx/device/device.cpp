/*
 * Moves host data to one GPU node and keeps the node's scratch buffers sized. An upload fills a
 * CPU-visible buffer, records a copy on the direct wrapper's list, leaves the upload memory with
 * the wrapper for deferred release, then records the transition and submits. Shadow-ray requests
 * meet in one map, whose largest value decides the size of two scratch buffers. Failures leave a
 * buffer with a count of 0, which is how later code can tell that it is missing.
 */
#include "zvdx/device/device.h"

#include <algorithm>
#include <bit>
#include <string>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_info_text.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/texture.h"

namespace zvdx {
namespace {

constexpr uint32_t kIntelVendorId = 0x8086;
constexpr uint32_t kRowPitchAlignment = 256;

// Index of the highest set bit: mask 4 has a bit width of 3 and gives 2. Mask 0 is handled apart,
// because 0 - 1 would wrap to a huge index.
uint32_t log2Mask(uint32_t mask) { return mask ? uint32_t(std::bit_width(mask) - 1) : 0; }

// A null suffix counts as empty, since building a std::string from a null pointer is undefined.
std::string suffixed(const char* suffix, const char* tail) {
  return std::string(suffix ? suffix : "") + tail;
}

}  // namespace

Device::Device(ID3D12DevicePtr d3dDevice, uint32_t mask, IDXGIAdapter3Ptr dxgiAdapter, CommandWrapper* direct,
               CommandWrapper* copy, const DeviceInfo& info)
    : device(std::move(d3dDevice)),
      nodeMask(mask),
      nodeIndex(log2Mask(mask)),
      allNodesMask(0),
      adapter(std::move(dxgiAdapter)),
      directWrapper(direct),
      copyWrapper(copy),
      uploadMemory(this,
                   heapProperties(D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                  D3D12_MEMORY_POOL_UNKNOWN, mask),
                   mask),
      writeBackMemory(this,
                      heapProperties(D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK,
                                     D3D12_MEMORY_POOL_L0, mask),
                      mask),
      readbackMemory(this,
                     heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, mask),
                     mask),
      defaultMemory(this,
                    heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, mask),
                    mask),
      threadCount(info.computeUnits * kThreadsPerComputeUnit),
      name(info.name),
      computeUnits(info.computeUnits),
      memory(info.memory),
      vendorGpuHandle(info.vendorGpuHandle),
      notIntel(true) {
  // Two nodes give (1 << 2) - 1 = 3, one bit for each. The & 31 keeps the shift below the width of
  // the type, where it is defined.
  allNodesMask = int32_t((1u << (device->GetNodeCount() & 31)) - 1);
  defaultMemory.budgetCheck = true;
  // A node without an adapter (its factory could not be made) counts as an
  // unknown vendor.
  DXGI_ADAPTER_DESC1 desc;
  // Without a readable description notIntel keeps its initial true, which selects the factor of 32
  // in setShadowRayRequirement.
  if (adapter && SUCCEEDED(adapter->GetDesc1(&desc))) notIntel = desc.VendorId != kIntelVendorId;
}

// Members go in reverse order: scratch buffers, tables, passes, the held
// objects, the name, the managers (default first), adapter, device, map.
Device::~Device() = default;

// The old allocation is given up before the new data is looked at, so a call with null data or a
// count of 0 serves to empty the buffer. From then on the count stays 0 until the new resource
// exists, and the early returns leave a consistent empty buffer.
void Device::createBufferWithData(GpuBuffer& out, const void* data, int count, int stride,
                                  const ZUtils::CharString& bufferName, const char* suffix,
                                  D3D12_RESOURCE_FLAGS flags) {
  // Work already queued may still read or transition the old buffer.
  if (out.allocation.resource() && directWrapper) directWrapper->deferRelease(out.allocation, 0);
  out.allocation.reset();
  out.count = 0;
  out.stride = stride;
  // Widened before the multiplication: 100,000,000 elements of 64 bytes are 6,400,000,000 bytes,
  // more than an int can hold.
  const int64_t size = int64_t(count) * stride;
  if (!data || count <= 0 || stride <= 0) return;
  if (!directWrapper) {
    logError(&logHandler, "ERROR: No command wrapper to upload %s%s",
             bufferName.ptr() ? bufferName.ptr() : "", suffix ? suffix : "");
    return;
  }
  GpuResourceRef upload;
  uploadMemory.newBufferResource(upload, 0, uint64_t(size), nullptr, D3D12_RESOURCE_FLAG_NONE,
                                 D3D12_RESOURCE_STATE_GENERIC_READ, bufferName,
                                 suffixed(suffix, " - CPU Upload").c_str());
  if (!upload.resource()) return;
  defaultMemory.newBufferResource(out.allocation, 0, uint64_t(size), nullptr, flags,
                                  D3D12_RESOURCE_STATE_COPY_DEST, bufferName,
                                  suffixed(suffix, " - GPU").c_str());
  ID3D12Resource* target = out.allocation.resource();
  if (!target) {
    out.allocation.reset();
    return;
  }
  out.count = count;
  fillBuffer(upload.resource(), data, uint64_t(size));
  directWrapper->commandList->CopyResource(target, upload.resource());
  // The GPU may run the copy after this function has returned, so the wrapper has to hold the
  // upload memory beyond the life of the local reference.
  directWrapper->deferRelease(upload, uint64_t(size));
  // Recorded after the copy, which needs its target in COPY_DEST, the state the buffer was created
  // in.
  directWrapper->transition(target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  directWrapper->execute();
}

void Device::uploadTexture(Texture& texture, const void* data, uint64_t size, uint32_t rowBytes) {
  if (!data || size == 0 || !texture.resource || !directWrapper) return;
  GpuResourceRef upload;
  uploadMemory.newBufferResource(upload, 0, size, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                 D3D12_RESOURCE_STATE_GENERIC_READ, ZUtils::CharString(), "tex upload");
  if (!upload.resource()) return;
  fillBuffer(upload.resource(), data, size);

  D3D12_TEXTURE_COPY_LOCATION destination{};
  destination.pResource = texture.resource;
  destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  destination.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = upload.resource();
  source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  // The default assumes one byte per channel; wider formats must pass rowBytes. A width of 100
  // with 4 channels gives 400 bytes, and the pitch below becomes (400 + 255) / 256 * 256 = 512.
  if (rowBytes == 0) rowBytes = uint32_t(texture.width) * uint32_t(texture.channels);
  source.PlacedFootprint = {0,
                            {texture.format, uint32_t(texture.width), uint32_t(texture.height), 1,
                             (rowBytes + kRowPitchAlignment - 1) / kRowPitchAlignment * kRowPitchAlignment}};
  directWrapper->commandList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
  directWrapper->deferRelease(upload, size);
  directWrapper->transition(texture.resource, D3D12_RESOURCE_STATE_COPY_DEST,
                            D3D12_RESOURCE_STATE_GENERIC_READ);
  // Follows the transition just recorded, so the stored state is the one that later commands on
  // this queue will find.
  texture.state = D3D12_RESOURCE_STATE_GENERIC_READ;
  directWrapper->execute();
}

// The count is set last, after the resource is known to exist. setShadowRayRequirement relies on
// this: a failed buffer keeps count 0, differs from a non-zero request and is tried again.
bool Device::createScratchBuffer(CommittedBuffer& out, int count, int stride) {
  out.resource.reset();
  out.count = 0;
  out.stride = stride;
  if (count <= 0) return false;
  out.resource =
      createBuffer(*this, uint64_t(count) * uint64_t(stride), D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                   D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                   heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                  D3D12_MEMORY_POOL_UNKNOWN, nodeMask));
  if (!out.resource) return false;
  out.count = count;
  return true;
}

// The buffers follow the largest request, not the sum: requests of 4 and 10 size them for 10, and
// removing the second shrinks them to 4. A negative request only erases, so the map holds no
// negative values and an empty map yields 0.
bool Device::setShadowRayRequirement(int key, int request, int deviceNumber) {
  if (request < 0)
    shadowRayRequests.erase(key);
  else
    shadowRayRequests[key] = request;

  int32_t largest = 0;
  for (auto it = shadowRayRequests.begin(); it != shadowRayRequests.end(); ++it)
    largest = std::max(largest, it.value());
  shadowRaysPerThread = notIntel ? largest * 32 : largest;

  // With 40 compute units there are 40 * 512 = 20,480 threads, so a largest request of 4 needs
  // 81,920 records in both buffers. The factor of 32 above does not enter this size.
  const int64_t n = int64_t(largest) * threadCount;
  CommittedBuffer& rays64 = scratchBuffers[kShadowRays64];
  CommittedBuffer& rays20 = scratchBuffers[kShadowRays20];
  // Both counts: after a half-failed resize the same request must retry.
  if (n == rays64.count && n == rays20.count) return true;
  // The old buffers go before the new ones are made: their memory is reused.
  rays64.resource.reset();
  rays20.resource.reset();
  // Buffer counts are 32-bit, so the 64-bit product is capped before it is narrowed.
  const int count = int(std::min<int64_t>(n, INT32_MAX));
  const bool made64 = createScratchBuffer(rays64, count, 64);
  const bool made20 = createScratchBuffer(rays20, count, 20);
  // Zero rays is a success without buffers. createScratchBuffer returns false for a count of 0, so
  // this test has to come before the two results are judged.
  if (n <= 0) return true;

  char size[64];
  // 84 is the 64 plus 20 bytes that one ray takes across the two buffers.
  formatByteSize(size, sizeof size, n * 84);
  if (made64 && made20) {
    logDebug(&logHandler, "Using %sbytes for shadow rays buffer on device %d.", size, deviceNumber);
    return true;
  }
  logError(&logHandler, "ERROR: Failed to allocate %sbytes for shadow rays buffer on device %d.", size,
           deviceNumber);
  return false;
}

}  // namespace zvdx
