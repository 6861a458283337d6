/*
 * A heap either owns its memory block or maps the memory of another heap into its own device's
 * address space. m_origin tells the two apart, and the destructor undoes whichever was done.
 * Sharing goes through a kernel object that retains the heap, from which the other device's heap
 * is then made.
 */
#include "platform/d3d12/d3d12_heap.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"

namespace d3d12 {
namespace {

class SharedHeapHandle final : public win32::KernelObject {
 public:
  explicit SharedHeapHandle(Heap* heap) : KernelObject(Kind::Other), heap(heap) { heap->retainInternal(); }
  ~SharedHeapHandle() override { heap->releaseInternal(); }
  Heap* const heap;
};

}  // namespace

Heap::Heap(Device* device, const D3D12_HEAP_DESC& desc, MemoryBlock block)
    : DeviceChildBase(device), m_desc(desc), m_block(std::move(block)) {}

// m_block receives only an address here. CPU access goes through host(), which follows m_origin to
// the heap that has the memory.
Heap::Heap(Device* device, Heap* origin) : DeviceChildBase(device), m_desc(origin->m_desc), m_origin(origin) {
  origin->retainInternal();
  // Opened on another adapter, the memory is visible on this device's first node.
  m_desc.Properties.CreationNodeMask = 1;
  m_desc.Properties.VisibleNodeMask = 1;
  m_block.address = device->addressSpace().map(origin->host(), m_desc.SizeInBytes);
}

Heap::~Heap() {
  if (m_origin) {
    // Done first, while the address range still belongs to this heap and can't have been given to
    // another mapping.
    device()->forgetRaytracingStructures(m_block.address, m_desc.SizeInBytes);
    device()->addressSpace().unmap(m_block.address);
    // Released last, because the mapping just removed referred to the origin's memory.
    m_origin->releaseInternal();
    return;
  }
  device()->freeBlock(m_block);
}

HANDLE Heap::createSharedHandle() {
  if (!(m_desc.Flags & D3D12_HEAP_FLAG_SHARED)) return nullptr;
  return win32::detail::toHandle(new SharedHeapHandle(this));
}

Heap* Heap::fromSharedHandle(HANDLE handle) {
  auto* object = win32::detail::objectFromHandle(handle);
  if (!object || object->kind() != win32::KernelObject::Kind::Other) return nullptr;
  // Fence handles are Kind::Other as well, so only the cast proves that this is a heap.
  auto* shared = dynamic_cast<SharedHeapHandle*>(object);
  // The heap is returned without a new reference; the second constructor takes its own.
  return shared ? shared->heap : nullptr;
}

}  // namespace d3d12
