/*
 * Formats printf-style messages and hands them to one process-wide handler, dropping them while
 * none is set.
 */
#include "platform/zorv/runtime/zorv_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zorv {
namespace {
std::mutex g_lock;
LogFn g_fn = nullptr;
void* g_user = nullptr;
}  // namespace

void setLogHandler(LogFn fn, void* user) {
  std::lock_guard guard(g_lock);
  g_fn = fn;
  g_user = user;
}

void log(int level, const char* format, ...) {
  // Held through the handler call, so a handler must not call log or setLogHandler itself: the
  // mutex is not recursive.
  std::lock_guard guard(g_lock);
  if (!g_fn || !format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_fn(g_user, level, text);
}

}  // namespace zorv
