/*
 * Bounded copying, appending and formatting of zero-terminated text, plus a byte-wise comparison.
 * Appending finds the end of the existing text and hands the rest of the buffer to the copy, so
 * one function places the terminator for both.
 */
#include "utils/core/c_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ZUtils {

int copyStringN(char* dst, const char* src, int n) {
  if (n <= 0) return 0;
  size_t len = 0;
  if (src) {
    // The search ends after n - 1 bytes, so a longer src is never read further: n = 4 with
    // "abcdef" copies "abc" and returns 4.
    const void* end = std::memchr(src, 0, size_t(n - 1));
    len = end ? size_t(static_cast<const char*>(end) - src) : size_t(n - 1);
    std::memcpy(dst, src, len);
  }
  dst[len] = 0;
  return int(len) + 1;
}

int appendStringN(char* dst, const char* src, int n) {
  if (n <= 0) return 0;
  const void* end = std::memchr(dst, 0, size_t(n));
  if (!end) return 0;
  const size_t used = size_t(static_cast<const char*>(end) - dst);
  // copyStringN terminates within the free part, which holds at least the
  // terminator already there.
  return copyStringN(dst + used, src, int(size_t(n) - used));
}

int snprintf(char* buf, int n, const char* format, ...) {
  if (n <= 0) return 0;
  va_list args;
  va_start(args, format);
  const int r = std::vsnprintf(buf, size_t(n), format, args);
  va_end(args);
  if (r < 0) {
    buf[n - 1] = 0;
    return -1;
  }
  return r < n ? r : -1;
}

int compareStrings(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return int(static_cast<signed char>(*a)) - int(static_cast<signed char>(*b));
}

}  // namespace ZUtils
