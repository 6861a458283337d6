#pragma once
// A write stream over one contiguous buffer that grows by a granularity and
// a growth factor; the owner takes the finished buffer (getBuffer, GetSize)
// as a whole. One spare byte beyond the data is always allocated.
#include <cstdint>

#include "utils/core/p_stream.h"

class PVariableBufStream : public PStream {
 public:
  // Granularity below 32 becomes 32; a factor of 0 keeps plain granular
  // growth, any other factor below 1.25 becomes 1.25.
  PVariableBufStream(int64_t granularity, float growthFactor);
  ~PVariableBufStream() override;

  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override { return ErrorCode(); }
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
  ErrorCode WriteStr(const char* text) override;
  // Copies from the start of the buffer, at most the length, without moving
  // the cursor.
  ErrorCode Read(void* data, int32_t size, int32_t* read) override;
  // The cursor, and with it the length, becomes the position.
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override { return Seek(m_cursor + offset); }
  ErrorCode SeekEnd(int64_t offset) override { return Seek(m_cursor - offset); }
  int64_t GetSize() override { return m_cursor; }
  int64_t Tell() override { return m_cursor; }
  int32_t IsEOF() override { return m_cursor == m_capacity; }
  int32_t IsOpen() override { return int32_t(m_flags & kOpen); }

  virtual ErrorCode freeMem();
  // Grows the buffer to hold at least `minimum` bytes.
  virtual ErrorCode reallocate(int64_t minimum);

  char* getBuffer() const { return m_buffer; }
  int64_t capacity() const { return m_capacity; }
  int64_t granularity() const { return m_granularity; }
  float growthFactor() const { return m_growthFactor; }

 private:
  static constexpr uint32_t kOpen = 1;

  char* m_buffer = nullptr;
  int64_t m_cursor = 0;
  int64_t m_capacity = 0;
  int64_t m_granularity;
  float m_growthFactor;
  uint32_t m_flags = 0;
};
