#pragma once
// A counted reference to a buffer handed out by a memory manager. The last
// reference returns the buffer's range to its heap (or drops its committed
// resource). References may be copied and dropped on several threads at
// once: command wrappers keep them until the GPU is done.
#include <cstdint>

struct ID3D12Resource;

namespace zvdx {

struct GpuAllocation;

class GpuResourceRef {
 public:
  GpuResourceRef() noexcept = default;
  // Takes the first (or a further) reference to `record`.
  explicit GpuResourceRef(GpuAllocation* record) noexcept;
  GpuResourceRef(const GpuResourceRef& other) noexcept : GpuResourceRef(other.m_record) {}
  GpuResourceRef(GpuResourceRef&& other) noexcept : m_record(other.m_record) { other.m_record = nullptr; }
  ~GpuResourceRef() { reset(); }

  GpuResourceRef& operator=(const GpuResourceRef& other) noexcept;
  GpuResourceRef& operator=(GpuResourceRef&& other) noexcept;

  void reset() noexcept;

  GpuAllocation* get() const { return m_record; }
  explicit operator bool() const { return m_record != nullptr; }
  // Null for an empty reference and for a record whose resource failed.
  ID3D12Resource* resource() const;
  // The size the caller asked for; 0 when empty.
  uint64_t size() const;

 private:
  GpuAllocation* m_record = nullptr;
};

}  // namespace zvdx
