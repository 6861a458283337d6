#pragma once
// A thread that lives as long as its owner wants: `start` runs the
// subclass's `threadInit` on the new thread and waits for its answer, then
// the thread runs `threadMain` until it returns; `stop` waits for that.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/networking/morva_err.h"

namespace Morva {

// What a long-lived thread keeps between its runs: the name it gives the
// system thread (at most 15 characters reach the system).
class LongLivedThreadCache {
 public:
  void setName(std::string name) { m_name = std::move(name); }
  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
};

class LongLivedThread {
 public:
  LongLivedThread() = default;
  virtual ~LongLivedThread();
  LongLivedThread(const LongLivedThread&) = delete;
  LongLivedThread& operator=(const LongLivedThread&) = delete;

  // Starts the thread, which runs threadInit and, when that succeeds,
  // threadMain. False with threadInit's error (or the system's) when it does
  // not start; false with -801 when it already runs.
  bool start(Err& error, const LongLivedThreadCache* cache = nullptr);
  // True from a successful start until threadMain has returned.
  bool isThreadRunning() const { return m_running.load(); }
  // Waits until threadMain has returned (it must be told to end by the
  // subclass's own means first); nothing when the thread never started.
  // Called from the thread itself it only detaches.
  void stop();

 protected:
  virtual void threadMain() = 0;
  virtual bool threadInit(Err& error) {
    (void)error;
    return true;
  }
  virtual void threadExited() {}

 private:
  std::mutex m_lock;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
};

}  // namespace Morva
