#pragma once
// A fuzz input as a file without touching the disk: an in-memory file and a
// path that opens it, for readers that take file names.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    written_ = fd_ >= 0 && (size == 0 || ::write(fd_, data, size) == ssize_t(size));
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // False when the file could not be made or did not take every byte.
  bool ok() const { return written_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  bool written_ = false;
};

}  // namespace fuzzsupport
