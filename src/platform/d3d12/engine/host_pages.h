#pragma once
// Whole pages of host memory that stands for GPU memory, given back to the
// kernel when their contents are no longer wanted (cleared or discarded).
#include <cstddef>
#include <cstdint>

namespace d3d12::engine {

// The whole pages among `bytes` bytes at `p`: [begin, end), empty when none.
struct PageRange {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
  size_t pages() const;
};
PageRange wholePages(void* p, size_t bytes);

// Gives the pages back to the kernel, which reads them as zeros until they
// are written again: what private anonymous memory, as all of the device's
// memory is, gives. False when the kernel refused: the pages keep their bytes.
bool releasePages(const PageRange& range);

}  // namespace d3d12::engine
