#pragma once
#include <cstdint>

#include "utils/core/p_stream.h"

// A stream over one fixed-size buffer, owned or borrowed.
class PBufStream : public PStream {
 public:
  PBufStream() = default;
  ~PBufStream() override;

  // Uses the caller's `size` bytes without owning them (position unchanged).
  ErrorCode setBuffer(void* data, int32_t size);
  // Owns `size` new bytes; position 0.
  ErrorCode allocBuffer(uint64_t size);
  void* getBuffer() const { return m_buffer; }

  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override { return ErrorCode(); }
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
  ErrorCode WriteStr(const char* text) override;
  ErrorCode Read(void* data, int32_t size, int32_t* read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override { return Seek(m_position + offset); }
  // `offset` counts back from the end.
  ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override { return m_size; }
  int64_t Tell() override { return m_position; }
  int32_t IsEOF() override { return Tell() >= m_size; }
  int32_t IsOpen() override { return m_openCount; }

 private:
  void freeOwned();

  int32_t m_openCount = 0;
  int64_t m_position = 0;
  char* m_buffer = nullptr;
  int64_t m_size = 0;
  uint32_t m_ownsBuffer = 1;
};
