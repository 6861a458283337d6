#pragma once
// Error chains: empty on success, otherwise records newest first, each naming
// the failing function, a code (Win32 error, errno value or -1) and a message,
// and holding its cause. Records are shared by reference count and carry the
// function that frees them, so chains made by the renderer runtime and here
// mix freely.
#include <atomic>
#include <cstdint>

#include "utils/core/char_string.h"

namespace ZUtils {

// Layout shared with the renderer runtime's chains.
struct ErrorRecord {
  static constexpr int kMessageSize = 512;

  const char* where;  // static text (a literal), or null
  char message[kMessageSize];
  int32_t code;
  ErrorRecord* cause;
  void (*freeRecord)(void* record);
  // ErrorCode values and newer records holding this one. Atomic, so that
  // chains shared between threads are released safely.
  std::atomic<int32_t> refCount;
};
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));

class ErrorCode {
 public:
  ErrorCode() noexcept = default;
  // One new record; format may be null for an empty message. Without memory
  // the chain stays empty.
  ErrorCode(const char* where, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Takes over `cause` (left empty) and puts a new record on top of it.
  ErrorCode(ErrorCode&& cause, const char* where, int code, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  ErrorCode(const ErrorCode& other) noexcept;
  ErrorCode(ErrorCode&& other) noexcept : m_record(other.m_record) { other.m_record = nullptr; }
  ErrorCode& operator=(const ErrorCode& other) noexcept;
  ErrorCode& operator=(ErrorCode&& other) noexcept;
  ~ErrorCode() { reset(); }

  // Takes over one reference to a chain made elsewhere (by the renderer
  // runtime, with its own free function).
  static ErrorCode adopt(ErrorRecord* record) noexcept;

  // Replaces `out` by one new record; the message keeps up to 511
  // characters. Without memory `out` is left empty.
  static void makeError(ErrorCode& out, const char* where, int code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // Puts a new record on top; without memory the chain is unchanged.
  void push(const char* where, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Puts copies of all of other's records, in their order, on top.
  void pushCopy(const ErrorCode& other);

  // Releases this value's reference and leaves it empty.
  void reset() noexcept;

  bool isEmpty() const { return m_record == nullptr; }
  explicit operator bool() const { return m_record != nullptr; }
  // The code at that depth (0 = newest); 0 beyond the chain.
  int code(int depth = 0) const;
  // The newest record, for walking the chain along `cause`.
  const ErrorRecord* record() const { return m_record; }

  // "No error", or the records newest first as "[where] code: message",
  // separated by " | ".
  CharString toString() const;
  // The same text into `size` bytes, cut after the last piece that fits.
  void toString(char* buffer, int size) const;

 private:
  ErrorRecord* m_record = nullptr;
};
static_assert(sizeof(ErrorCode) == sizeof(void*));

// "(code) " and the system's US-English text with its line end; the null
// string for 0.
CharString getSystemErrorString(uint32_t code);
// "(errnum) " and the run-time library's text for a non-zero errnum.
CharString getErrnoString(int errnum);

}  // namespace ZUtils
