#pragma once
// A small worker queue on the pool: the caller owns a fixed number of job
// slots with data of its own, takes a free slot, fills it and submits it;
// workers run the slot's job and give the slot back. The slot count
// throttles the caller, so a reader hands blocks to the workers as it reads
// without ever holding more blocks than there are slots.
#include <atomic>
#include <cstdint>

#include "platform/win32/win32_sync.h"
#include "utils/core/critical_section.h"
#include "utils/core/thread_procedure.h"

namespace ZUtils {

class ThreadManager;

class JobProc {
 public:
  virtual void process(int32_t threadIndex, int32_t slotIndex, void* data) = 0;

 protected:
  ~JobProc() = default;
};

class JobQueue : public ThreadProcedure {
 public:
  // Counts the unfinished jobs of one batch.
  struct JobGroup {
    std::atomic<int32_t> pending{0};
    win32::HANDLE event = nullptr;  // auto reset
    JobProc* proc = nullptr;
  };

  // Bounded blocking FIFO of int32 values for any number of producers and
  // consumers. Atomic counters decide; a semaphore is touched only by a
  // thread that must sleep or wake a sleeper.
  class IndexQueue {
   public:
    explicit IndexQueue(int32_t capacity);
    ~IndexQueue();
    IndexQueue(const IndexQueue&) = delete;
    IndexQueue& operator=(const IndexQueue&) = delete;
    // Blocks while the queue is full.
    void push(int32_t value);
    // Blocks while the queue is empty.
    int32_t pop();

   private:
    const int32_t m_capacity;
    int32_t* m_values;
    win32::HANDLE m_items;
    std::atomic<int32_t> m_freeSpace;
    std::atomic<int32_t> m_writeLock{0};
    int32_t m_writeIndex = 0;
    win32::HANDLE m_space;
    std::atomic<int32_t> m_itemCount{0};
    std::atomic<int32_t> m_readLock{0};
    int32_t m_readIndex = 0;
  };

  JobQueue();
  // Stops workers that are still running before freeing the queues.
  ~JobQueue() override;
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Only while stopped: a pool to use (not owned), or null for a default
  // pool of its own. Returns whether the queue was stopped.
  bool setThreadManager(ThreadManager* pool);
  // threads <= 0: the default thread count. The first start makes
  // max(slots, threads + 1) slots and starts the workers; later starts only
  // count. Returns whether this call started the workers.
  bool start(int32_t threads, int32_t slots);
  // The last stop ends the workers after the jobs submitted before it.
  // Returns whether this call stopped them.
  bool stop();

  // A free slot, blocking while none is free; -1 when never started.
  int32_t acquireSlot();
  // Gives back a slot that was acquired but not submitted.
  void releaseSlot(int32_t index);

  JobGroup* newJobGroup(JobProc* proc);
  void deleteJobGroup(JobGroup* group);
  void submit(JobGroup* group, int32_t index, void* data);
  // Waits until every job submitted to the group has finished; one thread
  // waits on a group at a time.
  void wait(JobGroup* group);

  int32_t capacity() const { return m_capacity; }

  // The worker.
  void run(uint64_t threadIndex) override;

 private:
  struct Slot {
    void* data;
    JobGroup* group;
  };
  void freeSlots();

  int32_t m_users = 0;
  std::atomic<int32_t> m_running{0};
  win32::HANDLE m_workerEnded;
  CriticalSection m_lock;
  int32_t m_capacity = 0;
  Slot* m_slots = nullptr;
  IndexQueue* m_freeSlots = nullptr;
  IndexQueue* m_pending = nullptr;
  uint32_t m_ownsPool = 0;
  ThreadManager* m_pool = nullptr;
};

}  // namespace ZUtils
