/*
 * Hands out fixed-size items carved from large blocks, with one SizeClassAllocator per item size
 * and one lock around them all. DefaultTilePool looks up the allocator for a size, creating it on
 * the first request, and the allocator takes an item from a block with room or gets a new block. A
 * 4-byte header in front of each item in use holds its index, from which free() computes the block
 * without a search. Full blocks leave the available list, rejoin it when an item is freed, and are
 * released when their last item comes back.
 */
#include "utils/imagefile/texture_tile_pool.h"

#include <cstddef>
#include <cstring>

#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

struct TilePoolBlock {
  int32_t capacity;
  int32_t used;
  // First freed item, or -1 for none. Freed items form a chain: the 4-byte header of each holds
  // the index of the next.
  int32_t freeHead;
  // Items from this index on have not been handed out yet, so a new block needs no chain built
  // through it.
  int32_t nextUnused;
  TilePoolBlock* prevBlock;
  TilePoolBlock* nextBlock;
  TilePoolBlock* prevAvailable;
  TilePoolBlock* nextAvailable;
  SizeClassAllocator* allocator;

  uint8_t* item(int32_t index, int32_t stride) {
    return reinterpret_cast<uint8_t*>(this) + kTilePoolBlockHeader + int64_t(index) * stride;
  }
};
static_assert(sizeof(TilePoolBlock) == kTilePoolBlockHeader);
static_assert(offsetof(TilePoolBlock, prevBlock) == 16 && offsetof(TilePoolBlock, allocator) == 48);

namespace {

// The upper limit keeps indexes within the 16 bits that an item header stores. Stride 5 would fit
// 1048576 times, so its block shrinks to 5 * 65536 = 327680 bytes.
int32_t blockSizeForStride(int64_t stride) {
  const int64_t strides = kTilePoolBlockBytes / stride;
  if (strides < 16) return int32_t(stride * 16);
  if (strides > 65536) return int32_t(stride * 65536);
  return int32_t(kTilePoolBlockBytes);
}

void unlinkAvailable(TilePoolBlock*& head, TilePoolBlock* b) {
  if (b->prevAvailable)
    b->prevAvailable->nextAvailable = b->nextAvailable;
  else if (head == b)
    head = b->nextAvailable;
  if (b->nextAvailable) b->nextAvailable->prevAvailable = b->prevAvailable;
  b->prevAvailable = b->nextAvailable = nullptr;
}

void pushAvailable(TilePoolBlock*& head, TilePoolBlock* b) {
  b->prevAvailable = nullptr;
  b->nextAvailable = head;
  if (head) head->prevAvailable = b;
  head = b;
}

}  // namespace

SizeClassAllocator::SizeClassAllocator(uint32_t itemSize)
    : stride(int32_t(itemSize) + 4), blockSize(blockSizeForStride(int64_t(itemSize) + 4)) {}

SizeClassAllocator::~SizeClassAllocator() {
  // Items still handed out go with their blocks.
  while (m_blocks) {
    TilePoolBlock* next = m_blocks->nextBlock;
    zorv::free(m_blocks);
    m_blocks = next;
  }
}

void* SizeClassAllocator::allocate() {
  if (!m_available) {
    auto* b = static_cast<TilePoolBlock*>(zorv::allocate(size_t(blockSize) + 63));
    if (!b) return nullptr;
    b->capacity = capacity();
    b->used = 0;
    b->freeHead = -1;
    b->nextUnused = 0;
    b->prevBlock = nullptr;
    b->nextBlock = m_blocks;
    if (m_blocks) m_blocks->prevBlock = b;
    m_blocks = b;
    b->prevAvailable = b->nextAvailable = nullptr;
    b->allocator = this;
    m_available = b;
    ++blockCount;
  }
  TilePoolBlock* b = m_available;
  int32_t index;
  if (b->freeHead >= 0) {
    index = b->freeHead;
    // The header still holds the next free index here; it has to be read before the item's own
    // index overwrites it below.
    std::memcpy(&b->freeHead, b->item(index, stride), 4);
  } else {
    index = b->nextUnused++;
  }
  ++b->used;
  uint8_t* header = b->item(index, stride);
  const uint32_t stored = uint16_t(index);
  std::memcpy(header, &stored, 4);
  // Taking full blocks off the list is what lets a null m_available mean that no block has room.
  if (b->used == b->capacity) unlinkAvailable(m_available, b);
  return header + 4;
}

void SizeClassAllocator::free(void* item) {
  uint8_t* header = static_cast<uint8_t*>(item) - 4;
  uint16_t index;
  std::memcpy(&index, header, 2);
  // Steps back to the start of the block: for index 3 and stride 20 that is 56 + 60 = 116 bytes
  // before the item header.
  auto* b = reinterpret_cast<TilePoolBlock*>(header - kTilePoolBlockHeader - int64_t(index) * stride);
  // Has to be tested before the count drops, because only a full block is missing from the list.
  if (b->used == b->capacity) pushAvailable(m_available, b);
  std::memcpy(header, &b->freeHead, 4);
  b->freeHead = index;
  if (--b->used > 0) return;
  unlinkAvailable(m_available, b);
  if (b->prevBlock)
    b->prevBlock->nextBlock = b->nextBlock;
  else
    m_blocks = b->nextBlock;
  if (b->nextBlock) b->nextBlock->prevBlock = b->prevBlock;
  zorv::free(b);
  --blockCount;
}

DefaultTilePool::DefaultTilePool() = default;

DefaultTilePool::~DefaultTilePool() {
  for (auto it = m_allocators.begin(); it != m_allocators.end(); ++it) delete m_allocators.value(it.index());
}

SizeClassAllocator* DefaultTilePool::find(uint32_t size) {
  // The remembered allocator stays valid because allocators are deleted only in the destructor.
  if (m_last && size == m_lastSize) return m_last;
  auto it = m_allocators.find(size);
  if (it == m_allocators.end()) return nullptr;
  m_lastSize = size;
  m_last = m_allocators.value(it.index());
  return m_last;
}

void* DefaultTilePool::allocate(int size) {
  // Larger items would need blocks past 32 bits.
  if (size <= 0 || size > (1 << 26)) return nullptr;
  ScopedCriticalSection guard(m_lock);
  SizeClassAllocator* a = find(uint32_t(size));
  if (!a) {
    a = new SizeClassAllocator(uint32_t(size));
    m_allocators.findOrInsert(uint32_t(size), a);
  }
  return a->allocate();
}

// The size must be the one passed to allocate(): it selects the allocator, whose stride is used to
// locate the block.
void DefaultTilePool::free(void* block, uint32_t size) {
  if (!block) return;
  ScopedCriticalSection guard(m_lock);
  if (SizeClassAllocator* a = find(size)) a->free(block);
}

int32_t DefaultTilePool::blockCountFor(uint32_t size) {
  // Even a query needs the lock, since find() may change m_lastSize and m_last.
  ScopedCriticalSection guard(m_lock);
  SizeClassAllocator* a = find(size);
  return a ? a->blockCount : 0;
}

int32_t DefaultTilePool::blockSizeFor(uint32_t size) {
  ScopedCriticalSection guard(m_lock);
  SizeClassAllocator* a = find(size);
  return a ? a->blockSize : 0;
}

int32_t DefaultTilePool::capacityFor(uint32_t size) {
  ScopedCriticalSection guard(m_lock);
  SizeClassAllocator* a = find(size);
  return a ? a->capacity() : 0;
}

}  // namespace ZUtils
