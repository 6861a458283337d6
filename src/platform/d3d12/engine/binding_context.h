#pragma once
// What a kernel can see of its root signature, by register: constants at b
// registers (a constant-buffer view, a root constant-buffer descriptor or
// root 32-bit constants, whichever the root signature puts there), views at
// t and u registers (descriptor-table entries or root descriptors), samplers
// at s registers (static samplers or sampler-table entries), each with its
// register space; and the host memory behind a GPU virtual address (root
// descriptors and addresses that kernels read out of buffers).
//
// The device implements it for each dispatch and draw. Calls may come from
// several worker threads at once. Kernels resolve their views once, in their
// setup function or at the start of a group, not per thread or pixel.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/sampler_state.h"

namespace d3d12::engine {

// The bytes of one constant buffer; empty when the register is unbound.
struct ConstantData {
  const std::byte* data = nullptr;
  uint32_t size = 0;

  bool bound() const { return data != nullptr; }
  // The value at a byte offset; zero where the buffer ends.
  template <class T>
  T load(uint32_t offset) const {
    T value{};
    if (data && uint64_t(offset) + sizeof(T) <= size) std::memcpy(&value, data + offset, sizeof(T));
    return value;
  }
};

struct HostRange {
  std::byte* data = nullptr;
  uint64_t size = 0;  // bytes from data to the end of the resource
};

class BindingContext {
 public:
  virtual ~BindingContext() = default;

  virtual ConstantData constants(uint32_t reg, uint32_t space) const = 0;
  virtual ResourceView shaderResource(uint32_t reg, uint32_t space) const = 0;
  virtual ResourceView unorderedAccess(uint32_t reg, uint32_t space) const = 0;
  // A default SamplerState when the register is unbound.
  virtual SamplerState sampler(uint32_t reg, uint32_t space) const = 0;
  // Empty when no resource holds the address.
  virtual HostRange hostRange(uint64_t gpuVirtualAddress) const = 0;
};

}  // namespace d3d12::engine
