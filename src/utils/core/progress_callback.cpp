/*
 * Keeps an atomic progress total and an unowned listener list, and sends log calls through one
 * place. The printf-style entry points pack their arguments into a va_list for logArgs, which
 * gives it to the sink's vlog and then to an enabled forwarder. printError turns an error chain
 * into such log lines, and update drives the sink's text, total and progress setters in that
 * order.
 */
#include "utils/core/progress_callback.h"

#include <algorithm>

#include "utils/core/error_code.h"
#include "utils/core/progress_callback_once.h"
#include "utils/core/string_builder.h"

namespace ZUtils {

ProgressCallback::~ProgressCallback() { listeners.freeMem(); }

int ProgressCallback::reset() {
  total.exchange(0);
  // A registry that already exists is left as it is, so pairs marked earlier stay marked after a
  // reset.
  if (!newInterface(EXT_PROGRESS_CALLBACK_ONCE)) addInterface(new DefaultProgressCallbackOnce(this), 1);
  return 1;
}

int ProgressCallback::setTotal(int n) { return total.exchange(std::max(n, 1)); }

int ProgressCallback::getTotal() { return total.load(); }

void ProgressCallback::addTotal(int n) { total.fetch_add(n); }

void ProgressCallback::setStatus(int value) {
  for (int32_t i = 0; i < listeners.count; ++i)
    static_cast<ProgressListener*>(listeners.items[i])->statusChanged(value);
}

bool ProgressCallback::addListener(void* listener) {
  if (hasListener(listener)) return false;
  listeners.append(listener);
  return true;
}

bool ProgressCallback::removeListener(void* listener) {
  for (int32_t i = 0; i < listeners.count; ++i) {
    if (listeners.items[i] != listener) continue;
    // Removing A from A, B, C leaves C, B, so setStatus then calls C first.
    listeners.items[i] = listeners.items[listeners.count - 1];
    --listeners.count;
    return true;
  }
  return false;
}

bool ProgressCallback::hasListener(void* listener) {
  for (int32_t i = 0; i < listeners.count; ++i)
    if (listeners.items[i] == listener) return true;
  return false;
}

void ProgressCallback::logArgs(int level, const char* format, va_list args) {
  va_list forwarded;
  // vlog may consume args, so the forwarder's copy has to be taken before that call.
  va_copy(forwarded, args);
  vlog(level, format, args);
  auto* forward = static_cast<LogForwardInterface*>(newInterface(LARGE_CONST(2021051201)));
  if (forward && forward->enabled) forward->print(level, format, forwarded, 0);
  va_end(forwarded);
}

void ProgressCallback::log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logArgs(level, format, args);
  va_end(args);
}

#define ZUTILS_LOG_AT(name, level)                       \
  void ProgressCallback::name(const char* format, ...) { \
    va_list args;                                        \
    va_start(args, format);                              \
    logArgs(level, format, args);                        \
    va_end(args);                                        \
  }
ZUTILS_LOG_AT(logDebug, kLogLevelDebug)
ZUTILS_LOG_AT(logWarning, kLogLevelWarning)
ZUTILS_LOG_AT(logError, kLogLevelError)
ZUTILS_LOG_AT(logInfo, kLogLevelInfo)
#undef ZUTILS_LOG_AT

void ProgressCallback::printError(const ErrorCode& error) {
  const ErrorRecord* record = error.record();
  if (!record) {
    log(kLogLevelErrorChain, "%s", "No error");
    return;
  }
  // Follows cause links from the newest record; lines after the first are indented by two spaces.
  for (bool first = true; record; record = record->cause, first = false) {
    char buffer[500];
    StringBuilder line(buffer, sizeof(buffer));
    if (!first) line.append("  ");
    if (record->where) {
      line.append("[");
      line.append(record->where);
      line.append("] ");
    }
    line.appendInt(record->code);
    if (record->message[0]) {
      line.append(": ");
      line.append(record->message);
    }
    // Passed as an argument, not as the format, so a percent sign in a message is printed
    // literally.
    log(kLogLevelErrorChain, "%s", line.text());
  }
}

void ProgressCallback::update(const char* text, int total, int done) {
  setText(text);
  setTotal(total);
  setProgress(done);
  unnamedSlot32();
}

}  // namespace ZUtils
