/*
 * Turns a scene stream into a change buffer inside one heap block and recycles such blocks between
 * conversions. sceneChangeBuffer takes a block, copies the stream in, walks its records, may add
 * one that names the scene file, rewrites the header and lends the block to the buffer it returns.
 * When that buffer lets go, the release callback hands the block back to the pool. The lock covers
 * the spare block and its capacity, not the allocating or freeing.
 */
#include "livelink/scene_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/zorv/command_queue.h"

namespace zvdx {
namespace {

constexpr size_t kHeader = 16;
constexpr size_t kRecordHeader = 32;
// Blocks from this size on are asked to be backed by huge pages: a first
// 100 MB stream then takes 50 page faults instead of 25,600.
constexpr size_t kHugePage = size_t(2) << 20;

// Goes along with a lent block as the callback's user pointer. The callback is told only the
// length in use, so the capacity has to travel here.
struct Lease {
  std::shared_ptr<SceneStreamBlocks> owner;
  size_t capacity;
};

}  // namespace

SceneStreamBlocks::~SceneStreamBlocks() { std::free(m_spare); }

uint8_t* SceneStreamBlocks::take(size_t size, size_t& capacity) {
  {
    std::lock_guard hold(m_lock);
    if (m_spare && m_spareCapacity >= size) {
      capacity = std::exchange(m_spareCapacity, 0);
      return std::exchange(m_spare, nullptr);
    }
  }
  // Below 4 MB the block has the exact size. From there on it is rounded up to whole 2 MB pages,
  // because aligned_alloc wants a multiple of the alignment: 5 MB becomes 6 MB.
  if (size < 2 * kHugePage) {
    capacity = size;
    return static_cast<uint8_t*>(std::malloc(size));
  }
  capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, capacity));
  if (block) (void)madvise(block, capacity, MADV_HUGEPAGE);
  return block;
}

bool SceneStreamBlocks::lend(Morva::Buffer& buffer, uint8_t* block, size_t capacity, size_t length) {
  auto* lease = new (std::nothrow) Lease{shared_from_this(), capacity};
  if (lease && buffer.addReference(block, length, &SceneStreamBlocks::released, lease)) return true;
  delete lease;
  giveBack(block, capacity);
  return false;
}

void SceneStreamBlocks::released(const void* data, size_t, void* user) {
  std::unique_ptr<Lease> lease(static_cast<Lease*>(user));
  lease->owner->giveBack(static_cast<uint8_t*>(const_cast<void*>(data)), lease->capacity);
}

void SceneStreamBlocks::giveBack(uint8_t* block, size_t capacity) {
  std::unique_lock hold(m_lock);
  if (capacity > m_spareCapacity) {
    // After the swaps `block` is the smaller of the two, or null when there was no spare; free
    // accepts both.
    std::swap(block, m_spare);
    std::swap(capacity, m_spareCapacity);
  }
  hold.unlock();
  std::free(block);
}

size_t SceneStreamBlocks::spareCapacity() {
  std::lock_guard hold(m_lock);
  return m_spareCapacity;
}

Morva::Buffer sceneChangeBuffer(const Morva::Buffer& stream, const char* scenePath,
                                SceneStreamBlocks& blocks) {
  Morva::Buffer converted;
  const size_t length = stream.getLength();
  const size_t pathBytes = std::strlen(scenePath) + 1;
  // Room for the stream, or a header, and one more record.
  size_t capacity = 0;
  uint8_t* block = blocks.take(std::max(length, kHeader) + kRecordHeader + pathBytes, capacity);
  if (!block) return converted;
  if (!stream.copyOut(block, length)) {
    blocks.giveBack(block, capacity);
    return converted;
  }
  // Stays 0 without the magic, so such a stream yields a header and the path record alone.
  uint32_t records = 0;
  if (length >= kHeader && std::memcmp(block, "ZORV", 4) == 0) std::memcpy(&records, block + 4, 4);
  // The records stay where they are; the walk stops at one that overruns.
  size_t end = kHeader;
  uint32_t kept = 0;
  bool appendsFile = false;
  for (; kept < records && end + kRecordHeader <= length; ++kept) {
    int32_t payload = 0;
    std::memcpy(&payload, block + end + 4, 4);
    // Subtracting avoids an overflow: with length 100 and end 16, a payload may have 52 bytes at
    // most.
    if (payload < 0 || size_t(payload) > length - end - kRecordHeader) break;
    if ((block[end + 24] & 63) == ZUtils::kAppendFileChange) appendsFile = true;
    end += kRecordHeader + size_t(payload);
  }
  if (!appendsFile) {
    // Overwrites any bytes left behind the last whole record.
    std::memset(block + end, 0, kRecordHeader);
    const int32_t payload = int32_t(pathBytes);
    std::memcpy(block + end + 4, &payload, 4);
    block[end + 24] = ZUtils::kAppendFileChange;
    std::memcpy(block + end + kRecordHeader, scenePath, pathBytes);
    end += kRecordHeader + pathBytes;
    ++kept;
  }
  const int64_t endIndex = kept;
  std::memcpy(block, "ZORV", 4);
  std::memcpy(block + 4, &kept, 4);
  std::memcpy(block + 8, &endIndex, 8);
  blocks.lend(converted, block, capacity, end);
  return converted;
}

}  // namespace zvdx
