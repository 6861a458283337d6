#pragma once
// Scope guard that makes number formatting and parsing on the calling thread use the C locale's
// "." decimal point, whatever the user's locale. It switches only the calling thread's locale
// (uselocale), so threads formatting numbers at the same time are not affected; construct and
// destroy it on the same thread.
#include <locale.h>

namespace ZUtils {

class NumericCLocale {
 public:
  NumericCLocale();
  ~NumericCLocale();
  NumericCLocale(const NumericCLocale&) = delete;
  NumericCLocale& operator=(const NumericCLocale&) = delete;

  // True when the decimal point was not "." and the thread's locale was switched.
  bool changed() const { return m_changed; }

 private:
  locale_t m_saved = nullptr;    // the thread's locale before (possibly LC_GLOBAL_LOCALE)
  locale_t m_numeric = nullptr;  // copy of it with the C locale's numeric category
  bool m_changed = false;
};

}  // namespace ZUtils
