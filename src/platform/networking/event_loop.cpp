/*
 * Runs a libevent base on one worker thread and lets other threads wake it or end its run.
 * EventLoopEngine owns the base and an exit event, EventLoopEvent wraps one event that calls its
 * owner's slot, and WorkerPoolThread joins an engine with a wake event. Both events are activated
 * by hand, so a wake passes from signal() through onFired to onEvent on the loop's thread. The
 * engine must be initialised before its events, and the events freed before the base.
 */
#include "platform/networking/event_loop.h"

#include <event2/event.h>

#include "platform/networking/library_start.h"

namespace Morva::Networking {

EventLoopEngine::~EventLoopEngine() { shutdownOnWorker(); }

bool EventLoopEngine::initializeOnWorker(Err& error) {
  if (m_base) return MORVA_ERR(error, Err::kNoEventLoop, "event loop already initialised");
  startEventAndTlsLibraries();
  m_base = event_base_new();
  if (!m_base) return MORVA_ERR(error, Err::kNoEventLoop, "cannot make an event loop");
  std::lock_guard guard(m_exitLock);
  m_exitEvent = event_new(
      m_base, -1, 0, [](evutil_socket_t, short, void* base) { event_base_loopbreak(static_cast<event_base*>(base)); },
      m_base);
  if (!m_exitEvent) {
    // Without its exit event the base is given up, so initialized() stays false and a later call
    // may try again.
    event_base_free(m_base);
    m_base = nullptr;
    return MORVA_ERR(error, Err::kNoEventLoop, "cannot make an event loop");
  }
  m_exitRequested = false;
  return true;
}

bool EventLoopEngine::doEvents(int mode) {
  if (!m_base) return false;
  switch (mode) {
    case kOnceNonBlocking:
      return event_base_loop(m_base, EVLOOP_NONBLOCK) >= 0;
    case kOnce:
      return event_base_loop(m_base, EVLOOP_ONCE) >= 0;
    default:
      // The flag catches an exit asked before the run, which libevent's own
      // break flag would forget when the loop starts.
      while (!m_exitRequested.load()) {
        // Signal-only events are never added to the base, so a plain run would find nothing
        // pending and return at once, turning this into a busy loop.
        if (event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY) < 0) return false;
      }
      m_exitRequested = false;
      return true;
  }
}

void EventLoopEngine::exitDoEventsLoop() {
  // The flag goes first: the activated event only breaks the current run, and doEvents would enter
  // the loop again if it still read false.
  m_exitRequested = true;
  std::lock_guard guard(m_exitLock);
  if (m_exitEvent) event_active(m_exitEvent, 0, 0);
}

void EventLoopEngine::shutdownOnWorker() {
  {
    std::lock_guard guard(m_exitLock);
    if (m_exitEvent) event_free(m_exitEvent);
    m_exitEvent = nullptr;
  }
  if (m_base) event_base_free(m_base);
  m_base = nullptr;
}

bool EventLoopEvent::init(Err& error, EventLoopEngine& engine, IEventLoopThread* owner, int timeoutMode,
                          int intervalMs) {
  if (!engine.initialized() || !owner) return MORVA_ERR(error, Err::kNoEventLoop, "no event loop for the event");
  // Frees an event left from an earlier init. It must come before the guard below, as shutdown()
  // takes the same non-recursive lock.
  shutdown();
  m_owner = owner;
  const short what = timeoutMode == kTimeoutPeriodic ? EV_PERSIST : 0;
  std::lock_guard guard(m_lock);
  m_event = event_new(engine.base(), -1, what, &EventLoopEvent::onFired, this);
  if (!m_event) return MORVA_ERR(error, Err::kNoEventLoop, "cannot make an event");
  if (timeoutMode == kTimeoutOnce || timeoutMode == kTimeoutPeriodic) {
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    const timeval interval{intervalMs / 1000, (intervalMs % 1000) * 1000};
    event_add(m_event, &interval);
  }
  return true;
}

void EventLoopEvent::signal() {
  // event_active is safe from any thread once libevent's locking is on
  // (the networking context turns it on); an event already active stays
  // active once.
  std::lock_guard guard(m_lock);
  // EV_READ is only a reason other than EV_TIMEOUT, which makes onFired pass flags 0.
  if (m_event) event_active(m_event, EV_READ, 0);
}

void EventLoopEvent::shutdown() {
  std::lock_guard guard(m_lock);
  if (m_event) event_free(m_event);
  m_event = nullptr;
}

void EventLoopEvent::onFired(int, short what, void* self) {
  auto* event = static_cast<EventLoopEvent*>(self);
  event->m_owner->onEvent(event, (what & EV_TIMEOUT) ? 1 : 0);
}

bool WorkerPoolThread::initializeOnWorker(Err& error) {
  if (!m_engine.initializeOnWorker(error)) return false;
  if (!m_wakeEvent.init(error, m_engine, this, EventLoopEvent::kSignalOnly)) {
    // Frees the base again, since the engine refuses a second initialisation while it holds one.
    m_engine.shutdownOnWorker();
    return false;
  }
  return true;
}

void WorkerPoolThread::shutdownOnWorker() {
  m_wakeEvent.shutdown();
  m_engine.shutdownOnWorker();
}

}  // namespace Morva::Networking
