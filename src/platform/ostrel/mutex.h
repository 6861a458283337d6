/*
 * Non-recursive exclusive lock over std::mutex; lock and unlock suit std::lock_guard.
 */
#pragma once
#include <mutex>

namespace Ostrel {

class Mutex {
 public:
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool tryLock() { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

}  // namespace Ostrel
