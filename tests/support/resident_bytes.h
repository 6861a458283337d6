#pragma once
// The memory this process holds in RAM, for tests of what a step leaves
// resident.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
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

// Resident pages of the mapping that holds `p`, from /proc/self/smaps. Pages
// only read map the shared zero page, which this leaves out, as RSS does.
// -1 when no mapping holds it.
inline long long mappingResidentPages(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t begin = 0, end = 0;
    const bool header = line.find(':') > line.find(' ');
    if (header && std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2)
      inside = begin <= at && at < end;
    else if (inside && line.rfind("Rss:", 0) == 0)
      return std::stoll(line.substr(4)) * 1024 / (long long)pageBytes();
  }
  return -1;
}

// Pages of [p, p + bytes) that were ever written or read (mincore). Unlike
// mappingResidentPages it needs no mapping of its own, but it counts pages
// only read as used.
inline long long touchedPages(const void* p, size_t bytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(pageBytes() - 1);
  const size_t span = reinterpret_cast<uintptr_t>(p) + bytes - first;
  std::string flags((span + pageBytes() - 1) / pageBytes(), '\0');
  if (mincore(reinterpret_cast<void*>(first), span, reinterpret_cast<unsigned char*>(flags.data())) != 0) return -1;
  long long n = 0;
  for (char f : flags) n += f & 1;
  return n;
}

// Fresh zero pages, as the device's memory is, between two inaccessible
// pages: the mapping is its own, so mappingResidentPages counts only it.
class GuardedPages {
 public:
  explicit GuardedPages(size_t bytes) : m_bytes(bytes) {
    void* p = mmap(nullptr, bytes + 2 * pageBytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    m_base = static_cast<std::byte*>(p);
    if (mprotect(m_base + pageBytes(), bytes, PROT_READ | PROT_WRITE) != 0) {
      munmap(m_base, bytes + 2 * pageBytes());
      m_base = nullptr;
    }
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;
  ~GuardedPages() {
    if (m_base) munmap(m_base, m_bytes + 2 * pageBytes());
  }
  // Null when the mapping failed.
  std::byte* data() const { return m_base ? m_base + pageBytes() : nullptr; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(data());
  }
  size_t size() const { return m_bytes; }
  long long residentPages() const { return mappingResidentPages(data()); }

 private:
  std::byte* m_base = nullptr;
  size_t m_bytes = 0;
};

}  // namespace testsupport
