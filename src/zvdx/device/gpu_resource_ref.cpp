/*
 * Keeps an allocation record alive through its atomic count: constructing from a record or copying
 * adds one, moving transfers the pointer without touching the count, and reset() drops one, with
 * whichever drop finds the count at 1 tearing the record down.
 */
#include "zvdx/device/gpu_resource_ref.h"

#include <utility>

#include "zvdx/device/gpu_allocation.h"

namespace zvdx {

GpuResourceRef::GpuResourceRef(GpuAllocation* record) noexcept : m_record(record) {
  if (m_record) m_record->refCount.fetch_add(1, std::memory_order_relaxed);
}

GpuResourceRef& GpuResourceRef::operator=(const GpuResourceRef& other) noexcept {
  if (other.m_record) other.m_record->refCount.fetch_add(1, std::memory_order_relaxed);
  reset();
  m_record = other.m_record;
  return *this;
}

GpuResourceRef& GpuResourceRef::operator=(GpuResourceRef&& other) noexcept {
  if (this != &other) {
    reset();
    m_record = std::exchange(other.m_record, nullptr);
  }
  return *this;
}

void GpuResourceRef::reset() noexcept {
  GpuAllocation* r = std::exchange(m_record, nullptr);
  // Acquire-release ordering makes other threads' earlier writes to the record visible before the
  // last holder deletes it.
  if (!r || r->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Runs while the record still holds its resource and heap range.
  if (r->owner) r->owner->releaseAllocation(r);
  r->resource.reset();
  delete r;
}

ID3D12Resource* GpuResourceRef::resource() const { return m_record ? m_record->resource.get() : nullptr; }

uint64_t GpuResourceRef::size() const { return m_record ? m_record->size : 0; }

}  // namespace zvdx
