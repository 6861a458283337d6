/*
 * Runs a queue's submissions one after another on a worker thread of its own. The public calls
 * wrap lists, signals, waits and host callbacks as Work items in a single first-in, first-out
 * queue guarded by m_lock, so a Wait holds back everything submitted after it. An item with a
 * fence owns an internal reference to it from submission until discard. Destroying the queue lets
 * the remaining work finish, unless a wait can no longer be satisfied, in which case the rest is
 * dropped.
 */
#include "platform/d3d12/d3d12_command_queue.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"

namespace d3d12 {

namespace {
// Integer division, so the frequency must divide one billion evenly. Otherwise ticks would drift
// from the rate GetTimestampFrequency reports, and above one billion the result would be zero.
constexpr UINT64 kNanosecondsPerTick = 1'000'000'000 / kTimestampFrequency;
}

UINT64 timestampNow() { return UINT64(win32::detail::monotonicNanoseconds()) / kNanosecondsPerTick; }

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : DeviceChildBase(device), m_desc(desc) {
  // Started in the body, when all members the worker uses are already constructed.
  m_worker = std::thread([this] { run(); });
}

CommandQueue::~CommandQueue() {
  Fence* waitingOn;
  {
    std::lock_guard lock(m_lock);
    // Set under m_lock so that the worker cannot miss it between testing its condition and going
    // to sleep. If it has not yet taken a Wait, m_waitingOn is null here and the later wait finds
    // m_stopping already set.
    m_stopping = true;
    waitingOn = m_waitingOn;
  }
  m_ready.notify_all();
  // The worker holds a reference to the fence it waits on, so it is alive.
  if (waitingOn) waitingOn->wake();
  // No command holds its queue, so the last release never runs on the worker.
  m_worker.join();
}

bool CommandQueue::accepts(D3D12_COMMAND_LIST_TYPE type) const {
  switch (m_desc.Type) {
    case D3D12_COMMAND_LIST_TYPE_DIRECT:
      return type != D3D12_COMMAND_LIST_TYPE_BUNDLE;
    case D3D12_COMMAND_LIST_TYPE_COMPUTE:
      return type == D3D12_COMMAND_LIST_TYPE_COMPUTE || type == D3D12_COMMAND_LIST_TYPE_COPY;
    default:
      return type == m_desc.Type;
  }
}

// Queues each list's recording, not the list itself. Bad entries are skipped and the good ones
// still run, as one item that no other submission can split.
void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  Work work{Work::Kind::Lists, {}, {}, nullptr, 0};
  work.lists.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    CommandList* list = CommandList::from(lists[i]);
    if (!list || !list->isClosed() || !accepts(list->GetType())) {
      // The runtime removes the device here; this device reports and skips.
      device()->reportValidation("ExecuteCommandLists: list %u is missing, still open or of the wrong type",
                                 i);
      continue;
    }
    work.lists.push_back(list->recording());
  }
  if (!work.lists.empty()) enqueue(std::move(work));
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (!fence) return E_INVALIDARG;
  Fence* f = Fence::from(fence);
  // Retained before enqueue, because the worker may run the item and release the fence before
  // enqueue even returns.
  f->retainInternal();
  enqueue({Work::Kind::Signal, {}, {}, f, value});
  return S_OK;
}

// Blocks the worker, not the caller; S_OK means only that the wait was queued.
HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
  if (!fence) return E_INVALIDARG;
  Fence* f = Fence::from(fence);
  f->retainInternal();
  enqueue({Work::Kind::Wait, {}, {}, f, value});
  return S_OK;
}

void CommandQueue::enqueueHostWork(std::function<void()> work) {
  // An empty function is dropped here, since calling it on the worker would throw.
  if (work) enqueue({Work::Kind::Host, {}, std::move(work), nullptr, 0});
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
  if (!frequency) return E_INVALIDARG;
  *frequency = kTimestampFrequency;
  return S_OK;
}

// Derives both values from one clock reading, so they describe the same instant: the first in
// ticks, the second in nanoseconds.
HRESULT CommandQueue::GetClockCalibration(UINT64* gpuTimestamp, UINT64* cpuTimestamp) {
  if (!gpuTimestamp || !cpuTimestamp) return E_INVALIDARG;
  // The performance counter counts the same monotonic clock in nanoseconds.
  const UINT64 now = UINT64(win32::detail::monotonicNanoseconds());
  *gpuTimestamp = now / kNanosecondsPerTick;
  *cpuTimestamp = now;
  return S_OK;
}

void CommandQueue::enqueue(Work work) {
  {
    std::lock_guard lock(m_lock);
    m_work.push_back(std::move(work));
  }
  m_ready.notify_one();
}

// Ends an item whether it ran or was dropped. Clearing the fence pointer keeps a second call from
// releasing it twice.
void CommandQueue::discard(Work& work) {
  if (work.fence) work.fence->releaseInternal();
  work.fence = nullptr;
  work.lists.clear();
  work.host = nullptr;
}

void CommandQueue::run() {
  ExecutionContext context{device(), this};
  for (;;) {
    Work work;
    {
      std::unique_lock lock(m_lock);
      m_ready.wait(lock, [&] { return m_stopping || !m_work.empty(); });
      if (m_work.empty()) return;  // stopping, and everything ran
      work = std::move(m_work.front());
      m_work.pop_front();
      // Published under the same lock as the pop, so the destructor sees either the item still
      // queued or the fence to wake.
      if (work.kind == Work::Kind::Wait) m_waitingOn = work.fence;
    }
    switch (work.kind) {
      case Work::Kind::Lists:
        for (const auto& recording : work.lists) recording->execute(context);
        break;
      case Work::Kind::Signal:
        work.fence->signal(work.value);
        break;
      case Work::Kind::Host:
        work.host();
        break;
      case Work::Kind::Wait: {
        // m_stopping is read under the fence's lock; the destructor sets it
        // before waking the fence, so the wake is never missed.
        const bool reached = work.fence->waitFor(work.value, [this] {
          // Takes m_lock while the fence's lock is held, so code holding m_lock must not call into
          // the fence, or the two could deadlock.
          std::lock_guard lock(m_lock);
          return m_stopping;
        });
        {
          std::lock_guard lock(m_lock);
          // Must precede the discard, or m_waitingOn would name a fence this queue has released.
          m_waitingOn = nullptr;
        }
        if (!reached) {
          std::deque<Work> rest;
          {
            std::lock_guard lock(m_lock);
            // Swapped out so that the items are released without holding m_lock. The count leaves
            // out the wait itself: with three items behind it, the report says 3.
            rest.swap(m_work);
          }
          device()->reportValidation(
              "ID3D12CommandQueue: released while waiting for a fence value never reached; %zu "
              "submissions dropped",
              rest.size());
          for (Work& w : rest) discard(w);
          discard(work);
          return;
        }
        break;
      }
    }
    discard(work);
  }
}

}  // namespace d3d12
