/*
 * Implements Windows events, semaphores, waitable timers and the waits on them with mutexes and
 * condition variables, plus sleeping and clock calls. A handle is the address of a
 * reference-counted object, and the state a wait tests is guarded by that object's mutex. A wait
 * tests and consumes the signal under that mutex, so a signal meant for one waiter goes to one.
 * Calls that signal an object change its state and then notify: a wait on one object sleeps on the
 * object's condition variable, a wait on several on a block of its own that it registers with each
 * object.
 */
#include "platform/win32/win32_sync.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace win32 {
namespace {

constexpr int64_t kNsPerMs = 1000000;

// Wall-clock time, used only to turn an absolute due time into a distance from now. The waits run
// on the monotonic clock.
int64_t realtimeNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until an absolute CLOCK_MONOTONIC time, resuming after signals.
void sleepUntil(int64_t ns) {
  // The time is absolute, so a sleep resumed after a signal does not grow longer. 1,500,000,000
  // splits into 1 s and 500,000,000 ns.
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Relies on steady_clock counting from the same origin as CLOCK_MONOTONIC, as it does in the Linux
// standard libraries.
std::chrono::steady_clock::time_point steadyPoint(int64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// -1 for an infinite wait, else the absolute monotonic deadline.
int64_t deadlineFor(DWORD milliseconds) {
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold. Zero
  // milliseconds gives a deadline of now, so a wait tests once and returns.
  return milliseconds == INFINITE ? -1 : detail::monotonicNanoseconds() + int64_t(milliseconds) * kNsPerMs;
}

// An auto-reset event is cleared by the wait that takes it and so lets one waiter through. A
// manual-reset event stays signaled until ResetEvent.
class Event final : public KernelObject {
 public:
  Event(bool manualReset, bool signaled)
      : KernelObject(Kind::Event), manualReset(manualReset), signaled(signaled) {}
  bool signaledLocked() override { return signaled; }
  void consumeLocked() override {
    if (!manualReset) signaled = false;
  }
  const bool manualReset;
  bool signaled;
};

// The count stays between 0 and maximum. consumeLocked relies on signaledLocked having answered
// true under the same lock, else the count would fall below 0.
class Semaphore final : public KernelObject {
 public:
  Semaphore(LONG count, LONG maximum) : KernelObject(Kind::Semaphore), count(count), maximum(maximum) {}
  bool signaledLocked() override { return count > 0; }
  void consumeLocked() override { --count; }
  LONG count;
  const LONG maximum;
};

// No thread drives the timer. Its state is brought up to date when a waiter asks: signaledLocked
// turns a due time that has passed into a signal, and dueTimeLocked tells the waiter how long it
// may sleep.
class WaitableTimer final : public KernelObject {
 public:
  explicit WaitableTimer(bool manualReset) : KernelObject(Kind::Timer), manualReset(manualReset) {}

  bool signaledLocked() override {
    if (armed && !signaled) {
      const int64_t now = detail::monotonicNanoseconds();
      if (now >= due) {
        signaled = true;
        if (periodNs > 0) {
          // Moves to the first period after now, so missed periods merge into one signal. With due
          // 100, period 30 and now 170, 70 / 30 + 1 = 3 periods are added and the next due time is
          // 190.
          due += periodNs * ((now - due) / periodNs + 1);
        } else {
          // A one-shot timer fires once; the signal itself stays until it is consumed.
          armed = false;
        }
      }
    }
    return signaled;
  }
  void consumeLocked() override {
    if (!manualReset) signaled = false;
  }
  int64_t dueTimeLocked() const override { return armed && !signaled ? due : -1; }

  const bool manualReset;
  bool armed = false;
  bool signaled = false;
  int64_t due = 0;
  int64_t periodNs = 0;
};

template <class T>
T* objectOfKind(HANDLE h, KernelObject::Kind kind) {
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return nullptr;
  // The cast below is valid only after this check. It reads the object, so the handle must still
  // be open.
  if (object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(object);
}

DWORD waitOne(KernelObject* object, DWORD milliseconds) {
  const int64_t deadline = deadlineFor(milliseconds);
  std::unique_lock<std::mutex> lock(object->mutex);
  for (;;) {
    // Tested before the deadline, so a wait of 0 ms still takes an object that is already
    // signaled.
    if (object->signaledLocked()) {
      object->consumeLocked();
      return WAIT_OBJECT_0;
    }
    if (deadline >= 0 && detail::monotonicNanoseconds() >= deadline) return WAIT_TIMEOUT;
    const int64_t due = object->dueTimeLocked();
    if (due >= 0) {
      // An armed timer: sleep with the high-resolution clock, not the condition variable.
      lock.unlock();
      sleepUntil(deadline < 0 ? due : std::min(due, deadline));
      lock.lock();
      continue;
    }
    // Counted under the mutex, so notifyLocked can skip the condition variable when nobody sleeps
    // on it. A wake-up proves nothing by itself; the loop tests the object again.
    ++object->singleWaiters;
    if (deadline < 0) {
      object->cv.wait(lock);
    } else {
      object->cv.wait_until(lock, steadyPoint(deadline));
    }
    --object->singleWaiters;
  }
}

// Removes one entry per call, which matches the one entry per position that waitAny adds, even if
// the same object is listed twice.
void unregister(KernelObject* object, KernelObject::WaitBlock* block) {
  std::lock_guard<std::mutex> lock(object->mutex);
  auto& list = object->multiWaiters;
  auto it = std::find(list.begin(), list.end(), block);
  if (it != list.end()) list.erase(it);
}

// Waits until one of the objects is signaled and answers its index.
DWORD waitAny(KernelObject* const* objects, DWORD count, DWORD milliseconds) {
  const int64_t deadline = deadlineFor(milliseconds);
  // Lives on this stack while objects hold its address, so every path out of the function has to
  // unregister it first.
  KernelObject::WaitBlock block;
  for (;;) {
    {
      // Cleared before registering. Clearing it later could wipe out a notification that arrived
      // in between, and the wait would sleep through it.
      std::lock_guard<std::mutex> lock(block.m);
      block.woken = false;
    }
    // Register with every object, taking the first one already signaled.
    int64_t due = -1;
    for (DWORD i = 0; i < count; ++i) {
      KernelObject* object = objects[i];
      std::unique_lock<std::mutex> lock(object->mutex);
      // Objects are tested in order, so the lowest signaled index wins and later objects are not
      // consumed. Only those before i hold the block at this point.
      if (object->signaledLocked()) {
        object->consumeLocked();
        lock.unlock();
        for (DWORD j = 0; j < i; ++j) unregister(objects[j], &block);
        return WAIT_OBJECT_0 + i;
      }
      object->multiWaiters.push_back(&block);
      const int64_t objectDue = object->dueTimeLocked();
      if (objectDue >= 0) due = due < 0 ? objectDue : std::min(due, objectDue);
    }
    // Looked at after a full pass over the objects, so even a wait of 0 ms tests each one.
    const bool timedOut = deadline >= 0 && detail::monotonicNanoseconds() >= deadline;
    if (!timedOut) {
      int64_t until = deadline;
      // Wakes at the earlier of the deadline and the first timer's due time, because no one
      // notifies when a timer falls due. The next pass then finds the timer signaled.
      if (due >= 0) until = until < 0 ? due : std::min(until, due);
      std::unique_lock<std::mutex> lock(block.m);
      if (until < 0) {
        block.cv.wait(lock, [&] { return block.woken; });
      } else {
        block.cv.wait_until(lock, steadyPoint(until), [&] { return block.woken; });
      }
    }
    // Being woken does not hand over the signal: another thread may take it first, so the next
    // pass registers and tests anew.
    for (DWORD i = 0; i < count; ++i) unregister(objects[i], &block);
    if (timedOut) return WAIT_TIMEOUT;
  }
}

DWORD waitMultiple(DWORD count, const HANDLE* handles, DWORD milliseconds, KernelObject* extra) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // One slot more than the handle limit, for the extra object.
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS + 1];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = detail::objectFromHandle(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }
  DWORD total = count;
  // Placed after the handles, so its signal answers WAIT_OBJECT_0 + count, the index Windows gives
  // for message input.
  if (extra) objects[total++] = extra;
  if (total == 0) {
    if (milliseconds != INFINITE) Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  if (total == 1) return waitOne(objects[0], milliseconds);
  return waitAny(objects, total, milliseconds);
}

// Converts a due time to the monotonic clock. A negative value is a distance in 100 ns units:
// -10,000,000 means one second from now.
int64_t dueFromLargeInteger(const LARGE_INTEGER* dueTime) {
  const int64_t now = detail::monotonicNanoseconds();
  const int64_t q = dueTime->QuadPart;
  if (q < 0) return now + (-q) * 100;
  // Absolute FILETIME: 100 ns units since 1601-01-01 UTC.
  constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;
  const int64_t unixNs = (q - kUnixEpochIn100ns) * 100;
  // The distance is fixed here, so later changes of the wall clock do not move the timer. A time
  // in the past gives a due time before now, and the next wait finds the timer signaled.
  return now + (unixNs - realtimeNanoseconds());
}

}  // namespace

// Relaxed order is enough, since the caller already holds a reference that keeps the object alive.
void KernelObject::addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void KernelObject::release() {
  // The thread that drops the last reference deletes the object; acquire-release order makes the
  // other threads' earlier writes visible to it.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The caller holds the object's mutex. Blocks of multiple waits are all woken whatever `all` says,
// since each tests the object again and those that find nothing go back to sleep.
void KernelObject::notifyLocked(bool all) {
  if (singleWaiters > 0) {
    if (all) {
      cv.notify_all();
    } else {
      cv.notify_one();
    }
  }
  for (WaitBlock* block : multiWaiters) {
    // The lock order is object first, then block. waitAny takes no object's mutex while it holds
    // the block's; the reverse order could deadlock.
    std::lock_guard<std::mutex> lock(block->m);
    block->woken = true;
    block->cv.notify_one();
  }
}

namespace detail {

KernelObject* objectFromHandle(HANDLE h) {
  const auto value = reinterpret_cast<intptr_t>(h);
  // Null and the pseudo handles of the current process (-1) and thread (-2).
  if (value == 0 || value == -1 || value == -2) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<KernelObject*>(h);
}

int64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace detail

BOOL CloseHandle(HANDLE h) {
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return 0;
  // Drops one reference, so the object lives on while duplicates of the handle are open.
  object->release();
  return 1;
}

HANDLE duplicateHandle(HANDLE h) {
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return nullptr;
  // The duplicate is the same value with one more reference, so each copy needs its own
  // CloseHandle.
  object->addRef();
  return h;
}

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char16_t* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Cleared because Windows callers read the last error after creating an object to learn whether
  // it existed before.
  SetLastError(ERROR_SUCCESS);
  return detail::toHandle(new Event(manualReset != 0, initialState != 0));
}

HANDLE CreateEventEx(void* attributes, const char16_t* name, DWORD flags, DWORD) {
  return CreateEvent(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0,
                     (flags & CREATE_EVENT_INITIAL_SET) != 0, name);
}

BOOL SetEvent(HANDLE h) {
  Event* event = objectOfKind<Event>(h, KernelObject::Kind::Event);
  if (!event) return 0;
  std::lock_guard<std::mutex> lock(event->mutex);
  // Setting a signaled event again changes nothing, so two calls before a wait let one waiter
  // through on an auto-reset event. A manual-reset event wakes all waiters, as none of them uses
  // up the signal.
  if (!event->signaled) {
    event->signaled = true;
    event->notifyLocked(event->manualReset);
  }
  return 1;
}

BOOL ResetEvent(HANDLE h) {
  Event* event = objectOfKind<Event>(h, KernelObject::Kind::Event);
  if (!event) return 0;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signaled = false;
  return 1;
}

HANDLE CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char16_t* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return detail::toHandle(new Semaphore(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  Semaphore* semaphore = objectOfKind<Semaphore>(h, KernelObject::Kind::Semaphore);
  if (!semaphore) return 0;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  // Written as a subtraction so that the sum cannot overflow. With a maximum of 10 and a count of
  // 8, releasing 3 fails because only 2 fit, and the count stays 8.
  if (releaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return 0;
  }
  if (previousCount) *previousCount = semaphore->count;
  semaphore->count += releaseCount;
  semaphore->notifyLocked(releaseCount > 1);
  return 1;
}

HANDLE CreateWaitableTimer(void*, BOOL manualReset, const char16_t* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return detail::toHandle(new WaitableTimer(manualReset != 0));
}

HANDLE CreateWaitableTimerExW(void* attributes, const char16_t* name, DWORD flags, DWORD) {
  // Every timer here has the monotonic clock's resolution, so the
  // high-resolution flag needs nothing further.
  return CreateWaitableTimer(attributes, (flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0, name);
}

BOOL SetWaitableTimerEx(HANDLE h, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine, void*,
                        void*, ULONG) {
  WaitableTimer* timer = objectOfKind<WaitableTimer>(h, KernelObject::Kind::Timer);
  if (!timer) return 0;
  if (!dueTime || periodMs < 0 || completionRoutine) {
    SetLastError(completionRoutine ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(timer->mutex);
  // Setting a timer that is already running replaces its due time and period and drops a signal
  // not yet consumed.
  timer->due = dueFromLargeInteger(dueTime);
  timer->periodNs = int64_t(periodMs) * kNsPerMs;
  timer->armed = true;
  timer->signaled = false;
  // Waiters on an unarmed timer sleep on the condition variable: let them
  // pick up the due time.
  timer->notifyLocked(true);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine,
                      void* completionArg, BOOL) {
  return SetWaitableTimerEx(h, dueTime, periodMs, completionRoutine, completionArg, nullptr, 0);
}

BOOL CancelWaitableTimer(HANDLE h) {
  WaitableTimer* timer = objectOfKind<WaitableTimer>(h, KernelObject::Kind::Timer);
  if (!timer) return 0;
  std::lock_guard<std::mutex> lock(timer->mutex);
  // Only stops the timer from firing later; a signal already recorded stays as it is.
  timer->armed = false;
  return 1;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return WAIT_FAILED;
  return waitOne(object, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Waiting for all of a single handle is the same as waiting for any, so that case is let
  // through.
  if (waitAll && count > 1) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return waitMultiple(count, handles, milliseconds, nullptr);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD,
                                  DWORD flags) {
  if ((flags & MWMO_WAITALL) && count > 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  // The thread's message queue joins the wait as one more object behind the handles.
  return waitMultiple(count, handles, milliseconds, detail::currentThreadMessageQueue());
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // Half the 64-bit range is about 146 years of nanoseconds; the loop starts over should the
    // sleep ever return.
    for (;;) sleepUntil(INT64_MAX / 2);
  }
  sleepUntil(detail::monotonicNanoseconds() + int64_t(milliseconds) * kNsPerMs);
}

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days. Differences taken in unsigned
// arithmetic stay right across one wrap.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

uint64_t GetTickCount64() { return uint64_t(detail::monotonicNanoseconds() / kNsPerMs); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return 0;
  count->QuadPart = detail::monotonicNanoseconds();
  return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return 0;
  // Counts per second. It has to match the nanoseconds QueryPerformanceCounter answers: a
  // difference of 2,500,000 is 2.5 ms.
  frequency->QuadPart = 1000000000;
  return 1;
}

}  // namespace win32
