/*
 * Hands out uninitialised slots by advancing a counter in the newest block of a chain. The
 * constructor fixes slot size and alignment, allocate links in another block when the newest is
 * full, and clear walks the chain to free it.
 */
#include "utils/core/pool_allocator.h"

#include <algorithm>
#include <new>

namespace ZUtils {

struct PoolAllocator::Block {
  Block* next;
  int32_t used;
  // The elements follow at the first offset aligned for them.
};

namespace {

// Rounds n up to a multiple of a, which need not be a power of two: 13 with a = 8 gives 16.
constexpr size_t alignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

PoolAllocator::PoolAllocator(size_t elementSize, int32_t blockSize, size_t alignment)
    : m_elementSize(alignUp(std::max<size_t>(elementSize, 1), std::max<size_t>(alignment, 1))),
      m_alignment(std::clamp<size_t>(alignment, 1, __STDCPP_DEFAULT_NEW_ALIGNMENT__)),
      m_blockSize(std::max(blockSize, 1)) {}

void* PoolAllocator::allocate() {
  const size_t header = alignUp(sizeof(Block), m_alignment);
  if (!m_current || m_current->used >= m_blockSize) {
    void* memory = ::operator new(header + m_elementSize * size_t(m_blockSize));
    Block* block = ::new (memory) Block{nullptr, 0};
    if (m_current)
      m_current->next = block;
    else
      m_first = block;
    m_current = block;
    ++m_blocks;
    m_memory += int64_t(m_elementSize) * m_blockSize + 32;
  }
  // Must skip the same rounded header that the allocation above reserved, or the last slot would
  // run past the block.
  uint8_t* base = reinterpret_cast<uint8_t*>(m_current) + header;
  void* element = base + m_elementSize * size_t(m_current->used++);
  ++m_elements;
  return element;
}

void PoolAllocator::clear() {
  for (Block* b = m_first; b;) {
    Block* next = b->next;
    b->~Block();
    ::operator delete(static_cast<void*>(b));
    b = next;
  }
  m_first = m_current = nullptr;
  m_elements = 0;
  m_memory = 0;
  m_blocks = 0;
}

}  // namespace ZUtils
