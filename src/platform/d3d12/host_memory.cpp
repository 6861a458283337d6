#include "platform/d3d12/host_memory.h"

#include <sys/mman.h>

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

void HostMemory::release() {
  if (m_data) munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

}  // namespace d3d12
