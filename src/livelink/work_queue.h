#pragma once
// A queue of work items for one consumer thread: producers on any thread
// append under the queue's lock and wake the consumer only when it is armed,
// that is idle since its last drain; spent list nodes are kept for reuse.
#include <list>
#include <utility>

#include "platform/networking/event_loop.h"
#include "platform/win32/win32_critical_section.h"

namespace zvdx {

template <class Item>
class WorkQueue {
 public:
  WorkQueue() { win32::InitializeCriticalSectionAndSpinCount(&m_lock, 2000); }
  ~WorkQueue() { win32::DeleteCriticalSection(&m_lock); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // The consumer's wake-up event; none stops the wake-ups.
  void setConsumer(Morva::Networking::EventLoopEvent* event) {
    win32::EnterCriticalSection(&m_lock);
    m_consumer = event;
    m_armed = true;
    win32::LeaveCriticalSection(&m_lock);
  }

  void push(Item&& item) {
    win32::EnterCriticalSection(&m_lock);
    if (m_free.empty()) m_free.emplace_back();
    m_free.front() = std::move(item);
    m_items.splice(m_items.end(), m_free, m_free.begin());
    Morva::Networking::EventLoopEvent* wake = nullptr;
    if (m_consumer && m_armed) {
      m_armed = false;
      wake = m_consumer;
    }
    win32::LeaveCriticalSection(&m_lock);
    if (wake) wake->signal();
  }

  // On the consumer's thread: hands each item to `take` outside the lock,
  // items pushed meanwhile included, and re-arms once the queue is empty.
  template <class Take>
  void drain(Take&& take) {
    win32::EnterCriticalSection(&m_lock);
    while (!m_items.empty()) {
      m_armed = false;
      Item item = std::move(m_items.front());
      m_free.splice(m_free.end(), m_items, m_items.begin());
      win32::LeaveCriticalSection(&m_lock);
      take(item);
      item = Item();
      win32::EnterCriticalSection(&m_lock);
    }
    m_armed = true;
    win32::LeaveCriticalSection(&m_lock);
  }

  // Empty, and the consumer armed again after its last drain.
  bool idle() {
    win32::EnterCriticalSection(&m_lock);
    const bool idle = m_items.empty() && m_armed;
    win32::LeaveCriticalSection(&m_lock);
    return idle;
  }

  bool empty() {
    win32::EnterCriticalSection(&m_lock);
    const bool none = m_items.empty();
    win32::LeaveCriticalSection(&m_lock);
    return none;
  }

 private:
  win32::CRITICAL_SECTION m_lock;
  std::list<Item> m_items;
  std::list<Item> m_free;
  Morva::Networking::EventLoopEvent* m_consumer = nullptr;
  bool m_armed = true;
};

// Makes the worker's loop on the calling thread, the consumer of `queue`.
template <class Item>
bool startConsuming(Morva::Networking::WorkerPoolThread& worker, WorkQueue<Item>& queue, Morva::Err& error) {
  if (!worker.initializeOnWorker(error)) return false;
  queue.setConsumer(&worker.wakeEvent());
  return true;
}

// Runs the worker's loop until told to exit, then lets go of the queue.
template <class Item>
void runConsuming(Morva::Networking::WorkerPoolThread& worker, WorkQueue<Item>& queue) {
  worker.engine().doEvents(Morva::Networking::EventLoopEngine::kUntilExit);
  queue.setConsumer(nullptr);
  worker.shutdownOnWorker();
}

}  // namespace zvdx
