#include "platform/networking/io_loop.h"

#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <pthread.h>

#include "platform/networking/library_start.h"

namespace Morva::Networking {

std::shared_ptr<IoLoop> IoLoop::create(Err& error, const std::string& name) {
  startEventAndTlsLibraries();
  std::shared_ptr<IoLoop> loop(new IoLoop());
  loop->m_base = event_base_new();
  if (!loop->m_base) {
    MORVA_ERR(error, Err::kNoEventLoop, "cannot make an event loop");
    return nullptr;
  }
  loop->m_taskEvent = event_new(loop->m_base, -1, 0, &IoLoop::runTasks, loop.get());
  if (!loop->m_taskEvent) {
    MORVA_ERR(error, Err::kNoEventLoop, "cannot make an event loop");
    return nullptr;
  }
  IoLoop* raw = loop.get();
  try {
    loop->m_thread = std::thread([raw, name] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      event_base_loop(raw->m_base, EVLOOP_NO_EXIT_ON_EMPTY);
    });
  } catch (const std::exception& e) {
    MORVA_ERR(error, Err::kSystem, "cannot start the I/O thread: %s", e.what());
    return nullptr;
  }
  return loop;
}

std::shared_ptr<IoLoop> IoLoop::clientLoop(Err& error) {
  static std::mutex lock;
  static std::shared_ptr<IoLoop> loop;
  std::lock_guard guard(lock);
  if (!loop) loop = create(error, "pump clients");
  return loop;
}

IoLoop::~IoLoop() {
  if (m_thread.joinable() && onLoopThread()) {
    // The last owner let go on the loop's own thread (a session freed in one
    // of its callbacks): the loop can neither wait for itself nor free the
    // base it is running in, so it ends its turn and leaves the base behind.
    event_base_loopbreak(m_base);
    m_thread.detach();
    return;
  }
  stop();
  if (m_taskEvent) event_free(m_taskEvent);
  if (m_base) event_base_free(m_base);
}

void IoLoop::post(std::function<void()> task) {
  {
    std::lock_guard guard(m_lock);
    if (!m_stopped) {
      m_tasks.push_back(std::move(task));
      event_active(m_taskEvent, 0, 0);
      return;
    }
  }
  // The thread has ended, and with it every session on it: the task only
  // finds them finished and gives back its use.
  task();
}

void IoLoop::runTasks(int, short, void* self) {
  auto* loop = static_cast<IoLoop*>(self);
  // A task may drop the loop's last owner; the loop stays until this returns.
  const std::shared_ptr<IoLoop> keep = loop->weak_from_this().lock();
  for (;;) {
    std::vector<std::function<void()>> tasks;
    bool stopping;
    {
      std::lock_guard guard(loop->m_lock);
      tasks.swap(loop->m_tasks);
      stopping = loop->m_stopping;
    }
    if (tasks.empty()) {
      if (stopping) event_base_loopbreak(loop->m_base);
      return;
    }
    for (auto& task : tasks) task();
  }
}

void freeConnectionNow(bufferevent* connection) {
  // A TLS connection's socket belongs to its TLS layer, which closes it.
  if (!bufferevent_openssl_get_ssl(connection)) {
    const evutil_socket_t fd = bufferevent_getfd(connection);
    // Out of the loop's events first, so that its number can be reused.
    if (fd >= 0 && bufferevent_setfd(connection, -1) == 0) evutil_closesocket(fd);
  }
  bufferevent_free(connection);
}

void IoLoop::stop() {
  if (!m_thread.joinable()) return;
  if (onLoopThread()) return;
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
  }
  event_active(m_taskEvent, 0, 0);
  m_thread.join();
  std::vector<std::function<void()>> late;
  {
    std::lock_guard guard(m_lock);
    m_stopped = true;
    late.swap(m_tasks);
  }
  for (auto& task : late) task();
}

}  // namespace Morva::Networking
