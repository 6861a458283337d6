#pragma once
// Query heaps: slots that EndQuery fills on the queue's timeline and
// ResolveQueryData copies into a buffer. Only timestamps are kept: a slot
// holds the queue's clock (kTimestampFrequency ticks per second) at the point
// of the list where the query ended.
#include <atomic>
#include <memory>

#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

enum D3D12_QUERY_HEAP_TYPE : uint32_t {
  D3D12_QUERY_HEAP_TYPE_OCCLUSION = 0,
  D3D12_QUERY_HEAP_TYPE_TIMESTAMP = 1,
  D3D12_QUERY_HEAP_TYPE_PIPELINE_STATISTICS = 2,
  D3D12_QUERY_HEAP_TYPE_SO_STATISTICS = 3,
  D3D12_QUERY_HEAP_TYPE_COPY_QUEUE_TIMESTAMP = 5,
};

enum D3D12_QUERY_TYPE : uint32_t {
  D3D12_QUERY_TYPE_OCCLUSION = 0,
  D3D12_QUERY_TYPE_BINARY_OCCLUSION = 1,
  D3D12_QUERY_TYPE_TIMESTAMP = 2,
};

struct D3D12_QUERY_HEAP_DESC {
  D3D12_QUERY_HEAP_TYPE Type;
  UINT Count;
  UINT NodeMask;
};

struct ID3D12QueryHeap : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0270);
  using Base = ID3D12Pageable;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12QueryHeap);

namespace d3d12 {

class QueryHeap final : public DeviceChildBase<ID3D12QueryHeap> {
 public:
  QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc)
      : DeviceChildBase(device), m_desc(desc), m_slots(new std::atomic<UINT64>[desc.Count]()) {}

  static QueryHeap* from(ID3D12QueryHeap* h) { return static_cast<QueryHeap*>(h); }
  const D3D12_QUERY_HEAP_DESC& desc() const { return m_desc; }
  std::atomic<UINT64>& slot(UINT index) { return m_slots[index]; }

 private:
  D3D12_QUERY_HEAP_DESC m_desc;
  std::unique_ptr<std::atomic<UINT64>[]> m_slots;
};

}  // namespace d3d12
