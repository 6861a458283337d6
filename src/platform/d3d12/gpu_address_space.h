#pragma once
// Synthetic GPU virtual addresses of one device. Every heap, committed
// resource and shader-visible descriptor heap gets a range mapped onto its
// host memory; addresses stay fixed for the object's life and are never
// handed out twice, so a stale address resolves to nothing.
#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>

#include "platform/d3d12/d3d12_types.h"

namespace d3d12 {

class GpuAddressSpace {
 public:
  static constexpr D3D12_GPU_VIRTUAL_ADDRESS kBase = 0x0000'0100'0000'0000ull;
  static constexpr UINT64 kGranule = 65536;

  // A new range of `size` bytes over `host`, starting on a 64 KiB boundary
  // and followed by an unmapped gap.
  D3D12_GPU_VIRTUAL_ADDRESS map(uint8_t* host, UINT64 size);
  void unmap(D3D12_GPU_VIRTUAL_ADDRESS base);

  struct Resolved {
    uint8_t* host = nullptr;  // null when the address is not mapped
    UINT64 bytesLeft = 0;     // to the end of the range
  };
  Resolved resolve(D3D12_GPU_VIRTUAL_ADDRESS address) const;

  size_t mappedRanges() const;

 private:
  struct Range {
    uint8_t* host;
    UINT64 size;
  };
  std::atomic<UINT64> m_next{kBase};
  mutable std::shared_mutex m_lock;
  std::map<D3D12_GPU_VIRTUAL_ADDRESS, Range> m_ranges;
};

}  // namespace d3d12
