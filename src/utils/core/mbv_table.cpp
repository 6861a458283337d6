/*
 * Stores a long array as separately allocated blocks of equal size and moves ranges of it to and
 * from a stream. Block sizes are rounded to whole elements, so an element's place follows from one
 * division by elementsPerBlock. Choosing a block size discards the contents, so it comes before
 * resize.
 */
#include "utils/core/mbv_table.h"

#include <algorithm>
#include <climits>
#include <new>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/p_stream.h"

namespace ZUtils {

MBVTable::MBVTable(int32_t s) : elementSize(s) {
  blockBytes = s < 2 ? kMaxBlockBytes : kMaxBlockBytes - kMaxBlockBytes % s;
  elementsPerBlock = blockBytes / std::max(s, 1);
}

void MBVTable::setBlockSize(int32_t s, int32_t bytes) {
  freeMem();
  blockBytes = std::max(bytes, 64);
  if (s > 1) blockBytes -= blockBytes % s;
  elementSize = s;
  elementsPerBlock = blockBytes / std::max(s, 1);
}

// A table smaller than m gets one block of its own size. Otherwise blocks hold whole rows of w
// elements where possible: s = 4, w = 1000 and m = 10000 give 8000 bytes, two rows. A row larger
// than m still gets a block to itself.
void MBVTable::configure(int32_t n, int32_t s, int32_t m, int32_t w) {
  int64_t b = m;
  const int64_t total = int64_t(s) * int64_t(n);
  if (total < m) {
    b = total;
  } else if (w > 1) {
    const int64_t row = int64_t(s) * int64_t(w);
    if (m % row != 0) b = row * std::max<int64_t>(1, m / row);
  }
  // A single row beyond 2 GiB cannot be one block; the largest block still holds whole elements.
  setBlockSize(s, int32_t(std::min<int64_t>(b, INT32_MAX)));
  resize(n);
}

// Only grows; a smaller n changes nothing. With 10 elements per block, n = 25 needs 3 blocks and
// sets the capacity to 30. Existing blocks stay where they are.
void MBVTable::resize(int32_t n) {
  if (capacity < n) {
    const int32_t needed = (n - 1) / elementsPerBlock + 1;
    while (blocks.count < needed) {
      void* block = zorv::allocate(size_t(blockBytes));
      // Blocks added before the failure remain listed, so a later resize counts them and freeMem
      // releases them.
      if (!block) throw std::bad_alloc();
      blocks.append(block);
    }
    size = n;
    capacity = blocks.count * elementsPerBlock;
  } else if (size < n) {
    size = n;
  }
}

void MBVTable::freeMem() {
  for (int32_t i = blocks.count - 1; i >= 0; --i) zorv::free(blocks.items[i]);
  blocks.freeMem();
  size = 0;
  capacity = 0;
}

// Moves a range block by block; it must lie inside the table, as nothing here checks it. With 10
// elements per block, 25 elements from index 7 go as 3, 10, 10 and 2. On an error, done still
// holds the whole elements moved so far.
template <bool Reading>
ErrorCode MBVTable::transfer(PStream* stream, int32_t first, int32_t count, int32_t* done) {
  *done = 0;
  const int32_t p = elementsPerBlock;
  int32_t k = first / p;
  const int32_t o = first % p;
  int32_t r = count;

  auto move = [&](int32_t block, int32_t offset, int32_t n) -> ErrorCode {
    uint8_t* at = static_cast<uint8_t*>(blocks.items[block]) + size_t(offset) * size_t(elementSize);
    const int32_t bytes = n * elementSize;
    int32_t moved = 0;
    ErrorCode e = Reading ? stream->Read(at, bytes, &moved) : stream->Write(at, bytes, &moved);
    *done += moved / elementSize;
    // The stream's own error takes precedence over the report of a short transfer.
    if (e) return e;
    if (moved < bytes) {
      if (Reading)
        return ErrorCode("ZUtils::MBVTable::read", -1, "Expected %i bytes, got only %i", bytes, moved);
      return ErrorCode("ZUtils::MBVTable::write", -1, "%i of %i bytes written", moved, bytes);
    }
    return ErrorCode();
  };

  if (r <= 0) return ErrorCode();
  if (o > 0) {
    const int32_t n = std::min(p - o, r);
    if (ErrorCode e = move(k, o, n)) return e;
    r -= n;
    ++k;
  }
  // Strictly greater, so a final full block is left to the tail below.
  while (r > p) {
    if (ErrorCode e = move(k, 0, p)) return e;
    r -= p;
    ++k;
  }
  if (r > 0) return move(k, 0, r);
  return ErrorCode();
}

ErrorCode MBVTable::read(PStream* stream, int32_t first, int32_t count, int32_t* done) {
  return transfer<true>(stream, first, count, done);
}

ErrorCode MBVTable::write(PStream* stream, int32_t first, int32_t count, int32_t* done) {
  return transfer<false>(stream, first, count, done);
}

}  // namespace ZUtils
