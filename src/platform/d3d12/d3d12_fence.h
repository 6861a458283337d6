#pragma once
// Fences: a 64-bit value that the CPU (Signal) or a queue (its Signal,
// ordered with its work) raises, and that events, the CPU and other queues
// wait on. Events wait for "completed value >= n", as on the GPU.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

using HANDLE = void*;

// The access a shared handle grants (any, as the renderer asks for).
inline constexpr UINT GENERIC_ALL = 0x10000000;

enum D3D12_FENCE_FLAGS : uint32_t {
  D3D12_FENCE_FLAG_NONE = 0,
  D3D12_FENCE_FLAG_SHARED = 0x1,
  D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER = 0x2,
  D3D12_FENCE_FLAG_NON_MONITORED = 0x4,
};
D3D12_FLAG_OPERATORS(D3D12_FENCE_FLAGS)

struct ID3D12Fence : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0260);
  using Base = ID3D12Pageable;

  virtual UINT64 GetCompletedValue() = 0;
  // A null event blocks the caller until the value is reached.
  virtual HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) = 0;
  virtual HRESULT Signal(UINT64 value) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12Fence);

namespace d3d12 {

class Fence final : public DeviceChildBase<ID3D12Fence> {
 public:
  Fence(Device* device, UINT64 initialValue, D3D12_FENCE_FLAGS flags)
      : DeviceChildBase(device), m_value(initialValue), m_flags(flags) {}

  UINT64 GetCompletedValue() override;
  HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) override;
  HRESULT Signal(UINT64 value) override { return signal(value), S_OK; }

  static Fence* from(ID3D12Fence* f) { return static_cast<Fence*>(f); }
  D3D12_FENCE_FLAGS flags() const { return m_flags; }

  // Sets the value and sets every event (and wakes every waiter) whose value
  // it reaches; the value may also go down, as on the GPU.
  void signal(UINT64 value);
  // Blocks until the value is reached (true) or `cancelled` returns true
  // after a wake() (false). `cancelled` is called with the fence's lock held.
  template <class Cancelled>
  bool waitFor(UINT64 value, Cancelled cancelled) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_value >= value || cancelled(); });
    return m_value >= value;
  }
  // Makes waiters re-check their cancellation.
  void wake();

  // A handle that keeps the fence alive until CloseHandle, for another
  // device or library to open; null when the fence was not made shared.
  HANDLE createSharedHandle();
  // The fence behind a handle from createSharedHandle, or null.
  static Fence* fromSharedHandle(HANDLE handle);

 private:
  ~Fence() override;

  struct PendingEvent {
    UINT64 value;
    HANDLE event;  // a reference of our own, closed once set
  };

  std::mutex m_lock;
  std::condition_variable m_changed;
  UINT64 m_value;
  D3D12_FENCE_FLAGS m_flags;
  std::vector<PendingEvent> m_events;
};

}  // namespace d3d12
