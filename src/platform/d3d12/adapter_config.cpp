/*
 * Keeps the process-wide list of simulated adapters and does the memory accounting of each. The
 * list is built from configurations under one lock, on request or at the first query, and handed
 * out as shared pointers. Within an adapter each node has a local and a non-local segment whose
 * counters are atomics, so accounting takes no lock.
 */
#include "platform/d3d12/adapter_config.h"

namespace d3d12 {
namespace {

// Guards the three variables below.
std::mutex g_registryLock;
std::vector<std::shared_ptr<PhysicalAdapter>> g_adapters;
bool g_configured = false;
uint32_t g_nextLuid = 0x5000;

// Call with g_registryLock held, since it advances g_nextLuid. The counter is not set back by a
// reconfiguration, so assigned ids go on from 0x5000, 0x5001 and so forth.
std::vector<std::shared_ptr<PhysicalAdapter>> makeAdapters(const std::vector<AdapterConfig>& configs) {
  std::vector<std::shared_ptr<PhysicalAdapter>> adapters;
  for (const AdapterConfig& c : configs) {
    const LUID luid = c.luid == LUID{0, 0} ? LUID{g_nextLuid++, 0} : c.luid;
    adapters.push_back(std::make_shared<PhysicalAdapter>(c, luid));
  }
  return adapters;
}

}  // namespace

PhysicalAdapter::PhysicalAdapter(const AdapterConfig& config, LUID luid) : m_config(config), m_luid(luid) {
  if (m_config.nodeCount == 0) m_config.nodeCount = 1;
  // Two segments per node, found at node * 2 + group: the non-local one of node 1 is entry 3.
  m_segments = std::make_unique<Segment[]>(size_t(m_config.nodeCount) * 2);
  for (UINT n = 0; n < m_config.nodeCount; ++n) {
    segment(n, DXGI_MEMORY_SEGMENT_GROUP_LOCAL).budget = m_config.localBudget;
    segment(n, DXGI_MEMORY_SEGMENT_GROUP_LOCAL).baseUsage = m_config.localBaseUsage;
    segment(n, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).budget = m_config.nonLocalBudget;
    segment(n, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).baseUsage = m_config.nonLocalBaseUsage;
  }
}

DXGI_MEMORY_SEGMENT_GROUP PhysicalAdapter::segmentGroup(const D3D12_HEAP_PROPERTIES& heap) const {
  if (m_config.uma) return DXGI_MEMORY_SEGMENT_GROUP_LOCAL;  // one pool on unified memory
  switch (heap.Type) {
    case D3D12_HEAP_TYPE_DEFAULT:
      return DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
    case D3D12_HEAP_TYPE_CUSTOM:
      return heap.MemoryPoolPreference == D3D12_MEMORY_POOL_L1 ? DXGI_MEMORY_SEGMENT_GROUP_LOCAL
                                                               : DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
    default:
      return DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
  }
}

UINT64 PhysicalAdapter::segmentSize(DXGI_MEMORY_SEGMENT_GROUP group) const {
  if (group == DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL) return m_config.sharedSystemMemory;
  // With the default sizes this is 8 GiB; unified memory adds the shared 16 GiB, since
  // segmentGroup then counts every heap as local.
  UINT64 size = m_config.dedicatedVideoMemory + m_config.dedicatedSystemMemory;
  if (m_config.uma) size += m_config.sharedSystemMemory;
  return size;
}

DXGI_QUERY_VIDEO_MEMORY_INFO PhysicalAdapter::videoMemoryInfo(UINT node,
                                                              DXGI_MEMORY_SEGMENT_GROUP group) const {
  const Segment& s = segment(node, group);
  // Loaded once so that both fields made from it agree. The other counters are read one by one and
  // may come from slightly different moments.
  const UINT64 budget = s.budget.load(std::memory_order_relaxed);
  return {budget, s.baseUsage.load(std::memory_order_relaxed) + s.allocated.load(std::memory_order_relaxed),
          budget, s.reservation.load(std::memory_order_relaxed)};
}

HRESULT PhysicalAdapter::setReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) {
  Segment& s = segment(node, group);
  // A reservation is bounded by the budget alone; allocate does not look at it.
  if (bytes > s.budget.load(std::memory_order_relaxed)) return E_INVALIDARG;
  s.reservation.store(bytes, std::memory_order_relaxed);
  return S_OK;
}

bool PhysicalAdapter::allocate(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) {
  Segment& s = segment(node, group);
  const UINT64 limit = segmentSize(group);
  UINT64 current = s.allocated.load(std::memory_order_relaxed);
  do {
    const UINT64 used = s.baseUsage.load(std::memory_order_relaxed) + current;
    // Testing used against the limit first keeps the subtraction from wrapping. With a limit of
    // 100 and 90 used, 10 bytes fit and 11 do not. A failed exchange reloads current, so the test
    // runs again on the new value.
    if (used > limit || bytes > limit - used) return false;
  } while (!s.allocated.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
  return true;
}

void PhysicalAdapter::free(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) {
  // Node, group and size must match the earlier allocate, or the unsigned count drifts or wraps.
  segment(node, group).allocated.fetch_sub(bytes, std::memory_order_relaxed);
}

UINT64 PhysicalAdapter::allocated(UINT node, DXGI_MEMORY_SEGMENT_GROUP group) const {
  return segment(node, group).allocated.load(std::memory_order_relaxed);
}

void PhysicalAdapter::setBudget(DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) {
  for (UINT n = 0; n < m_config.nodeCount; ++n)
    segment(n, group).budget.store(bytes, std::memory_order_relaxed);
}

void PhysicalAdapter::setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) {
  for (UINT n = 0; n < m_config.nodeCount; ++n)
    segment(n, group).baseUsage.store(bytes, std::memory_order_relaxed);
}

void configureAdapters(const std::vector<AdapterConfig>& configs) {
  std::lock_guard lock(g_registryLock);
  g_adapters = makeAdapters(configs);
  // Set even for an empty list, so that configuredAdapters does not put the default adapter in its
  // place.
  g_configured = true;
}

void resetAdapters() {
  std::lock_guard lock(g_registryLock);
  g_adapters = makeAdapters({AdapterConfig{}});
  g_configured = true;
}

std::vector<std::shared_ptr<PhysicalAdapter>> configuredAdapters() {
  std::lock_guard lock(g_registryLock);
  if (!g_configured) {
    g_adapters = makeAdapters({AdapterConfig{}});
    g_configured = true;
  }
  // Returns a copy, so a later reconfiguration leaves the caller's list and its adapters as they
  // are.
  return g_adapters;
}

}  // namespace d3d12
