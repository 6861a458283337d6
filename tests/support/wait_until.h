#pragma once
// Waiting for an event in a test: a condition polled against a generous
// deadline that only a failing test reaches, and a probe that tells when
// another thread has gone to sleep in the kernel (blocked on a lock, a
// condition or a queue) so that a test need not guess how long that takes.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

// Long enough for a loaded two-core machine; reached only when the awaited
// event never comes.
inline constexpr double kEventDeadlineSeconds = 30;
// For a server or window manager to come up beside other tests that render
// on the same two cores.
inline constexpr double kProcessStartSeconds = 120;

// Under the sanitizers everything runs several times slower (a software
// frame of a full-screen window takes tens of seconds): deadlines meant for
// frames to come stretch by this factor there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizedSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizedSlowdown = 5;
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif
#else
inline constexpr int kSanitizedSlowdown = 1;
#endif

// Polls `done` until it holds or `seconds` have passed. The poll interval is
// the one fixed pause the suite keeps: it bounds how late the event is seen,
// not how long the test waits.
inline bool waitUntil(const std::function<bool()>& done, double seconds = kEventDeadlineSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The kernel's id of the calling thread, for threadSleeps.
inline pid_t currentThreadId() { return pid_t(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process sleeps in the kernel (state S or D).
inline bool threadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

// Whether every thread of this process but the caller sleeps in the kernel:
// whatever work the others could do now has been done.
inline bool otherThreadsSleep() {
  const pid_t self = currentThreadId();
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  bool all = true;
  while (dirent* entry = readdir(tasks)) {
    const pid_t tid = pid_t(std::atoi(entry->d_name));
    if (tid > 0 && tid != self && !threadSleeps(tid)) all = false;
  }
  closedir(tasks);
  return all;
}

// Waits until the other threads have nothing left to do but wait; the way to
// see that something did not happen without guessing a time for it.
inline bool waitUntilOtherThreadsSleep(double seconds = kEventDeadlineSeconds) {
  return waitUntil(otherThreadsSleep, seconds);
}

// Waits until thread `tid` sleeps in the kernel.
inline bool waitUntilThreadSleeps(pid_t tid, double seconds = kEventDeadlineSeconds) {
  return waitUntil([tid] { return threadSleeps(tid); }, seconds);
}

}  // namespace testsupport
