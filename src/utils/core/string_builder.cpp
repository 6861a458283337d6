/*
 * Builds a zero-terminated text in one buffer that lives either on the heap or, at first, in
 * storage lent by the caller. Appends that write directly reserve the new length plus one byte
 * first, then write, advance m_length and restore the terminator. Growing moves lent text to the
 * heap, after which the builder frees its own buffer. The buffer may be null while nothing has
 * been stored, so the methods that shorten or export the text check for that.
 */
#include "utils/core/string_builder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/core/base64.h"
#include "utils/core/number_text.h"

namespace ZUtils {

namespace {

constexpr int64_t kMinStep = 16;
constexpr int64_t kMaxStep = int64_t(1) << 30;

int64_t roundUp(int64_t n, int64_t step) { return (n + step - 1) / step * step; }

// The search stops at kMaxStep, so a larger n yields a result below n; 20 gives 32.
int64_t smallestPowerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n && p < kMaxStep) p <<= 1;
  return p;
}

char* heapAllocate(int64_t bytes) {
  void* p = std::malloc(size_t(bytes));
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

StringBuilder::StringBuilder(char* buffer, int64_t size, uint32_t flags)
    : m_step(1024), m_flags(flags | kCallerStorage) {
  // Without usable caller storage the builder starts empty, as if given none.
  if (!buffer || size <= 0) return;
  m_text = buffer;
  m_capacity = size;
  if (flags & kContinueText) {
    m_length = int64_t(strnlen(buffer, size_t(size)));
    if (m_length == size) {
      // No terminator within the buffer: keep what fits with one.
      m_length = size - 1;
      buffer[m_length] = 0;
    }
  } else {
    buffer[0] = 0;
  }
}

// A factor of 1 or less, or NaN, is stored as 0, which leaves growth to the granule alone.
StringBuilder::StringBuilder(int64_t granule, float factor)
    : m_step(std::clamp(granule, kMinStep, kMaxStep)),
      m_growthFactor(factor > 1.0f ? std::min(factor, 1024.0f) : 0.0f) {}

StringBuilder::StringBuilder(const char* s) : m_step(1024) {
  const size_t len = s ? std::strlen(s) : 0;
  if (len == 0) return;
  m_step = std::clamp(smallestPowerOfTwoAtLeast(int64_t(len)), kMinStep, kMaxStep);
  // The division plus one always leaves room for the terminator: 20 characters get a step and
  // capacity of 32, while 32 characters get a step of 32 and a capacity of 64.
  m_capacity = (int64_t(len) / m_step + 1) * m_step;
  m_text = heapAllocate(m_capacity);
  std::memcpy(m_text, s, len + 1);
  m_length = int64_t(len);
}

StringBuilder::StringBuilder(const CharString& s) : StringBuilder(s.ptr()) {}

StringBuilder::~StringBuilder() {
  if (!(m_flags & kCallerStorage)) std::free(m_text);
  m_text = nullptr;
  m_flags = 0;
  m_capacity = 0;
  m_length = 0;
}

// Takes the larger of the needed size and the old capacity times the growth factor, both rounded
// up to the step. With step 1024 and no factor, 1500 bytes become 2048.
void StringBuilder::grow(int64_t needed) {
  int64_t newCapacity = roundUp(needed, m_step);
  if (m_growthFactor > 1.0f) {
    const auto g = int64_t(double(m_capacity) * double(m_growthFactor));
    if (newCapacity < g) newCapacity = roundUp(g, m_step);
  }
  if (m_text && !(m_flags & kCallerStorage)) {
    void* p = std::realloc(m_text, size_t(newCapacity));
    // A failed realloc leaves the old block intact and m_text still points to it, so the text
    // survives the exception.
    if (!p) throw std::bad_alloc();
    m_text = static_cast<char*>(p);
  } else {
    char* fresh = heapAllocate(newCapacity);
    if (m_text) {
      std::memcpy(fresh, m_text, size_t(m_length) + 1);
    } else {
      fresh[0] = 0;
      m_length = 0;
    }
    m_text = fresh;
  }
  // From here on the storage is the builder's own, whatever it started in.
  m_flags &= ~(kCallerStorage | kContinueText);
  m_capacity = newCapacity;
}

void StringBuilder::append(const char* s) {
  if (!s || !*s) return;
  const size_t n = std::strlen(s);
  reserveBytes(m_length + int64_t(n) + 1);
  std::memcpy(m_text + m_length, s, n + 1);
  m_length += int64_t(n);
}

void StringBuilder::append(const char* s, int64_t n) {
  if (!s || !*s || n <= 0) return;
  // n is only an upper limit: a zero byte within it ends the copy, which keeps m_length equal to
  // the visible text.
  const void* end = std::memchr(s, 0, size_t(n));
  if (end) n = static_cast<const char*>(end) - s;
  reserveBytes(m_length + n + 1);
  std::memcpy(m_text + m_length, s, size_t(n));
  m_length += n;
  m_text[m_length] = 0;
}

void StringBuilder::appendChars(char c, unsigned n) {
  // Zero characters are refused because they would end the text before m_length.
  if (c == 0 || n == 0) return;
  reserveBytes(m_length + int64_t(n) + 1);
  std::memset(m_text + m_length, c, n);
  m_length += n;
  m_text[m_length] = 0;
}

void StringBuilder::appendInt(int value, int radix) {
  char digits[34];
  append(intToText(value, digits, radix, int32_t(sizeof digits)));
}

void StringBuilder::appendFloat(float value) { appendf("%f", double(value)); }

void StringBuilder::appendBytes(const uint8_t* data, int64_t n, int flags) {
  if (!data || n <= 0) return;
  // Base64 takes precedence; the hex flags have no effect with it.
  if (flags & kBase64) {
    n = std::min<int64_t>(n, INT_MAX);
    const int64_t added = base64Length(n);
    reserveBytes(m_length + added + 1);
    encodeBase64(data, n, m_text + m_length, '+', '/', '=');
    m_length += added;
    m_text[m_length] = 0;
    return;
  }
  const char* hex = (flags & kHexUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
  reserveBytes(m_length + 2 * n + 1);
  char* out = m_text + m_length;
  // Reversal changes the order of the bytes, not of the two digits within each: 12 AB becomes
  // "ab12".
  if (flags & kHexReversed) {
    for (int64_t i = n - 1; i >= 0; --i, out += 2) {
      out[0] = hex[data[i] >> 4];
      out[1] = hex[data[i] & 15];
    }
  } else {
    for (int64_t i = 0; i < n; ++i, out += 2) {
      out[0] = hex[data[i] >> 4];
      out[1] = hex[data[i] & 15];
    }
  }
  m_length += 2 * n;
  m_text[m_length] = 0;
}

void StringBuilder::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
}

// Formats straight into the free room first and, if that is too small, uses the length reported by
// vsnprintf to reserve and format again. With 8 bytes free, 7 characters fit at once, but 8 need
// the second pass because of the terminator.
void StringBuilder::vappendf(const char* format, va_list args) {
  if (!format || !*format) return;
  int r;
  {
    // Each pass formats from its own copy: a va_list is consumed by use.
    va_list first;
    va_copy(first, args);
    if (m_text && m_capacity > m_length) {
      const int64_t room = m_capacity - m_length;
      r = std::vsnprintf(m_text + m_length, size_t(room), format, first);
      if (r >= 0 && r < room) {
        m_length += r;
        va_end(first);
        return;
      }
      // Cuts off the partial output, so the old text stands again if formatting failed or the
      // reservation throws.
      m_text[m_length] = 0;
    } else {
      r = std::vsnprintf(nullptr, 0, format, first);
    }
    va_end(first);
  }
  if (r < 0) return;
  reserveBytes(m_length + r + 1);
  va_list second;
  va_copy(second, args);
  const int written = std::vsnprintf(m_text + m_length, size_t(m_capacity - m_length), format, second);
  va_end(second);
  if (written > 0) m_length += std::min<int64_t>(written, m_capacity - m_length - 1);
  m_text[m_length] = 0;
}

// Keeps the buffer and its capacity for further appends.
void StringBuilder::clear() {
  if (!m_text) return;
  m_length = 0;
  m_text[0] = 0;
}

// A negative n drops that many characters from the end, so -3 turns length 10 into 7. An n beyond
// the capacity enlarges the buffer but leaves the text and its length alone.
void StringBuilder::truncate(int64_t n) {
  if ((!m_text && n > 0) || m_capacity < n) grow(n);
  if (!m_text) return;
  if (n < 0) {
    m_length = -n >= m_length ? 0 : m_length + n;
  } else if (n < m_length) {
    m_length = n;
  } else {
    return;
  }
  m_text[m_length] = 0;
}

CharString StringBuilder::toCharString() const {
  if (!m_text) return CharString();
  return CharString(m_text, int(std::min<int64_t>(m_length + 1, INT_MAX - 1)));
}

}  // namespace ZUtils
