#pragma once
// A progress callback that answers every required operation with nothing, for
// tests to derive from and override only what they watch.
#include <cstdarg>

#include "utils/core/progress_callback.h"

namespace testsupport {

class QuietProgress : public ZUtils::ProgressCallback {
 public:
  int finish() override { return 1; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void setText(const char*) override {}
  int getAbort() override { return 0; }
  int getStatus() override { return 0; }
  bool needsMessageProcessing() override { return false; }
  void processMessages() override {}
  void beginLogBlock() override {}
  void endLogBlock() override {}
  void vlog(int, const char*, va_list) override {}
};

}  // namespace testsupport
