/*
 * Hands jobs from calling threads to pool workers through two bounded queues of slot numbers, one
 * for free slots and one for submitted ones. A number goes from acquireSlot through submit to a
 * worker in run, which calls the group's proc and puts the number back on the free queue. m_lock
 * serialises starting, stopping and changing the pool, while the job path relies on the queues'
 * atomic counters. Slots exist from the first start on, so submit must follow it.
 */
#include "utils/core/job_queue.h"

#include <immintrin.h>

#include <algorithm>

#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace ZUtils {
namespace {

constexpr int32_t kSemaphoreMaximum = 2147483647;

void spinLock(std::atomic<int32_t>& lock) {
  int32_t expected = 0;
  while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    // A failed exchange writes the value it found into expected; left at 1, the next try would
    // succeed on a held lock.
    expected = 0;
    _mm_pause();
  }
}

}  // namespace

// ---------------------------------------------------------------- IndexQueue

JobQueue::IndexQueue::IndexQueue(int32_t capacity)
    : m_capacity(capacity),
      m_values(new int32_t[size_t(capacity)]),
      m_items(win32::CreateSemaphore(nullptr, 0, kSemaphoreMaximum, nullptr)),
      m_freeSpace(capacity),
      m_space(win32::CreateSemaphore(nullptr, 0, kSemaphoreMaximum, nullptr)) {}

JobQueue::IndexQueue::~IndexQueue() {
  win32::CloseHandle(m_items);
  win32::CloseHandle(m_space);
  delete[] m_values;
}

void JobQueue::IndexQueue::push(int32_t value) {
  // A negative counter tells how many pushers must sleep. With capacity 2 the third push finds 0,
  // leaves -1 and sleeps; the next pop finds -1 and releases the semaphore once.
  if (m_freeSpace.fetch_sub(1) < 1) win32::WaitForSingleObject(m_space, win32::INFINITE);
  spinLock(m_writeLock);
  m_values[m_writeIndex] = value;
  if (++m_writeIndex == m_capacity) m_writeIndex = 0;
  m_writeLock.store(0, std::memory_order_release);
  // Counted after the value is stored, so a popper that passes the counter finds it written.
  if (m_itemCount.fetch_add(1) < 0) win32::ReleaseSemaphore(m_items, 1, nullptr);
}

int32_t JobQueue::IndexQueue::pop() {
  if (m_itemCount.fetch_sub(1) < 1) win32::WaitForSingleObject(m_items, win32::INFINITE);
  spinLock(m_readLock);
  const int32_t value = m_values[m_readIndex];
  if (++m_readIndex == m_capacity) m_readIndex = 0;
  m_readLock.store(0, std::memory_order_release);
  if (m_freeSpace.fetch_add(1) < 0) win32::ReleaseSemaphore(m_space, 1, nullptr);
  return value;
}

// ---------------------------------------------------------------- JobQueue

JobQueue::JobQueue() : m_workerEnded(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}

JobQueue::~JobQueue() {
  // Workers blocked on the queues must not outlive them.
  {
    ScopedCriticalSection lock(m_lock);
    // Starts still unmatched collapse to one, so the single stop below really ends the workers.
    if (m_users > 1) m_users = 1;
  }
  stop();
  freeSlots();
  if (m_ownsPool) delete m_pool;
  win32::CloseHandle(m_workerEnded);
}

void JobQueue::freeSlots() {
  delete[] m_slots;
  delete m_freeSlots;
  delete m_pending;
  m_slots = nullptr;
  m_freeSlots = m_pending = nullptr;
}

bool JobQueue::setThreadManager(ThreadManager* pool) {
  ScopedCriticalSection lock(m_lock);
  if (m_users > 0) return false;
  if (pool) {
    if (pool != m_pool) {
      if (m_ownsPool) delete m_pool;
      m_pool = pool;
      m_ownsPool = 0;
    }
  } else if (!m_ownsPool) {
    m_pool = newDefaultThreadManager();
    m_ownsPool = 1;
  }
  return true;
}

bool JobQueue::start(int32_t threads, int32_t slots) {
  ScopedCriticalSection lock(m_lock);
  if (m_users++ != 0) return false;
  // Without a pool the workers would have nowhere to run.
  if (!m_pool) {
    m_pool = newDefaultThreadManager();
    m_ownsPool = 1;
  }
  if (threads <= 0) threads = getNumThreads();
  // One slot more than workers lets a caller fill a slot while all workers are busy: 8 threads and
  // 4 slots give 9.
  const int32_t capacity = std::max(slots, threads + 1);
  if (capacity != m_capacity || !m_slots) {
    freeSlots();
    m_capacity = capacity;
    m_slots = new Slot[size_t(capacity)]();
    m_freeSlots = new IndexQueue(capacity);
    m_pending = new IndexQueue(capacity);
    for (int32_t i = 0; i < capacity; ++i) m_freeSlots->push(i);
  }
  m_running.store(threads);
  for (int32_t i = 0; i < threads; ++i) m_pool->runProcedure(this, uint64_t(i));
  return true;
}

bool JobQueue::stop() {
  ScopedCriticalSection lock(m_lock);
  if (m_users <= 0) return false;
  if (--m_users != 0) return false;
  // One end marker per worker, each after the jobs queued before it.
  while (m_running.load() > 0) {
    // One marker per wait: the event resets itself, so several endings at once could merge into
    // one wake-up.
    m_pending->push(-1);
    win32::WaitForSingleObject(m_workerEnded, win32::INFINITE);
  }
  return true;
}

int32_t JobQueue::acquireSlot() { return m_freeSlots ? m_freeSlots->pop() : -1; }

void JobQueue::releaseSlot(int32_t index) { m_freeSlots->push(index); }

JobQueue::JobGroup* JobQueue::newJobGroup(JobProc* proc) {
  auto* group = new JobGroup;
  group->event = win32::CreateEvent(nullptr, 0, 0, nullptr);
  group->proc = proc;
  return group;
}

void JobQueue::deleteJobGroup(JobGroup* group) {
  if (!group) return;
  win32::CloseHandle(group->event);
  delete group;
}

void JobQueue::submit(JobGroup* group, int32_t index, void* data) {
  // Counted before the push, since a worker may finish the job before submit returns.
  group->pending.fetch_add(1);
  m_slots[index] = Slot{data, group};
  m_pending->push(index);
}

// With 3 jobs unfinished the count drops to 2 and the caller sleeps; the jobs take it to 1, 0 and
// -1, and the one that finds 0 sets the event. With none unfinished it goes from 0 to -1 without a
// sleep. The final add brings it back to 0 for the next batch.
void JobQueue::wait(JobGroup* group) {
  // The waiter's own -1 makes the last finishing job see 0 and wake it.
  if (group->pending.fetch_sub(1) >= 1) win32::WaitForSingleObject(group->event, win32::INFINITE);
  group->pending.fetch_add(1);
}

void JobQueue::run(uint64_t threadIndex) {
  for (;;) {
    const int32_t index = m_pending->pop();
    if (index < 0) break;
    const Slot slot = m_slots[index];
    slot.group->proc->process(int32_t(threadIndex), index, slot.data);
    if (slot.group->pending.fetch_sub(1) == 0) win32::SetEvent(slot.group->event);
    // The slot returns after the group is signalled, so wait can end shortly before the last slot
    // is free again.
    m_freeSlots->push(index);
  }
  m_running.fetch_sub(1);
  win32::SetEvent(m_workerEnded);
}

}  // namespace ZUtils
