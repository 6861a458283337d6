#pragma once
// How the engine reaches GPU memory: the device layer maps a GPU virtual
// address to the host memory behind it and keeps, alongside each resource, the
// structure objects built into it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/d3d12/raytracing/raytracing_records.h"

namespace d3d12::rt {

class AccelerationStructure;

struct ResolvedMemory {
  std::byte* data = nullptr;  // null when no resource holds the address
  uint64_t size = 0;          // bytes from data to the end of the resource
};

class AddressResolver {
 public:
  virtual ~AddressResolver() = default;

  virtual ResolvedMemory resolve(GpuVirtualAddress address) = 0;

  // The slot for the structure built at exactly this address, owned by the resource
  // (dropping the resource drops the structure); null when no resource holds it.
  virtual std::shared_ptr<AccelerationStructure>* structureSlot(GpuVirtualAddress address) = 0;
};

// Host memory for `bytes` bytes at `address`, or null when any of them lies outside the resource.
inline std::byte* resolveRange(AddressResolver& resolver, GpuVirtualAddress address, uint64_t bytes) {
  if (address == 0) return nullptr;
  const ResolvedMemory m = resolver.resolve(address);
  return m.data && bytes <= m.size ? m.data : nullptr;
}

}  // namespace d3d12::rt
