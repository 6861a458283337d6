/*
 * Runs zlib over a linked chain of fixed-size blocks. Both views share one cursor into that chain
 * (m_current, m_offset, m_compressedPosition), so using one view moves the other. Small writes
 * gather in the staging buffer and go to deflateAll() once it overflows or on Close; small reads
 * are served from the same buffer, refilled by inflateData(). Since the buffer serves both
 * directions, Close has to come before the stream is reopened for reading, or the bytes still
 * staged are dropped. Errors travel as ErrorCode, with -1000 for exhausted memory.
 */
#include "utils/core/z_mem_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using ZUtils::ErrorCode;

namespace {
// zlib checks only the major version of this text.
constexpr const char* kZlibVersion = "1.2.8";
// zlib counts avail_in and avail_out in uInt, so a 64-bit size is capped per call and the loops
// carry the rest over.
constexpr int64_t kMaxZlibChunk = 1000000000;

// 2097160 is sizeof(Block): 2097152 data bytes plus the 8-byte link. deflateAll() tests for the
// -1000 code to decide whether to drop everything.
ErrorCode allocationError(const char* where) {
  return ErrorCode(where, -1000, "Could not allocate %i bytes", 2097160);
}
}  // namespace

// ---- ZMemStream ------------------------------------------------------------

ZMemStream::ZMemStream(int level) : m_impl(new ZMemStreamImpl(level)) {}
ZMemStream::~ZMemStream() { delete m_impl; }
// Both views are members of the implementation, so the returned pointers stay owned here and end
// with this object.
PStream* ZMemStream::getZStream() { return &m_impl->zStream(); }
PStream* ZMemStream::getMemoryStream() { return &m_impl->memoryStream(); }
void ZMemStream::clear() { m_impl->clear(); }

// Reading from `source` means storing into the block chain, hence memWrite(). It starts at the
// shared cursor, so after a MemoryStream Open it overwrites from the first byte.
ErrorCode ZMemStream::readFrom(PStream* source, int64_t n, int64_t* count) {
  return m_impl->memWrite(nullptr, source, n, count);
}

ErrorCode ZMemStream::writeTo(PStream* target, int64_t n, int64_t* count) {
  return m_impl->memRead(nullptr, target, n, count);
}

// ---- views -----------------------------------------------------------------

ErrorCode ZMemStreamImpl::ZStream::Close() {
  // With no Write since the last Close there is nothing to finish. A Write of zero bytes does set
  // the flag, and Close then produces a complete zlib stream without content.
  if (!m_impl->m_written) return ErrorCode();
  ErrorCode e = m_impl->writeZ(nullptr, 0);
  // Finished once: closing again, or after reading back, adds nothing.
  m_impl->m_written = 0;
  return e;
}

ErrorCode ZMemStreamImpl::ZStream::Write(const void* data, int32_t size, int32_t* written) {
  if (written) *written = 0;
  // Null data would finish the zlib stream; only Close does that.
  if (!data || size < 0) return ErrorCode();
  ErrorCode e = m_impl->writeZ(data, size);
  if (!e && written) *written = size;
  return e;
}

ErrorCode ZMemStreamImpl::ZStream::WriteStr(const char* text) {
  int32_t n = 0;
  return Write(text, text ? int32_t(std::strlen(text)) : 0, &n);
}

ErrorCode ZMemStreamImpl::ZStream::Read(void* data, int32_t size, int32_t* read) {
  if (read) *read = 0;
  if (size <= 0) return ErrorCode();
  int64_t count = 0;
  ErrorCode e = m_impl->inflateRead(data, size, &count);
  // The count is passed on even with an error, because those bytes were already delivered.
  if (read) *read = int32_t(count);
  return e;
}

// Rewinds only the compressed cursor. The zlib states and the staging buffer keep their contents,
// so decompressing still needs a ZStream Open.
ErrorCode ZMemStreamImpl::MemoryStream::Open() {
  m_impl->m_compressedPosition = 0;
  m_impl->m_current = m_impl->m_first;
  m_impl->m_offset = 0;
  return ErrorCode();
}

ErrorCode ZMemStreamImpl::MemoryStream::Write(const void* data, int32_t size, int32_t* written) {
  int64_t count = 0;
  ErrorCode e = size > 0 && data ? m_impl->memWrite(data, nullptr, size, &count) : ErrorCode();
  if (written) *written = int32_t(count);
  return e;
}

ErrorCode ZMemStreamImpl::MemoryStream::WriteStr(const char* text) {
  int32_t n = 0;
  return Write(text, text ? int32_t(std::strlen(text)) : 0, &n);
}

ErrorCode ZMemStreamImpl::MemoryStream::Read(void* data, int32_t size, int32_t* read) {
  int64_t count = 0;
  // memRead() sets an error only when writing to a target, and there is none here; a short read
  // shows in the count.
  if (size > 0) (void)m_impl->memRead(data, nullptr, size, &count);
  if (read) *read = int32_t(count);
  return ErrorCode();
}

ErrorCode ZMemStreamImpl::MemoryStream::Seek(int64_t position) {
  m_impl->seekMem(position);
  return ErrorCode();
}

// ---- implementation ----------------------------------------------------------

ZMemStreamImpl::ZMemStreamImpl(int level) : m_level(level) {}

ZMemStreamImpl::Block* ZMemStreamImpl::allocBlock() {
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (b) b->next = nullptr;
  return b;
}

// m_offset can rest at kBlockSize after an exact fill; the move is put off until more is
// transferred. An existing next block is reused before a new one is allocated, so a pass after a
// rewind overwrites the old chain.
bool ZMemStreamImpl::nextBlockIfFull(bool allocate) {
  if (m_offset < kBlockSize) return true;
  if (!m_current->next) {
    if (!allocate) return false;
    m_current->next = allocBlock();
    if (!m_current->next) return false;
  }
  m_current = m_current->next;
  m_offset = 0;
  return true;
}

// Also runs from the destructor and after a failed allocation, so it copes with an empty chain and
// zlib states that were never initialised. The compression level is kept.
void ZMemStreamImpl::clear() {
  for (Block* b = m_first; b;) {
    Block* next = b->next;
    std::free(b);
    b = next;
  }
  m_first = m_current = nullptr;
  m_offset = 0;
  m_compressedPosition = m_compressedSize = 0;
  m_stagingRead = m_stagingCount = 0;
  if (m_deflateInitialized) deflateEnd(&m_deflate);
  if (m_inflateInitialized) inflateEnd(&m_inflate);
  m_deflate = z_stream{};
  m_inflate = z_stream{};
  m_deflateInitialized = m_inflateInitialized = 0;
  m_uncompressedPosition = m_uncompressedSize = 0;
  m_written = 0;
  m_streamEnded = m_atEnd = 0;
}

// Null data means finish: flush the staging buffer, then end the zlib stream. Writes of
// kDirectThreshold bytes or more skip staging, but what is already staged is compressed first to
// keep the byte order.
ErrorCode ZMemStreamImpl::writeZ(const void* data, int64_t n) {
  m_written = 1;
  const auto* p = static_cast<const unsigned char*>(data);
  int64_t remaining = p ? n : 0;
  ErrorCode e;
  if (p && n < kDirectThreshold) {
    // With 4000 bytes staged, a write of 200 puts 96 here and fills the buffer; the other 104
    // start the next filling once the 4096 are compressed.
    const int64_t c = std::min<int64_t>(n, kStagingSize - m_stagingCount);
    std::memcpy(m_staging + m_stagingCount, p, size_t(c));
    m_stagingCount += int32_t(c);
    m_uncompressedPosition += c;
    p += c;
    remaining -= c;
  }
  // A buffer filled exactly, with nothing left over, waits here for the next write or Close.
  if (remaining > 0 || !p) {
    if (m_stagingCount > 0) {
      e = deflateAll(m_staging, m_stagingCount);
      if (e) {
        m_uncompressedPosition = 0;
      } else {
        m_stagingCount = 0;
        if (remaining > 0 && remaining < kDirectThreshold) {
          std::memcpy(m_staging, p, size_t(remaining));
          m_stagingCount = int32_t(remaining);
          m_uncompressedPosition += remaining;
          remaining = 0;
        }
      }
    }
    // Reached by large writes and by Close. On Close p is null and remaining is 0, which makes
    // deflateAll() finish the stream.
    if (!e && (remaining > 0 || !p)) {
      e = deflateAll(p, remaining);
      if (e) {
        m_uncompressedPosition = 0;
      } else {
        m_uncompressedPosition += remaining;
      }
    }
  }
  m_uncompressedSize = m_uncompressedPosition;
  return e;
}

// Compresses n bytes into the chain at the cursor. Null data selects Z_FINISH instead, and the
// loop then runs until zlib reports Z_STREAM_END, taking new blocks as the output needs them.
ErrorCode ZMemStreamImpl::deflateAll(const void* data, int64_t n) {
  static constexpr const char* kWhere = "ZMemStreamImpl::deflateAll";
  if (!m_deflateInitialized) {
    const int r = deflateInit_(&m_deflate, m_level, kZlibVersion, int(sizeof(z_stream)));
    if (r == Z_MEM_ERROR) return ErrorCode(kWhere, -1000, "deflateInit() failed with Z_MEM_ERROR");
    if (r != Z_OK) return ErrorCode(kWhere, -999, "deflateInit() failed with %i", r);
    m_deflateInitialized = 1;
  }
  ErrorCode e;
  if (!m_first) {
    m_first = m_current = allocBlock();
    m_offset = 0;
    if (!m_first) e = allocationError(kWhere);
  }
  const auto* p = static_cast<const unsigned char*>(data);
  int64_t remaining = p ? n : 0;
  while (!e && (remaining > 0 || !p)) {
    // Guarantees at least one byte of output room per turn; without it deflate() could make no
    // progress and would return Z_BUF_ERROR, which counts as a failure below.
    if (!nextBlockIfFull(true)) {
      e = allocationError(kWhere);
      break;
    }
    const uInt in = uInt(std::min(remaining, kMaxZlibChunk));
    const uInt room = uInt(kBlockSize - m_offset);
    m_deflate.next_in = const_cast<Bytef*>(p);
    m_deflate.avail_in = in;
    m_deflate.next_out = m_current->data + m_offset;
    m_deflate.avail_out = room;
    // With Z_NO_FLUSH zlib may hold output back in its own state, so the loop ends when the input
    // is consumed; the held bytes come out in a later call or at the finish.
    const int r = deflate(&m_deflate, p ? Z_NO_FLUSH : Z_FINISH);
    if (r < 0) {
      e = ErrorCode(kWhere, -999, "deflate() failed with %i", r);
      break;
    }
    const uInt produced = room - m_deflate.avail_out;
    m_offset += int32_t(produced);
    m_compressedPosition += produced;
    const uInt consumed = in - m_deflate.avail_in;
    if (p) p += consumed;
    remaining -= consumed;
    if (r == Z_STREAM_END) break;
  }
  // The data ends where this pass stopped, so rewriting after a rewind discards the older, longer
  // tail.
  m_compressedSize = m_compressedPosition;
  // An exhausted resource leaves nothing worth keeping.
  if (e.code() == -1000) clear();
  return e;
}

ErrorCode ZMemStreamImpl::inflateData(void* data, int64_t n, int64_t* produced) {
  static constexpr const char* kWhere = "ZMemStreamImpl::inflateData";
  *produced = 0;
  if (!m_inflateInitialized) {
    const int r = inflateInit_(&m_inflate, kZlibVersion, int(sizeof(z_stream)));
    if (r == Z_MEM_ERROR) return ErrorCode(kWhere, -1000, "inflateInit() failed with Z_MEM_ERROR");
    if (r != Z_OK) return ErrorCode(kWhere, -999, "inflateInit() failed with %i", r);
    m_inflateInitialized = 1;
  }
  // No compressed bytes at all is the empty payload that closing without a
  // write leaves: it holds no data, though zlib would want a header.
  if (m_compressedSize == 0) {
    m_streamEnded = 1;
    return ErrorCode();
  }
  auto* out = static_cast<unsigned char*>(data);
  int64_t remaining = n;
  ErrorCode e;
  while (!e && remaining > 0) {
    uInt available = 0;
    if (m_current) {
      nextBlockIfFull(false);
      // Input is limited both by the end of the compressed data and by the end of the block, so
      // each turn feeds zlib from one block at most.
      available = uInt(std::min<int64_t>(m_compressedSize - m_compressedPosition, kBlockSize - m_offset));
    }
    const uInt room = uInt(std::min(remaining, kMaxZlibChunk));
    m_inflate.next_in = m_current ? m_current->data + m_offset : nullptr;
    m_inflate.avail_in = available;
    m_inflate.next_out = out;
    m_inflate.avail_out = room;
    const int r = inflate(&m_inflate, Z_SYNC_FLUSH);
    const uInt consumed = available - m_inflate.avail_in;
    m_compressedPosition += consumed;
    m_offset += int32_t(consumed);
    const uInt made = room - m_inflate.avail_out;
    out += made;
    remaining -= made;
    switch (r) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        m_streamEnded = 1;
        // The zlib stream has to end exactly at the last compressed byte; anything after it is
        // reported as corruption, though the decompressed bytes are still counted.
        if (m_compressedPosition != m_compressedSize)
          e = ErrorCode(kWhere, -999, "Corrupted zlib stream: unexpected end of stream");
        *produced = n - remaining;
        return e;
      // Truncated data ends here: with no input left and nothing more to emit, inflate() cannot
      // progress.
      case Z_BUF_ERROR:
        e = ErrorCode(kWhere, -999, "Corrupted zlib stream: inflate() failed with Z_BUF_ERROR");
        break;
      case Z_MEM_ERROR:
        e = ErrorCode(kWhere, -1000, "Inflate failed with Z_MEM_ERROR");
        break;
      case Z_DATA_ERROR:
        e = ErrorCode(kWhere, -999, "Corrupted zlib stream: inflate() failed with Z_DATA_ERROR");
        break;
      default:
        e = ErrorCode(kWhere, -999, "Internal error: inflate() failed with %i", r);
        break;
    }
  }
  *produced = n - remaining;
  return e;
}

// Takes staged bytes first, then either decompresses straight into the caller's memory or refills
// the buffer. With 1000 bytes staged, a read of 3000 copies those, refills up to 4096 for the
// missing 2000, and keeps the remainder for the next read.
ErrorCode ZMemStreamImpl::inflateRead(void* data, int64_t n, int64_t* count) {
  auto* out = static_cast<unsigned char*>(data);
  int64_t remaining = n;
  ErrorCode e;
  while (!e && remaining > 0) {
    if (m_stagingRead < m_stagingCount) {
      const int64_t c = std::min<int64_t>(remaining, m_stagingCount - m_stagingRead);
      std::memcpy(out, m_staging + m_stagingRead, size_t(c));
      out += c;
      remaining -= c;
      m_stagingRead += int32_t(c);
      m_uncompressedPosition += c;
      if (m_stagingRead == m_stagingCount) {
        m_stagingRead = m_stagingCount = 0;
        // End of data needs both conditions: zlib has finished and the last staged byte has been
        // handed out.
        m_atEnd = m_streamEnded;
      }
      if (remaining == 0) break;
    }
    int64_t got = 0;
    if (remaining >= kDirectThreshold) {
      e = inflateData(out, remaining, &got);
      out += got;
      remaining -= got;
      m_uncompressedPosition += got;
      m_atEnd = m_streamEnded;
      break;
    }
    e = inflateData(m_staging, kStagingSize, &got);
    m_stagingRead = 0;
    m_stagingCount = int32_t(got);
    // A read can stop exactly at the last data byte before zlib has reported its end; the next
    // read then gets nothing and sets the end flag here.
    if (got == 0) {
      m_atEnd = m_streamEnded;
      break;
    }
  }
  m_uncompressedSize = m_uncompressedPosition;
  if (count) *count = n - remaining;
  return e;
}

// zlib cannot step backwards, so a target at or before the current position restarts from zero and
// decompresses up to it. From 10000, a seek to 9000 rewinds and reads 4096, 4096 and 808 bytes
// into scratch. A target past the end stops at the end.
ErrorCode ZMemStreamImpl::seekZ(int64_t position) {
  if (position <= m_uncompressedPosition) {
    m_compressedPosition = 0;
    m_current = m_first;
    m_offset = 0;
    m_uncompressedPosition = 0;
    m_stagingRead = m_stagingCount = 0;
    m_streamEnded = m_atEnd = 0;
    // Resetting keeps zlib's allocated memory and makes the next write begin a new stream.
    if (m_deflateInitialized) deflateReset(&m_deflate);
    if (m_inflateInitialized) inflateReset(&m_inflate);
  }
  ErrorCode e;
  unsigned char scratch[kStagingSize];
  while (!e && m_uncompressedPosition < position) {
    int64_t got = 0;
    e = inflateRead(scratch, std::min<int64_t>(kStagingSize, position - m_uncompressedPosition), &got);
    if (got == 0 || m_atEnd) break;
  }
  return e;
}

// Stores from `data`, or from `source` when that is given. Even n = 0 sets the compressed size to
// the current position.
ErrorCode ZMemStreamImpl::memWrite(const void* data, PStream* source, int64_t n, int64_t* count) {
  static constexpr const char* kWhere = "ZMemStreamImpl::memWrite";
  const int64_t start = m_compressedPosition;
  ErrorCode e;
  if (!m_first) {
    m_first = m_current = allocBlock();
    m_offset = 0;
    if (!m_first) {
      if (count) *count = 0;
      return allocationError(kWhere);
    }
  }
  const auto* src = static_cast<const unsigned char*>(data);
  int64_t remaining = n;
  while (remaining > 0) {
    if (!nextBlockIfFull(true)) {
      clear();
      if (count) *count = 0;
      return allocationError(kWhere);
    }
    int64_t chunk = std::min<int64_t>(remaining, kBlockSize - m_offset);
    if (source) {
      int32_t got = 0;
      e = source->Read(m_current->data + m_offset, int32_t(chunk), &got);
      // A source may deliver less than asked; the loop goes on until it reports an error or
      // delivers nothing. The clamp keeps a wrong count from moving the cursor out of the block.
      chunk = std::clamp<int64_t>(got, 0, chunk);
    } else {
      std::memcpy(m_current->data + m_offset, src, size_t(chunk));
      src += chunk;
    }
    m_compressedPosition += chunk;
    m_offset += int32_t(chunk);
    remaining -= chunk;
    if (e || chunk == 0) break;
  }
  // A write in the middle cuts the data there.
  m_compressedSize = m_compressedPosition;
  if (count) *count = m_compressedPosition - start;
  return e;
}

ErrorCode ZMemStreamImpl::memRead(void* data, PStream* target, int64_t n, int64_t* count) {
  const int64_t start = m_compressedPosition;
  auto* out = static_cast<unsigned char*>(data);
  int64_t remaining =
      std::clamp<int64_t>(m_compressedSize - m_compressedPosition, 0, std::max<int64_t>(n, 0));
  ErrorCode e;
  while (remaining > 0 && m_current) {
    if (!nextBlockIfFull(false)) break;
    const int64_t chunk = std::min<int64_t>(remaining, kBlockSize - m_offset);
    if (target) {
      int32_t put = 0;
      e = target->Write(m_current->data + m_offset, int32_t(chunk), &put);
      if (!e && put < chunk)
        e = ErrorCode("PStream::WriteBuffer", -1, "%i of %i bytes written", put, int(chunk));
      // The cursor stays at the start of the failed chunk, so the count covers whole accepted
      // chunks only.
      if (e) break;
    } else if (out) {
      std::memcpy(out, m_current->data + m_offset, size_t(chunk));
      out += chunk;
    }
    m_compressedPosition += chunk;
    m_offset += int32_t(chunk);
    remaining -= chunk;
  }
  if (count) *count = m_compressedPosition - start;
  return e;
}

void ZMemStreamImpl::seekMem(int64_t position) {
  // For empty data this gives -1, which the next line raises to 0.
  if (position >= m_compressedSize && position > 0) position = m_compressedSize - 1;
  position = std::max<int64_t>(position, 0);
  // Walk from the current block when going forward, else from the first.
  Block* b = m_first;
  int64_t index = 0;
  if (position >= m_compressedPosition && m_current) {
    b = m_current;
    // Subtracting m_offset gives the start of the current block, which also holds when the block
    // is exactly full: position 2097152 with offset 2097152 is still block 0.
    index = (m_compressedPosition - m_offset) / kBlockSize;
  }
  for (const int64_t target = position / kBlockSize; b && index < target; ++index) b = b->next;
  m_current = b;
  // Position 5000000 lies in block 2 at offset 805696.
  m_offset = int32_t(position % kBlockSize);
  m_compressedPosition = position;
}
