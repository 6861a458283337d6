/*
 * Checks events, semaphores, waitable timers, message waits and the performance counter by their
 * observable effects: wait results, last-error codes and elapsed time. Tests of blocking waits put
 * a thread to sleep first and signal only once the kernel shows it asleep, so the wake-up path is
 * exercised and not the case where the object is already signaled. Zero-timeout waits then probe
 * what state a wait or a set left behind. Elapsed times are mostly checked from below, because a
 * loaded machine may wake a thread late but must not wake it early.
 */
#include "platform/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/win32_thread.h"
#include "support/wait_until.h"

using namespace win32;

namespace {

// Returns the raw counter value as nanoseconds without scaling. This holds only while the counter
// frequency is 1'000'000'000, which the last test here asserts.
int64_t nowNs() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

constexpr DWORD kDeadlineMs = 30000;  // reached only when a wake-up never comes

// Starts `n` threads that each wait once on `h` and count their wake-ups.
struct Waiters {
  std::atomic<int> woken{0};
  // An id of 0 means the thread has not reached its wait yet. The vector gets its full size in the
  // initializer list, because atomics cannot be moved when a vector grows, and before any thread
  // writes to its element.
  std::vector<std::atomic<pid_t>> ids;
  std::vector<std::thread> threads;
  Waiters(HANDLE h, int n) : ids(size_t(n)) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, h, i] {
        // Stored before the wait, so asleep() can look the thread up by the time it blocks.
        ids[size_t(i)] = testsupport::currentThreadId();
        if (WaitForSingleObject(h, kDeadlineMs) == WAIT_OBJECT_0) ++woken;
      });
  }
  ~Waiters() {
    // Blocks until each wait has ended. A test must signal often enough for all threads before the
    // scope closes, or the join lasts until kDeadlineMs runs out.
    for (auto& t : threads) t.join();
  }
  // How many of the threads sleep in their wait now.
  int asleep() const {
    int n = 0;
    for (const auto& id : ids) n += id.load() != 0 && testsupport::threadSleeps(id.load()) ? 1 : 0;
    return n;
  }
  // Asks for an exact number, so with three threads a call with 2 holds only once one of them has
  // left its wait.
  bool waitUntilAsleep(int n) const {
    return testsupport::waitUntil([&] { return asleep() == n; });
  }
};

void waitUntilCount(const std::atomic<int>& value, int expected) {
  // Accepts more than expected so that an overshoot ends the wait at once; the EXPECT_EQ after the
  // call then reports it. The result is dropped for the same reason: that check also reports a
  // wake-up that never came.
  testsupport::waitUntil([&] { return value.load() >= expected; });
}

}  // namespace

TEST(Win32Sync, AutoResetEventReleasesOneWaiterPerSet) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  ASSERT_NE(event, nullptr);
  {
    Waiters waiters(event, 3);
    ASSERT_TRUE(waiters.waitUntilAsleep(3));
    EXPECT_EQ(waiters.woken.load(), 0);
    SetEvent(event);
    waitUntilCount(waiters.woken, 1);
    // The other two are back asleep (or never woke): one set let one through.
    EXPECT_TRUE(waiters.waitUntilAsleep(2));
    EXPECT_EQ(waiters.woken.load(), 1);
    SetEvent(event);
    waitUntilCount(waiters.woken, 2);
    EXPECT_EQ(waiters.woken.load(), 2);
    // Releases the third waiter so that the destructor's joins can finish.
    SetEvent(event);
  }
  // Three sets were consumed by three waits, so no signal may be left over.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Win32Sync, ManualResetEventReleasesAllAndStaysSet) {
  HANDLE event = CreateEvent(nullptr, 1, 0, nullptr);
  {
    Waiters waiters(event, 4);
    ASSERT_TRUE(waiters.waitUntilAsleep(4));
    SetEvent(event);
    waitUntilCount(waiters.woken, 4);
    EXPECT_EQ(waiters.woken.load(), 4);
  }
  // Four successful waits have not consumed the signal; only ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Win32Sync, WaitTimesOutAfterItsInterval) {
  HANDLE event = CreateEventEx(nullptr, nullptr, 0, SYNCHRONIZE);
  const int64_t start = nowNs();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  EXPECT_GE(nowNs() - start, 30'000'000);
  CloseHandle(event);
}

TEST(Win32Sync, SemaphoreCountsAndRefusesToPassItsMaximum) {
  HANDLE sem = CreateSemaphore(nullptr, 1, 3, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 3, exactly the maximum, and the count before the release is reported.
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 1);
  // A refused release must leave the count at 3, which the three successful waits and the timeout
  // below confirm.
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(CreateSemaphore(nullptr, 4, 3, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(sem);
}

TEST(Win32Sync, WaitForMultipleAnswersTheLowestSignaledIndex) {
  HANDLE h[3] = {CreateEvent(nullptr, 0, 0, nullptr), CreateEvent(nullptr, 0, 0, nullptr),
                 CreateSemaphore(nullptr, 0, 10, nullptr)};
  SetEvent(h[1]);
  ReleaseSemaphore(h[2], 1, nullptr);
  // Objects 1 and 2 are both signaled. The first call answers 1 and consumes that event, the
  // second then finds the semaphore and takes its only count, and the third has nothing left and
  // times out.
  EXPECT_EQ(WaitForMultipleObjects(3, h, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, 0, 10), WAIT_TIMEOUT);
  // Taken here because the lambda runs on the setter thread, while the id it needs is that of the
  // thread that waits.
  const pid_t waiter = testsupport::currentThreadId();
  std::thread setter([&] {
    testsupport::waitUntilThreadSleeps(waiter);  // sets while the wait below sleeps
    SetEvent(h[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, h, 0, kDeadlineMs), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(3, h, 1, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  for (HANDLE x : h) CloseHandle(x);
}

TEST(Win32Sync, WaitableTimerSignalsAtItsDueTime) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        SYNCHRONIZE | TIMER_MODIFY_STATE);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);  // never set
  LARGE_INTEGER due;
  // A negative due time is relative and counts units of 100 ns: 50'000 * 100 ns = 5'000'000 ns.
  due.QuadPart = -50'000;  // 5 ms
  const int64_t start = nowNs();
  ASSERT_TRUE(SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  const int64_t elapsed = nowNs() - start;
  EXPECT_GE(elapsed, 5'000'000);  // not before its due time
  // A synchronisation timer is consumed by the wait.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  CloseHandle(timer);

  HANDLE manual = CreateWaitableTimer(nullptr, 1, nullptr);
  due.QuadPart = -10'000;
  SetWaitableTimer(manual, &due, 0, nullptr, nullptr, 0);
  EXPECT_EQ(WaitForSingleObject(manual, kDeadlineMs), WAIT_OBJECT_0);
  // The second argument of CreateWaitableTimer made this a manual-reset timer, so the first wait
  // did not consume the signal.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  CloseHandle(manual);
}

TEST(Win32Sync, PeriodicTimerSignalsRepeatedly) {
  HANDLE timer = CreateWaitableTimer(nullptr, 0, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -10'000;
  // First due after 1 ms, then every 2 ms, so the signals fall 1, 3 and 5 ms after this call.
  SetWaitableTimer(timer, &due, 2, nullptr, nullptr, 0);
  const int64_t start = nowNs();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(timer, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_GE(nowNs() - start, 5'000'000);
  CancelWaitableTimer(timer);
  // A period may have ended between the last wait and the cancel; cancelling
  // keeps that signal, but nothing comes after it.
  WaitForSingleObject(timer, 0);
  EXPECT_EQ(WaitForSingleObject(timer, 10), WAIT_TIMEOUT);
  CloseHandle(timer);
}

TEST(Win32Sync, MsgWaitReturnsOnAPostedMessage) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  MSG msg;
  PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates this thread's queue
  const DWORD self = GetCurrentThreadId();
  const pid_t waiter = testsupport::currentThreadId();
  std::thread poster([&] {
    testsupport::waitUntilThreadSleeps(waiter);  // posts while the wait below sleeps
    PostThreadMessage(self, WM_USER + 1, 7, 8);
  });
  // With one handle in the array, index 0 stands for the event and the index just past the
  // handles, 1, for a message.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, kDeadlineMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0 + 1);
  poster.join();
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  // The message was removed above and the event is not set, so neither source may answer.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Win32Sync, BadHandlesFailWithInvalidHandle) {
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE sem = CreateSemaphore(nullptr, 0, 1, nullptr);
  // The handle is live but of the wrong kind, which must fail like a null handle.
  EXPECT_FALSE(SetEvent(sem));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  CloseHandle(sem);
}

TEST(Win32Sync, PerformanceCounterCountsNanoseconds) {
  LARGE_INTEGER frequency, a, b;
  QueryPerformanceFrequency(&frequency);
  EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
  QueryPerformanceCounter(&a);
  Sleep(5);
  // Both run on one clock: the tick count read first is never ahead of the
  // counter read after it, however long the thread waits between the two.
  const uint64_t ticks = GetTickCount64();
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 5'000'000);
  // The tick count is rounded down to whole milliseconds: a clock at 12'345'678 ns gives 12 ticks,
  // or 12'000'000 ns. The next check adds back one millisecond to cover that rounding.
  EXPECT_LE(ticks * 1'000'000, uint64_t(b.QuadPart));
  EXPECT_GE(ticks * 1'000'000 + 1'000'000, uint64_t(a.QuadPart)) << "the tick count is in milliseconds of the same clock";
}
