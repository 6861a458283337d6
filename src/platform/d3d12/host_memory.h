#pragma once
// Zeroed host memory that stands for GPU memory. Blocks come straight from
// the kernel (page-aligned, zero pages committed on first touch), so large
// heaps cost nothing until used.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace d3d12 {

// Gives the whole pages of [data, data + bytes) back to the system; they
// read as zeros until written again. Memory of HostMemory blocks only.
void discardHostPages(uint8_t* data, size_t bytes);

class HostMemory {
 public:
  HostMemory() = default;
  HostMemory(HostMemory&& o) noexcept
      : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
  HostMemory& operator=(HostMemory&& o) noexcept {
    if (this != &o) {
      release();
      m_data = std::exchange(o.m_data, nullptr);
      m_size = std::exchange(o.m_size, 0);
    }
    return *this;
  }
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;
  ~HostMemory() { release(); }

  // Empty on failure (or for 0 bytes).
  static HostMemory allocate(size_t bytes);

  uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  explicit operator bool() const { return m_data != nullptr; }

 private:
  void release();

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace d3d12
