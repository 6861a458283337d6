/*
 * Writes debug text to standard error when the environment or an attached tracer calls for it,
 * looking up both anew on each call.
 */
#include "platform/win32/win32_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace win32 {

bool IsDebuggerPresent() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* line = std::strstr(buf, "TracerPid:");
  // Steps over the ten characters of "TracerPid:"; atoi skips the blank after it, and 0 means no
  // tracer.
  return line && std::atoi(line + 10) != 0;
}

void OutputDebugString(const char* text) {
  if (!text) return;
  const char* wanted = std::getenv("SOLVANE_DEBUG_OUTPUT");
  if (!(wanted && *wanted) && !IsDebuggerPresent()) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    // An interrupted write is repeated; a partial one continues with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

}  // namespace win32
