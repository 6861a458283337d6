#pragma once
// One zlib stream (RFC 1950) held in memory in 2 MiB blocks, seen through
// two streams: the ZStream view compresses what is written to it and
// decompresses what is read from it; the MemoryStream view reads and writes
// the compressed bytes themselves, to copy them to and from a file.
//
// Compression pass: ZStream Open, Write..., Close (finishes the zlib stream),
// then the compressed bytes go out through the MemoryStream view (Open,
// GetSize, writeTo). Decompression pass: MemoryStream Open, readFrom, then
// ZStream Open and Read. Closing without a write leaves no compressed bytes,
// and no compressed bytes read back as no data.
#include <zlib.h>

#include <cstdint>

#include "utils/core/p_stream.h"

class ZMemStreamImpl;

class ZMemStream {
 public:
  // `level` is zlib's compression level; -1 is its default.
  explicit ZMemStream(int level = -1);
  ZMemStream(const ZMemStream&) = delete;
  ZMemStream& operator=(const ZMemStream&) = delete;
  ~ZMemStream();

  PStream* getZStream();
  PStream* getMemoryStream();
  // Appends up to n compressed bytes read from `source`.
  ZUtils::ErrorCode readFrom(PStream* source, int64_t n, int64_t* count);
  // Writes up to n compressed bytes into `target`.
  ZUtils::ErrorCode writeTo(PStream* target, int64_t n, int64_t* count);
  // Back to empty.
  void clear();

 private:
  ZMemStreamImpl* m_impl;
};

class ZMemStreamImpl {
 public:
  static constexpr int32_t kBlockSize = 2097152;
  static constexpr int32_t kStagingSize = 4096;
  // Transfers of this size or more bypass the staging buffer.
  static constexpr int32_t kDirectThreshold = 2048;

  explicit ZMemStreamImpl(int level);
  ZMemStreamImpl(const ZMemStreamImpl&) = delete;
  ZMemStreamImpl& operator=(const ZMemStreamImpl&) = delete;
  ~ZMemStreamImpl() { clear(); }

  class ZStream : public PStream {
   public:
    explicit ZStream(ZMemStreamImpl* impl) : m_impl(impl) {}
    ErrorCode Open() override { return m_impl->seekZ(0); }
    ErrorCode Close() override;
    ErrorCode Flush() override { return ErrorCode(); }
    ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
    ErrorCode WriteStr(const char* text) override;
    ErrorCode Read(void* data, int32_t size, int32_t* read) override;
    ErrorCode Seek(int64_t position) override { return m_impl->seekZ(position); }
    ErrorCode SeekOff(int64_t offset) override {
      return m_impl->seekZ(m_impl->m_uncompressedPosition + offset);
    }
    ErrorCode SeekEnd(int64_t offset) override {
      return m_impl->seekZ(m_impl->m_uncompressedPosition - offset);
    }
    int64_t GetSize() override { return m_impl->m_uncompressedSize; }
    int64_t Tell() override { return m_impl->m_uncompressedPosition; }
    int32_t IsEOF() override { return m_impl->m_atEnd; }
    int32_t IsOpen() override { return 1; }

   private:
    ZMemStreamImpl* m_impl;
  };

  class MemoryStream : public PStream {
   public:
    explicit MemoryStream(ZMemStreamImpl* impl) : m_impl(impl) {}
    ErrorCode Open() override;
    ErrorCode Close() override { return ErrorCode(); }
    ErrorCode Flush() override { return ErrorCode(); }
    ErrorCode Write(const void* data, int32_t size, int32_t* written) override;
    ErrorCode WriteStr(const char* text) override;
    ErrorCode Read(void* data, int32_t size, int32_t* read) override;
    // Seeks never fail; a position at or past the end lands on the last byte.
    ErrorCode Seek(int64_t position) override;
    ErrorCode SeekOff(int64_t offset) override { return Seek(m_impl->m_compressedPosition + offset); }
    ErrorCode SeekEnd(int64_t offset) override { return Seek(m_impl->m_compressedSize - offset); }
    int64_t GetSize() override { return m_impl->m_compressedSize; }
    int64_t Tell() override { return m_impl->m_compressedPosition; }
    int32_t IsEOF() override { return m_impl->m_compressedPosition == m_impl->m_compressedSize; }
    int32_t IsOpen() override { return 1; }

   private:
    ZMemStreamImpl* m_impl;
  };

  ZStream& zStream() { return m_zStream; }
  MemoryStream& memoryStream() { return m_memoryStream; }

  ZUtils::ErrorCode writeZ(const void* data, int64_t n);
  ZUtils::ErrorCode inflateRead(void* data, int64_t n, int64_t* count);
  ZUtils::ErrorCode seekZ(int64_t position);
  ZUtils::ErrorCode memWrite(const void* data, PStream* source, int64_t n, int64_t* count);
  ZUtils::ErrorCode memRead(void* data, PStream* target, int64_t n, int64_t* count);
  void seekMem(int64_t position);
  void clear();

 private:
  struct Block {
    unsigned char data[kBlockSize];
    Block* next;
  };
  static_assert(sizeof(Block) == 2097160);

  static Block* allocBlock();
  // Moves past a full current block, allocating the next one when asked;
  // false when there is none.
  bool nextBlockIfFull(bool allocate);
  ZUtils::ErrorCode deflateAll(const void* data, int64_t n);
  ZUtils::ErrorCode inflateData(void* data, int64_t n, int64_t* produced);

  int32_t m_level;
  ZStream m_zStream{this};
  int64_t m_uncompressedPosition = 0;
  int64_t m_uncompressedSize = 0;
  unsigned char m_staging[kStagingSize];
  int32_t m_stagingRead = 0;
  int32_t m_stagingCount = 0;
  z_stream m_deflate{};
  z_stream m_inflate{};
  int32_t m_deflateInitialized = 0;
  int32_t m_inflateInitialized = 0;
  int32_t m_written = 0;
  int32_t m_streamEnded = 0;
  int32_t m_atEnd = 0;
  MemoryStream m_memoryStream{this};
  int64_t m_compressedPosition = 0;
  int64_t m_compressedSize = 0;
  Block* m_first = nullptr;
  Block* m_current = nullptr;
  int32_t m_offset = 0;
};
