/*
 * Turns printf-style calls into calls of the installed handler. Each front end packs its arguments
 * into a va_list and passes them with a level to vlogMessage, which formats on the stack and calls
 * the handler before returning, so the text pointer is valid only during the callback.
 */
#include "zvdx/device/log_handler.h"

#include <cstdio>

namespace zvdx {

LogHandler logHandler = {nullptr, nullptr};

void vlogMessage(LogHandler* handler, const char* format, va_list args, int level) {
  if (!handler || !handler->callback) return;
  char text[1024];
  text[0] = 0;
  const int n = std::vsnprintf(text, sizeof text, format, args);
  // vsnprintf answers the full length, even when it cut the text. With 1022 characters the newline
  // lands at 1022 and the terminator at 1023, the last byte; from 1023 on, the newline replaces
  // the last character kept.
  if (n > 1022) {
    text[1022] = '\n';
    text[1023] = 0;
  } else if (n > 0) {
    text[n] = '\n';
    text[n + 1] = 0;
  }
  handler->callback(handler->userData, text, level, 0);
}

// Works only in functions whose last named parameter is called `format`, since va_start names it.
#define ZVDX_FORWARD_LOG(handler, level)     \
  va_list args;                              \
  va_start(args, format);                    \
  vlogMessage(handler, format, args, level); \
  va_end(args)

void logMessage(LogHandler* handler, int level, const char* format, ...) { ZVDX_FORWARD_LOG(handler, level); }
void logError(LogHandler* handler, const char* format, ...) { ZVDX_FORWARD_LOG(handler, kLogError); }
void logWarning(LogHandler* handler, const char* format, ...) { ZVDX_FORWARD_LOG(handler, kLogWarning); }
void logInfo(LogHandler* handler, const char* format, ...) { ZVDX_FORWARD_LOG(handler, kLogInfo); }
void logDebug(LogHandler* handler, const char* format, ...) { ZVDX_FORWARD_LOG(handler, kLogDebug); }

}  // namespace zvdx

void logDebug(const char* format, ...) { ZVDX_FORWARD_LOG(&zvdx::logHandler, zvdx::kLogDebug); }
void logInfo(const char* format, ...) { ZVDX_FORWARD_LOG(&zvdx::logHandler, zvdx::kLogInfo); }
void logWarning(const char* format, ...) { ZVDX_FORWARD_LOG(&zvdx::logHandler, zvdx::kLogWarning); }
void logError(const char* format, ...) { ZVDX_FORWARD_LOG(&zvdx::logHandler, zvdx::kLogError); }
