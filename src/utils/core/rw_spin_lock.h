#pragma once
// Reader/writer spin lock in one 32-bit word for short, read-mostly sections.
// Bits 0-15 count readers, bit 16 is a holding writer, bits 17-31 count
// waiting writers; a waiting writer keeps new readers out. Not re-entrant in
// either mode.
#include <atomic>
#include <cstdint>

namespace ZUtils {

class RWSpinLock {
 public:
  static constexpr uint32_t kReaderMask = 0xFFFFu;
  static constexpr uint32_t kWriter = 0x10000u;
  static constexpr uint32_t kWaitingWriter = 0x20000u;
  static constexpr uint32_t kWriterBits = ~kReaderMask;               // held or waiting writers
  static constexpr uint32_t kWaitingMask = ~(kReaderMask | kWriter);  // waiting writers only

  RWSpinLock() = default;
  RWSpinLock(const RWSpinLock&) = delete;
  RWSpinLock& operator=(const RWSpinLock&) = delete;

  void lockRead() {
    if ((m_word.load(std::memory_order_relaxed) & kWriterBits) == 0) {
      if (((m_word.fetch_add(1, std::memory_order_acquire) + 1) & kWriterBits) == 0) return;
      m_word.fetch_sub(1, std::memory_order_relaxed);
    }
    lockReadSlow();
  }
  void unlockRead() { m_word.fetch_sub(1, std::memory_order_release); }

  void lockWrite() {
    uint32_t expected = 0;
    if (m_word.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return;
    lockWriteSlow();
  }
  void unlockWrite() { m_word.fetch_sub(kWriter, std::memory_order_release); }

  // The word as it is now; for diagnostics and tests.
  uint32_t state() const { return m_word.load(std::memory_order_relaxed); }

 private:
  void lockReadSlow();
  void lockWriteSlow();

  std::atomic<uint32_t> m_word{0};
};

}  // namespace ZUtils
