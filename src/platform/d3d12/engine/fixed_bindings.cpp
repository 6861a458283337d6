/*
 * Keeps bindings in small unsorted vectors and answers each lookup with a linear scan. The setters
 * go through put and the getters through get, which share one key, the register together with its
 * space. Getters return values, with a default-constructed one standing for an unbound register.
 * They only read, so worker threads may call them together as long as no setter runs at the same
 * time.
 */
#include "platform/d3d12/engine/fixed_bindings.h"

namespace d3d12::engine {

template <class T>
void FixedBindings::put(std::vector<Entry<T>>& list, uint32_t reg, uint32_t space, const T& value) {
  // Overwriting in place keeps one entry per key, so get can stop at its first match.
  for (Entry<T>& e : list) {
    if (e.reg == reg && e.space == space) {
      e.value = value;
      return;
    }
  }
  list.push_back({reg, space, value});
}

// The pointer leads into the vector, where a later put may reallocate; the getters therefore copy
// from it at once. Null means no entry has the key.
template <class T>
const T* FixedBindings::get(const std::vector<Entry<T>>& list, uint32_t reg, uint32_t space) {
  for (const Entry<T>& e : list)
    if (e.reg == reg && e.space == space) return &e.value;
  return nullptr;
}

void FixedBindings::setConstants(uint32_t reg, uint32_t space, const void* data, uint32_t size) {
  put(m_constants, reg, space, ConstantData{static_cast<const std::byte*>(data), size});
}

void FixedBindings::setShaderResource(uint32_t reg, uint32_t space, const ResourceView& view) {
  put(m_shaderResources, reg, space, view);
}

void FixedBindings::setUnorderedAccess(uint32_t reg, uint32_t space, const ResourceView& view) {
  put(m_unorderedAccess, reg, space, view);
}

void FixedBindings::setSampler(uint32_t reg, uint32_t space, const SamplerState& sampler) {
  put(m_samplers, reg, space, sampler);
}

// Unlike the registers, ranges are appended without a check for duplicates; where two overlap,
// hostRange answers from the one added first.
void FixedBindings::addAddressRange(uint64_t gpuVirtualAddress, void* data, uint64_t size) {
  m_ranges.push_back({gpuVirtualAddress, static_cast<std::byte*>(data), size});
}

ConstantData FixedBindings::constants(uint32_t reg, uint32_t space) const {
  const ConstantData* c = get(m_constants, reg, space);
  return c ? *c : ConstantData{};
}

ResourceView FixedBindings::shaderResource(uint32_t reg, uint32_t space) const {
  const ResourceView* v = get(m_shaderResources, reg, space);
  return v ? *v : ResourceView{};
}

ResourceView FixedBindings::unorderedAccess(uint32_t reg, uint32_t space) const {
  const ResourceView* v = get(m_unorderedAccess, reg, space);
  return v ? *v : ResourceView{};
}

SamplerState FixedBindings::sampler(uint32_t reg, uint32_t space) const {
  const SamplerState* s = get(m_samplers, reg, space);
  return s ? *s : SamplerState{};
}

HostRange FixedBindings::hostRange(uint64_t gpuVirtualAddress) const {
  for (const AddressRange& r : m_ranges) {
    // The first test keeps the unsigned subtraction from wrapping, and comparing the offset with
    // the size avoids computing address + size, which could overflow. With address 0x1000 and size
    // 0x100, 0x10F0 gives offset 0xF0 and 0x10 bytes left, while 0x1100 does not match.
    if (gpuVirtualAddress >= r.address && gpuVirtualAddress - r.address < r.size) {
      const uint64_t offset = gpuVirtualAddress - r.address;
      return {r.data + offset, r.size - offset};
    }
  }
  return {};
}

}  // namespace d3d12::engine
