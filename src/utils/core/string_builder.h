#pragma once
// Growable character buffer for composing text (log lines, error texts, file
// names) without one allocation per piece. It may start in the caller's
// storage (a stack buffer) and moves to the general heap only when the text
// outgrows it.
#include <cstdarg>
#include <cstdint>

#include "utils/core/char_string.h"

namespace ZUtils {

class StringBuilder {
 public:
  // Flag bits.
  static constexpr uint32_t kCallerStorage = 1;  // storage belongs to the caller, never freed here
  static constexpr uint32_t kContinueText = 2;   // the caller's storage already holds text to continue

  // Appends byte flags.
  static constexpr int kHexUpper = 1;
  static constexpr int kHexReversed = 2;
  static constexpr int kBase64 = 4;

  // Works in the caller's `size` bytes until the text outgrows them. Without
  // kContinueText the buffer is emptied.
  StringBuilder(char* buffer, int64_t size, uint32_t flags = 0);
  // No storage until the first append. granule is clamped to [16, 2^30];
  // a factor above 1 (at most 1024) makes the capacity grow geometrically.
  explicit StringBuilder(int64_t granule = 1024, float factor = 0.0f);
  explicit StringBuilder(const char* s);
  explicit StringBuilder(const CharString& s);
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;
  ~StringBuilder();

  void append(const char* s);
  void append(const char* s, int64_t n);  // at most n characters of s
  void append(const CharString& s) { append(s.ptr()); }
  void appendChars(char c, unsigned n);
  void appendInt(int value, int radix = 10);
  void appendFloat(float value);
  // Two hex digits per byte (kHexUpper, kHexReversed), or Base64 with kBase64.
  void appendBytes(const uint8_t* data, int64_t n, int flags = 0);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vappendf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  void clear();
  // n >= 0 cuts the text to n characters (growing the storage to n bytes
  // when smaller); n < 0 drops -n characters from the end.
  void truncate(int64_t n);
  bool isEmpty() const { return !m_text || m_length == 0 || m_text[0] == 0; }

  // Null string when there is no storage yet.
  CharString toCharString() const;

  // The text (null before the first growth); zero-terminated.
  const char* text() const { return m_text; }
  int64_t length() const { return m_length; }
  int64_t capacity() const { return m_capacity; }
  int64_t step() const { return m_step; }
  float growthFactor() const { return m_growthFactor; }
  uint32_t flags() const { return m_flags; }

 private:
  // Ensures storage of at least `needed` bytes.
  void reserveBytes(int64_t needed) {
    if (!m_text || m_capacity < needed) grow(needed);
  }
  void grow(int64_t needed);

  int64_t m_step;
  float m_growthFactor = 0.0f;
  uint32_t m_flags = 0;
  int64_t m_capacity = 0;
  int64_t m_length = 0;
  char* m_text = nullptr;
};

}  // namespace ZUtils
