#pragma once
// Views written into descriptor heaps. Each writes one descriptor at
// `handle` and moves the handle on by `increment` (the heap's descriptor
// size), so callers fill a descriptor table by calling them in order.
// An empty resource writes a null descriptor.
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/dxgi_format.h"

struct ID3D12Resource;

namespace zvdx {

struct CommittedBuffer;

void createTypedBufferSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                          uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                          DXGI_FORMAT format, uint64_t firstElement);
void createStructuredBufferSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                               uint32_t stride, uint64_t firstElement);
void createTexture2DSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource);
void createTexture3DSRV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource);
void createTypedBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                          uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                          DXGI_FORMAT format, uint64_t firstElement);
void createStructuredBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, ID3D12Resource* resource, uint32_t numElements,
                               uint32_t stride);
void createStructuredBufferUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                               uint32_t increment, const CommittedBuffer& buffer);
// The resource's own format; a null R8G8B8A8_UNORM descriptor for an empty one.
void createTexture2DUAV(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                        uint32_t increment, ID3D12Resource* resource, uint32_t mipSlice);
// The size is rounded up to a multiple of 256.
void createConstantBufferView(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                              uint32_t increment, D3D12_GPU_VIRTUAL_ADDRESS address, uint64_t size);
void createConstantBufferView(const ID3D12DevicePtr& device, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                              uint32_t increment, ID3D12Resource* resource, uint64_t size);

}  // namespace zvdx
