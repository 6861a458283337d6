/*
 * Tasks wait in a linked list between two dummy nodes, and pool workers take them out. addTask
 * appends under m_lock and signals the event; a woken worker keeps taking tasks until there is
 * none it may start, then sleeps again. Names of running tasks sit in a map under the same lock,
 * so that takeTask can pass over a busy one. The control procedure holds one pool thread while the
 * workers run, and the destructor waits for its finished flag.
 */
#include "zvdx/device/async_task_manager.h"

#include <algorithm>

#include "utils/core/thread_manager.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/precise_sleep.h"

namespace zvdx {

// ---------------------------------------------------------------- workers

AsyncTaskManagerExecutionThread::AsyncTaskManagerExecutionThread(AsyncTaskManager* manager)
    : manager(manager), wakeEvent(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}

AsyncTaskManagerExecutionThread::~AsyncTaskManagerExecutionThread() { win32::CloseHandle(wakeEvent); }

int AsyncTaskManagerExecutionThread::run(int*, int*, int, int) {
  AsyncTaskManager& m = *manager;
  for (;;) {
    m.m_lock.enter();
    AsyncTask* task;
    ZUtils::CharString name;
    while (m.m_queued >= 1 && m.takeTask(&task, &name)) {
      ++m.m_running;
      m.m_lock.leave();
      task->execute();
      m.m_lock.enter();
      --m.m_running;
      if (!name.isEmpty()) {
        m.m_runningNames.erase(name.ptr());
        // A worker held back by this name may look again.
        win32::SetEvent(wakeEvent);
      }
      m.m_lock.leave();
      // Runs outside the lock and after the task has stopped counting as running, so
      // hasPendingTasks may already answer false while finish is still at work.
      task->finish();
      m.m_lock.enter();
    }
    // Stopping never leaves queued work behind (queued image saves would be lost).
    const bool done = m.m_stop.load() && m.m_queued == 0;
    m.m_lock.leave();
    if (done) return 0;
    win32::WaitForSingleObject(wakeEvent, win32::INFINITE);
  }
}

void AsyncTaskManagerControlThread::run(uint64_t) {
  manager->m_pool->run(int(manager->m_workers), &execution, nullptr, 1);
  // Must stay the last access to this object: the destructor deletes it once it sees the flag.
  finished.store(true);
}

// ---------------------------------------------------------------- manager

AsyncTaskManager::AsyncTaskManager(ZUtils::ThreadManager* pool, int workers)
    : m_pool(pool), m_workers(uint32_t(std::max(workers, 1))) {
  m_head.next = &m_end;
  m_end.previous = &m_head;
  m_control = new AsyncTaskManagerControlThread(this);
  m_pool->runProcedure(m_control, 0);
}

AsyncTaskManager::~AsyncTaskManager() {
  m_stop.store(true);
  // Workers sleeping on the auto-reset event wake one per signal.
  while (!m_control->finished.load()) {
    win32::SetEvent(m_control->execution.wakeEvent);
    win32::Sleep(1);
  }
  delete m_control;
  m_nodePool.freeAll();
}

// With a task named a running and a, b queued, the scan passes over a and takes b; a keeps its
// place at the front. The name is marked as running in the same locked step, so no second worker
// can take its twin in between.
bool AsyncTaskManager::takeTask(AsyncTask** task, ZUtils::CharString* name) {
  for (Node* node = m_head.next; node != &m_end; node = node->next) {
    if (!node->name.isEmpty() && m_runningNames.contains(node->name.ptr())) continue;
    *task = node->task;
    *name = std::move(node->name);
    if (!name->isEmpty()) m_runningNames[name->ptr()] = 1;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->task = nullptr;
    node->next = m_freeNodes;
    m_freeNodes = node;
    --m_queued;
    return true;
  }
  return false;
}

uint32_t AsyncTaskManager::addTask(AsyncTask* task, const char* name) {
  if (onTaskAdded) onTaskAdded(name);
  ZUtils::ScopedCriticalSection lock(m_lock);
  const uint32_t sequence = uint32_t(m_nextSequence++);
  Node* node = m_freeNodes;
  if (node) {
    m_freeNodes = node->next;
  } else {
    node = m_nodePool.allocate(1);
  }
  node->task = task;
  node->sequence = sequence;
  node->reserved = 0;
  if (name && *name) node->name = name;
  node->previous = m_end.previous;
  node->next = &m_end;
  m_end.previous->next = node;
  m_end.previous = node;
  ++m_queued;
  win32::SetEvent(m_control->execution.wakeEvent);
  return sequence;
}

// Both counters are read under one lock, so a task on its way from queued to running is not missed
// between them.
bool AsyncTaskManager::hasPendingTasks() {
  ZUtils::ScopedCriticalSection lock(m_lock);
  return m_running != 0 || m_queued != 0;
}

void AsyncTaskManager::waitForAll(AsyncTaskWaitCallback* callback) {
  while (hasPendingTasks()) {
    if (callback) callback->onWait();
    preciseSleep(0.020);
  }
}

}  // namespace zvdx
