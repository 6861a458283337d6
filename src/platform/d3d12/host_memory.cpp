/*
 * Takes zeroed pages from the kernel with mmap, returns them with munmap, and can drop the
 * contents of whole pages while keeping the mapping.
 */
#include "platform/d3d12/host_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace d3d12 {

HostMemory HostMemory::allocate(size_t bytes) {
  HostMemory m;
  if (bytes == 0) return m;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return m;
  m.m_data = static_cast<uint8_t*>(p);
  m.m_size = bytes;
  return m;
}

void discardHostPages(uint8_t* data, size_t bytes) {
  if (!data || bytes == 0) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Rounds inward so bytes sharing an edge page survive: with 4096-byte pages, 8192 bytes from
  // 4196 discard only 8192 to 12288.
  const uintptr_t first = (uintptr_t(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(data) + bytes) & ~(page - 1);
  // Private anonymous pages come back zero-filled on the next touch.
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void HostMemory::release() {
  if (m_data) munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

}  // namespace d3d12
