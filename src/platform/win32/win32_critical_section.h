#pragma once
// Win32 critical sections on Linux: a re-entrant lock that spins up to its
// spin count before sleeping on a futex. Uncontended enter and leave stay in
// user space and are inlined; only sleeping and waking call the kernel.
#include <atomic>
#include <cstdint>

namespace win32 {

using DWORD = uint32_t;
using BOOL = int;

struct CRITICAL_SECTION {
  // 0 free, 1 held, 2 held and a thread may be sleeping on it.
  std::atomic<uint32_t> lockWord{0};
  // Id of the holding thread, 0 when free; only the holder writes its own id.
  std::atomic<uint32_t> owningThread{0};
  int32_t recursionCount = 0;
  DWORD spinCount = 0;
};

namespace detail {
uint32_t fetchThreadKey();
inline thread_local uint32_t t_threadKey = 0;

// A non-zero id of the calling thread, unique among live threads.
inline uint32_t currentThreadKey() {
  const uint32_t key = t_threadKey;
  return key ? key : (t_threadKey = fetchThreadKey());
}

void enterCriticalSectionSlow(CRITICAL_SECTION* cs);
void wakeCriticalSectionWaiter(CRITICAL_SECTION* cs);
}  // namespace detail

void InitializeCriticalSection(CRITICAL_SECTION* cs);
// Always succeeds (as on every Windows since Vista); the spin count is ignored
// on a single processor, where spinning cannot help.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

inline void EnterCriticalSection(CRITICAL_SECTION* cs) {
  const uint32_t self = detail::currentThreadKey();
  if (cs->owningThread.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return;
  }
  uint32_t expected = 0;
  if (!cs->lockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
    detail::enterCriticalSectionSlow(cs);
  cs->owningThread.store(self, std::memory_order_relaxed);
  cs->recursionCount = 1;
}

inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  const uint32_t self = detail::currentThreadKey();
  if (cs->owningThread.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return 1;
  }
  uint32_t expected = 0;
  if (!cs->lockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
    return 0;
  cs->owningThread.store(self, std::memory_order_relaxed);
  cs->recursionCount = 1;
  return 1;
}

// Must be called by the holding thread, once per enter.
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (--cs->recursionCount > 0) return;
  cs->owningThread.store(0, std::memory_order_relaxed);
  if (cs->lockWord.exchange(0, std::memory_order_release) == 2) detail::wakeCriticalSectionWaiter(cs);
}

}  // namespace win32
