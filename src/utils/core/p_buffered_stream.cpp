/*
 * Buffers one window of a target stream for either reading or writing. m_windowOffset is the
 * target offset of the buffer's first byte, m_position the place inside the window and m_valid the
 * number of bytes it holds. Read and Write loop over prepareBuffer, which loads or starts the next
 * window once the current one is used up. Written bytes wait in the buffer until flushBuffer sends
 * them, which happens when the window is full and before a seek leaves it, a size query, Flush or
 * Close.
 */
#include "utils/core/p_buffered_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using ZUtils::ErrorCode;

namespace {
ErrorCode notInitialized(const char* where) { return ErrorCode(where, -1, "Not initialized"); }

// Copies of `other`'s records on top of `e`.
ErrorCode stacked(ErrorCode e, const ErrorCode& other) {
  if (other) e.pushCopy(other);
  return e;
}
}  // namespace

PBufferedStream::~PBufferedStream() {
  // The target is not owned and must still exist here. An error has nowhere to go, so callers who
  // need it use Flush or Close first.
  if (m_mode == kWrite && m_target) (void)flushBuffer();
  std::free(m_buffer);
}

void PBufferedStream::attach(int32_t mode, PStream* target, uint32_t size) {
  m_target = target;
  m_mode = uint32_t(mode);
  // The read path aligns windows with a remainder by the buffer size, so a size of 0 becomes 1.
  if (size == 0) size = 1;
  if (!m_buffer || size != m_bufferSize) {
    std::free(m_buffer);
    m_buffer = static_cast<char*>(std::malloc(size));
    m_bufferSize = m_buffer ? size : 0;
  }
  m_windowOffset = 0;
  m_position = m_valid = m_flushed = 0;
  // Bytes still pending for the previous target are dropped here; flush before attaching again.
  m_loaded = m_targetExhausted = m_dirty = 0;
}

void PBufferedStream::rebase(int64_t windowOffset) {
  m_loaded = 0;
  m_windowOffset = windowOffset;
  m_position = m_valid = m_flushed = 0;
}

ErrorCode PBufferedStream::flushBuffer() {
  if (!m_dirty || !m_loaded) return ErrorCode();
  // Only the bytes not yet taken by the target go out, so a retry after a
  // short or failed write neither repeats nor loses any.
  const int32_t n = int32_t(m_valid - m_flushed);
  int32_t written = 0;
  ErrorCode e = m_target->Write(m_buffer + m_flushed, n, &written);
  // If the target takes 60 of 100 bytes, m_flushed becomes 60 and the next attempt sends the
  // remaining 40. The clamp keeps an odd count from the target within that range.
  m_flushed += uint32_t(std::clamp(written, 0, n));
  if (!e && written < n) e = ErrorCode("PStream::WriteBuffer", -1, "%i of %i bytes written", written, n);
  if (e) return e;
  // m_position and m_valid stay as they are, because prepareBuffer needs both to resume at the
  // right place.
  m_dirty = m_loaded = 0;
  m_flushed = 0;
  return ErrorCode();
}

ErrorCode PBufferedStream::prepareBuffer() {
  if (m_loaded && m_position < m_valid) return ErrorCode();
  // A failed seek may have left the window before the start.
  if (m_windowOffset + m_position < 0)
    return ErrorCode(m_mode == kRead ? "PBufferedStream::Read" : "PBufferedStream::Write", -1,
                     "Invalid stream position %lli", (long long)(m_windowOffset + m_position));
  if (m_mode == kRead) {
    const int64_t a = m_windowOffset + m_position;
    // Windows start at multiples of the buffer size: with 4096 bytes, position 5000 loads the
    // window at 4096 and continues at 904 inside it.
    const int64_t w = a - a % m_bufferSize;
    ErrorCode e = m_target->Seek(w);
    if (e) return e;
    int32_t got = 0;
    e = m_target->Read(m_buffer, int32_t(m_bufferSize), &got);
    m_valid = uint32_t(std::clamp<int32_t>(got, 0, int32_t(m_bufferSize)));
    m_windowOffset = w;
    // If the target ends before the wanted place, the position stops at the last byte loaded and
    // Read sees nothing left.
    m_position = uint32_t(std::min<int64_t>(a - w, m_valid));
    m_targetExhausted = m_target->IsEOF() != 0;
    m_loaded = 1;
    return e;
  }
  ErrorCode e;
  if (m_loaded) {
    // There is still room behind the valid bytes, so the write goes on in the same window.
    if (m_valid < m_bufferSize) return ErrorCode();
    e = flushBuffer();
    if (e) return e;
    m_windowOffset += m_valid;
    m_position = m_valid = 0;
  } else {
    m_windowOffset += m_position;
    // After a flush the target stands behind the last valid byte. If the position had been moved
    // back, say to 40 of 100 bytes, the target must follow before new bytes go out. Right after
    // attach both are 0, so writing begins wherever the target stands.
    if (m_valid != m_position) e = m_target->Seek(m_windowOffset);
    m_position = m_valid = 0;
  }
  // Notes whether this window reaches the target's present end, which IsEOF uses: a window at 4096
  // of 4096 bytes does so for a target of 8000.
  if (!m_loaded) m_targetExhausted = m_windowOffset + m_bufferSize >= m_target->GetSize();
  m_loaded = 1;
  return e;
}

ErrorCode PBufferedStream::Open() {
  if (!m_target) return notInitialized("PBufferedStream::Open");
  return m_target->Open();
}

ErrorCode PBufferedStream::Close() {
  if (!m_target) return notInitialized("PBufferedStream::Close");
  // The target is closed even if this flush fails, and the result then carries both errors.
  ErrorCode e = flushBuffer();
  return stacked(std::move(e), m_target->Close());
}

ErrorCode PBufferedStream::Flush() {
  if (!m_target) return notInitialized("PBufferedStream::Flush");
  ErrorCode e = flushBuffer();
  if (e) return e;  // the bytes stay buffered
  // Drops a read window as well, so the next read fetches from the target again at the same
  // position.
  m_loaded = 0;
  return stacked(std::move(e), m_target->Flush());
}

ErrorCode PBufferedStream::Read(void* data, int32_t size, int32_t* read) {
  if (!m_target) return notInitialized("PBufferedStream::Read");
  char* dst = static_cast<char*>(data);
  int32_t total = 0;
  int32_t left = std::max(size, 0);
  while (left > 0) {
    ErrorCode e = prepareBuffer();
    if (e) return e;
    const uint32_t n = std::min<uint32_t>(uint32_t(left), m_valid - m_position);
    // No bytes after a successful load means the end of the target; the read succeeds with the
    // smaller total.
    if (n == 0) break;
    if (dst) std::memcpy(dst + total, m_buffer + m_position, n);
    m_position += n;
    total += int32_t(n);
    left -= int32_t(n);
  }
  if (read) *read = total;
  return ErrorCode();
}

ErrorCode PBufferedStream::Write(const void* data, int32_t size, int32_t* written) {
  if (!m_target) return notInitialized("PBufferedStream::Write");
  const char* src = static_cast<const char*>(data);
  int32_t total = 0;
  int32_t left = src ? std::max(size, 0) : 0;
  while (left > 0) {
    ErrorCode e = prepareBuffer();
    if (e) {
      if (written) *written = total;
      return e;
    }
    // The limit is the buffer size and not m_valid, since a write may extend the window.
    const uint32_t n = std::min<uint32_t>(uint32_t(left), m_bufferSize - m_position);
    if (n == 0) break;
    std::memcpy(m_buffer + m_position, src + total, n);
    m_position += n;
    // Overwriting inside the window must not shorten it: 10 bytes written at 40 of 100 leave
    // m_valid at 100.
    m_valid = std::max(m_valid, m_position);
    m_dirty = 1;
    total += int32_t(n);
    left -= int32_t(n);
  }
  if (written) *written = total;
  return ErrorCode();
}

ErrorCode PBufferedStream::WriteStr(const char* text) {
  return WriteBuffer(text, text ? int32_t(std::strlen(text)) : 0);
}

ErrorCode PBufferedStream::Seek(int64_t position) {
  if (!m_target) return notInitialized("PBufferedStream::Seek");
  // Inside the window only m_position moves and the target is not touched. The window's end does
  // not count as inside, so a seek there goes to the target.
  if (m_loaded && m_windowOffset <= position && position < m_windowOffset + m_valid) {
    m_position = uint32_t(position - m_windowOffset);
    return ErrorCode();
  }
  // The window moves only once the target took the position: a refused seek
  // leaves the stream where it was.
  if (m_mode == kWrite) {
    // Pending bytes belong at the target's current position and must go out before it moves.
    ErrorCode e = flushBuffer();
    if (e) return e;  // the bytes stay buffered at their place
    e = m_target->Seek(position);
    if (e) return stacked(ErrorCode(), e);
    rebase(position);
    return ErrorCode();
  }
  ErrorCode e = m_target->Seek(position);
  if (e) return e;
  rebase(position);
  return ErrorCode();
}

ErrorCode PBufferedStream::SeekOff(int64_t offset) {
  if (!m_target) return notInitialized("PBufferedStream::Seek");
  return Seek(Tell() + offset);
}

ErrorCode PBufferedStream::SeekEnd(int64_t offset) {
  if (!m_target) return notInitialized("PBufferedStream::SeekEnd");
  if (m_mode == kWrite) {
    ErrorCode e = flushBuffer();
    if (e) return e;
    e = m_target->SeekEnd(offset);
    if (e) return stacked(ErrorCode(), e);
    rebase(m_target->Tell());
    return ErrorCode();
  }
  ErrorCode e = m_target->SeekEnd(offset);
  if (e) return e;
  rebase(m_target->Tell());
  return ErrorCode();
}

int64_t PBufferedStream::GetSize() {
  if (!m_target) return 0;
  (void)flushBuffer();  // a failure keeps the bytes for the next flush
  return m_target->GetSize();
}

int32_t PBufferedStream::IsEOF() {
  if (!m_loaded) return m_target->IsEOF();
  if (!m_targetExhausted) return 0;
  if (m_mode == kRead) return m_position >= m_valid;
  if (m_target->IsEOF()) return m_position >= m_valid;
  // Older content may follow the bytes written: at position 5000 of a target of 8000 this is not
  // yet the end, even with the window's valid bytes used up.
  return m_windowOffset + m_position >= m_target->GetSize();
}
