#pragma once
// A host's scene stream made the change buffer of its scene file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/networking/morva_buffer.h"

namespace zvdx {

// Blocks for converted scene streams. The largest block a buffer let go of
// is kept for the next stream: a host that sends its scene again then costs
// no fresh pages, which for 100 MB take longer than the copy itself. Held
// by its owner and by every block it lent out, so a buffer may outlive the
// owner.
class SceneStreamBlocks : public std::enable_shared_from_this<SceneStreamBlocks> {
 public:
  ~SceneStreamBlocks();
  // A block of at least `size` bytes, its capacity in `capacity`; null when
  // the memory is not there.
  uint8_t* take(size_t size, size_t& capacity);
  // Makes the block's first `length` bytes the end of `buffer`; the block
  // comes back here once the buffer lets go of it. False (the block kept
  // here) when the memory is not there.
  bool lend(Morva::Buffer& buffer, uint8_t* block, size_t capacity, size_t length);
  // Keeps `block` for the next stream when it is the largest, else frees it.
  void giveBack(uint8_t* block, size_t capacity);
  // The capacity of the block kept for the next stream (0: none).
  size_t spareCapacity();

 private:
  static void released(const void* data, size_t size, void* lease);

  std::mutex m_lock;
  uint8_t* m_spare = nullptr;
  size_t m_spareCapacity = 0;
};

// The change buffer of the scene at `scenePath` (non-empty): the stream's
// records up to the first that would overrun it, then an AC_APPEND_FILE
// record for the path unless one of them appends a file; its count and end
// index are the number of records it holds. These are the bytes of the
// command queue's conversion (`ZUtils::CommandQueue`), but the records are
// copied once, into the one block the endpoint reads, instead of three
// times. Empty when the memory is not there.
Morva::Buffer sceneChangeBuffer(const Morva::Buffer& stream, const char* scenePath,
                                SceneStreamBlocks& blocks);

}  // namespace zvdx
