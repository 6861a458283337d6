/*
 * Keeps a process-wide start count, hands out aligned storage that std::free can release, and
 * raises the stop exception. The memory functions do not consult the count.
 */
#include "platform/ostrel/ostrel_lib.h"

#include <atomic>
#include <cstdlib>

namespace Ostrel {

namespace {
std::atomic<int> g_startCount{0};
}

namespace Lib {
void startup() { g_startCount.fetch_add(1); }
void shutdown() {
  // The count stops at zero, so a surplus shutdown changes nothing; a failed exchange reloads n.
  int n = g_startCount.load();
  while (n > 0 && !g_startCount.compare_exchange_weak(n, n - 1)) {
  }
}
bool isStarted() { return g_startCount.load() > 0; }
}  // namespace Lib

void* ostrelMalloc(std::size_t size, std::size_t alignment) {
  if (alignment < 4 || alignment > 64 || (alignment & (alignment - 1)) != 0)
    Detail::throwStopException("Ostrel/Memory", __LINE__);
  // aligned_alloc wants a multiple of the alignment, and a non-zero size.
  const std::size_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  // With alignment 16, size 20 becomes (20 + 15) / 16 * 16 = 32; size 0 stays 0 and takes one
  // alignment unit below.
  const std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

StopException::StopException(const char* source, int line)
    : std::runtime_error(std::string("Ostrel stop: ") + (source ? source : "?") + " line " + std::to_string(line)),
      m_source(source ? source : ""),
      m_line(line) {}

namespace Detail {
void ostrelFreeNonNull(void* p) { std::free(p); }
void throwStopException(const char* source, int line) { throw StopException(source, line); }
}  // namespace Detail

}  // namespace Ostrel
