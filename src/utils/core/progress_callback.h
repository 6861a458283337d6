#pragma once
// Sink through which long operations report progress, status text and log
// lines to whoever started them. The base keeps the progress total, the
// listeners and the logging entry points; a derived sink decides what the
// rest means for its user.
//
// Log levels are the renderer runtime's scale, passed on unchanged: 9998
// errors, 19998 warnings, 20000 information, 30000 the worker pool's
// progress lines, 39998 details, 0 the records of an error chain.
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/table.h"

namespace ZUtils {

class ErrorCode;

inline constexpr int kLogLevelError = 9998;
inline constexpr int kLogLevelWarning = 19998;
inline constexpr int kLogLevelInfo = 20000;
inline constexpr int kLogLevelProgress = 30000;
inline constexpr int kLogLevelDebug = 39998;
inline constexpr int kLogLevelErrorChain = 0;

// Forwards the log lines of a callback that carries it (added by components
// outside this library). Only `enabled` and `print` are relied on here.
class LogForwardInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(2021051201))
  int32_t enabled = 1;
  virtual void print(int level, const char* format, va_list args, int reserved) = 0;
};

// What a callback's listeners are: setStatus hands them the status value.
class ProgressListener : public PluginBase {
 public:
  virtual void statusChanged(int value) = 0;
};

class ProgressCallback : public PluginBase {
 public:
  ProgressCallback() = default;
  ~ProgressCallback() override;

  // Total back to 0; makes sure the report-once registry exists. Returns 1.
  virtual int reset();
  // Called when the operation has ended.
  virtual int finish() = 0;
  // Total becomes max(n, 1); returns the previous total.
  virtual int setTotal(int n);
  virtual int getTotal();
  virtual void addTotal(int n);
  virtual void setProgress(int done) = 0;
  virtual int getProgress() = 0;
  virtual int query() { return 0; }
  virtual int unnamedSlot13() { return 0; }
  virtual void setText(const char* text) = 0;
  // Non-zero asks the running work to stop (the worker pool stores it as the
  // job's abort code).
  virtual int getAbort() = 0;
  virtual int getStatus() = 0;
  // Hands the value to every listener in list order.
  virtual void setStatus(int value);
  // Listeners are ProgressListener objects, registered without ownership.
  virtual bool addListener(void* listener);
  // The last listener takes the place of the removed one.
  virtual bool removeListener(void* listener);
  virtual bool hasListener(void* listener);
  // True when the caller's thread must keep processing window messages
  // while it waits.
  virtual bool needsMessageProcessing() = 0;
  virtual void processMessages() = 0;
  virtual int unnamedSlot23() { return 0; }
  virtual int unnamedSlot24() { return 0; }
  // vlog of the sink, then the log-forwarding interface when present and enabled.
  virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual int unnamedSlot26() { return 0; }
  virtual int unnamedSlot27() { return 0; }
  // Following log lines belong to a nested block, until endLogBlock.
  virtual void beginLogBlock() = 0;
  virtual void endLogBlock() = 0;
  virtual int unnamedSlot30() { return 0; }
  virtual int unnamedSlot31() { return 0; }
  // The last step of update.
  virtual void unnamedSlot32() {}
  virtual void update(const char* text, int total, int done);
  virtual void unnamedSlot34() {}
  virtual void unnamedSlot35() {}
  virtual void unnamedSlot36() {}
  virtual void logDebug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void logWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line per record, newest first, at level 0; "No error" for an empty chain.
  virtual void printError(const ErrorCode& error);
  virtual void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void unnamedSlot42() {}
  virtual void vlog(int level, const char* format, va_list args) = 0;
  // Records a request to stop the operation (non-zero), for whoever started
  // it to see; sinks that show it override this.
  virtual void setAbort(int value) { abortRequest.store(value, std::memory_order_relaxed); }
  int getAbortRequest() const { return abortRequest.load(std::memory_order_relaxed); }

 protected:
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> abortRequest{0};
  Table<void*, -1> listeners;

 private:
  void logArgs(int level, const char* format, va_list args);
};

}  // namespace ZUtils
