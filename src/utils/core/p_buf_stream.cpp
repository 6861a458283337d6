/*
 * Serves stream calls from one memory block that never grows through writing. Reads and writes
 * copy at m_position and advance it, clipped at the end of the block, so a transfer that runs past
 * the end succeeds with a smaller count. Seeks outside the block return an error and leave the
 * position alone.
 */
#include "utils/core/p_buf_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using ZUtils::ErrorCode;

PBufStream::~PBufStream() { freeOwned(); }

void PBufStream::freeOwned() {
  if (m_ownsBuffer) std::free(m_buffer);
  m_buffer = nullptr;
}

ErrorCode PBufStream::setBuffer(void* data, int32_t size) {
  // Has to come before m_ownsBuffer changes, as the flag still describes the old buffer here.
  freeOwned();
  m_buffer = static_cast<char*>(data);
  m_size = data && size > 0 ? size : 0;
  m_ownsBuffer = 0;
  return ErrorCode();
}

ErrorCode PBufStream::allocBuffer(uint64_t size) {
  freeOwned();
  // malloc(0) may return null, so an empty buffer still asks for one byte while m_size stays 0.
  m_buffer = static_cast<char*>(std::malloc(size ? size : 1));
  m_size = m_buffer ? int64_t(size) : 0;
  m_ownsBuffer = 1;
  m_position = 0;
  return ErrorCode();
}

ErrorCode PBufStream::Open() {
  m_position = 0;
  ++m_openCount;
  return ErrorCode();
}

ErrorCode PBufStream::Close() {
  --m_openCount;
  return ErrorCode();
}

ErrorCode PBufStream::Write(const void* data, int32_t size, int32_t* written) {
  // With 6 bytes left, a write of 10 copies 6. At the end, or for a negative size, n is not
  // positive and nothing is copied.
  const int64_t n = std::min<int64_t>(size, m_size - m_position);
  int32_t count = 0;
  if (n > 0 && data) {
    std::memcpy(m_buffer + m_position, data, size_t(n));
    m_position += n;
    count = int32_t(n);
  }
  if (written) *written = count;
  return ErrorCode();
}

ErrorCode PBufStream::WriteStr(const char* text) {
  return WriteBuffer(text, text ? int32_t(std::strlen(text)) : 0);
}

ErrorCode PBufStream::Read(void* data, int32_t size, int32_t* read) {
  if (read) *read = 0;
  if (IsEOF()) return ErrorCode();
  if (size < 0) return ErrorCode("PBufStream::Read", -1, "Invalid read size (%d)", size);
  const int64_t n = std::min<int64_t>(size, m_size - m_position);
  if (n > 0 && data) {
    std::memcpy(data, m_buffer + m_position, size_t(n));
    m_position += n;
    if (read) *read = int32_t(n);
  }
  return ErrorCode();
}

ErrorCode PBufStream::Seek(int64_t position) {
  // The end itself is a valid position; IsEOF is true there.
  if (position < 0 || position > m_size)
    return ErrorCode("PBufStream::Seek", -1, "Seek position=%lli, buffer size=%lli", (long long)position,
                     (long long)m_size);
  m_position = position;
  return ErrorCode();
}

ErrorCode PBufStream::SeekEnd(int64_t offset) {
  if (offset < 0 || offset > m_size)
    return ErrorCode("PBufStream::SeekEnd", -1, "Seek position=%lli, buffer size=%lli", (long long)offset,
                     (long long)m_size);
  // In a buffer of 100 bytes an offset of 30 gives position 70, and 0 gives the end.
  m_position = m_size - offset;
  return ErrorCode();
}
