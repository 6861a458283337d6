#pragma once
// Command queues run their work in submission order on a thread of their
// own, as a GPU engine does: ExecuteCommandLists, Signal and Wait only
// enqueue and return. Several threads may submit to one queue. Releasing the
// queue finishes its work first; work behind a Wait that nothing satisfies by
// then is dropped (and reported).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_fence.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

struct ID3D12CommandQueue : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0250);
  using Base = ID3D12Pageable;

  virtual void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) = 0;
  virtual D3D12_COMMAND_QUEUE_DESC GetDesc() = 0;
  // Sets the fence to the value once the work submitted before it is done.
  virtual HRESULT Signal(ID3D12Fence* fence, UINT64 value) = 0;
  // Holds back the work submitted after it until the fence reaches the value.
  virtual HRESULT Wait(ID3D12Fence* fence, UINT64 value) = 0;
  // Ticks per second of the queue's timestamps.
  virtual HRESULT GetTimestampFrequency(UINT64* frequency) = 0;
  // A timestamp and the CPU's performance counter, read together.
  virtual HRESULT GetClockCalibration(UINT64* gpuTimestamp, UINT64* cpuTimestamp) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12CommandQueue);

namespace d3d12 {

// Timestamps count a monotonic clock at this fixed rate (100 ns ticks).
inline constexpr UINT64 kTimestampFrequency = 10'000'000;
UINT64 timestampNow();

class CommandQueue final : public DeviceChildBase<ID3D12CommandQueue> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);

  void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  D3D12_COMMAND_QUEUE_DESC GetDesc() override { return m_desc; }
  HRESULT Signal(ID3D12Fence* fence, UINT64 value) override;
  HRESULT Wait(ID3D12Fence* fence, UINT64 value) override;
  HRESULT GetTimestampFrequency(UINT64* frequency) override;
  HRESULT GetClockCalibration(UINT64* gpuTimestamp, UINT64* cpuTimestamp) override;

  static CommandQueue* from(ID3D12CommandQueue* q) { return static_cast<CommandQueue*>(q); }

  // Runs `work` on the queue's thread once everything submitted before it is
  // done, as a swap chain's present is ordered behind the frame's commands.
  // Work dropped behind a Wait that is never satisfied does not run.
  void enqueueHostWork(std::function<void()> work);

 private:
  ~CommandQueue() override;

  struct Work {
    enum class Kind { Lists, Signal, Wait, Host } kind;
    std::vector<std::shared_ptr<const CommandList::Recording>> lists;
    std::function<void()> host;
    Fence* fence = nullptr;  // held internally until the work is done
    UINT64 value = 0;
  };

  bool accepts(D3D12_COMMAND_LIST_TYPE type) const;
  void enqueue(Work work);
  void run();
  // Drops work that will never run, releasing what it holds.
  static void discard(Work& work);

  D3D12_COMMAND_QUEUE_DESC m_desc;
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<Work> m_work;
  bool m_stopping = false;       // guarded by m_lock
  Fence* m_waitingOn = nullptr;  // the fence the worker waits on, guarded by m_lock
  std::thread m_worker;
};

}  // namespace d3d12
