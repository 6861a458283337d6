#pragma once
// Work started on a pool thread with a result and a manual-reset event that is set once the
// result is stored.
#include "platform/win32/win32_sync.h"
#include "utils/core/thread_procedure.h"

namespace ZUtils {

template <class R>
class AsyncTask : public ThreadProcedure {
 public:
  AsyncTask() : event(win32::CreateEvent(nullptr, 1, 0, nullptr)) {}
  ~AsyncTask() override { win32::CloseHandle(event); }
  AsyncTask(const AsyncTask&) = delete;
  AsyncTask& operator=(const AsyncTask&) = delete;

  void run(uint64_t) override {
    result = execute();
    win32::SetEvent(event);
  }
  virtual R execute() = 0;

  win32::HANDLE event;
  R result{};
};

}  // namespace ZUtils
