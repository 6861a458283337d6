#include "platform/networking/long_lived_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>

namespace Morva {

LongLivedThread::~LongLivedThread() {
  // A subclass must stop its thread before its members go; this only keeps
  // a forgotten one from ending the process.
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
}

bool LongLivedThread::start(Err& error, const LongLivedThreadCache* cache) {
  std::lock_guard guard(m_lock);
  if (m_running.load()) return MORVA_ERR(error, Err::kInvalidArgument, "thread already running");
  if (m_thread.joinable()) m_thread.join();

  std::mutex readyLock;
  std::condition_variable ready;
  bool answered = false;
  bool initialized = false;
  Err initError;
  const std::string name = cache ? cache->name().substr(0, 15) : std::string();
  m_running = true;
  try {
    m_thread = std::thread([&, name] {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
      Err localError;
      const bool ok = threadInit(localError);
      {
        std::lock_guard readyGuard(readyLock);
        initialized = ok;
        initError = localError;
        answered = true;
        // Under the lock: the starter may return as soon as it is released.
        ready.notify_one();
      }
      // The starter's locals are gone from here on.
      if (ok) threadMain();
      threadExited();
      m_running = false;
    });
  } catch (const std::system_error& e) {
    m_running = false;
    return MORVA_ERR(error, Err::kSystem, "cannot start a thread: %s", e.what());
  }
  std::unique_lock readyGuard(readyLock);
  ready.wait(readyGuard, [&] { return answered; });
  if (!initialized) {
    readyGuard.unlock();
    m_thread.join();
    error = initError;
    if (error.ok()) MORVA_ERR(error, Err::kNoEventLoop, "thread initialisation failed");
    return false;
  }
  return true;
}

void LongLivedThread::stop() {
  std::lock_guard guard(m_lock);
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

}  // namespace Morva
