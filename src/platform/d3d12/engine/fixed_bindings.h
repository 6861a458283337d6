#pragma once
// A BindingContext filled by hand: a short list of registers and what is
// bound at each. For passes whose bindings are known in advance, tests and
// benchmarks. Nothing is copied: the memory behind every entry must outlive
// the dispatches and draws that use it.
#include <vector>

#include "platform/d3d12/engine/binding_context.h"

namespace d3d12::engine {

class FixedBindings final : public BindingContext {
 public:
  // Setting a register again replaces its entry.
  void setConstants(uint32_t reg, uint32_t space, const void* data, uint32_t size);
  void setShaderResource(uint32_t reg, uint32_t space, const ResourceView& view);
  void setUnorderedAccess(uint32_t reg, uint32_t space, const ResourceView& view);
  void setSampler(uint32_t reg, uint32_t space, const SamplerState& sampler);
  // Makes hostRange answer for [gpuVirtualAddress, gpuVirtualAddress + size).
  void addAddressRange(uint64_t gpuVirtualAddress, void* data, uint64_t size);

  ConstantData constants(uint32_t reg, uint32_t space) const override;
  ResourceView shaderResource(uint32_t reg, uint32_t space) const override;
  ResourceView unorderedAccess(uint32_t reg, uint32_t space) const override;
  SamplerState sampler(uint32_t reg, uint32_t space) const override;
  HostRange hostRange(uint64_t gpuVirtualAddress) const override;

 private:
  template <class T>
  struct Entry {
    uint32_t reg;
    uint32_t space;
    T value;
  };
  template <class T>
  static void put(std::vector<Entry<T>>& list, uint32_t reg, uint32_t space, const T& value);
  template <class T>
  static const T* get(const std::vector<Entry<T>>& list, uint32_t reg, uint32_t space);

  struct AddressRange {
    uint64_t address;
    std::byte* data;
    uint64_t size;
  };

  std::vector<Entry<ConstantData>> m_constants;
  std::vector<Entry<ResourceView>> m_shaderResources;
  std::vector<Entry<ResourceView>> m_unorderedAccess;
  std::vector<Entry<SamplerState>> m_samplers;
  std::vector<AddressRange> m_ranges;
};

}  // namespace d3d12::engine
