#pragma once
// A piece of background work for zvdx::AsyncTaskManager: `execute` does the
// work, `finish` runs after it on the same worker and releases what the task
// holds (the task classes delete themselves there).

namespace zvdx {

class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  virtual void execute() = 0;
  virtual void finish() = 0;
};

}  // namespace zvdx
