#pragma once
// The event loop a worker thread runs (an event base of libevent made on
// that thread) and the events that wake it from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/networking/morva_err.h"

struct event_base;
struct event;

namespace Morva::Networking {

class EventLoopEvent;

// The owner of events: its slot runs on the loop's thread.
class IEventLoopThread {
 public:
  virtual ~IEventLoopThread() = default;
  // `flags` bit 0: the event's time-out passed (else it was signalled).
  virtual void onEvent(EventLoopEvent* event, int flags) = 0;
  virtual void notificationReceived(int code) { (void)code; }
};

class EventLoopEngine {
 public:
  enum DoEventsMode : int {
    kOnceNonBlocking = 1,  // runs what is ready, returns at once
    kOnce = 2,             // waits for at least one event, runs it, returns
    kUntilExit = 3,        // runs until exitDoEventsLoop
  };

  EventLoopEngine() = default;
  ~EventLoopEngine();
  EventLoopEngine(const EventLoopEngine&) = delete;
  EventLoopEngine& operator=(const EventLoopEngine&) = delete;

  // Makes the event base on the calling thread, the one that then runs it;
  // false with -803 when it cannot be made or exists already.
  bool initializeOnWorker(Err& error);
  // Runs the loop (see DoEventsMode); false with -803 without a loop.
  bool doEvents(int mode);
  // Ends a kUntilExit run, from any thread, also one asked before the run
  // began; the next run starts afresh.
  void exitDoEventsLoop();
  // Frees the base; the loop's events must be gone (EventLoopEvent::shutdown).
  void shutdownOnWorker();

  bool initialized() const { return m_base != nullptr; }
  event_base* base() const { return m_base; }

 private:
  event_base* m_base = nullptr;
  // Guards m_exitEvent: an exit asked from another thread must not activate
  // it while the worker frees it.
  std::mutex m_exitLock;
  event* m_exitEvent = nullptr;
  std::atomic<bool> m_exitRequested{false};
};

class EventLoopEvent {
 public:
  enum TimeoutMode : int {
    kTimeoutOnce = 1,     // the slot runs once with bit 0 after the interval
    kTimeoutPeriodic = 2, // ... and again every interval
    kSignalOnly = 4,      // no time-out: the slot runs only when signalled
  };

  EventLoopEvent() = default;
  ~EventLoopEvent() { shutdown(); }
  EventLoopEvent(const EventLoopEvent&) = delete;
  EventLoopEvent& operator=(const EventLoopEvent&) = delete;

  // On the loop's thread, after its engine was initialised.
  bool init(Err& error, EventLoopEngine& engine, IEventLoopThread* owner, int timeoutMode = kSignalOnly,
            int intervalMs = 0);
  // From any thread: the owner's slot runs on the loop's thread, with bit 0
  // clear. Signals that come while the slot has not started yet run it once.
  void signal();
  void shutdown();

 private:
  static void onFired(int fd, short what, void* self);

  // Guards m_event: a producer's signal must not activate the event while
  // its worker frees it (the event would land in a freed base's queue).
  std::mutex m_lock;
  event* m_event = nullptr;
  IEventLoopThread* m_owner = nullptr;
};

// A worker's loop: its engine and one wake-up event whose slot is the
// owner's onEvent.
class WorkerPoolThread : public IEventLoopThread {
 public:
  ~WorkerPoolThread() override = default;

  // The engine and the wake-up event on the calling thread; -803 on failure.
  bool initializeOnWorker(Err& error);
  void shutdownOnWorker();

  EventLoopEngine& engine() { return m_engine; }
  EventLoopEvent& wakeEvent() { return m_wakeEvent; }

 protected:
  EventLoopEngine m_engine;
  EventLoopEvent m_wakeEvent;
};

}  // namespace Morva::Networking
