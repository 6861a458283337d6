/*
 * Hands out GPU buffers by carving ranges from shared heaps, and takes the ranges back when their
 * records are released. newBufferResource sends smaller requests through takeRange, which finds,
 * reuses or creates a heap, and larger ones to a committed resource; releaseAllocation undoes the
 * carving through returnRange. A heap sits either in one tier's list or in the pool of free heaps,
 * and is kept until the manager is destroyed. Allocation and release change these lists and ranges
 * under the lock, which carve, returnRange and removeAt expect to be held already.
 */
#include "zvdx/device/memory_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/timer.h"
#include "zvdx/device/device.h"
#include "zvdx/device/gpu_allocation.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_info_text.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {
namespace {

constexpr size_t kSizeText = 128;

// Writes the call's duration to `out` (when given) on every way out.
class CallTimer {
 public:
  explicit CallTimer(uint64_t* out) : m_out(out) {}
  ~CallTimer() {
    if (m_out) *m_out = uint64_t(m_timer.elapsed(ZUtils::Timer::kNanoseconds));
  }

 private:
  uint64_t* m_out;
  ZUtils::Timer m_timer;
};

// For buffers D3D12 wants the byte count as width, 1 for the other extents, an unknown format and
// row-major layout.
D3D12_RESOURCE_DESC bufferDesc(uint64_t width, D3D12_RESOURCE_FLAGS flags) {
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    width, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

}  // namespace

// Indexed by the tier number callers pass, so the order must match their numbering.
const char* const MemoryManager::kTierNames[kTierCount] = {"Forever", "Frame", "Temp0", "Temp1"};

MemoryManager::MemoryManager(Device* device, const D3D12_HEAP_PROPERTIES& properties, uint32_t nodeMask)
    : owner(device), heapProperties(properties) {
  heapProperties.VisibleNodeMask = nodeMask;
}

// Records point at their heap and at this manager without owning either, so one that outlived it
// would dangle. A heap is in one list at a time and is therefore deleted once.
MemoryManager::~MemoryManager() {
  for (auto& tier : tiers)
    for (Heap* h : tier) delete h;
  for (Heap* h : freeHeaps) delete h;
}

// Picks the budget that heaps of this kind count against: default heaps and those placed in the L1
// pool are local video memory, the others system memory.
DXGI_MEMORY_SEGMENT_GROUP MemoryManager::segmentGroup() const {
  return heapProperties.Type == D3D12_HEAP_TYPE_DEFAULT ||
                 heapProperties.MemoryPoolPreference == D3D12_MEMORY_POOL_L1
             ? DXGI_MEMORY_SEGMENT_GROUP_LOCAL
             : DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
}

bool MemoryManager::queryBudget(DXGI_QUERY_VIDEO_MEMORY_INFO& info) const {
  std::memset(&info, 0, sizeof info);
  IDXGIAdapter3* adapter = owner ? owner->adapter.get() : nullptr;
  return adapter && SUCCEEDED(adapter->QueryVideoMemoryInfo(owner->nodeIndex, segmentGroup(), &info));
}

// Closes the gap by moving the later pointers down, which keeps the order: removing index 1 of 4
// moves two pointers.
void MemoryManager::removeAt(ZUtils::Table<Heap*, 0>& table, int32_t index) {
  std::memmove(table.items + index, table.items + index + 1, sizeof(Heap*) * size_t(table.count - index - 1));
  --table.count;
}

// Answers an object even when the device refuses; the caller must test for size 0 and delete it. A
// new heap starts as one free range covering all of it.
MemoryManager::Heap* MemoryManager::createHeap() {
  auto* heap = new Heap;
  const D3D12_HEAP_DESC desc = {uint64_t(kHeapSize), heapProperties, uint64_t(kGranule),
                                D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS};
  const HRESULT hr = owner->device->CreateHeap(&desc, IID_PPV_ARGS(heap->heap.put()));
  if (hr != S_OK) {
    logError(&logHandler, "D3D error %X while trying to allocate heap of size %lld", unsigned(hr),
             (long long)kHeapSize);
    heap->heap.reset();
    return heap;  // size 0
  }
  heap->size = kHeapSize;
  heap->freeBytes = kHeapSize;
  heap->freeRanges.append({0, kHeapSize});
  heap->largest = kHeapSize;
  return heap;
}

void MemoryManager::carve(Heap& heap, int64_t rounded, int64_t& begin, int64_t& end) {
  // The front of the first longest range.
  int32_t i = 0;
  while (heap.freeRanges[i].end - heap.freeRanges[i].begin != heap.largest) ++i;
  FreeRange& r = heap.freeRanges[i];
  begin = r.begin;
  end = r.begin + rounded;
  // Taking 64 KiB from [128K, 512K) leaves [192K, 512K). A range used up completely is removed, so
  // no empty range stays in the list.
  if (rounded < r.end - r.begin) {
    r.begin += rounded;
  } else {
    std::memmove(heap.freeRanges.items + i, heap.freeRanges.items + i + 1,
                 sizeof(FreeRange) * size_t(heap.freeRanges.count - i - 1));
    --heap.freeRanges.count;
  }
  // Another range may be the longest now, so all are measured again; a full heap ends with 0.
  heap.largest = 0;
  for (const FreeRange& f : heap.freeRanges) heap.largest = std::max(heap.largest, f.end - f.begin);
  heap.freeBytes -= rounded;
}

// Puts [b, e) back in sorted order and merges it with any neighbour it touches, since two touching
// ranges would hide the true longest one. With [0, 64K) and [128K, 192K) free, returning [64K,
// 128K) leaves the single range [0, 192K).
void MemoryManager::returnRange(Heap& heap, int64_t b, int64_t e) {
  auto& ranges = heap.freeRanges;
  int64_t grown = e - b;
  int32_t i = 0;
  for (; i < ranges.count; ++i) {
    FreeRange& r = ranges[i];
    if (r.end == b) {
      r.end = e;
      // The returned range may fill the whole gap up to the next range, in which case the two
      // become one.
      if (i + 1 < ranges.count && ranges[i + 1].begin == e) {
        r.end = ranges[i + 1].end;
        std::memmove(ranges.items + i + 1, ranges.items + i + 2,
                     sizeof(FreeRange) * size_t(ranges.count - i - 2));
        --ranges.count;
      }
      grown = r.end - r.begin;
      break;
    }
    // Only the right neighbour can touch here: a left one ending at b would have matched in the
    // pass before.
    if (r.begin == e) {
      r.begin = b;
      grown = r.end - r.begin;
      break;
    }
    if (e < r.begin) {
      ranges.setCount(ranges.count + 1);
      std::memmove(ranges.items + i + 1, ranges.items + i, sizeof(FreeRange) * size_t(ranges.count - i - 1));
      ranges[i] = {b, e};
      break;
    }
  }
  // No range took it in or lay behind it, so it goes last; this also covers a heap that had
  // nothing free.
  if (i == ranges.count) ranges.append({b, e});
  // The other ranges kept their lengths, so comparing with the one that changed is enough.
  heap.largest = std::max(heap.largest, grown);
  heap.freeBytes += e - b;
}

MemoryManager::Heap* MemoryManager::takeRange(int tier, int64_t rounded, int64_t& begin, int64_t& end) {
  ZUtils::ScopedCriticalSection guard(lock);
  auto& list = tiers[tier];
  Heap* heap = nullptr;
  for (Heap* h : list)
    if (h->largest >= rounded) {
      heap = h;
      break;
    }
  // A pooled heap is entirely free, so it can hold any placed size without a check. It joins this
  // tier's list until it empties again.
  if (!heap && freeHeaps.count > 0) {
    heap = freeHeaps[freeHeaps.count - 1];
    freeHeaps.removeLast();
    list.append(heap);
  }
  if (!heap) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info;
    // A heap that would exactly reach the budget is refused too: 960 MiB used of 1024 MiB leaves
    // no room for 64 more. If the budget can't be queried, creation goes ahead.
    if (budgetCheck && queryBudget(info) && info.CurrentUsage + uint64_t(kHeapSize) >= info.Budget) {
      logError(&logHandler, "Ran out of memory trying to allocate %lld byte buffer !", (long long)rounded);
      return nullptr;
    }
    heap = createHeap();
    if (heap->size == 0) {
      delete heap;
      logError(&logHandler, "Ran out of memory trying to allocate %lld byte buffer !", (long long)rounded);
      return nullptr;
    }
    list.append(heap);
  }
  carve(*heap, rounded, begin, end);
  return heap;
}

GpuResourceRef& MemoryManager::newBufferResource(GpuResourceRef& out, int tier, uint64_t size,
                                                 uint64_t* outNanoseconds, D3D12_RESOURCE_FLAGS flags,
                                                 D3D12_RESOURCE_STATES initialState,
                                                 const ZUtils::CharString& name, const char* suffix) {
  CallTimer timer(outNanoseconds);
  // Dropping the old buffer first lets its range, if this was the last reference, serve the new
  // request. It also happens before takeRange enters the lock.
  out.reset();
  // A zero-byte buffer is no buffer; a tier outside the four has no heaps.
  if (size == 0) return out;
  if (tier < 0 || tier >= kTierCount) {
    logError(&logHandler, "zvdx::MemoryManager::newBufferResource: no memory tier %d", tier);
    return out;
  }
  // Rounds up to whole granules: 1 byte takes 65536, 65537 bytes take 131072. The limit below is
  // compared with the rounded size, so exactly 32 MiB is still placed.
  const uint64_t rounded = (size + uint64_t(kGranule) - 1) / uint64_t(kGranule) * uint64_t(kGranule);
  GpuAllocation* record = nullptr;
  if (rounded <= uint64_t(kLargestPlaced)) {
    int64_t begin = 0, end = 0;
    Heap* heap = takeRange(tier, int64_t(rounded), begin, end);
    if (!heap) return out;
    record = new GpuAllocation;
    // The resource is described with the size asked for, while the range keeps the rounded one.
    // Creation can run outside the lock because the range is already carved out for this call.
    const D3D12_RESOURCE_DESC desc = bufferDesc(size, flags);
    const HRESULT hr = owner->device->CreatePlacedResource(heap->heap, uint64_t(begin), &desc, initialState,
                                                           nullptr, IID_PPV_ARGS(record->resource.put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::MemoryManager::newBufferResource", 360);
    record->heap = heap;
    record->begin = begin;
    record->end = end;
  } else {
    ID3D12ResourcePtr resource = createBuffer(*owner, size, flags, initialState, heapProperties);
    if (!resource) return out;
    record = new GpuAllocation;
    record->resource = std::move(resource);
  }
  record->owner = this;
  record->size = size;
  out = GpuResourceRef(record);
  if (record->resource && (!name.isEmpty() || (suffix && *suffix)))
    setDebugName(record->resource, name, suffix);
  return out;
}

GpuBuffer& MemoryManager::newUnorderedAccessBuffer(GpuBuffer& out, int tier, int count, int stride,
                                                   const ZUtils::CharString& name, const char* suffix) {
  // Widened before multiplying, as 100000 × 65536 wouldn't fit 32 bits. A count or stride of 0 or
  // less gives size 0, which leaves the allocation empty.
  const uint64_t size = count > 0 && stride > 0 ? uint64_t(count) * uint64_t(stride) : 0;
  newBufferResource(out.allocation, tier, size, nullptr, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                    D3D12_RESOURCE_STATE_UNORDERED_ACCESS, name, suffix);
  out.count = count;
  out.stride = stride;
  return out;
}

void MemoryManager::releaseAllocation(GpuAllocation* record) {
  ZUtils::ScopedCriticalSection guard(lock);
  // The resource goes before its range is returned, so the range isn't offered again while the old
  // buffer still occupies it.
  record->resource.reset();
  Heap* heap = record->heap;
  // A committed buffer has no heap, and releasing its resource was all there was to do.
  if (!heap) return;
  returnRange(*heap, record->begin, record->end);
  record->heap = nullptr;
  // Only when every range has merged into one does the longest equal the heap's size, meaning that
  // no buffer is left in it.
  if (heap->largest != heap->size) return;
  for (auto& tier : tiers)
    for (int32_t i = 0; i < tier.count; ++i)
      if (tier[i] == heap) removeAt(tier, i--);
  freeHeaps.append(heap);
}

// The sum may be scattered over many ranges, so it doesn't promise one buffer of that size.
int64_t MemoryManager::getAvailableMemory() {
  ZUtils::ScopedCriticalSection guard(lock);
  int64_t total = 0;
  for (const auto& tier : tiers)
    for (const Heap* h : tier) total += h->freeBytes;
  for (const Heap* h : freeHeaps) total += h->freeBytes;
  DXGI_QUERY_VIDEO_MEMORY_INFO info;
  // Both figures are unsigned, so usage above the budget must be ruled out before subtracting.
  if (queryBudget(info) && info.Budget > info.CurrentUsage) total += int64_t(info.Budget - info.CurrentUsage);
  return total;
}

// Covers the heaps only; committed buffers don't appear. The size texts end in a unit letter that
// joins the word after them, as in "64.00 Mbytes".
void MemoryManager::dumpState() {
  char a[kSizeText], b[kSizeText], c[kSizeText];
  logDebug(&logHandler, "------------------------ Memory Manager State");
  int64_t freeTotal = 0;
  for (const Heap* h : freeHeaps) freeTotal += h->size;
  formatByteSize(a, sizeof a, freeTotal);
  logDebug(&logHandler, "%sbytes in %d free heaps.", a, freeHeaps.count);
  int64_t managed = freeTotal;
  for (int t = 0; t < kTierCount; ++t) {
    int ranges = 0;
    int64_t total = 0, free = 0, largest = 0;
    for (const Heap* h : tiers[t]) {
      ranges += h->freeRanges.count;
      total += h->size;
      for (const FreeRange& r : h->freeRanges) free += r.end - r.begin;
      largest = std::max(largest, h->largest);
    }
    managed += total;
    formatByteSize(a, sizeof a, total);
    formatByteSize(b, sizeof b, free);
    formatByteSize(c, sizeof c, largest);
    logDebug(&logHandler,
             "Tier '%10s' | heaps : %3d | free ranges : %4d | total : %8sbytes | free : %8sbytes | largest "
             "range : "
             "%8sbytes",
             kTierNames[t], tiers[t].count, ranges, a, b, c);
  }
  formatByteSize(a, sizeof a, managed);
  logDebug(&logHandler, "Total managed memory : %sbytes !", a);
  logDebug(&logHandler,
           "-------------------------------------------------------------------------------------------------"
           "-------");
}

}  // namespace zvdx
