/*
 * Builds length-prefixed strings and all-or-nothing transfers on the virtual Read and Write of the
 * derived streams. Those may move fewer bytes than asked without an error, so the helpers here
 * check the counts. Reading a string takes the prefix first and checks it against the buffer, or
 * grows the string step by step, before the text is accepted. Nothing is rewound after a failure:
 * the position stays wherever the last transfer left it.
 */
#include "utils/core/p_stream.h"

#include <algorithm>

using ZUtils::CharString;
using ZUtils::ErrorCode;

PStream::~PStream() = default;

ErrorCode PStream::WriteBuffer(const void* data, int32_t size) {
  int32_t written = 0;
  ErrorCode e = Write(data, size, &written);
  if (e) return e;
  if (written < size) return ErrorCode("PStream::WriteBuffer", -1, "%i of %i bytes written", written, size);
  return ErrorCode();
}

ErrorCode PStream::ReadBuffer(void* data, int32_t size) {
  int32_t got = 0;
  ErrorCode e = Read(data, size, &got);
  if (e) return e;
  if (got != size) return ErrorCode("PStream::ReadBuffer", -1, "Expected %i bytes, got %i", size, got);
  return ErrorCode();
}

ErrorCode PStream::WritePascalStr(const char* data, int32_t length, int32_t* written) {
  int32_t local = 0;
  if (!written) written = &local;
  // A length of 65537 is stored as 1, and only that one byte of text follows.
  const uint16_t len16 = uint16_t(length);
  ErrorCode e = Write(&len16, 2, written);
  if (e) return e;
  if (*written < 2) return ErrorCode("PStream::WritePascalStr", -1, "%i of %i bytes written", *written, 2);
  if (len16 == 0) return ErrorCode();
  // Write sets the count afresh, so the prefix's 2 bytes are added afterwards, also when the text
  // failed.
  e = Write(data, len16, written);
  *written += 2;
  return e;
}

ErrorCode PStream::ReadPascalStr(char* data, int16_t* length, int32_t* read, int32_t capacity) {
  int32_t local = 0;
  if (!read) read = &local;
  *length = 0;
  uint16_t len16 = 0;
  ErrorCode e = Read(&len16, 2, read);
  if (e) return e;
  if (*read < 2) return ErrorCode("PStream::ReadPascalStr", -1, "expected %i bytes, got %i", 2, *read);
  if (len16 > capacity)
    return ErrorCode("PStream::ReadPascalStr", -1, "Buffer length = %i too short for %i characters", capacity,
                     int(len16));
  if (len16 != 0) {
    e = ReadBuffer(data, len16);
    if (e) return e;
  }
  *read = 2 + len16;
  *length = int16_t(len16);
  return ErrorCode();
}

ErrorCode PStream::ReadPascalStr1(char* data, uint16_t* length, int32_t* read) {
  int32_t local = 0;
  if (!read) read = &local;
  // Saved first, because the same variable is cleared next and returns the string length.
  const int32_t bufferSize = *length;
  *length = 0;
  uint16_t len16 = 0;
  ErrorCode e = Read(&len16, 2, read);
  if (e) return e;
  if (*read < 2) return ErrorCode("PStream::ReadPascalStr1", -1, "expected %i bytes, got %i", 2, *read);
  // The extra one is the terminator: a buffer of 10 takes at most 9 characters.
  if (int32_t(len16) + 1 > bufferSize)
    return ErrorCode("PStream::ReadPascalStr1", -1, "Buffer length = %i too short for %i characters",
                     bufferSize, int(len16));
  if (len16 != 0) {
    e = ReadBuffer(data, len16);
    if (e) return e;
  }
  data[len16] = 0;
  *read = 2 + len16;
  *length = len16;
  return ErrorCode();
}

ErrorCode PStream::WriteCharString(const CharString& s) {
  const int32_t len = s.length();
  ErrorCode e = WriteBuffer(&len, 4);
  // An empty string is its 4-byte zero length alone.
  if (e || len == 0) return e;
  return WriteBuffer(s.ptr(), len);
}

ErrorCode PStream::ReadCharString(CharString& s) {
  int32_t len = 0;
  ErrorCode e = ReadBuffer(&len, 4);
  if (e) return e;
  s.reset();
  if (len < 0) return ErrorCode("PStream::ReadCharString", -1, "expected %i bytes, got %i", len, 0);
  if (len == 0) return ErrorCode();

  // Grow with the data that arrives instead of trusting the stored length.
  constexpr int32_t kFirstChunk = 1 << 16;
  // A length of 200000 is read with capacities 65536, 131072 and 200000.
  int32_t capacity = std::min(len, kFirstChunk);
  int32_t got = 0;
  s.reserve(capacity, false);
  while (got < len && s.ptr()) {
    if (got == capacity) {
      // Doubled in 64 bits, since twice 2^30 no longer fits an int32_t.
      capacity = int32_t(std::min<int64_t>(len, int64_t(capacity) * 2));
      s.reserve(capacity, true);
      if (!s.ptr()) break;
    }
    int32_t n = 0;
    // The pointer is fetched anew each round because reserve may have moved the text.
    e = Read(s.makeUnique() + got, capacity - got, &n);
    if (e) {
      s.reset();
      return e;
    }
    // No bytes means the data has ended; without this the loop would not finish. The length check
    // below reports it.
    if (n <= 0) break;
    got += n;
  }
  if (char* text = s.makeUnique()) text[got] = 0;
  // Both early end of data and a failed allocation arrive here, and the partial text is dropped.
  if (got != len) {
    s.reset();
    return ErrorCode("PStream::ReadCharString", -1, "expected %i bytes, got %i", len, got);
  }
  return ErrorCode();
}

// The default for streams that cannot be cut; a derived class that can overrides it.
ErrorCode PStream::Truncate() { return ErrorCode("PStream::Truncate", -1, "Not implemented"); }

namespace ZUtils {
void closeStreamNoThrow(PStream** stream) {
  // The stream is neither deleted nor is the caller's pointer cleared.
  if (stream && *stream) (void)(*stream)->Close();
}
}  // namespace ZUtils
