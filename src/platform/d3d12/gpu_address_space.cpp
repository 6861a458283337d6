/*
 * Hands out address ranges from a counter that only grows and finds the host memory behind an
 * address through an ordered map. Lookups share the lock; map and unmap take it exclusively.
 */
#include "platform/d3d12/gpu_address_space.h"

#include <mutex>

namespace d3d12 {

D3D12_GPU_VIRTUAL_ADDRESS GpuAddressSpace::map(uint8_t* host, UINT64 size) {
  // A size of 65537 rounds up to 131072 and takes 196608 with the gap.
  const UINT64 span = (size + kGranule - 1) / kGranule * kGranule + kGranule;  // range and gap
  const D3D12_GPU_VIRTUAL_ADDRESS base = m_next.fetch_add(span, std::memory_order_relaxed);
  std::unique_lock lock(m_lock);
  m_ranges.emplace(base, Range{host, size});
  return base;
}

void GpuAddressSpace::unmap(D3D12_GPU_VIRTUAL_ADDRESS base) {
  std::unique_lock lock(m_lock);
  m_ranges.erase(base);
}

GpuAddressSpace::Resolved GpuAddressSpace::resolve(D3D12_GPU_VIRTUAL_ADDRESS address) const {
  std::shared_lock lock(m_lock);
  // The range starting at or below the address is the one before upper_bound.
  auto it = m_ranges.upper_bound(address);
  if (it == m_ranges.begin()) return {};
  --it;
  const UINT64 offset = address - it->first;
  if (offset >= it->second.size) return {};
  return {it->second.host + offset, it->second.size - offset};
}

size_t GpuAddressSpace::mappedRanges() const {
  std::shared_lock lock(m_lock);
  return m_ranges.size();
}

}  // namespace d3d12
