/*
 * Rounds a byte range inward to page boundaries and hands those pages back through madvise, so
 * bytes that share a page with a neighbour are left alone.
 */
#include "platform/d3d12/engine/host_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace d3d12::engine {

namespace {

uintptr_t pageSize() {
  static const uintptr_t page = uintptr_t(std::max(sysconf(_SC_PAGESIZE), 4096L));
  return page;
}

}  // namespace

size_t PageRange::pages() const { return end > begin ? size_t(end - begin) / pageSize() : 0; }

PageRange wholePages(void* p, size_t bytes) {
  const uintptr_t page = pageSize();
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // The start rounds up and the end down: with 4096-byte pages, 5000 bytes at address 4000 give
  // [4096, 8192), one page.
  const uintptr_t begin = (at + page - 1) & ~(page - 1);
  const uintptr_t end = (at + bytes) & ~(page - 1);
  if (!p || end <= begin) return {};
  return {reinterpret_cast<uint8_t*>(begin), reinterpret_cast<uint8_t*>(end)};
}

bool releasePages(const PageRange& range) {
  if (range.end <= range.begin) return true;
  return madvise(range.begin, size_t(range.end - range.begin), MADV_DONTNEED) == 0;
}

}  // namespace d3d12::engine
