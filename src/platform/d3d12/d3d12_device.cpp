/*
 * Hands out the one live device of each physical adapter and implements its message log, memory
 * accounting, feature queries and command object creation. D3D12CreateDevice picks the adapter and
 * checks the feature level, then createOrShareDevice reuses or makes the device under the
 * adapter's lock. The command object calls share an order: clear the out pointer, check the
 * arguments, ask for an injected failure, and only then construct. Memory passes through
 * allocateBlock and freeBlock, which keep the adapter's segment count, the host memory and the GPU
 * mapping in step.
 */
#include "platform/d3d12/d3d12_device.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/d3d12/dxgi_adapter.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {
namespace {

constexpr size_t kMaxKeptMessages = 256;

// The size must match exactly, so a struct of another size is refused rather than partly filled.
template <class T>
bool sized(UINT dataSize) {
  return dataSize == sizeof(T);
}

}  // namespace

namespace detail {
// Free functions, so that a caller needs only a declaration of Device and not its full definition.
void retainDevice(Device* device) { device->retainInternal(); }
void releaseDevice(Device* device) { device->releaseInternal(); }
HRESULT queryDevice(Device* device, REFIID riid, void** object) {
  return device->QueryInterface(riid, object);
}
}  // namespace detail

HRESULT createOrShareDevice(const std::shared_ptr<PhysicalAdapter>& physical, REFIID riid, void** device) {
  Device* d = nullptr;
  {
    // Held across both the check and the creation, so two threads cannot each make a device for
    // the same adapter.
    std::lock_guard lock(physical->m_deviceLock);
    // The adapter's pointer owns no reference. tryAddRef fails for a device whose last reference
    // is gone but whose destructor has not yet cleared the pointer; a new device then takes its
    // place.
    if (physical->m_device && physical->m_device->tryAddRef()) {
      d = physical->m_device;
    } else {
      d = new Device(physical);
      physical->m_device = d;
    }
  }
  // Called after the lock is released: should the last reference be dropped in there, ~Device
  // takes the same lock.
  return returnObject(d, riid, device);
}

Device::Device(std::shared_ptr<PhysicalAdapter> physical) : m_physical(std::move(physical)) {}

Device::~Device() {
  std::lock_guard lock(m_physical->m_deviceLock);
  // A successor may already be registered if createOrShareDevice ran while this device was dying;
  // its pointer must stay.
  if (m_physical->m_device == this) m_physical->m_device = nullptr;
}

bool Device::offersInterface(REFIID riid) const {
  // Only ID3D12Device5 depends on the configuration; no other interface is refused here.
  return !(riid == ID3D12Device5::kIID) || m_physical->config().offersDevice5;
}

// --- messages ---------------------------------------------------------------

void Device::reportValidation(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Formats into a local buffer before taking the lock; text beyond 511 characters is cut off.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(m_messageLock);
  // Counts messages that are not kept too: after 300 reports the list holds the first 256 and the
  // count is 300.
  ++m_messageCount;
  if (m_messages.size() < kMaxKeptMessages) m_messages.emplace_back(text);
}

std::vector<std::string> Device::validationMessages() const {
  std::lock_guard lock(m_messageLock);
  return m_messages;
}

size_t Device::validationMessageCount() const {
  std::lock_guard lock(m_messageLock);
  return m_messageCount;
}

void Device::clearValidationMessages() {
  std::lock_guard lock(m_messageLock);
  m_messages.clear();
  m_messageCount = 0;
}

// --- memory -------------------------------------------------------------------

HRESULT Device::checkHeapProperties(const D3D12_HEAP_PROPERTIES& heap, UINT* node) const {
  if (heap.Type < D3D12_HEAP_TYPE_DEFAULT || heap.Type > D3D12_HEAP_TYPE_CUSTOM) return E_INVALIDARG;
  if (heap.Type == D3D12_HEAP_TYPE_CUSTOM) {
    if (heap.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_UNKNOWN ||
        heap.MemoryPoolPreference == D3D12_MEMORY_POOL_UNKNOWN ||
        heap.CPUPageProperty > D3D12_CPU_PAGE_PROPERTY_WRITE_BACK ||
        heap.MemoryPoolPreference > D3D12_MEMORY_POOL_L1)
      return E_INVALIDARG;
    // Device-local memory is not CPU-visible, and unified memory has no L1.
    if (heap.MemoryPoolPreference == D3D12_MEMORY_POOL_L1 &&
        (m_physical->config().uma || heap.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE))
      return E_INVALIDARG;
  } else if (heap.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_UNKNOWN ||
             heap.MemoryPoolPreference != D3D12_MEMORY_POOL_UNKNOWN) {
    // The page property and memory pool may be spelled out for custom heaps only; the other types
    // imply them.
    return E_INVALIDARG;
  }
  const UINT nodes = m_physical->nodeCount();
  // One bit per node: two nodes give (1 << 2) - 1 = 3. Shifting a 32-bit value by 32 is undefined,
  // hence the separate case.
  const UINT all = nodes >= 32 ? ~0u : (1u << nodes) - 1;
  const UINT creation = heap.CreationNodeMask;
  if (creation & (creation - 1)) return E_INVALIDARG;  // at most one node creates
  if (creation & ~all) return E_INVALIDARG;
  // A visible mask of 0 means the creating node, or node 0 if that mask is 0 too. The creating
  // node must be among the visible ones: on two nodes, creation 2 with visible 1 fails, while
  // creation 2 with visible 3 passes.
  const UINT visible = heap.VisibleNodeMask ? heap.VisibleNodeMask : (creation ? creation : 1u);
  if ((visible & ~all) || (creation && !(visible & creation))) return E_INVALIDARG;
  // Turns the single creation bit into an index: mask 4 stops at n = 2. Mask 0 stops at once and
  // selects node 0.
  UINT n = 0;
  while (creation > (1u << n)) ++n;
  if (node) *node = creation ? n : 0;
  return S_OK;
}

HRESULT Device::allocateBlock(const D3D12_HEAP_PROPERTIES& heap, UINT64 size, MemoryBlock& out) {
  UINT node = 0;
  if (const HRESULT hr = checkHeapProperties(heap, &node); FAILED(hr)) return hr;
  const DXGI_MEMORY_SEGMENT_GROUP group = m_physical->segmentGroup(heap);
  // The segment is charged before any host memory is taken, so a request over the adapter's budget
  // fails early. `out` is written only once both steps have succeeded.
  if (!m_physical->allocate(node, group, size)) return E_OUTOFMEMORY;
  HostMemory memory = HostMemory::allocate(size_t(size));
  if (!memory) {
    // Gives the charge back, or the segment would stay short by `size` for good.
    m_physical->free(node, group, size);
    return E_OUTOFMEMORY;
  }
  out.address = m_addressSpace.map(memory.data(), size);
  out.memory = std::move(memory);
  out.size = size;
  out.node = node;
  out.group = group;
  return S_OK;
}

void Device::freeBlock(MemoryBlock& block) {
  // Blocks that were never filled, or were already freed, hold no memory and have nothing to give
  // back.
  if (!block.memory) return;
  // Structures are looked up by address, so they go before the range is unmapped and could be
  // handed to another block.
  forgetRaytracingStructures(block.address, block.memory.size());
  m_addressSpace.unmap(block.address);
  m_physical->free(block.node, block.group, block.size);
  // Releases the host memory last, once nothing maps to it, and leaves the block empty.
  block = MemoryBlock{};
}

// --- features -----------------------------------------------------------------

HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT dataSize) {
  if (!data) return E_INVALIDARG;
  // Comes before the switch, so an injected failure hides even an unknown feature or a wrong size.
  if (const HRESULT hr = takeInjectedFailure(Call::CheckFeatureSupport); FAILED(hr)) return hr;
  const AdapterConfig& c = m_physical->config();
  switch (feature) {
    case D3D12_FEATURE_ARCHITECTURE: {
      if (!sized<D3D12_FEATURE_DATA_ARCHITECTURE>(dataSize)) return E_INVALIDARG;
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE*>(data);
      // NodeIndex is an input the caller sets; the remaining fields are outputs.
      if (a->NodeIndex >= c.nodeCount) return E_INVALIDARG;
      a->TileBasedRenderer = 0;
      a->UMA = c.uma;
      // Coherence is reported only together with UMA, even if the configuration sets the coherent
      // flag alone.
      a->CacheCoherentUMA = c.uma && c.cacheCoherentUma;
      return S_OK;
    }
    case D3D12_FEATURE_ARCHITECTURE1: {
      if (!sized<D3D12_FEATURE_DATA_ARCHITECTURE1>(dataSize)) return E_INVALIDARG;
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
      if (a->NodeIndex >= c.nodeCount) return E_INVALIDARG;
      a->TileBasedRenderer = 0;
      a->UMA = c.uma;
      a->CacheCoherentUMA = c.uma && c.cacheCoherentUma;
      a->IsolatedMMU = 1;
      return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS: {
      if (!sized<D3D12_FEATURE_DATA_FEATURE_LEVELS>(dataSize)) return E_INVALIDARG;
      auto* f = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
      if (f->NumFeatureLevels == 0 || !f->pFeatureLevelsRequested) return E_INVALIDARG;
      // 0 marks that nothing has matched. The list may be in any order: with 12_1, 11_0 and 12_0
      // requested and a maximum of 12_0, the result is 12_0. If every requested level is above the
      // maximum, the call fails and the output field is left alone.
      D3D_FEATURE_LEVEL best = D3D_FEATURE_LEVEL(0);
      for (UINT i = 0; i < f->NumFeatureLevels; ++i)
        if (f->pFeatureLevelsRequested[i] <= c.maxFeatureLevel)
          best = std::max(best, f->pFeatureLevelsRequested[i]);
      if (best == 0) return DXGI_ERROR_UNSUPPORTED;
      f->MaxSupportedFeatureLevel = best;
      return S_OK;
    }
    case D3D12_FEATURE_SHADER_MODEL: {
      if (!sized<D3D12_FEATURE_DATA_SHADER_MODEL>(dataSize)) return E_INVALIDARG;
      auto* s = static_cast<D3D12_FEATURE_DATA_SHADER_MODEL*>(data);
      // The field is both input and output: the caller passes the highest model it knows and gets
      // back the lower of that and the adapter's.
      s->HighestShaderModel = std::min(s->HighestShaderModel, c.shaderModel);
      return S_OK;
    }
    case D3D12_FEATURE_ROOT_SIGNATURE: {
      if (!sized<D3D12_FEATURE_DATA_ROOT_SIGNATURE>(dataSize)) return E_INVALIDARG;
      auto* r = static_cast<D3D12_FEATURE_DATA_ROOT_SIGNATURE*>(data);
      if (r->HighestVersion < D3D_ROOT_SIGNATURE_VERSION_1_0 ||
          r->HighestVersion > D3D_ROOT_SIGNATURE_VERSION_1_1)
        return E_INVALIDARG;
      // Lowers the caller's version to the adapter's: 1_1 asked of a 1_0 adapter comes back as
      // 1_0, still with S_OK.
      r->HighestVersion = std::min(r->HighestVersion, c.rootSignatureVersion);
      return S_OK;
    }
    case D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT: {
      if (!sized<D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT>(dataSize)) return E_INVALIDARG;
      auto* v = static_cast<D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT*>(data);
      // Fixed for every adapter: 40 bits span 1 TiB per resource, 48 bits 256 TiB per process.
      v->MaxGPUVirtualAddressBitsPerResource = 40;
      v->MaxGPUVirtualAddressBitsPerProcess = 48;
      return S_OK;
    }
    case D3D12_FEATURE_D3D12_OPTIONS5: {
      if (!sized<D3D12_FEATURE_DATA_D3D12_OPTIONS5>(dataSize)) return E_INVALIDARG;
      auto* o = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS5*>(data);
      o->SRVOnlyTiledResourceTier3 = 0;
      o->RenderPassesTier = D3D12_RENDER_PASS_TIER_0;
      o->RaytracingTier = c.raytracingTier;
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

// --- command objects ----------------------------------------------------------

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) {
  if (queue) *queue = nullptr;
  if (!desc) return E_INVALIDARG;
  if (desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT && desc->Type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
      desc->Type != D3D12_COMMAND_LIST_TYPE_COPY)
    return E_INVALIDARG;
  const UINT nodes = GetNodeCount();
  // At most one bit, and it must name an existing node. With two nodes, 0, 1 and 2 pass, 3 has two
  // bits, and 4 >> 2 leaves 1 and fails.
  if ((desc->NodeMask & (desc->NodeMask - 1)) || (desc->NodeMask >> std::min(nodes, 31u)))
    return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateCommandQueue); FAILED(hr)) return hr;
  return returnObject(new CommandQueue(this, *desc), riid, queue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) {
  if (allocator) *allocator = nullptr;
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
      type != D3D12_COMMAND_LIST_TYPE_COPY)
    return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateCommandAllocator); FAILED(hr)) return hr;
  return returnObject(new CommandAllocator(this, type), riid, allocator);
}

HRESULT Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                  ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState,
                                  REFIID riid, void** list) {
  if (list) *list = nullptr;
  if (!allocator) return E_INVALIDARG;
  const UINT nodes = GetNodeCount();
  if ((nodeMask & (nodeMask - 1)) || (nodeMask >> std::min(nodes, 31u))) return E_INVALIDARG;
  CommandAllocator* a = CommandAllocator::from(allocator);
  // A list can only record into an allocator made for its own type.
  if (a->type() != type) return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateCommandList); FAILED(hr)) return hr;
  auto* l = new CommandList(this, type, nodeMask, a);
  // The allocator serves one recording list at a time. The list must exist before it can claim the
  // allocator, so a refusal has to release it again.
  if (!a->beginRecording(l)) {
    reportValidation("CreateCommandList: another command list is recording with the allocator");
    l->Release();
    return E_INVALIDARG;
  }
  // Set only after the allocator has accepted the list, since a new list starts out recording.
  if (initialState) l->SetPipelineState(initialState);
  return returnObject(l, riid, list);
}

}  // namespace d3d12

HRESULT D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid,
                          void** device) {
  if (device) *device = nullptr;
  if (minimumFeatureLevel < D3D_FEATURE_LEVEL_11_0) return E_INVALIDARG;
  if (const HRESULT hr = d3d12::takeInjectedFailure(d3d12::Call::CreateDevice); FAILED(hr)) return hr;
  std::shared_ptr<d3d12::PhysicalAdapter> physical;
  if (adapter) {
    physical = d3d12::DxgiAdapter::physicalOf(adapter);
    // An adapter object that leads to no physical adapter is an error; there is no fallback to the
    // first one.
    if (!physical) return E_INVALIDARG;
  } else {
    const auto adapters = d3d12::configuredAdapters();
    if (adapters.empty()) return DXGI_ERROR_NOT_FOUND;
    physical = adapters.front();
  }
  if (minimumFeatureLevel > physical->config().maxFeatureLevel) return DXGI_ERROR_UNSUPPORTED;
  // With no out pointer the call only tests whether creation could succeed: all checks above have
  // run, and no device is made.
  if (!device) return S_FALSE;
  return d3d12::createOrShareDevice(physical, riid, device);
}
