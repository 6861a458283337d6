// Timestamp queries, immediate writes and predication on a command list.
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_command_queue.h"
#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {

// Records a timestamp write instead of taking the time now: the clock is read when the queue's
// worker reaches the command, so two EndQuery calls around some work measure its execution, not
// its recording.
void CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
  static constexpr const char* kCall = "EndQuery";
  if (!checkOpen(kCall)) return;
  if (!heap || type != D3D12_QUERY_TYPE_TIMESTAMP)
    return invalid("%s: only timestamp queries are kept", kCall);
  QueryHeap* h = QueryHeap::from(heap);
  if (index >= h->desc().Count) return invalid("%s: query %u is outside the heap", kCall, index);
  record([h, index](ExecutionContext&) { h->slot(index).store(timestampNow(), std::memory_order_relaxed); });
}

// Checks both ranges while recording, then copies the slots to the buffer at execution. The values
// are therefore whatever earlier commands in queue order have stored by then.
void CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
                                   ID3D12Resource* destination, UINT64 alignedOffset) {
  static constexpr const char* kCall = "ResolveQueryData";
  if (!checkOpen(kCall)) return;
  if (!heap || type != D3D12_QUERY_TYPE_TIMESTAMP)
    return invalid("%s: only timestamp queries are kept", kCall);
  QueryHeap* h = QueryHeap::from(heap);
  Resource* dst = Resource::from(destination);
  // Comparing count with what is left after start avoids the sum start + count, which could wrap
  // in 32 bits. With 16 queries, start 12 and count 5, only 4 remain and the call is refused.
  // Start 16 with count 0 passes and copies nothing.
  if (start > h->desc().Count || count > h->desc().Count - start)
    return invalid("%s: queries [%u, %u + %u) are outside the heap", kCall, start, start, count);
  if (!dst || !dst->isBuffer() || alignedOffset % 8)
    return invalid("%s: the destination must be a buffer at an 8-byte aligned offset", kCall);
  const UINT64 bytes = UINT64(count) * sizeof(UINT64);
  // The offset is tested first so that the subtraction cannot wrap. In a 64-byte buffer at offset
  // 48, three results need 24 bytes but 16 are left, so the call is refused.
  if (alignedOffset > dst->layout().desc.Width || bytes > dst->layout().desc.Width - alignedOffset)
    return invalid("%s: %u results at %llu run past the buffer", kCall, count,
                   (unsigned long long)alignedOffset);
  touch(dst);
  record([=](ExecutionContext& c) {
    // The state is known only at execution, because earlier commands may change it. A failed
    // promotion is reported and the copy still goes ahead.
    if (!dst->promote(D3D12_RESOURCE_STATE_COPY_DEST))
      c.device->reportValidation("%s: the resource is in state 0x%X, not usable as 0x%X", kCall,
                                 unsigned(dst->state()), unsigned(D3D12_RESOURCE_STATE_COPY_DEST));
    uint8_t* to = dst->host() + alignedOffset;
    for (UINT i = 0; i < count; ++i) {
      const UINT64 v = h->slot(start + i).load(std::memory_order_relaxed);
      std::memcpy(to + i * sizeof(UINT64), &v, sizeof v);
    }
  });
}

}  // namespace d3d12

namespace d3d12 {

// Validates all entries before recording any, so one bad address or mode rejects the whole call.
// The modes are only range-checked; the recorded writes run in array order.
void CommandList::WriteBufferImmediate(UINT count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER* parameters,
                                       const D3D12_WRITEBUFFERIMMEDIATE_MODE* modes) {
  static constexpr const char* kCall = "WriteBufferImmediate";
  if (!checkOpen(kCall)) return;
  if (count && !parameters) return invalid("%s: no parameters given", kCall);
  // The caller's array need only live until this call returns, so the command owns a copy.
  std::vector<D3D12_WRITEBUFFERIMMEDIATE_PARAMETER> writes(parameters, parameters + count);
  for (UINT i = 0; i < count; ++i) {
    if (modes && modes[i] > D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_OUT)
      return invalid("%s: unknown mode %u", kCall, unsigned(modes[i]));
    const GpuAddressSpace::Resolved r = device()->addressSpace().resolve(writes[i].Dest);
    if (writes[i].Dest % 4 || !r.host || r.bytesLeft < 4)
      return invalid("%s: address 0x%llx is not 4-byte aligned inside a buffer", kCall,
                     (unsigned long long)writes[i].Dest);
  }
  record([writes = std::move(writes)](ExecutionContext& c) {
    for (const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER& w : writes) {
      // Resolved again: the memory may have gone since recording.
      const GpuAddressSpace::Resolved r = c.device->addressSpace().resolve(w.Dest);
      if (!r.host || r.bytesLeft < 4) {
        c.device->reportValidation("WriteBufferImmediate: address 0x%llx is no longer mapped",
                                   (unsigned long long)w.Dest);
        // Only this write is dropped; the ones after it still run.
        continue;
      }
      std::memcpy(r.host, &w.Value, sizeof w.Value);
    }
  });
}

// Sets the predicate that later commands on the queue see. The value is sampled once, when this
// command executes, so writing the buffer afterwards changes nothing until another SetPredication
// runs.
void CommandList::SetPredication(ID3D12Resource* buffer, UINT64 alignedOffset,
                                 D3D12_PREDICATION_OP operation) {
  static constexpr const char* kCall = "SetPredication";
  if (!checkOpen(kCall)) return;
  if (!buffer) {
    // Clearing is recorded too, so that it takes effect in order with the commands around it.
    record([](ExecutionContext& c) { c.predicated = false; });
    return;
  }
  Resource* r = Resource::from(buffer);
  if (!r || !r->isBuffer()) return invalid("%s: the predicate lies in a buffer", kCall);
  // The whole 64-bit value must fit. In a 20-byte buffer, offset 16 is aligned but leaves 4 bytes
  // and is refused.
  if (alignedOffset % 8 || alignedOffset > r->layout().desc.Width ||
      r->layout().desc.Width - alignedOffset < 8)
    return invalid("%s: offset %llu is not 8-byte aligned inside the buffer", kCall,
                   (unsigned long long)alignedOffset);
  if (operation > D3D12_PREDICATION_OP_NOT_EQUAL_ZERO)
    return invalid("%s: unknown operation %u", kCall, unsigned(operation));
  touch(r);
  record([r, alignedOffset, operation](ExecutionContext& c) {
    // The host may write the value while the queue runs (a mapped upload buffer).
    const uint64_t value =
        __atomic_load_n(reinterpret_cast<const uint64_t*>(r->host() + alignedOffset), __ATOMIC_ACQUIRE);
    // A stored 0 gives true with EQUAL_ZERO and false with NOT_EQUAL_ZERO; a stored 5 gives the
    // reverse.
    c.predicated = operation == D3D12_PREDICATION_OP_EQUAL_ZERO ? value == 0 : value != 0;
  });
}

}  // namespace d3d12
