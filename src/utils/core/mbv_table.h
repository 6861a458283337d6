#pragma once
// Storage of one channel of pixels: equally sized elements kept in separately allocated blocks of
// at most 32 MiB of whole rows, so huge frames never need one contiguous allocation and a row is
// always contiguous.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/core/table.h"

class PStream;

namespace ZUtils {

class MBVTable {
 public:
  static constexpr int32_t kMaxBlockBytes = 1 << 25;

  explicit MBVTable(int32_t elementSize = 1);
  ~MBVTable() { freeMem(); }
  MBVTable(const MBVTable&) = delete;
  MBVTable& operator=(const MBVTable&) = delete;

  // Frees every block; blocks of at least 64 bytes cut down to a multiple of the element size.
  void setBlockSize(int32_t elementSize, int32_t bytes);
  // Layout for `count` elements in rows of `rowLength`: one block when the whole buffer is below
  // maxBlockBytes, else as many whole rows per block as fit (at least one row). Sizes the table.
  void configure(int32_t count, int32_t elementSize, int32_t maxBlockBytes, int32_t rowLength);
  // Room for n elements; never shrinks. New blocks are not cleared.
  void resize(int32_t n);
  void freeMem();

  void* element(int32_t i) const {
    return static_cast<uint8_t*>(blocks.items[i / elementsPerBlock]) +
           size_t(i % elementsPerBlock) * size_t(elementSize);
  }

  // Move elements [first, first + count) from or to a stream, one stream call per piece of a
  // block; *done counts the elements moved whole. first + count must not exceed `size`.
  ErrorCode read(PStream* stream, int32_t first, int32_t count, int32_t* done);
  ErrorCode write(PStream* stream, int32_t first, int32_t count, int32_t* done);

  Table<void*, 100> blocks;
  int32_t size = 0;
  int32_t capacity = 0;
  int32_t elementsPerBlock = 0;
  int32_t blockBytes = 0;
  int32_t elementSize = 0;

 private:
  template <bool Reading>
  ErrorCode transfer(PStream* stream, int32_t first, int32_t count, int32_t* done);
};

}  // namespace ZUtils
