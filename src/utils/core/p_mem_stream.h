#pragma once
// An unbounded in-memory stream made of a chain of equal-sized blocks. The
// blocks live until the stream is destroyed, so the data survives Close and
// a later Open (which rewinds).
#include <cstdint>

#include "utils/core/p_stream.h"

class PMemStream : public PStream {
 public:
  explicit PMemStream(int32_t blockSize);
  ~PMemStream() override;

  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override { return ErrorCode(); }
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
  ErrorCode WriteStr(const char* text) override;
  ErrorCode Read(void* data, int32_t size, int32_t* read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override { return Seek(int64_t(m_position) + offset); }
  // `offset` is 0 or negative.
  ErrorCode SeekEnd(int64_t offset) override { return Seek(int64_t(m_size) + offset); }
  int64_t GetSize() override { return int64_t(m_size); }
  int64_t Tell() override { return int64_t(m_position); }
  int32_t IsEOF() override { return m_position == m_size; }
  int32_t IsOpen() override { return int32_t(m_open); }

 private:
  struct Block {
    char* data;
    Block* next;
  };
  Block* newBlock();

  Block* m_first = nullptr;
  uint64_t m_size = 0;  // highest position ever written
  Block* m_current = nullptr;
  uint64_t m_position = 0;
  uint32_t m_open = 0;
  uint64_t m_blockSize;
};
