#pragma once
// The library's binary stream: a sequential byte channel with a position.
// Everything it writes itself is little-endian, without magic, version or
// padding: 16-bit-length ("Pascal") strings, 32-bit-length CharStrings, and
// zero-terminated text without its terminator.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"

class PStream {
 public:
  using ErrorCode = ZUtils::ErrorCode;

  PStream() = default;
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;
  virtual ~PStream();

  virtual ErrorCode Open() = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode Flush() = 0;
  // `written` / `read` are always set (0 when nothing moved); a negative
  // size moves nothing.
  virtual ErrorCode Write(const void* data, int32_t size, int32_t* written) = 0;
  virtual ErrorCode WriteStr(const char* text) = 0;
  // The low 16 bits of `length` as prefix, then that many bytes; `written`
  // reports prefix and text.
  virtual ErrorCode WritePascalStr(const char* data, int32_t length, int32_t* written);
  virtual ErrorCode Read(void* data, int32_t size, int32_t* read) = 0;
  // Fails unless exactly `size` bytes came.
  virtual ErrorCode ReadBuffer(void* data, int32_t size);
  // A Pascal string into `data`, without terminator. A stored length above
  // `capacity` (the buffer's size) fails before anything more is read.
  virtual ErrorCode ReadPascalStr(char* data, int16_t* length, int32_t* read, int32_t capacity = 65535);
  // As ReadPascalStr, terminated; `length` is the buffer size on entry and
  // the string length on return.
  virtual ErrorCode ReadPascalStr1(char* data, uint16_t* length, int32_t* read);
  virtual ErrorCode WriteCharString(const ZUtils::CharString& s);
  // The string grows with the bytes that actually arrive, so a corrupt
  // length costs no more memory than the data present; on failure `s` is
  // empty.
  virtual ErrorCode ReadCharString(ZUtils::CharString& s);
  virtual ErrorCode Seek(int64_t position) = 0;
  virtual ErrorCode SeekOff(int64_t offset) = 0;
  virtual ErrorCode SeekEnd(int64_t offset) = 0;
  virtual int64_t GetSize() = 0;
  virtual ErrorCode Truncate();
  virtual int64_t Tell() = 0;
  virtual int32_t IsEOF() = 0;
  virtual int32_t IsOpen() = 0;

  // Fails unless all `size` bytes went out.
  ErrorCode WriteBuffer(const void* data, int32_t size);
};

namespace ZUtils {
// Closes *stream when it exists, dropping the result (for clean-up paths).
void closeStreamNoThrow(PStream** stream);
}  // namespace ZUtils
