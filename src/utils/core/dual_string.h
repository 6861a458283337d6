#pragma once
// A text held in UTF-8 and UTF-16 at once, for wide-character system calls.
// It points to the form it was built from (which must outlive it) and
// converts the other form on first use into storage of its own.
#include "utils/core/char_string.h"

namespace ZUtils {

class DualString {
 public:
  explicit DualString(const char* utf8);
  explicit DualString(const char16_t* wide);
  DualString(const DualString&) = delete;
  DualString& operator=(const DualString&) = delete;
  ~DualString();

  // Null when neither form exists.
  const char16_t* wide() const;
  const char* utf8() const;
  // Bytes / UTF-16 units including the terminator; 0 when there is no text.
  int utf8Size() const;
  int wideSize() const;

  CharString toCharString() const { return CharString(utf8()); }

 private:
  mutable const char* m_utf8 = nullptr;
  mutable char* m_ownedUtf8 = nullptr;
  mutable int m_utf8Size = 0;
  mutable const char16_t* m_wide = nullptr;
  mutable char16_t* m_ownedWide = nullptr;
  mutable int m_wideSize = 0;
};

}  // namespace ZUtils
