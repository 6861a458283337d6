/*
 * Backs buffers and textures with host memory, hands out CPU pointers to it and tracks each
 * resource's D3D12 state. A committed resource frees its own block, while a placed one points into
 * a heap and holds an internal reference on it. State changes through promote() for implicit use,
 * transition() for barriers and decay() when execution ends. These share m_state and m_promoted,
 * which tells an implicitly gained state from one set by a barrier. Each loads and then stores, so
 * calls for one resource must follow one another on the queue's timeline.
 */
#include "platform/d3d12/d3d12_resource.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {
namespace {

constexpr D3D12_RESOURCE_STATES kReadOnlyStates =
    D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER | D3D12_RESOURCE_STATE_INDEX_BUFFER |
    D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
    D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT | D3D12_RESOURCE_STATE_COPY_SOURCE |
    D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_RESOLVE_SOURCE;

// What a texture without simultaneous access may be promoted to from COMMON.
constexpr D3D12_RESOURCE_STATES kTexturePromotable =
    D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
    D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_COPY_SOURCE;

// COMMON is zero and would pass the mask test, so it is excluded by hand. INDEX_BUFFER |
// COPY_SOURCE is read-only; adding COPY_DEST makes it not so.
bool isReadOnly(D3D12_RESOURCE_STATES s) { return s != 0 && (s & ~kReadOnlyStates) == 0; }

}  // namespace

bool isCpuVisible(const D3D12_HEAP_PROPERTIES& heap) {
  switch (heap.Type) {
    case D3D12_HEAP_TYPE_UPLOAD:
    case D3D12_HEAP_TYPE_READBACK:
      return true;
    // A custom heap has no implied CPU access, so its page property decides.
    case D3D12_HEAP_TYPE_CUSTOM:
      return heap.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_WRITE_BACK ||
             heap.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE;
    default:
      return false;
  }
}

HRESULT creationState(const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc,
                      D3D12_RESOURCE_STATES requested, D3D12_RESOURCE_STATES& state) {
  // The heap type is tested before the buffer case, otherwise an upload buffer would start in
  // COMMON. On E_INVALIDARG `state` is left unwritten.
  if (heap.Type == D3D12_HEAP_TYPE_UPLOAD) {
    if (requested != D3D12_RESOURCE_STATE_GENERIC_READ) return E_INVALIDARG;
    state = requested;
  } else if (heap.Type == D3D12_HEAP_TYPE_READBACK) {
    if (requested != D3D12_RESOURCE_STATE_COPY_DEST) return E_INVALIDARG;
    state = requested;
  } else if (isBuffer(desc)) {
    state = requested == D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE ? requested
                                                                                : D3D12_RESOURCE_STATE_COMMON;
  } else {
    state = requested;
  }
  return S_OK;
}

Resource::Resource(Device* device, ResourceLayout layout, const D3D12_HEAP_PROPERTIES& heapProperties,
                   D3D12_HEAP_FLAGS heapFlags, MemoryBlock block, D3D12_RESOURCE_STATES state)
    : DeviceChildBase(device),
      m_layout(std::move(layout)),
      m_heapProperties(heapProperties),
      m_heapFlags(heapFlags),
      m_block(std::move(block)),
      m_state(state) {
  // Taken from m_block, because `block` has already been moved from.
  m_host = m_block.memory.data();
  m_address = m_block.address;
  makeSubresourceTable();
}

Resource::Resource(Device* device, ResourceLayout layout, Heap* heap, UINT64 offset,
                   D3D12_RESOURCE_STATES state)
    : DeviceChildBase(device),
      m_layout(std::move(layout)),
      m_heap(heap),
      m_heapOffset(offset),
      m_state(state) {
  // Released in the destructor; until then the heap's memory behind m_host stays valid.
  heap->retainInternal();
  const D3D12_HEAP_DESC desc = heap->GetDesc();
  m_heapProperties = desc.Properties;
  m_heapFlags = desc.Flags;
  m_host = heap->host() + offset;
  m_address = heap->gpuAddress() + offset;
  makeSubresourceTable();
}

void Resource::makeSubresourceTable() {
  if (isBuffer()) return;
  const std::vector<SubresourceLayout>& from = m_layout.subresources;
  m_subresourceTable = std::make_unique<engine::Subresource[]>(from.size());
  for (size_t i = 0; i < from.size(); ++i)
    m_subresourceTable[i] = {from[i].offset, from[i].width,    from[i].height,
                             from[i].depth,  from[i].rowPitch, from[i].slicePitch};
}

Resource::~Resource() {
  // A null m_heap marks a committed resource, the only kind that has a block to free.
  if (m_heap)
    m_heap->releaseInternal();
  else
    device()->freeBlock(m_block);
}

HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
  // Cleared before any check, so a failing call leaves the caller a null pointer.
  if (data) *data = nullptr;
  const UINT count = isBuffer() ? 1 : UINT(m_layout.subresources.size());
  if (subresource >= count) return E_INVALIDARG;
  if (!isCpuVisible(m_heapProperties)) {
    device()->reportValidation("Map: the resource's heap is not visible to the CPU");
    return E_INVALIDARG;
  }
  if (const HRESULT hr = takeInjectedFailure(Call::Map); FAILED(hr)) return hr;
  // Counted only once nothing can fail any more. The count covers the whole resource: mapping
  // subresources 0 and 3 gives 2, and either Unmap lowers it.
  m_mapCount.fetch_add(1, std::memory_order_relaxed);
  if (data) *data = m_host + (isBuffer() ? 0 : m_layout.subresources[subresource].offset);
  return S_OK;
}

void Resource::Unmap(UINT subresource, const D3D12_RANGE*) {
  // The loop keeps the count from dropping below zero when threads race. With a count of 1 and two
  // callers, one stores 0; the other's exchange fails, reloads 0 and reports.
  int n = m_mapCount.load(std::memory_order_relaxed);
  do {
    if (n == 0) {
      device()->reportValidation("Unmap: the resource is not mapped (subresource %u)", subresource);
      return;
    }
  } while (!m_mapCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
}

HRESULT Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) {
  if (properties) *properties = m_heapProperties;
  if (flags) *flags = m_heapFlags;
  return S_OK;
}

bool Resource::promotesFreely() const {
  return isBuffer() || (m_layout.desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS);
}

bool Resource::fixedState() const {
  return m_heapProperties.Type == D3D12_HEAP_TYPE_UPLOAD || m_heapProperties.Type == D3D12_HEAP_TYPE_READBACK;
}

bool Resource::promote(D3D12_RESOURCE_STATES use) {
  const D3D12_RESOURCE_STATES s = state();
  if (use == D3D12_RESOURCE_STATE_COMMON) return true;
  // A read use needs only its bits present, while a write use needs the exact state. This comes
  // before the fixed-state test so that an upload resource in GENERIC_READ can still serve as
  // COPY_SOURCE.
  if ((s & use) == use && (isReadOnly(use) || s == use)) return true;
  if (fixedState()) return false;
  if (s == D3D12_RESOURCE_STATE_COMMON) {
    // An ordinary texture in COMMON can become COPY_DEST this way, but RENDER_TARGET is refused
    // and needs a barrier.
    if (!promotesFreely() && (use & ~kTexturePromotable)) return false;
    m_state.store(use, std::memory_order_release);
    m_promoted.store(true, std::memory_order_relaxed);
    return true;
  }
  // Promoted read states accumulate: COPY_SOURCE followed by PIXEL_SHADER_RESOURCE holds both
  // bits. A read state set by a barrier is not widened.
  if (m_promoted.load(std::memory_order_relaxed) && isReadOnly(s) && isReadOnly(use)) {
    m_state.store(s | use, std::memory_order_release);
    return true;
  }
  return false;
}

bool Resource::transition(D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  const D3D12_RESOURCE_STATES s = state();
  bool match = s == before;
  if (!match && s == D3D12_RESOURCE_STATE_COMMON)
    match = promotesFreely() || (before & ~kTexturePromotable) == 0;  // implicit promotion to `before`
  // After several promoted reads the state holds more bits than a barrier names, so `before` needs
  // only to be contained in it.
  if (!match && m_promoted.load(std::memory_order_relaxed) && isReadOnly(s)) match = (s & before) == before;
  if (fixedState()) return match && after == s;  // these never leave their state
  // Stored even on a mismatch, so later commands are checked against what the barrier asked for.
  // Clearing the promoted flag makes an ordinary texture keep this state past a normal decay().
  m_state.store(after, std::memory_order_release);
  m_promoted.store(false, std::memory_order_relaxed);
  return match;
}

void Resource::decay(bool always) {
  if (fixedState()) return;
  const D3D12_RESOURCE_STATES s = state();
  // Acceleration structures keep their state even when `always` is set.
  if (s == D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE) return;
  // An ordinary texture promoted to PIXEL_SHADER_RESOURCE returns to COMMON; one promoted to
  // COPY_DEST stays there, as only read promotions decay. Either way the flag is cleared below.
  if (always || promotesFreely() || (m_promoted.load(std::memory_order_relaxed) && isReadOnly(s)))
    m_state.store(D3D12_RESOURCE_STATE_COMMON, std::memory_order_release);
  m_promoted.store(false, std::memory_order_relaxed);
}

}  // namespace d3d12
