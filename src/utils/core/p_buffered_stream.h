#pragma once
// A fixed-size buffer in front of another stream, in one direction chosen at
// attach: reading (mode 0) or writing (mode 1). Read windows are aligned to
// multiples of the buffer size in the target. The target is neither owned
// nor opened here; in write mode the last bytes reach it at Flush, Close or
// destruction. A failed flush keeps the unwritten bytes and reports the
// error; the next Flush or Close tries them again.
#include <cstdint>

#include "utils/core/p_stream.h"

class PBufferedStream : public PStream {
 public:
  static constexpr int32_t kRead = 0;
  static constexpr int32_t kWrite = 1;

  PBufferedStream() = default;
  PBufferedStream(int32_t mode, PStream* target, uint32_t size) { attach(mode, target, size); }
  ~PBufferedStream() override;

  void attach(int32_t mode, PStream* target, uint32_t size);

  ErrorCode Open() override;
  // Flushes, then closes the target.
  ErrorCode Close() override;
  ErrorCode Flush() override;
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
  ErrorCode WriteStr(const char* text) override;
  ErrorCode Read(void* data, int32_t size, int32_t* read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override;
  int64_t Tell() override { return m_windowOffset + m_position; }
  int32_t IsEOF() override;
  int32_t IsOpen() override { return m_target ? m_target->IsOpen() : 0; }

 private:
  ErrorCode flushBuffer();
  ErrorCode prepareBuffer();
  void rebase(int64_t windowOffset);

  char* m_buffer = nullptr;
  uint32_t m_bufferSize = 0;
  PStream* m_target = nullptr;
  int64_t m_windowOffset = 0;
  uint32_t m_position = 0;
  uint32_t m_valid = 0;
  uint32_t m_flushed = 0;  // leading bytes of a dirty buffer already in the target
  uint8_t m_loaded = 0;
  uint8_t m_targetExhausted = 0;
  uint8_t m_dirty = 0;
  uint32_t m_mode = 0;
};
