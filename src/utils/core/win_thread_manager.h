#pragma once
// The worker pool: threads created on demand and reused, each sleeping on
// its own wake-up event between pieces of work. A parallel job is handed to
// N idle threads at once; the dispatching thread only waits on the job's join
// counter. Processor groups and NUMA nodes steer where the threads run.
//
// Lock order: the pool lock, then a thread record's lock, then the provider lock.
#include <atomic>
#include <cstdint>

#include "platform/win32/win32_sync.h"
#include "platform/win32/win32_thread.h"
#include "utils/core/cache_line_aligned.h"
#include "utils/core/critical_section.h"
#include "utils/core/memory_tracked_default_impl.h"
#include "utils/core/sequence_st.h"
#include "utils/core/table.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {

class WinThreadManager;

// Counts the slices of one job that have not returned yet.
struct JoinCounter {
  std::atomic<int32_t> remaining{0};
  win32::HANDLE event = nullptr;  // manual reset, made on first use
  CriticalSection lock;
  int32_t inUse = 0;
};

// One record per pool thread, on its own cache lines.
struct ThreadData : CacheLineAligned {
  enum State : int32_t { kIdle = 0, kRunning = 1, kEnded = 2, kClaimed = 3, kStarting = 4 };
  enum Message : int32_t { kRunJob = 0x1000, kEndThread = 0x1001, kRunProcedure = 0x1002 };

  explicit ThreadData(WinThreadManager* owner);
  ~ThreadData();
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;

  void addRef() { refCount.fetch_add(1); }
  // The last reference frees the record.
  void release();
  // Appends a message and wakes the thread.
  void post(int32_t message);
  // The first message, sleeping while there is none.
  int32_t take();

  CriticalSection recordLock;
  TagTable tags{10, 0.8f, 0.25f};
  uint64_t memoryTag = 0;
  MultiThreaded* job = nullptr;
  int* abortCode = nullptr;
  int* progressCounter = nullptr;
  int32_t threadIndex = 0;
  std::atomic<int32_t> state{kStarting};
  win32::HANDLE thread = nullptr;
  JoinCounter* joinCounter = nullptr;
  int32_t numThreads = 0;
  WinThreadManager* pool;
  ThreadProcedure* procedure = nullptr;
  uint64_t param = 0;

  struct Cell {
    int32_t message;
    Cell* next;
  };
  SequenceST<Cell, 100> cellBlocks;
  Cell* head = nullptr;
  Cell* tail = nullptr;
  Cell* freeCells = nullptr;
  // Changed under queueLock; read without it by the thread's short spin.
  std::atomic<int32_t> queued{0};
  CriticalSection cellBlocksLock{CriticalSection::WithoutSpinCount{}};
  win32::HANDLE wakeEvent;  // auto reset
  CriticalSection queueLock;
  std::atomic<int32_t> refCount{1};

  // The name last given to the thread, so that repeated jobs do not rename it.
  const char* lastName = nullptr;
};

class WinThreadManager : public ThreadManager,
                         public MemoryTrackedDefaultImpl<ThreadData, 2, SequenceST<ThreadData*, 10>> {
 public:
  explicit WinThreadManager(zorv::MemoryTracker* tracker);
  ~WinThreadManager() override;

  void terminateAllThreads(bool force) override;
  int run(int numThreads, MultiThreaded* job, ProgressCallback* progress, int reportProgress) override;
  // Another thread may change the level while jobs are dispatched.
  void setThreadPriority(int level) override { m_priority.store(level, std::memory_order_relaxed); }
  int runProcedure(ThreadProcedure* proc, uint64_t param, int threadIndex) override;
  int runProcedure(ThreadProcedure* proc, uint64_t param) override { return runProcedure(proc, param, 0); }
  void setStackSize(int bytes) override { m_stackSize = bytes; }
  int getCurrentThreadIndex() override;
  MemoryTrackerTagDataProvider* getTagDataProvider() override { return this; }

  // Number of thread records (tests and diagnostics).
  int threadCount();

  struct TopologyEntry {
    int16_t group;
    uint64_t mask;
    uint32_t cumulative;  // processors of this entry and all before it
  };

 private:
  friend struct ThreadData;
  static unsigned threadMain(void* record);

  void readTopology(ProgressCallback* progress);
  ThreadData* getThread(ProgressCallback* progress);
  JoinCounter* takeJoinCounter(int numThreads);
  void applyPriority(ThreadData* record);
  void placeThread(ThreadData* record, uint32_t& k, int32_t& j);
  void freeJoinCounters();

  using NumaHighestFn = decltype(&win32::GetNumaHighestNodeNumber);
  using NumaMaskFn = decltype(&win32::GetNumaNodeProcessorMask);
  using ProcessorInfoFn = decltype(&win32::GetLogicalProcessorInformationEx);
  using GroupAffinityFn = decltype(&win32::SetThreadGroupAffinity);
  NumaHighestFn m_getNumaHighestNodeNumber = nullptr;
  NumaMaskFn m_getNumaNodeProcessorMask = nullptr;
  ProcessorInfoFn m_getLogicalProcessorInformationEx = nullptr;
  GroupAffinityFn m_setThreadGroupAffinity = nullptr;
  Table<TopologyEntry, 100> m_topology;
  uint32_t m_groupsUsed = 0;
  uint32_t m_processors = 0;
  std::atomic<int32_t> m_topologyEntries{-1};

  SequenceST<ThreadData*, 10> m_threads;
  SequenceST<JoinCounter, 10> m_joinCounters;
  CriticalSection m_poolLock{CriticalSection::WithoutSpinCount{}};

  std::atomic<int32_t> m_priority{0};
  int32_t m_stackSize = 0;
  win32::DWORD m_tlsIndex;
};

}  // namespace ZUtils
