/*
 * Builds linked chains of reference-counted records, with `m_record` pointing at the newest. New
 * records come from `allocateRecord`, and putting one on top moves the reference to the old chain
 * into its `cause`, so no count changes. Releasing walks down the chain until it meets a record
 * that something else still holds. Both `toString` overloads follow the same links to print, and
 * the last two functions turn system and errno codes into text.
 */
#include "utils/core/error_code.h"

#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/win32_message.h"
#include "utils/core/c_string.h"
#include "utils/core/dual_string.h"
#include "utils/core/string_builder.h"

namespace ZUtils {
namespace {

// Messages formatted by the constructors and push keep up to 510 characters,
// those of makeError and copies up to 511.
constexpr int kFormatLimit = 511;
constexpr int kMakeErrorLimit = ErrorRecord::kMessageSize;
constexpr int kCopyChars = ErrorRecord::kMessageSize - 1;

// A fresh record from the run-time library's heap, count 1, empty message.
ErrorRecord* allocateRecord(const char* where, int code, ErrorRecord* cause) {
  void* memory = ::malloc(sizeof(ErrorRecord));
  if (!memory) return nullptr;
  auto* record = new (memory) ErrorRecord;  // leaves the message bytes alone
  record->where = where;
  record->message[0] = 0;
  record->code = code;
  record->cause = cause;
  // Must match the malloc above: whichever module drops the last reference frees the record
  // through this pointer, not through its own heap.
  record->freeRecord = &::free;
  record->refCount.store(1, std::memory_order_relaxed);
  return record;
}

void formatMessage(ErrorRecord* record, int limit, const char* format, va_list args) {
  if (!format) return;
  // A negative result means formatting failed and the array's content can't be relied on, so the
  // message becomes empty.
  if (std::vsnprintf(record->message, size_t(limit), format, args) < 0) record->message[0] = 0;
}

// The new record takes over the reference to `cause`; null without memory.
ErrorRecord* makeRecord(const char* where, int code, ErrorRecord* cause, int limit, const char* format,
                        va_list args) {
  ErrorRecord* record = allocateRecord(where, code, cause);
  if (record) formatMessage(record, limit, format, args);
  return record;
}

// Relaxed order is enough, since the caller already holds a reference that keeps the record alive.
void addRef(ErrorRecord* record) {
  if (record) record->refCount.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference; a record whose count reaches 0 drops its cause's.
// Iterative, so that long chains cannot exhaust the stack.
void releaseChain(ErrorRecord* record) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release order makes other threads' use of the record finish before it is freed.
  while (record && record->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ErrorRecord* cause = record->cause;
    record->cause = nullptr;
    record->freeRecord(record);
    record = cause;
  }
}

// The message of a record, which may come from another module: never read
// past its array.
size_t messageLength(const ErrorRecord* record) { return strnlen(record->message, kCopyChars); }

}  // namespace

ErrorCode::ErrorCode(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  m_record = makeRecord(where, code, nullptr, kFormatLimit, format, args);
  va_end(args);
}

// `m_record` takes the cause first, so if no record can be allocated the value still holds the old
// chain instead of losing it.
ErrorCode::ErrorCode(ErrorCode&& cause, const char* where, int code, const char* format, ...)
    : m_record(cause.m_record) {
  cause.m_record = nullptr;
  va_list args;
  va_start(args, format);
  if (ErrorRecord* record = makeRecord(where, code, m_record, kFormatLimit, format, args)) m_record = record;
  va_end(args);
}

ErrorCode::ErrorCode(const ErrorCode& other) noexcept : m_record(other.m_record) { addRef(m_record); }

ErrorCode& ErrorCode::operator=(const ErrorCode& other) noexcept {
  addRef(other.m_record);  // first, so that assigning a value to itself keeps it
  releaseChain(m_record);
  m_record = other.m_record;
  return *this;
}

// Without the self check, moving a value onto itself would release the chain and then keep a
// pointer to it.
ErrorCode& ErrorCode::operator=(ErrorCode&& other) noexcept {
  if (this != &other) {
    releaseChain(m_record);
    m_record = other.m_record;
    other.m_record = nullptr;
  }
  return *this;
}

ErrorCode ErrorCode::adopt(ErrorRecord* record) noexcept {
  ErrorCode result;
  result.m_record = record;
  return result;
}

void ErrorCode::makeError(ErrorCode& out, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatted before the old chain goes: the arguments may point into it.
  ErrorRecord* record = makeRecord(where, code, nullptr, kMakeErrorLimit, format, args);
  va_end(args);
  releaseChain(out.m_record);
  out.m_record = record;
}

// The reference held by `m_record` becomes the new record's `cause`, so the old top is neither
// counted up nor released.
void ErrorCode::push(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (ErrorRecord* record = makeRecord(where, code, m_record, kFormatLimit, format, args)) m_record = record;
  va_end(args);
}

void ErrorCode::pushCopy(const ErrorCode& other) {
  // Copy first, link after: other may be this very chain.
  ErrorRecord* first = nullptr;
  ErrorRecord* last = nullptr;
  // Pushing A, B onto a chain C gives A', B', C. If memory runs out after A', the result is A', C:
  // the copies made so far are still linked.
  for (const ErrorRecord* source = other.m_record; source; source = source->cause) {
    ErrorRecord* copy = allocateRecord(source->where, source->code, nullptr);
    if (!copy) break;
    const size_t length = messageLength(source);
    std::memcpy(copy->message, source->message, length);
    copy->message[length] = 0;
    if (last)
      last->cause = copy;
    else
      first = copy;
    last = copy;
  }
  if (!first) return;
  // Hands this value's reference to its old chain over to the last copy; no count changes.
  last->cause = m_record;
  m_record = first;
}

void ErrorCode::reset() noexcept {
  releaseChain(m_record);
  m_record = nullptr;
}

int ErrorCode::code(int depth) const {
  if (depth < 0) return 0;
  const ErrorRecord* record = m_record;
  // Depth 1 is the cause of the newest record; running off the end leaves null, which reads as 0.
  for (; record && depth > 0; --depth) record = record->cause;
  return record ? record->code : 0;
}

CharString ErrorCode::toString() const {
  if (!m_record) return CharString("No error");
  StringBuilder text(128, 1.7f);
  for (const ErrorRecord* record = m_record; record; record = record->cause) {
    if (record != m_record) text.append(" | ");
    if (record->where) {
      text.append("[");
      text.append(record->where);
      text.append("] ");
    }
    text.appendInt(record->code);
    if (record->message[0]) {
      text.append(": ");
      text.append(record->message, int64_t(messageLength(record)));
    }
  }
  return text.toCharString();
}

void ErrorCode::toString(char* buffer, int size) const {
  if (!m_record) {
    copyStringN(buffer, "No error", size);
    return;
  }
  if (size <= 0) return;
  buffer[0] = 0;
  int used = 0;
  // Two free bytes are the least that can hold one more character and the terminator.
  for (const ErrorRecord* record = m_record; record && size - used >= 2; record = record->cause) {
    if (record != m_record) used += copyStringN(buffer + used, " | ", size - used) - 1;
    if (record->where) {
      // A negative result ends the text: the terminator goes back to `used`, which removes
      // anything partly written for this piece.
      const int n = ZUtils::snprintf(buffer + used, size - used, "[%s] ", record->where);
      if (n < 0) {
        buffer[used] = 0;
        return;
      }
      used += n;
    }
    // The precision in "%.*s" bounds the read, so a message without a terminator is not read past
    // its array.
    const int n = record->message[0] ? ZUtils::snprintf(buffer + used, size - used, "%d: %.*s", record->code,
                                                        int(messageLength(record)), record->message)
                                     : ZUtils::snprintf(buffer + used, size - used, "%d", record->code);
    // A "[where] " already written for this record stays in the buffer; only the code and message
    // are dropped.
    if (n < 0) {
      buffer[used] = 0;
      return;
    }
    used += n;
  }
}

CharString getSystemErrorString(uint32_t code) {
  if (code == 0) return CharString();
  char storage[128];
  StringBuilder text(storage, sizeof storage);
  text.appendf("(%lu) ", static_cast<unsigned long>(code));
  char16_t* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `message`, hence
  // the cast of a pointer to a pointer. IGNORE_INSERTS is needed because no arguments are passed
  // for placeholders such as %1.
  const win32::DWORD units = win32::FormatMessageW(
      win32::FORMAT_MESSAGE_FROM_SYSTEM | win32::FORMAT_MESSAGE_IGNORE_INSERTS |
          win32::FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, win32::LANG_ENGLISH_US, reinterpret_cast<char16_t*>(&message), 0, nullptr);
  // The temporary DualString points into `message` and owns the UTF-8 copy, so the append has to
  // finish within this statement and before LocalFree.
  if (units && message) text.append(DualString(message).utf8());
  if (message) win32::LocalFree(message);
  return text.toCharString();
}

// For 0 the result is just "(0) ", with no description.
CharString getErrnoString(int errnum) {
  char storage[256];
  StringBuilder text(storage, sizeof storage);
  text.appendf("(%i) ", errnum);
  if (errnum != 0) {
    // The library's own English text, whatever the locale.
    const char* description = strerrordesc_np(errnum);
    char unknown[32];
    if (!description) {
      std::snprintf(unknown, sizeof unknown, "Unknown error %d", errnum);
      description = unknown;
    }
    // At most 127 bytes, never splitting a UTF-8 sequence.
    size_t length = strnlen(description, 128);
    // The scan limit of 128 tells a text of exactly 127 bytes, kept whole, from a longer one. If a
    // two-byte character occupies bytes 126 and 127, byte 127 is a continuation byte, so the
    // length steps back to 126 and the whole character is dropped.
    if (length > 127) {
      length = 127;
      while (length > 0 && (static_cast<unsigned char>(description[length]) & 0xC0) == 0x80) --length;
    }
    text.append(description, int64_t(length));
  }
  return text.toCharString();
}

}  // namespace ZUtils
