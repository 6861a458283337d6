#include "platform/win32/win32_critical_section.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace win32 {
namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The word is process-private, so the cheaper private futex operations apply.
inline void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

inline void futexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool multiProcessor() {
  static const bool multi = std::thread::hardware_concurrency() > 1;
  return multi;
}

}  // namespace

namespace detail {

// Kernel thread ids are unique among live threads and never 0.
uint32_t fetchThreadKey() { return static_cast<uint32_t>(::gettid()); }

void enterCriticalSectionSlow(CRITICAL_SECTION* cs) {
  // Spin first: a short hold ends sooner than a sleep and wake-up would.
  uint32_t word = cs->lockWord.load(std::memory_order_relaxed);
  for (DWORD i = 0; i < cs->spinCount; ++i) {
    if (word == 0 &&
        cs->lockWord.compare_exchange_weak(word, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    cpuPause();
    word = cs->lockWord.load(std::memory_order_relaxed);
  }
  // Sleep, marking the word 2 so that the holder knows to wake someone. A
  // thread that gets the lock this way keeps the mark, since others may sleep.
  if (word != 2) word = cs->lockWord.exchange(2, std::memory_order_acquire);
  while (word != 0) {
    futexWait(&cs->lockWord, 2);
    word = cs->lockWord.exchange(2, std::memory_order_acquire);
  }
}

void wakeCriticalSectionWaiter(CRITICAL_SECTION* cs) { futexWakeOne(&cs->lockWord); }

}  // namespace detail

void InitializeCriticalSection(CRITICAL_SECTION* cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  cs->lockWord.store(0, std::memory_order_relaxed);
  cs->owningThread.store(0, std::memory_order_relaxed);
  cs->recursionCount = 0;
  cs->spinCount = multiProcessor() ? spinCount : 0;
  return 1;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  // Nothing is held outside the record itself.
  cs->spinCount = 0;
}

}  // namespace win32
