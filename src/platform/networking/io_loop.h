#pragma once
// The library's own I/O thread: an event base that runs until stopped and
// takes tasks from any thread. A server has one; client sessions share one.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/networking/morva_err.h"

struct event_base;
struct event;
struct bufferevent;

namespace Morva::Networking {

class IoLoop : public std::enable_shared_from_this<IoLoop> {
 public:
  static std::shared_ptr<IoLoop> create(Err& error, const std::string& name);
  // The loop of client sessions, started on first use.
  static std::shared_ptr<IoLoop> clientLoop(Err& error);
  ~IoLoop();

  event_base* base() const { return m_base; }
  // Runs `task` on the loop's thread, after the tasks posted before it.
  void post(std::function<void()> task);
  bool onLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
  // Runs the tasks already posted, then ends the thread and waits for it;
  // tasks posted later run on the poster's thread.
  void stop();

 private:
  IoLoop() = default;
  static void runTasks(int, short, void* self);

  event_base* m_base = nullptr;
  event* m_taskEvent = nullptr;
  std::mutex m_lock;
  std::vector<std::function<void()>> m_tasks;
  bool m_stopping = false;
  bool m_stopped = false;
  std::thread m_thread;
};

// Frees a connection and closes a plain socket at once (libevent closes a
// freed connection's socket only when its loop ends the turn); on the
// connection's loop thread.
void freeConnectionNow(bufferevent* connection);

}  // namespace Morva::Networking
