/*
 * Runs jobs in slices on reusable Windows threads and waits for them, or starts a single procedure
 * without waiting. A dispatcher claims an idle record or creates a thread, fills in the record and
 * posts a message to its queue; threadMain takes the message, does the work and marks the record
 * idle again. Slices of one job share a JoinCounter, whose last decrement wakes the dispatcher.
 * The pool lock covers the lists of threads and counters, while a record's state is atomic because
 * workers change it without that lock. Shutdown posts an end message and then drops the pool's
 * references.
 */
#include "utils/core/win_thread_manager.h"

#include <immintrin.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/debug_output.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/progress_callback.h"
#include "utils/core/thread_procedure.h"
#include "utils/core/timer.h"

namespace ZUtils {
namespace {

using win32::HANDLE;

// Rounds of a short spin before a thread sleeps (a few microseconds): a job
// that follows the last one closely then starts without a wake-up through
// the kernel, which costs tens of microseconds on a busy machine.
constexpr int kSpinRounds = 2000;

// A false result means only that the condition was not seen in time, so the caller still has to
// block or check again. The condition is polled without a lock and must therefore read atomics.
template <class Ready>
bool spinUntil(Ready&& ready) {
  for (int i = 0; i < kSpinRounds; ++i) {
    if (ready()) return true;
    _mm_pause();
  }
  return false;
}

// SetThreadInformation is looked up once per process.
using SetThreadInformationFn = decltype(&win32::SetThreadInformation);
// The static local is initialised once even when several threads arrive together. The result can
// be null, which applyPriority tests for.
SetThreadInformationFn setThreadInformationFunction() {
  static const auto fn =
      reinterpret_cast<SetThreadInformationFn>(win32::lookupKernelFunction("SetThreadInformation"));
  return fn;
}

// An unset variable gives false. The two parsers differ on text that is no number: atol turns
// "abc" into 0 and gives true, while sscanf converts nothing and gives false. "%i" also accepts
// hexadecimal, so "0x0" counts as 0.
bool envSetTo0(const char* name, bool scanInt) {
  const char* text = std::getenv(name);
  if (!text) return false;
  if (!scanInt) return std::atol(text) == 0;
  int value = 1;
  return std::sscanf(text, "%i", &value) == 1 && value == 0;
}

}  // namespace

// ---------------------------------------------------------------- ThreadData

ThreadData::ThreadData(WinThreadManager* owner)
    : pool(owner), wakeEvent(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}

ThreadData::~ThreadData() {
  if (thread) win32::CloseHandle(thread);
  win32::CloseHandle(wakeEvent);
}

// fetch_sub returns the count before the decrement, so 1 marks the last owner. The thread list and
// the running thread each hold a reference, and either may be the last to let go; the caller must
// not touch the record afterwards.
void ThreadData::release() {
  if (refCount.fetch_sub(1) == 1) delete this;
}

// Appends to a first-in, first-out list, reusing a cell that take() gave back before allocating a
// new one. Messages are therefore handled in posting order, and an end message waits behind work
// already queued.
void ThreadData::post(int32_t message) {
  queueLock.enter();
  Cell* cell = freeCells;
  if (cell) {
    freeCells = cell->next;
  } else {
    ScopedCriticalSection blocks(cellBlocksLock);
    cell = cellBlocks.allocate(1);
  }
  cell->message = message;
  cell->next = nullptr;
  (tail ? tail->next : head) = cell;
  tail = cell;
  ++queued;
  queueLock.leave();
  // The event is set after the cell is linked and the lock released, so a woken thread finds the
  // message and does not run straight into a held lock.
  win32::SetEvent(wakeEvent);
}

// Looks at the queue first, then spins, then sleeps. A wake-up is only a hint: if the queue turns
// out empty, the loop goes round again.
int32_t ThreadData::take() {
  for (;;) {
    queueLock.enter();
    if (Cell* cell = head) {
      head = cell->next;
      // Without this, the next post would link its cell behind one that is already on the free
      // list.
      if (!head) tail = nullptr;
      --queued;
      cell->next = freeCells;
      freeCells = cell;
      const int32_t message = cell->message;
      queueLock.leave();
      return message;
    }
    queueLock.leave();
    if (spinUntil([this] { return queued.load(std::memory_order_relaxed) > 0; })) continue;
    // The event may still be signalled from a message that was taken while spinning, so it is
    // cleared, but only while the queue is empty under the lock. A post that slips in before this
    // check leaves head set and the event alone; one that comes later sets the event after the
    // reset. Either way the wait below returns.
    queueLock.enter();
    if (!head) win32::ResetEvent(wakeEvent);
    queueLock.leave();
    win32::WaitForSingleObject(wakeEvent, win32::INFINITE);
  }
}

// ---------------------------------------------------------------- the pool

WinThreadManager::WinThreadManager(zorv::MemoryTracker* tracker)
    : MemoryTrackedDefaultImpl(tracker, &m_threads, &m_poolLock), m_tlsIndex(win32::TlsAlloc()) {
  debugPrintf("[WinThreadManager] Constructor.\n");
  // These kernel functions are looked up at run time and each pointer is tested before use.
  // Setting the first variable to 0 skips all four lookups; setting the second to 0 skips just the
  // two that deal with processor groups.
  if (!envSetTo0("ZORV_USE_THREAD_AFFINITY", false)) {
    m_getNumaHighestNodeNumber =
        reinterpret_cast<NumaHighestFn>(win32::lookupKernelFunction("GetNumaHighestNodeNumber"));
    m_getNumaNodeProcessorMask =
        reinterpret_cast<NumaMaskFn>(win32::lookupKernelFunction("GetNumaNodeProcessorMask"));
    if (!envSetTo0("ZORV_USE_CPU_GROUPS", true)) {
      m_getLogicalProcessorInformationEx =
          reinterpret_cast<ProcessorInfoFn>(win32::lookupKernelFunction("GetLogicalProcessorInformationEx"));
      m_setThreadGroupAffinity =
          reinterpret_cast<GroupAffinityFn>(win32::lookupKernelFunction("SetThreadGroupAffinity"));
    }
  }
}

WinThreadManager::~WinThreadManager() {
  debugPrintf("[WinThreadManager] Destructor.\n");
  detachMainThread();
  // The workers are asked to end before the TLS slot and the thread list go, since threadMain
  // stores its record in that slot.
  terminateAllThreads(false);
  win32::TlsFree(m_tlsIndex);
  m_topology.freeMem();
  m_threads.freeAll();
}

// Counts records, not running threads: idle ones are included, and so is a record whose thread
// could not be created, which stays in the list.
int WinThreadManager::threadCount() {
  ScopedCriticalSection lock(m_poolLock);
  return m_threads.count();
}

// The index is the one given with the thread's latest job or procedure, not its place in the list.
// A thread whose slot was never set gets -1.
int WinThreadManager::getCurrentThreadIndex() {
  auto* record = static_cast<ThreadData*>(win32::TlsGetValue(m_tlsIndex));
  return record ? record->threadIndex : -1;
}

// Fills the table once, checking before and again under the lock. A negative entry count means not
// read yet. Each entry carries the running total of processors up to and including itself, so two
// groups of 64 give 64 and 128; placeThread searches by that total.
void WinThreadManager::readTopology(ProgressCallback* progress) {
  if (m_topologyEntries.load(std::memory_order_acquire) >= 0) return;
  {
    ScopedCriticalSection lock(m_poolLock);
    if (m_topologyEntries.load(std::memory_order_relaxed) >= 0) return;
    m_topology.count = 0;
    m_groupsUsed = 0;
    m_processors = 0;
    if (threadsIgnoreNuma()) {
      const int groups = win32::GetActiveProcessorGroupCount();
      uint32_t cumulative = 0;
      for (int g = 0; g < groups; ++g) {
        cumulative += win32::GetActiveProcessorCount(win32::WORD(g));
        m_topology.append({int16_t(g), 0, cumulative});
      }
      m_groupsUsed = uint32_t(groups);
      m_processors = cumulative;
    } else {
      if (m_getLogicalProcessorInformationEx) {
        win32::DWORD length = 0;
        // The first call passes no buffer and only asks for the size. The buffer is made of 64-bit
        // words to align the records, with the length rounded up: 20 bytes take (20 + 7) / 8 = 3
        // words.
        m_getLogicalProcessorInformationEx(win32::RelationAll, nullptr, &length);
        std::vector<uint64_t> buffer((length + 7) / 8);
        auto* records = reinterpret_cast<win32::SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
        if (length > 0 && m_getLogicalProcessorInformationEx(win32::RelationAll, records, &length)) {
          uint32_t cumulative = 0;
          const auto* bytes = reinterpret_cast<const uint8_t*>(records);
          for (win32::DWORD at = 0; at < length;) {
            const auto* record =
                reinterpret_cast<const win32::SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(bytes + at);
            if (record->Relationship == win32::RelationNumaNode) {
              const win32::GROUP_AFFINITY* masks = record->NumaNode.GroupMasks;
              // One NUMA node can span several processor groups, and each of its masks becomes an
              // entry of its own.
              for (int g = 0; g < record->NumaNode.GroupCount; ++g) {
                cumulative += uint32_t(__builtin_popcountll(masks[g].Mask));
                m_topology.append({int16_t(masks[g].Group), masks[g].Mask, cumulative});
                if (masks[g].Mask) ++m_groupsUsed;
              }
            }
            // Records vary in length, so the walk advances by each one's Size; a size of 0 would
            // otherwise loop forever.
            if (record->Size == 0) break;
            at += record->Size;
          }
          m_processors = cumulative;
        }
      }
      win32::ULONG highest = 0;
      win32::DWORD_PTR processMask = 0, systemMask = 0;
      // Older per-node query, tried when the table is still empty and there is more than one node.
      // It knows no groups, so its entries all use group 0.
      if (m_topology.count == 0 && m_getNumaHighestNodeNumber && m_getNumaNodeProcessorMask &&
          m_getNumaHighestNodeNumber(&highest) && highest > 0 &&
          win32::GetProcessAffinityMask(win32::GetCurrentProcess(), &processMask, &systemMask)) {
        m_processors = uint32_t(__builtin_popcountll(processMask));
        uint32_t cumulative = 0;
        for (win32::ULONG node = 0; node <= highest; ++node) {
          win32::ULONGLONG mask = 0;
          if (!m_getNumaNodeProcessorMask(win32::BYTE(node), &mask)) {
            // A half-read table is thrown away. With no groups counted, run() then leaves thread
            // placement to the system.
            m_topology.count = 0;
            m_groupsUsed = 0;
            m_processors = 0;
            break;
          }
          // Processors outside the process's own affinity are dropped. A node left with an empty
          // mask adds nothing to the running total, so placeThread steps over it.
          mask &= processMask;
          cumulative += uint32_t(__builtin_popcountll(mask));
          m_topology.append({0, mask, cumulative});
          if (mask) ++m_groupsUsed;
        }
      }
    }
    // Stored last, with release order, so that a reader who sees a count of 0 or more without the
    // lock also sees the finished table. A count of 0 is a valid result and is not read again.
    m_topologyEntries.store(m_topology.count, std::memory_order_release);
  }
  // Reached only by the call that filled the table, so the layout is logged at most once.
  if (progress) {
    progress->logDebug("[WinThreadManager] Using %lu processor(s) in %lu group(s)",
                       (unsigned long)m_processors, (unsigned long)m_groupsUsed);
    progress->beginLogBlock();
    for (int32_t i = 0; i < m_topology.count; ++i)
      progress->logDebug("Processor group %lu mask: 0x%llX", (unsigned long)m_topology.items[i].group,
                         (unsigned long long)m_topology.items[i].mask);
    progress->endLogBlock();
  }
}

// Returns a record no other dispatcher can claim, or null if the thread could not be created. The
// caller fills in its fields and posts a message; the record becomes available again when the
// worker stores kIdle.
ThreadData* WinThreadManager::getThread(ProgressCallback* progress) {
  m_poolLock.enter();
  ThreadData* found = nullptr;
  m_threads.forEach([&](ThreadData* record) {
    // Set anew for each record, because a failed exchange overwrites it with the state it found.
    int32_t idle = ThreadData::kIdle;
    if (!found && record->state.compare_exchange_strong(idle, ThreadData::kClaimed)) found = record;
  });
  if (found) {
    m_poolLock.leave();
    return found;
  }
  auto* record = new ThreadData(this);
  *m_threads.allocate(1) = record;
  m_poolLock.leave();
  record->thread = reinterpret_cast<HANDLE>(
      win32::_beginthreadex(nullptr, unsigned(m_stackSize), threadMain, record, 0, nullptr));
  if (!record->thread) {
    // Never handed out again; the pool's reference goes with the list.
    record->state.store(ThreadData::kEnded);
    return nullptr;
  }
  // A caller that must handle window messages keeps doing so until the thread has started. Others
  // return at once, as a message posted early simply waits in the queue.
  if (progress && progress->needsMessageProcessing()) {
    while (record->state.load() == ThreadData::kStarting) {
      progress->processMessages();
      win32::Sleep(1);
    }
  }
  return record;
}

// Reuses a free counter or adds one, and sets it to the number of slices. This must happen before
// the first post, because a fast worker may decrement it immediately.
JoinCounter* WinThreadManager::takeJoinCounter(int numThreads) {
  JoinCounter* counter = nullptr;
  {
    ScopedCriticalSection lock(m_poolLock);
    m_joinCounters.forEach([&](JoinCounter& c) {
      if (!counter && !c.inUse) counter = &c;
    });
    if (!counter) counter = m_joinCounters.allocate(1);
    counter->inUse = 1;
  }
  // The dispatcher can see the count reach 0 by spinning, while the last worker still holds this
  // lock and has yet to set the event. Taking the lock waits for that late SetEvent, so the reset
  // below clears it and the next job does not appear finished at once.
  ScopedCriticalSection lock(counter->lock);
  if (counter->remaining.load() < 1) {
    if (!counter->event) counter->event = win32::CreateEvent(nullptr, 1, 0, nullptr);
    counter->remaining.store(numThreads);
    win32::ResetEvent(counter->event);
  }
  return counter;
}

// Runs at each dispatch, so a changed setting reaches reused threads too. Values outside 0 to 2
// fall back to normal priority.
void WinThreadManager::applyPriority(ThreadData* record) {
  static constexpr int kPriorities[] = {win32::THREAD_PRIORITY_NORMAL, win32::THREAD_PRIORITY_BELOW_NORMAL,
                                        win32::THREAD_PRIORITY_IDLE};
  const int wanted = m_priority.load(std::memory_order_relaxed);
  const int level = wanted >= 0 && wanted <= 2 ? wanted : 0;
  win32::SetThreadPriority(record->thread, kPriorities[level]);
  // A true argument turns the system's temporary priority boosts off, which here applies to the
  // idle level alone.
  win32::SetThreadPriorityBoost(record->thread, level == 2);
  if (SetThreadInformationFn setInformation = setThreadInformationFunction()) {
    // Naming execution speed in the control mask with a state mask of 0 switches that kind of
    // power throttling off for the thread.
    win32::THREAD_POWER_THROTTLING_STATE state{win32::THREAD_POWER_THROTTLING_CURRENT_VERSION,
                                               win32::THREAD_POWER_THROTTLING_EXECUTION_SPEED, 0};
    setInformation(record->thread, win32::ThreadPowerThrottling, &state, sizeof(state));
  }
}

// Spreads threads over the entries in proportion to their processors; k and j carry the position
// from one call to the next. With totals 64 and 128, threads 0 to 63 use entry 0 and threads 64 to
// 127 entry 1; then k reaches 128 and both restart at 0. The table must not be empty, which run()
// ensures by placing threads only when more than one group is in use.
void WinThreadManager::placeThread(ThreadData* record, uint32_t& k, int32_t& j) {
  const int32_t entries = m_topologyEntries.load(std::memory_order_acquire);
  while (j + 1 < entries && k >= m_topology.items[j].cumulative) ++j;
  const TopologyEntry& entry = m_topology.items[j];
  if (m_setThreadGroupAffinity) {
    const win32::GROUP_AFFINITY affinity{entry.mask, win32::WORD(entry.group), {}};
    m_setThreadGroupAffinity(record->thread, &affinity, nullptr);
  } else {
    win32::SetThreadAffinityMask(record->thread, win32::DWORD_PTR(entry.mask));
  }
  if (++k >= m_processors) {
    k = 0;
    j = 0;
  }
}

// Blocks until every started slice has finished, so the job and the local progress counters
// outlive their use by the workers. Returns 0 unless the abort code was set: -1 when a thread
// could not be created, or the code from the progress callback or the job. A count of 0 or less
// takes the default number of threads.
int WinThreadManager::run(int numThreads, MultiThreaded* job, ProgressCallback* progress,
                          int reportProgress) {
  if (numThreads <= 0) numThreads = getNumThreads();
  std::atomic_ref<int> abortCode(job->abortCode);
  abortCode.store(0);
  job->progress = 0;
  if (progress) {
    progress->log(kLogLevelProgress, "Setting up %i thread(s)\n", numThreads);
    progress->beginLogBlock();
  }
  readTopology(progress);
  std::unique_ptr<int[]> counters;
  // One zeroed counter per slice lets workers report progress without sharing a single counter.
  if (reportProgress && progress) counters = std::make_unique<int[]>(size_t(numThreads));

  JoinCounter* join = takeJoinCounter(numThreads);
  const uint64_t tag = zorv::currentMemoryTag();
  const bool place = m_groupsUsed > 1;
  uint32_t k = 0;
  int32_t j = 0;
  for (int index = 0; index < numThreads; ++index) {
    ThreadData* record = getThread(progress);
    if (!record) {
      // No thread for the remaining slices: stop the started ones and report it.
      abortCode.store(-1);
      ScopedCriticalSection lock(join->lock);
      // Takes off the slices that will never run. If creation fails at index 5 of 8, 3 are
      // subtracted; when the five started workers have already finished, the old value is 3 and
      // the event must be set here, as no worker is left to do it.
      if (join->remaining.fetch_sub(numThreads - index) == numThreads - index) win32::SetEvent(join->event);
      break;
    }
    // The fields are written before the post, whose queue lock makes them visible to the worker.
    // After the post they belong to the worker.
    record->job = job;
    record->abortCode = &job->abortCode;
    record->progressCounter = counters ? &counters[index] : nullptr;
    record->joinCounter = join;
    record->numThreads = numThreads;
    record->threadIndex = index;
    record->memoryTag = tag;
    applyPriority(record);
    if (place) placeThread(record, k, j);
    record->post(ThreadData::kRunJob);
  }

  const bool pumpMessages = progress && progress->needsMessageProcessing();
  for (;;) {
    int32_t remaining;
    {
      ScopedCriticalSection lock(join->lock);
      remaining = join->remaining.load();
    }
    if (remaining <= 0) break;
    if (spinUntil([join] { return join->remaining.load(std::memory_order_acquire) <= 0; })) break;
    // The 200 ms limit lets the loop refresh progress and pick up an abort while workers are busy.
    // A window message ends the wait early with a result other than WAIT_OBJECT_0, so the loop
    // carries on and processes it.
    const win32::DWORD result =
        pumpMessages ? win32::MsgWaitForMultipleObjectsEx(1, &join->event, 200, win32::QS_ALLINPUT,
                                                          win32::MWMO_INPUTAVAILABLE)
                     : win32::WaitForSingleObject(join->event, 200);
    if (result == win32::WAIT_OBJECT_0) break;
    if (!progress) continue;
    if (pumpMessages) progress->processMessages();
    if (counters) {
      int sum = std::atomic_ref<int>(job->progress).load(std::memory_order_relaxed);
      for (int i = 0; i < numThreads; ++i)
        sum += std::atomic_ref<int>(counters[i]).load(std::memory_order_relaxed);
      progress->setProgress(sum);
    }
    // Workers receive a pointer to this code, and one that has not begun its slice yet skips it.
    if (const int abort = progress->getAbort()) abortCode.store(abort);
  }
  {
    ScopedCriticalSection lock(m_poolLock);
    join->inUse = 0;
  }
  if (progress) {
    progress->endLogBlock();
    progress->log(kLogLevelProgress, "Threads completed\n");
    if (progress->needsMessageProcessing()) progress->processMessages();
  }
  return abortCode.load();
}

// Returns 0 as soon as the work is queued, not when it is done, and -1 if no thread is available.
// Nothing signals completion here, so the procedure object must stay alive until it has run.
int WinThreadManager::runProcedure(ThreadProcedure* proc, uint64_t param, int threadIndex) {
  ThreadData* record = getThread(nullptr);
  if (!record) return -1;
  record->procedure = proc;
  record->param = param;
  record->numThreads = 1;
  record->job = nullptr;
  record->joinCounter = nullptr;
  record->threadIndex = threadIndex;
  record->memoryTag = zorv::currentMemoryTag();
  applyPriority(record);
  // A reused thread may still be bound to one node by an earlier job, so its affinity is widened
  // to that of the process.
  win32::DWORD_PTR processMask = 0, systemMask = 0;
  if (win32::GetProcessAffinityMask(win32::GetCurrentProcess(), &processMask, &systemMask))
    win32::SetThreadAffinityMask(record->thread, processMask);
  record->post(ThreadData::kRunProcedure);
  return 0;
}

// Body of each pool thread: it handles messages until told to end. The thread holds its own
// reference, which keeps the record valid after the pool drops its one.
unsigned WinThreadManager::threadMain(void* parameter) {
  auto* record = static_cast<ThreadData*>(parameter);
  record->addRef();
  win32::TlsSetValue(record->pool->m_tlsIndex, record);
  // Claimed rather than idle, because the dispatcher that created the thread is about to post to
  // it; idle would let another one take it.
  record->state.store(ThreadData::kClaimed);
  {
    ScopedCriticalSection lock(record->recordLock);
    zorv::threadInitialize();
  }
  auto nameThread = [record](const char* name) {
    // Compares pointers, not text, to save a system call when the same job name comes again.
    if (name && name != record->lastName) {
      win32::nameCurrentThread(name);
      record->lastName = name;
    }
  };

  for (;;) {
    const int32_t message = record->take();
    if (message == ThreadData::kRunJob) {
      record->state.store(ThreadData::kRunning);
      MultiThreaded* job = record->job;
      // An aborted job skips the work but still goes through the join below, or the dispatcher
      // would wait forever.
      if (std::atomic_ref<int>(*record->abortCode).load() == 0) {
        nameThread(job->getName());
        setWorkerFloatingPointMode();
        {
          ScopedCriticalSection lock(record->recordLock);
          zorv::setThreadMemoryData(record, record->memoryTag);
        }
        int localProgress = 0;
        job->run(record->abortCode, record->progressCounter ? record->progressCounter : &localProgress,
                 record->threadIndex, record->numThreads);
        record->job = nullptr;
        zorv::setThreadMemoryData(nullptr, 0);
      }
      record->progressCounter = nullptr;
      // Copied before the state turns idle: from then on another dispatcher may claim the record
      // and overwrite its fields.
      JoinCounter* join = record->joinCounter;
      // Idle before the join: a dispatcher woken by the last slice must find
      // this thread free, or back-to-back jobs would keep adding threads.
      record->state.store(ThreadData::kIdle);
      // The decrement and the SetEvent share one lock, which takeJoinCounter relies on. With four
      // slices fetch_sub returns 4, 3, 2 and 1, and the last of these sets the event.
      ScopedCriticalSection lock(join->lock);
      if (join->remaining.fetch_sub(1) == 1) win32::SetEvent(join->event);
    } else if (message == ThreadData::kRunProcedure) {
      record->state.store(ThreadData::kRunning);
      nameThread(record->procedure->getName());
      setWorkerFloatingPointMode();
      zorv::setThreadMemoryData(record, record->memoryTag);
      record->procedure->run(record->param);
      record->procedure = nullptr;
      zorv::setThreadMemoryData(nullptr, 0);
      record->state.store(ThreadData::kIdle);
    } else if (message == ThreadData::kEndThread) {
      break;
    }
  }

  {
    // The pool pointer is tested and used under the same lock that terminateAllThreads holds to
    // clear it.
    ScopedCriticalSection lock(record->recordLock);
    zorv::setThreadMemoryData(nullptr, 0);
    if (record->job && record->pool) record->pool->mergeThreadTags(record->tags);
    zorv::threadTerminate();
  }
  debugPrintf("[WinThreadManager] Terminating thread %i\n", record->threadIndex);
  record->state.store(ThreadData::kEnded);
  record->release();
  debugPrintf("[WinThreadManager] Thread is terminating\n");
  return 0;
}

// Events are created on first use, so a counter may have none. They are closed before the blocks
// holding the counters are freed.
void WinThreadManager::freeJoinCounters() {
  m_joinCounters.forEach([](JoinCounter& counter) {
    if (counter.event) win32::CloseHandle(counter.event);
    counter.event = nullptr;
  });
  m_joinCounters.freeAll();
}

// Asks the threads to end, waits for them and detaches their records. The list is copied first so
// that the wait does not hold the pool lock.
void WinThreadManager::terminateAllThreads(bool force) {
  Timer timer;
  std::vector<ThreadData*> records;
  {
    ScopedCriticalSection lock(m_poolLock);
    m_threads.forEach([&](ThreadData* record) { records.push_back(record); });
  }
  debugPrintf("[WinThreadManager] Terminating %i threads\n", int(records.size()));
  handTagsToTracker();
  for (ThreadData* record : records) record->post(ThreadData::kEndThread);

  // The start time is taken once, so the 2 seconds are shared by the whole pool rather than
  // granted to each thread.
  const uint64_t start = win32::GetTickCount64();
  for (size_t i = 0; i < records.size(); ++i) {
    ThreadData* record = records[i];
    if (record->state.load() == ThreadData::kEnded) continue;
    debugPrintf("[WinThreadManager] Waiting for thread (index %d) to finish...\n", int(i));
    while (record->state.load() != ThreadData::kEnded && win32::GetTickCount64() - start < 2000) {
      win32::Sleep(1);
      // Handling messages here lets a worker that is blocked on sending one to this thread go on
      // and finish.
      if (!force) {
        win32::MSG msg;
        if (win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
          win32::TranslateMessage(&msg);
          win32::DispatchMessage(&msg);
        }
      }
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    ThreadData* record = records[i];
    if (record->state.load() == ThreadData::kEnded) continue;
    const char* name = record->procedure ? record->procedure->getName() : nullptr;
    if (!name && record->job) name = record->job->getName();
    if (name) {
      debugPrintf(
          "[WinThreadManager] Thread (index %d) with name \"%s\" did not terminate for the timeout "
          "interval.\n",
          int(i), name);
    } else {
      debugPrintf("[WinThreadManager] Thread (index %d) did not terminate for the timeout interval.\n",
                  int(i));
    }
    if (force) {
      win32::TerminateThread(record->thread, 0xFFFFFFFF);
      // A killed thread cannot store its own end state, so it is set here.
      record->state.store(ThreadData::kEnded);
    }
  }
  {
    ScopedCriticalSection lock(m_poolLock);
    for (ThreadData* record : records) {
      {
        // A thread left running must not reach back into this pool.
        ScopedCriticalSection recordLock(record->recordLock);
        record->pool = nullptr;
      }
      // Done after the record's lock is released, since this may delete the record and the lock in
      // it. If the thread still runs, its own reference keeps the record alive.
      record->release();
    }
    m_threads.clear();
    freeJoinCounters();
  }
  debugPrintf("[WinThreadManager] All threads terminated for %.3f sec\n",
              double(timer.elapsed(Timer::kMicroseconds)) * 1e-6);
}

}  // namespace ZUtils
