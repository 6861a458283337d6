/*
 * Stores bytes in a linked chain of equal blocks and walks it with a cursor. Write, Read and Seek
 * keep m_position and m_current in step: the current block is the one that holds the position.
 * Write extends the chain and m_size, while Seek refuses positions beyond m_size, so no gaps
 * arise. Open and Close change only the flag and the cursor, never the data.
 */
#include "utils/core/p_mem_stream.h"

#include <algorithm>
#include <cstring>

using ZUtils::ErrorCode;

// A size below 1 becomes 1, since the position is divided by it.
PMemStream::PMemStream(int32_t blockSize) : m_blockSize(uint64_t(blockSize > 0 ? blockSize : 1)) {}

PMemStream::~PMemStream() {
  for (Block* b = m_first; b;) {
    Block* next = b->next;
    delete[] b->data;
    delete b;
    b = next;
  }
}

PMemStream::Block* PMemStream::newBlock() { return new Block{new char[m_blockSize], nullptr}; }

ErrorCode PMemStream::Open() {
  if (m_open) return ErrorCode("PMemStream::Open", -1, "Stream already opened");
  m_current = m_first;
  m_position = 0;
  m_open = 1;
  return ErrorCode();
}

ErrorCode PMemStream::Close() {
  m_open = 0;
  return ErrorCode();
}

ErrorCode PMemStream::Write(const void* data, int32_t size, int32_t* written) {
  if (written) *written = 0;
  if (size <= 0 || !data) return ErrorCode();
  // The first block is made only here, so until then both block pointers are null and the position
  // is 0.
  if (!m_first) m_first = m_current = newBlock();
  const char* src = static_cast<const char*>(data);
  uint64_t left = uint64_t(size);
  while (left > 0) {
    // With blocks of 8 and position 6, writing 5 bytes copies 2 into this block and 3 into the
    // next.
    const uint64_t offset = m_position % m_blockSize;
    const uint64_t n = std::min(left, m_blockSize - offset);
    std::memcpy(m_current->data + offset, src, n);
    src += n;
    left -= n;
    m_position += n;
    if (offset + n == m_blockSize) {
      // A block always exists for the current position.
      if (!m_current->next) m_current->next = newBlock();
      m_current = m_current->next;
    }
  }
  // Overwriting earlier bytes must not shrink the stream.
  m_size = std::max(m_size, m_position);
  if (written) *written = size;
  return ErrorCode();
}

ErrorCode PMemStream::WriteStr(const char* text) {
  int32_t n = 0;
  return Write(text, text ? int32_t(std::strlen(text)) : 0, &n);
}

ErrorCode PMemStream::Read(void* data, int32_t size, int32_t* read) {
  if (read) *read = 0;
  if (size == 0) return ErrorCode();
  if (size < 0) return ErrorCode("PMemStream::Read", -1, "Invalid read size (%d)", size);
  // The position never exceeds m_size, so the unsigned subtraction cannot wrap.
  uint64_t left = std::min(uint64_t(size), m_size - m_position);
  char* dst = static_cast<char*>(data);
  int32_t total = 0;
  while (left > 0) {
    if (!m_current) {
      if (read) *read = total;
      return ErrorCode("PMemStream::Read", -1, "Block not found (internal error)");
    }
    const uint64_t offset = m_position % m_blockSize;
    const uint64_t n = std::min(left, m_blockSize - offset);
    // A null destination skips the bytes: position and count still advance.
    if (dst) {
      std::memcpy(dst, m_current->data + offset, n);
      dst += n;
    }
    left -= n;
    total += int32_t(n);
    m_position += n;
    // Write links a successor as soon as a block is full, so this holds even when the data ends on
    // the boundary.
    if (offset + n == m_blockSize) m_current = m_current->next;
  }
  if (read) *read = total;
  return ErrorCode();
}

ErrorCode PMemStream::Seek(int64_t position) {
  if (position < 0 || uint64_t(position) > m_size)
    return ErrorCode("PMemStream::Seek", -1, "Seek position = %lli, stream size = %lli", (long long)position,
                     (long long)m_size);
  Block* b = m_first;
  // Position 16 with blocks of 8 takes two steps, to the empty third block that Write prepared.
  for (uint64_t i = uint64_t(position) / m_blockSize; i > 0 && b; --i) b = b->next;
  // An empty stream has no blocks, and seeking to 0 is still valid there.
  if (!b && m_first) return ErrorCode("PMemStream::Seek", -2, "Block not found (internal error)");
  m_position = uint64_t(position);
  m_current = b;
  return ErrorCode();
}
