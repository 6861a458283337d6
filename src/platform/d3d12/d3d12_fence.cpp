/*
 * A mutex guards the fence's value and its list of pending events. signal() takes the events it
 * reaches out of that list under the lock and sets them after releasing it. CPU waits sleep in
 * waitFor() on the condition variable, which signal() and wake() notify. A shared handle is a
 * kernel object holding an internal reference on the fence.
 */
#include "platform/d3d12/d3d12_fence.h"

#include "platform/win32/win32_sync.h"

namespace d3d12 {
namespace {

class SharedFenceHandle final : public win32::KernelObject {
 public:
  explicit SharedFenceHandle(Fence* fence) : KernelObject(Kind::Other), fence(fence) {
    fence->retainInternal();
  }
  ~SharedFenceHandle() override { fence->releaseInternal(); }
  Fence* const fence;
};

}  // namespace

HANDLE Fence::createSharedHandle() {
  if (!(m_flags & (D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER))) return nullptr;
  return win32::detail::toHandle(new SharedFenceHandle(this));
}

Fence* Fence::fromSharedHandle(HANDLE handle) {
  auto* object = win32::detail::objectFromHandle(handle);
  if (!object || object->kind() != win32::KernelObject::Kind::Other) return nullptr;
  // Kind::Other does not mean a fence, since heap handles carry it too. The cast tells them apart
  // and gives null for a heap's handle.
  auto* shared = dynamic_cast<SharedFenceHandle*>(object);
  // No reference is added for the caller, so the pointer is sure to stay valid only while the
  // handle is open or another reference exists.
  return shared ? shared->fence : nullptr;
}

Fence::~Fence() {
  // Events still waiting never fire, as when a GPU fence goes away.
  for (const PendingEvent& e : m_events) win32::CloseHandle(e.event);
}

UINT64 Fence::GetCompletedValue() {
  std::lock_guard lock(m_lock);
  return m_value;
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (!event) {
    waitFor(value, [] { return false; });
    return S_OK;
  }
  if (!win32::detail::objectFromHandle(event)) return E_INVALIDARG;
  {
    std::lock_guard lock(m_lock);
    // The test and the push happen under one lock, so a signal cannot fall between them and leave
    // the event waiting for a value already reached.
    if (m_value < value) {
      m_events.push_back({value, win32::duplicateHandle(event)});
      return S_OK;
    }
  }
  win32::SetEvent(event);
  return S_OK;
}

void Fence::signal(UINT64 value) {
  std::vector<HANDLE> reached;
  {
    std::lock_guard lock(m_lock);
    m_value = value;
    // With events waiting for 3 and 5, signal(4) moves out the first and keeps the second.
    std::erase_if(m_events, [&](const PendingEvent& e) {
      if (e.value > value) return false;
      reached.push_back(e.event);
      return true;
    });
  }
  m_changed.notify_all();
  // Set outside the lock: a woken thread may call straight back into the fence.
  for (HANDLE h : reached) {
    win32::SetEvent(h);
    win32::CloseHandle(h);
  }
}

void Fence::wake() {
  { std::lock_guard lock(m_lock); }
  m_changed.notify_all();
}

}  // namespace d3d12
