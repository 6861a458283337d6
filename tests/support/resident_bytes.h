#pragma once
// The memory this process holds in RAM, for tests of what a step leaves
// resident.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

// This process's resident bytes (the second field of /proc/self/statm, in pages).
inline long long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

inline size_t pageBytes() { return size_t(sysconf(_SC_PAGESIZE)); }

// The peak of residentBytes() since the process started or since the last
// resetPeakResident() (VmHWM of /proc/self/status); -1 when unreadable.
inline long long peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long long kib = -1;
      in >> kib;
      return kib < 0 ? -1 : kib * 1024;
    }
    std::getline(in, key);
  }
  return -1;
}
// Sets that peak to what the process holds now; false when the kernel refuses.
inline bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

// Pages of [p, p + bytes) this process wrote, from /proc/self/pagemap: present
// and mapped by it alone. A page only read maps the kernel's shared zero page
// and is not counted, as RSS does not count it. -1 when pagemap is unreadable.
inline long long writtenPages(const void* p, size_t bytes) {
  const int fd = open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return -1;
  const uint64_t first = uint64_t(reinterpret_cast<uintptr_t>(p)) / pageBytes();
  const uint64_t last = (uint64_t(reinterpret_cast<uintptr_t>(p)) + bytes + pageBytes() - 1) / pageBytes();
  long long n = 0;
  for (uint64_t page = first; page < last; ++page) {
    uint64_t entry = 0;
    if (pread(fd, &entry, 8, off_t(page * 8)) != 8) {
      n = -1;
      break;
    }
    const bool present = entry >> 63 & 1, exclusive = entry >> 56 & 1;
    n += present && exclusive;
  }
  close(fd);
  return n;
}

// Fresh zero pages straight from the kernel, as the device's memory is.
class FreshPages {
 public:
  explicit FreshPages(size_t bytes) : m_bytes(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) m_data = static_cast<std::byte*>(p);
  }
  FreshPages(const FreshPages&) = delete;
  FreshPages& operator=(const FreshPages&) = delete;
  ~FreshPages() {
    if (m_data) munmap(m_data, m_bytes);
  }
  // Null when the mapping failed.
  std::byte* data() const { return m_data; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(m_data);
  }
  size_t size() const { return m_bytes; }
  long long writtenPages() const { return testsupport::writtenPages(m_data, m_bytes); }

 private:
  std::byte* m_data = nullptr;
  size_t m_bytes = 0;
};

}  // namespace testsupport
