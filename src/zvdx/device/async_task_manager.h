#pragma once
// Runs background work (image saves, shared-session requests, geometry
// reading) on a fixed number of pool workers without blocking the GUI
// thread. Tasks run in queue order; two tasks with the same non-empty name
// never run at the same time, tasks without a name run as soon as a worker
// is free.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/win32/win32_sync.h"
#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/sequence_st.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/thread_procedure.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class AsyncTask;
class AsyncTaskManager;

// The callback of waitForAll, called once per polling round.
class AsyncTaskWaitCallback {
 public:
  virtual void onWait() = 0;

 protected:
  ~AsyncTaskWaitCallback() = default;
};

// The job whose slices are the workers.
class AsyncTaskManagerExecutionThread : public ZUtils::MultiThreaded {
 public:
  explicit AsyncTaskManagerExecutionThread(AsyncTaskManager* manager);
  ~AsyncTaskManagerExecutionThread() override;
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;
  const char* getName() override { return "zvdx AsyncTaskManager Execution Thread"; }

  AsyncTaskManager* manager;
  win32::HANDLE wakeEvent;  // auto reset
};

// Occupies one pool thread for the manager's lifetime, running the workers.
class AsyncTaskManagerControlThread : public ZUtils::ThreadProcedure {
 public:
  AsyncTaskManagerControlThread(AsyncTaskManager* manager) : manager(manager), execution(manager) {}
  void run(uint64_t param) override;
  const char* getName() override { return "zvdx AsyncTaskManager Ctrl Thread"; }

  AsyncTaskManager* manager;
  AsyncTaskManagerExecutionThread execution;
  std::atomic<bool> finished{false};
};

class AsyncTaskManager {
 public:
  // The pool (not owned) must outlive the manager; workers below 1 become 1.
  AsyncTaskManager(ZUtils::ThreadManager* pool, int workers);
  // Runs every task still queued, then stops the workers.
  ~AsyncTaskManager();
  AsyncTaskManager(const AsyncTaskManager&) = delete;
  AsyncTaskManager& operator=(const AsyncTaskManager&) = delete;

  // Queues a task (null or empty name: no name) and answers its sequence
  // number, counting from 0. The task must live until its finish.
  uint32_t addTask(AsyncTask* task, const char* name);
  // Told every name as its task is queued, before the task can run; set
  // while no task is being added.
  std::function<void(const char* name)> onTaskAdded;
  // Returns when no task is queued or running, polling every 20 ms.
  void waitForAll(AsyncTaskWaitCallback* callback);

  // Under the lock: a task is queued or running.
  bool hasPendingTasks();
  uint32_t workerCount() const { return m_workers; }

 private:
  friend class AsyncTaskManagerExecutionThread;
  friend class AsyncTaskManagerControlThread;

  struct Node {
    AsyncTask* task = nullptr;
    uint32_t sequence = 0;
    uint64_t reserved = 0;
    ZUtils::CharString name;
    Node* previous = nullptr;
    Node* next = nullptr;
  };

  // Under the lock: the oldest task whose name is not running, unlinked.
  bool takeTask(AsyncTask** task, ZUtils::CharString* name);

  ZUtils::ThreadManager* m_pool;
  uint32_t m_workers;
  AsyncTaskManagerControlThread* m_control;
  ZUtils::CriticalSection m_lock;
  int32_t m_nextSequence = 0;
  uint32_t m_running = 0;
  ZUtils::StringHashMap<uint8_t> m_runningNames{10, 0.8f, 0.25f};
  ZUtils::SequenceST<Node, 1000> m_nodePool;
  Node* m_freeNodes = nullptr;
  Node m_head;  // dummy: m_head.next is the oldest node
  Node m_end;   // end marker: m_end.previous is the newest node
  int32_t m_queued = 0;
  // The stop request. Not the job's abort code: the pool clears that when
  // its run begins, which may come after a quick destruction has asked to stop.
  std::atomic<bool> m_stop{false};
};

}  // namespace zvdx
