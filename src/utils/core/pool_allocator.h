#pragma once
// A pool of fixed-size elements carved out of blocks of a set number of
// elements. Elements are never given back one by one: their owner recycles
// them through a free list of its own, and clear frees every block at once.
#include <cstddef>
#include <cstdint>

namespace ZUtils {

class PoolAllocator {
 public:
  // A block size below 1 is taken as 1; the alignment is that of the
  // element type (at most the default new alignment).
  PoolAllocator(size_t elementSize, int32_t blockSize, size_t alignment = alignof(std::max_align_t));
  PoolAllocator(const PoolAllocator&) = delete;
  PoolAllocator& operator=(const PoolAllocator&) = delete;
  ~PoolAllocator() { clear(); }

  // Room for one element, uninitialised; it stays in place until clear.
  // Since no element comes back before clear, only the current block can
  // have room: when it is full a new block is started.
  void* allocate();
  // Frees every block; the elements are not destroyed (their owner does
  // that first). The pool can be used again.
  void clear();

  int64_t elementCount() const { return m_elements; }
  int32_t blockCount() const { return m_blocks; }
  // Element size times block size plus 32 bytes of bookkeeping per block.
  int64_t memoryUsed() const { return m_memory; }
  int32_t blockSize() const { return m_blockSize; }

 private:
  struct Block;

  size_t m_elementSize;
  size_t m_alignment;
  int32_t m_blockSize;
  Block* m_first = nullptr;    // block chain, oldest first
  Block* m_current = nullptr;  // the last block of the chain
  int64_t m_elements = 0;
  int64_t m_memory = 0;
  int32_t m_blocks = 0;
};

}  // namespace ZUtils
