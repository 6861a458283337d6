#pragma once
// Committed resources on a device (within its video-memory budget when the
// default memory manager checks it), host copies into and out of
// CPU-visible buffers, and debug names.
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/dxgi_format.h"
#include "utils/core/char_string.h"

namespace zvdx {

class CommandWrapper;
class Device;

// Empty when the device is empty or lacks the interface.
ID3D12Device5Ptr asDevice5(const ID3D12DevicePtr& device);

// A committed buffer; empty for size 0, outside the budget (logged) or when
// creation fails (reported). On a default heap it starts in COMMON (buffers
// do), except that an acceleration-structure buffer keeps that state.
ID3D12ResourcePtr createBuffer(Device& device, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                               D3D12_RESOURCE_STATES state, const D3D12_HEAP_PROPERTIES& heap);
ID3D12ResourcePtr createTexture2D(Device& device, int width, int height, DXGI_FORMAT format,
                                  D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state,
                                  const D3D12_HEAP_PROPERTIES& heap, uint16_t mipLevels);
// Created in COPY_DEST without flags, ready for its upload, unless told.
ID3D12ResourcePtr createTexture3D(Device& device, int width, int height, int depth, DXGI_FORMAT format,
                                  const D3D12_HEAP_PROPERTIES& heap, uint16_t mipLevels,
                                  D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE,
                                  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST);

// Copies into (out of) a mapped buffer. A failing Map is reported and
// nothing is copied; a size beyond the buffer is cut to the buffer (logged).
void fillBuffer(ID3D12ResourcePtr resource, const void* data, uint64_t size);
void readBuffer(void* destination, ID3D12ResourcePtr resource, uint64_t size);
// Runs the wrapper's recorded copies, waits for them and maps `readback` for
// the caller to read and unmap; null, reported against `site` and `line`,
// when it cannot be mapped.
const uint8_t* runAndMapReadback(CommandWrapper& wrapper, ID3D12Resource* readback, const char* site,
                                 int line);
// The same after recording the copy of `bytes` of a buffer resting in the
// unordered-access state, from `offset` on, into `readback` (the buffer goes
// back to it).
const uint8_t* readBackUnorderedBuffer(CommandWrapper& wrapper, ID3D12Resource* buffer,
                                       ID3D12Resource* readback, uint64_t bytes, const char* site, int line,
                                       uint64_t offset = 0);

// Names the resource name + suffix for debugging tools (nothing for an empty
// resource, or when the name is empty and no suffix is given).
void setDebugName(ID3D12ResourcePtr resource, const ZUtils::CharString& name, const char* suffix);

}  // namespace zvdx
