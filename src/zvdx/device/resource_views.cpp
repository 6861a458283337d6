/*
 * Fills D3D12 view descriptions and writes them as descriptors into heap slots. Buffer views get
 * their description from bufferSrv or bufferUav, texture views build it in place, and both go
 * through writeSrv or writeUav. Constant buffer views need no resource pointer and write their
 * descriptor directly. The caller's handle is the only state carried between calls: it is taken by
 * reference and advanced by each write, so the order of calls decides which slot a view lands in.
 */
#include "zvdx/device/resource_views.h"

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/committed_buffer.h"

namespace zvdx {
namespace {

// Serves both buffer kinds: typed views pass a real format with stride 0, structured views pass
// DXGI_FORMAT_UNKNOWN with their stride. firstElement counts elements, not bytes, so with stride
// 16 a value of 4 starts the view at byte 64.
D3D12_SHADER_RESOURCE_VIEW_DESC bufferSrv(DXGI_FORMAT format, uint32_t numElements, uint32_t stride,
                                          uint64_t firstElement) {
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  v.Format = format;
  v.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  v.Buffer = {firstElement, numElements, stride, D3D12_BUFFER_SRV_FLAG_NONE};
  return v;
}

D3D12_UNORDERED_ACCESS_VIEW_DESC bufferUav(DXGI_FORMAT format, uint32_t numElements, uint32_t stride,
                                           uint64_t firstElement) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
  v.Format = format;
  v.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // The fourth value is the counter offset; it stays 0 because writeUav binds no counter resource.
  v.Buffer = {firstElement, numElements, stride, 0, D3D12_BUFFER_UAV_FLAG_NONE};
  return v;
}

// The description is passed even when the resource is null, because D3D12 needs it to know which
// kind of null descriptor to write.
void writeSrv(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
              ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC& v) {
  device->CreateShaderResourceView(resource, &v, handle);
  // The caller's own handle moves, so with an increment of 32 the next view goes 32 bytes further
  // on. An increment that is not the heap's descriptor size would put later views in the wrong
  // place.
  handle.ptr += increment;
}

void writeUav(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
              ID3D12Resource* resource, const D3D12_UNORDERED_ACCESS_VIEW_DESC& v) {
  // The nullptr is the counter resource, so shaders cannot use append, consume or counter
  // operations through these views.
  device->CreateUnorderedAccessView(resource, nullptr, &v, handle);
  handle.ptr += increment;
}

}  // namespace

void createTypedBufferSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                          uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                          DXGI_FORMAT format, uint64_t firstElement) {
  writeSrv(device, handle, increment, resource, bufferSrv(format, numElements, 0, firstElement));
}

void createStructuredBufferSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                               uint32_t stride, uint64_t firstElement) {
  writeSrv(device, handle, increment, resource,
           bufferSrv(DXGI_FORMAT_UNKNOWN, numElements, stride, firstElement));
}

void createTexture2DSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource) {
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  // An unknown format makes the view take over the format the texture was created with.
  v.Format = DXGI_FORMAT_UNKNOWN;
  v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // Starts at mip 0, and a level count of -1 means all mips from there down.
  v.Texture2D = {0, uint32_t(-1), 0, 0.0f};
  writeSrv(device, handle, increment, resource, v);
}

void createTexture3DSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource) {
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  v.Format = DXGI_FORMAT_UNKNOWN;
  v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
  v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // As for 2D textures the view spans the whole mip chain; the 3D description merely has no plane
  // slice.
  v.Texture3D = {0, uint32_t(-1), 0.0f};
  writeSrv(device, handle, increment, resource, v);
}

void createTypedBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                          uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                          DXGI_FORMAT format, uint64_t firstElement) {
  writeUav(device, handle, increment, resource, bufferUav(format, numElements, 0, firstElement));
}

void createStructuredBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                               uint32_t stride) {
  // Unlike the structured SRV there is no first-element argument: the view starts at element 0.
  writeUav(device, handle, increment, resource, bufferUav(DXGI_FORMAT_UNKNOWN, numElements, stride, 0));
}

void createStructuredBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, const CommittedBuffer& buffer) {
  // Count and stride are narrowed to 32 bits here, the width the view description holds.
  createStructuredBufferUAV(device, handle, increment, buffer.resource, uint32_t(buffer.count),
                            uint32_t(buffer.stride));
}

void createTexture2DUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource, uint32_t mipSlice) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
  // A null resource cannot be asked for its format, yet the null descriptor still needs a concrete
  // one.
  v.Format = resource ? resource->GetDesc().Format : DXGI_FORMAT_R8G8B8A8_UNORM;
  v.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  // A UAV covers a single mip level, so writing a whole chain takes one view per level.
  v.Texture2D = {mipSlice, 0};
  writeUav(device, handle, increment, resource, v);
}

void createConstantBufferView(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                              uint32_t increment, D3D12_GPU_VIRTUAL_ADDRESS address, uint64_t size) {
  // D3D12 accepts constant buffer views only in multiples of 256 bytes: 100 becomes 256, 256
  // stays, 257 becomes 512. The buffer behind the address must be large enough for the rounded
  // size.
  const D3D12_CONSTANT_BUFFER_VIEW_DESC v = {address, uint32_t((size + 255) & ~uint64_t(255))};
  device->CreateConstantBufferView(&v, handle);
  handle.ptr += increment;
}

void createConstantBufferView(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                              uint32_t increment, ID3D12Resource* resource, uint64_t size) {
  // Address 0 yields a null constant buffer view, so the slot is still filled and the handle still
  // advances.
  createConstantBufferView(device, handle, increment, resource ? resource->GetGPUVirtualAddress() : 0, size);
}

}  // namespace zvdx
