#pragma once
// Diagnostics meant only for a developer: formatted and passed to the
// debugger output (see win32_debug.h), at most 4095 characters.
namespace ZUtils {

void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ZUtils
