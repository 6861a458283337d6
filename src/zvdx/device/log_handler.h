#pragma once
// The renderer's log front ends. Every log call and every HRESULT report
// ends in one process-wide handler that the application installs at start-up;
// until then messages are dropped without being formatted.
#include <cstdarg>

namespace zvdx {

enum LogLevel : int {
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarning = 4,
  kLogError = 8,
};

struct LogHandler {
  // Called with reserved 0.
  void (*callback)(void* userData, const char* text, int level, int reserved);
  void* userData;
};

// Empty until the application fills both fields; only read afterwards.
extern LogHandler logHandler;

// Formats into 1024 bytes and hands the text to the handler with a newline
// appended; a longer text keeps its first 1022 characters, an empty one gets
// no newline.
void vlogMessage(LogHandler* handler, const char* format, va_list args, int level)
    __attribute__((format(printf, 2, 0)));
void logMessage(LogHandler* handler, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logError(LogHandler* handler, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarning(LogHandler* handler, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(LogHandler* handler, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logDebug(LogHandler* handler, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zvdx

// The same levels for code outside the renderer, always on zvdx::logHandler.
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
