/*
 * Formats into a fixed stack buffer and passes the text to the debugger output, cutting longer
 * text; a null format does nothing.
 */
#include "utils/core/debug_output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/win32_debug.h"

namespace ZUtils {

void debugPrintf(const char* format, ...) {
  if (!format) return;
  char buf[4096] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  buf[sizeof buf - 1] = 0;
  win32::OutputDebugString(buf);
}

}  // namespace ZUtils
