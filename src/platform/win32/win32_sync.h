#pragma once
// Win32 synchronisation objects on Linux: events, semaphores, waitable timers
// and the waits on them, plus the tick count and the performance counter.
//
// A HANDLE is a reference-counted `win32::KernelObject`; CloseHandle drops one
// reference. Other parts of this layer that need waitable or closable handles
// derive their objects from KernelObject. Named objects are not supported:
// the name arguments must be null.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/win32_error.h"

namespace win32 {

using BOOL = int;
using LONG = int32_t;
using ULONG = uint32_t;
using HANDLE = void*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
};

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x2;
inline constexpr DWORD CREATE_WAITABLE_TIMER_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x2;

// Wake masks and flags of MsgWaitForMultipleObjectsEx.
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD MWMO_WAITALL = 0x1;
inline constexpr DWORD MWMO_ALERTABLE = 0x2;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x4;

// Base of every object a HANDLE stands for. The object's mutex guards its
// state; a wait blocks on `cv` (one object) or on a WaitBlock registered with
// every object it waits for (several objects).
class KernelObject {
 public:
  enum class Kind { Event, Semaphore, Timer, Thread, MessageQueue, Other };

  explicit KernelObject(Kind kind) : kind_(kind) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  Kind kind() const { return kind_; }
  void addRef();
  void release();

  // With the mutex held: whether a wait would be satisfied now, and what a
  // satisfied wait does to the state (auto-reset, semaphore decrement).
  virtual bool signaledLocked() { return false; }
  virtual void consumeLocked() {}
  // With the mutex held: the CLOCK_MONOTONIC time (ns) at which the object
  // becomes signaled by itself, or -1 (timers only).
  virtual int64_t dueTimeLocked() const { return -1; }

  // To be called with the mutex held after the state became signaled: wakes
  // single waiters (all of them when `all`) and every multi-object waiter.
  void notifyLocked(bool all);

  struct WaitBlock {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };

  std::mutex mutex;
  std::condition_variable cv;
  int singleWaiters = 0;
  std::vector<WaitBlock*> multiWaiters;

 private:
  const Kind kind_;
  std::atomic<int32_t> refs_{1};
};

namespace detail {
// The object behind a handle, or null (last error 6) for null and pseudo handles.
KernelObject* objectFromHandle(HANDLE h);
inline HANDLE toHandle(KernelObject* object) { return static_cast<HANDLE>(object); }
// The calling thread's message queue, created on first use (win32_thread.cpp).
KernelObject* currentThreadMessageQueue();
// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonicNanoseconds();
}  // namespace detail

// Drops one reference; the object is freed with its last reference (a thread
// keeps its own object alive while it runs).
BOOL CloseHandle(HANDLE h);
// Adds a reference and answers the same handle (DuplicateHandle within the process).
HANDLE duplicateHandle(HANDLE h);

HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char16_t* name);
HANDLE CreateEventEx(void* attributes, const char16_t* name, DWORD flags, DWORD access);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphore(void* attributes, LONG initialCount, LONG maximumCount, const char16_t* name);
// Fails with ERROR_TOO_MANY_POSTS (298) when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

// Waitable timers. Due times are in 100 ns units: negative = relative to now,
// positive = absolute FILETIME (UTC). Waiting sleeps with clock_nanosleep on
// CLOCK_MONOTONIC to the due time; re-arming a timer does not shorten a wait
// already sleeping on it. Completion routines are not supported (must be null).
HANDLE CreateWaitableTimer(void* attributes, BOOL manualReset, const char16_t* name);
HANDLE CreateWaitableTimerExW(void* attributes, const char16_t* name, DWORD flags, DWORD access);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine,
                      void* completionArg, BOOL resume);
BOOL SetWaitableTimerEx(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, void* completionRoutine,
                        void* completionArg, void* wakeContext, ULONG tolerableDelayMs);
BOOL CancelWaitableTimer(HANDLE timer);

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Waits until any one object is signaled; waiting for all (waitAll) is not
// supported and fails with ERROR_NOT_SUPPORTED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects, and also returns WAIT_OBJECT_0 + count when the
// calling thread's message queue (win32_thread.h) holds a message. Every
// wake mask counts as "any message"; MWMO_WAITALL is not supported.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

void Sleep(DWORD milliseconds);
// Milliseconds of the monotonic clock (since boot).
DWORD GetTickCount();
uint64_t GetTickCount64();
// The performance counter counts nanoseconds of the monotonic clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

}  // namespace win32
