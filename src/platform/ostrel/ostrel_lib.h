#pragma once
// Start-up, memory and the stop exception of the in-house geometry library.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace Ostrel {

namespace Lib {
// Counted: the library is started while more startups than shutdowns ran.
void startup();
void shutdown();
bool isStarted();
}  // namespace Lib

// Storage aligned to `alignment` (a power of two from 4 to 64); null only
// when the system has no memory left. Released by Detail::ostrelFreeNonNull.
void* ostrelMalloc(std::size_t size, std::size_t alignment);

// The library's stop exception: an internal inconsistency, named by the
// source file and line that found it.
class StopException : public std::runtime_error {
 public:
  StopException(const char* source, int line);
  const std::string& source() const { return m_source; }
  int line() const { return m_line; }

 private:
  std::string m_source;
  int m_line;
};

// An object or stored text that does not match its type.
class InvalidObjectException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace Detail {
void ostrelFreeNonNull(void* p);
[[noreturn]] void throwStopException(const char* source, int line);
}  // namespace Detail

}  // namespace Ostrel
