#include "utils/core/rw_spin_lock.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ZUtils {
namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One failed round: pause, and after 20000 rounds give the processor away so
// that a preempted holder can run.
class Backoff {
 public:
  void operator()() {
    cpuPause();
    if (++m_rounds >= 20000) {
      m_rounds = 0;
      sched_yield();
    } else {
      cpuPause();
    }
  }

 private:
  int m_rounds = 0;
};

}  // namespace

void RWSpinLock::lockReadSlow() {
  Backoff backoff;
  for (;;) {
    backoff();
    if ((m_word.load(std::memory_order_relaxed) & kWriterBits) == 0) {
      if (((m_word.fetch_add(1, std::memory_order_acquire) + 1) & kWriterBits) == 0) return;
      m_word.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

void RWSpinLock::lockWriteSlow() {
  Backoff backoff;
  for (;;) {
    uint32_t word = m_word.load(std::memory_order_relaxed);
    if ((word & (kReaderMask | kWriter)) == 0) {
      // Taking the word as exactly kWriter also clears every waiting mark.
      if (m_word.compare_exchange_strong(word, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    }
    if ((word & kWaitingMask) == 0) m_word.fetch_add(kWaitingWriter, std::memory_order_relaxed);
    backoff();
  }
}

}  // namespace ZUtils
