#pragma once
// A file as a stream, with 64-bit positions. Names are UTF-8.
//
// Flags: bits 0-1 choose how Open treats the file: 0 open an existing file,
// 1 the same and, with write access, start at its end (append), 2 open or
// create, 3 create or truncate; bit 2 (4) sequential scan, bit 3 (8) write
// through, bit 4 (16) create a new file (taking precedence). For Create,
// bits 0-1 = 1 opens or creates and appends, anything else truncates.
#include <cstdint>

#include "utils/core/p_stream.h"

class PFileStream : public PStream {
 public:
  static constexpr uint32_t kOpenExisting = 0;
  static constexpr uint32_t kAppend = 1;
  static constexpr uint32_t kOpenAlways = 2;
  static constexpr uint32_t kCreateAlways = 3;
  static constexpr uint32_t kSequentialScan = 4;
  static constexpr uint32_t kWriteThrough = 8;
  static constexpr uint32_t kCreateNew = 16;

  PFileStream() = default;
  ~PFileStream() override;

  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override;
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
  ErrorCode WriteStr(const char* text) override;
  ErrorCode Read(void* data, int32_t size, int32_t* read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  // The offset is added to the end: SeekEnd(0) is the end of the file.
  ErrorCode SeekEnd(int64_t offset) override;
  // -1 on failure.
  int64_t GetSize() override;
  // Cuts the file at the current position.
  ErrorCode Truncate() override;
  // -1 on failure.
  int64_t Tell() override;
  int32_t IsEOF() override { return Tell() >= GetSize(); }
  int32_t IsOpen() override { return m_openCount; }

  // SetFileName, then Open.
  virtual ErrorCode open(const char* name, uint32_t access, uint32_t share, uint32_t flags);
  // The size of the named file, -1 when it is not found; the stream is not touched.
  virtual int64_t QueryFileSize(const char* name);
  virtual ErrorCode SetFileName(const char* name, uint32_t access, uint32_t share, uint32_t flags);
  // Opens for reading and writing, shared for reading, whatever is stored.
  virtual ErrorCode Create(const char* name, uint32_t flags);

  // The stored name (null when none), for messages.
  const char* getFileName() const { return m_name; }

 private:
  ErrorCode seek(int64_t distance, uint32_t method, const char* where);

  int32_t m_openCount = 0;
  char* m_name = nullptr;
  uint32_t m_access = 0xC0000000;  // GENERIC_READ | GENERIC_WRITE
  uint32_t m_share = 1;            // FILE_SHARE_READ
  uint32_t m_flags = 2;
  void* m_handle = nullptr;
};
