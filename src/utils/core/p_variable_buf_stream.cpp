/*
 * Collects written bytes in one contiguous heap buffer. m_cursor is both the write position and
 * the length, so seeking back and writing also shortens the result. Write asks reallocate for room
 * before copying; growing can move the buffer, so a pointer from getBuffer holds only until the
 * next growth or freeMem.
 */
#include "utils/core/p_variable_buf_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/zorv/zorv_alloc.h"

using ZUtils::ErrorCode;

PVariableBufStream::PVariableBufStream(int64_t granularity, float growthFactor)
    : m_granularity(std::max<int64_t>(granularity, 32)),
      m_growthFactor(growthFactor == 0.0f ? 0.0f : std::max(growthFactor, 1.25f)) {}

PVariableBufStream::~PVariableBufStream() { zorv::free(m_buffer); }

ErrorCode PVariableBufStream::Open() {
  if (m_flags & kOpen) return ErrorCode("PVariableBufStream::Open", -1, "Stream already opened");
  m_flags |= kOpen;
  return ErrorCode();
}

ErrorCode PVariableBufStream::Close() {
  // The buffer and cursor stay, so the data can still be taken, and a later Open continues after
  // it.
  m_flags &= ~kOpen;
  return ErrorCode();
}

ErrorCode PVariableBufStream::Write(const void* data, int32_t size, int32_t* written) {
  if (written) *written = 0;
  if (size <= 0 || !data) return ErrorCode();
  // One more than the data, for the spare byte: at granularity 32, 31 bytes fit a capacity of 32
  // but 32 bytes need 64.
  const int64_t needed = m_cursor + size + 1;
  if (!m_buffer || needed > m_capacity) {
    ErrorCode e = reallocate(needed);
    if (e) return e;
  }
  std::memcpy(m_buffer + m_cursor, data, size_t(size));
  m_cursor += size;
  if (written) *written = size;
  return ErrorCode();
}

ErrorCode PVariableBufStream::WriteStr(const char* text) {
  int32_t n = 0;
  return Write(text, text ? int32_t(std::strlen(text)) : 0, &n);
}

ErrorCode PVariableBufStream::Read(void* data, int32_t size, int32_t* read) {
  const int64_t n = std::clamp<int64_t>(size, 0, m_cursor);
  if (n > 0 && data) std::memcpy(data, m_buffer, size_t(n));
  if (read) *read = data ? int32_t(n) : 0;
  return ErrorCode();
}

ErrorCode PVariableBufStream::Seek(int64_t position) {
  // The limit is the capacity, not the length, so the cursor can go forward again after a seek
  // back.
  if (position < 0 || position > m_capacity)
    return ErrorCode("PVariableBufStream::Seek", -1, "Seek position = %lli, stream size = %lli",
                     (long long)position, (long long)m_capacity);
  m_cursor = position;
  return ErrorCode();
}

ErrorCode PVariableBufStream::freeMem() {
  zorv::free(m_buffer);
  m_buffer = nullptr;
  m_cursor = m_capacity = 0;
  // Also marks the stream closed.
  m_flags = 0;
  return ErrorCode();
}

ErrorCode PVariableBufStream::reallocate(int64_t minimum) {
  const auto roundUp = [this](int64_t v) { return (v + m_granularity - 1) / m_granularity * m_granularity; };
  int64_t capacity = roundUp(minimum);
  // The larger of the two sizes wins: with granularity 32, factor 1.5, capacity 256 and minimum
  // 257, rounding gives 288 and growth 384, so 384 is taken.
  if (m_growthFactor != 0.0f) {
    const int64_t grown = int64_t(double(m_capacity) * double(m_growthFactor));
    if (grown > capacity) capacity = roundUp(grown);
  }
  // Held in a local so that a failure leaves m_buffer and m_capacity as they were.
  void* p = zorv::reallocate(m_buffer, size_t(capacity));
  if (!p)
    return ErrorCode("PVariableBufStream::reallocate", -1, "Could not reallocate sufficient memory: %lld",
                     (long long)capacity);
  m_buffer = static_cast<char*>(p);
  m_capacity = capacity;
  return ErrorCode();
}
