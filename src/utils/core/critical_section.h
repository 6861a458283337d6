#pragma once
// Re-entrant lock for sections that may be held a little longer than a spin
// lock suits; spins briefly before sleeping.
#include "platform/win32/win32_critical_section.h"

namespace ZUtils {

class CriticalSection {
 public:
  // Selects initialisation without a spin count.
  struct WithoutSpinCount {};

  static constexpr win32::DWORD kSpinCount = 2000;

  CriticalSection() { win32::InitializeCriticalSectionAndSpinCount(&m_section, kSpinCount); }
  explicit CriticalSection(WithoutSpinCount) { win32::InitializeCriticalSection(&m_section); }
  ~CriticalSection() { win32::DeleteCriticalSection(&m_section); }

  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { win32::EnterCriticalSection(&m_section); }
  void leave() { win32::LeaveCriticalSection(&m_section); }
  // True when entered (also when the calling thread already holds it).
  bool tryEnter() { return win32::TryEnterCriticalSection(&m_section) != 0; }

 private:
  win32::CRITICAL_SECTION m_section;
};

// Holds a critical section entered for the lifetime of the guard.
class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(CriticalSection* section) : m_section(section) { m_section->enter(); }
  explicit ScopedCriticalSection(CriticalSection& section) : ScopedCriticalSection(&section) {}
  ~ScopedCriticalSection() { m_section->leave(); }

  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSection* m_section;
};

}  // namespace ZUtils
