#pragma once
// The bitmap manager's memory for texture tiles: items of one size are
// carved out of large blocks, so paging tiles in and out costs no system
// allocation once the blocks exist. A block goes back as soon as it is empty.
#include <cstdint>

#include "utils/core/critical_section.h"
#include "utils/core/hash_map.h"
#include "utils/image/mip_map_file_services.h"

namespace ZUtils {

// Bytes per block: 5 MiB unless that holds fewer than 16 or more than 65536
// strides (item + 4-byte header), then 16 or 65536 strides.
inline constexpr int64_t kTilePoolBlockBytes = 5242880;
inline constexpr int32_t kTilePoolBlockHeader = 56;

struct TilePoolBlock;

class SizeClassAllocator {
 public:
  explicit SizeClassAllocator(uint32_t itemSize);
  ~SizeClassAllocator();
  SizeClassAllocator(const SizeClassAllocator&) = delete;
  SizeClassAllocator& operator=(const SizeClassAllocator&) = delete;

  // Null when the runtime allocator has no memory for a new block.
  void* allocate();
  void free(void* item);

  int32_t stride;
  int32_t blockSize;
  int32_t blockCount = 0;
  // Items a block holds.
  int32_t capacity() const { return (blockSize - kTilePoolBlockHeader) / stride; }

 private:
  TilePoolBlock* m_blocks = nullptr;
  TilePoolBlock* m_available = nullptr;
};

class DefaultTilePool : public TextureTilePool {
 public:
  DefaultTilePool();
  ~DefaultTilePool();
  DefaultTilePool(const DefaultTilePool&) = delete;
  DefaultTilePool& operator=(const DefaultTilePool&) = delete;

  // Null when the size is not positive or memory runs out.
  void* allocate(int size) override;
  // A null pointer or a size the pool has never seen is ignored.
  void free(void* block, uint32_t size) override;

  // Blocks held for items of that size (0 for a size never seen).
  int32_t blockCountFor(uint32_t size);
  int32_t blockSizeFor(uint32_t size);
  int32_t capacityFor(uint32_t size);

 private:
  SizeClassAllocator* find(uint32_t size);

  CriticalSection m_lock;
  HashMap<uint32_t, SizeClassAllocator*> m_allocators{10, 0.8f, 0.25f};
  // The allocator asked for last: tiles of one texture come in runs of one size.
  uint32_t m_lastSize = 0;
  SizeClassAllocator* m_last = nullptr;
};

}  // namespace ZUtils
