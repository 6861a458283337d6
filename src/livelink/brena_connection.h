#pragma once
// One attempt to reach a session server: the addresses it parses, the
// query that names the session, and the control thread on which the
// shared-session client answers everything the server sends.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "livelink/work_queue.h"
#include "platform/networking/event_loop.h"
#include "platform/networking/long_lived_thread.h"
#include "platform/networking/morva_err.h"
#include "utils/core/char_string.h"
#include "zvdx/scene/brena_create_session_request.h"

namespace zvdx {

class BrenaConnection {
 public:
  static constexpr int kDefaultPort = 20720;
  static constexpr int kProtocolVersion = 10;

  BrenaConnection(const BrenaCreateSessionRequest& request, bool joining);
  // A create's record deletes the exported scene file.
  ~BrenaConnection();
  BrenaConnection(const BrenaConnection&) = delete;
  BrenaConnection& operator=(const BrenaConnection&) = delete;

  // The text after the first "/brena/" of `url` becomes the session id;
  // false with "Join session URL is invalid: '%s'" without one.
  bool parseJoinUrl();
  // Host and port of `url`: split at the first ':' (the port text runs to
  // the next '/', a whole decimal integer or 20720), else the host is the
  // text before the first '/'; false with "Server url is empty".
  bool parseServerUrl();
  // "s=<id>" when joining, "inst=<id>" with an instance id, "protover=10"
  // last, joined by ';'.
  std::string query() const;

  ZUtils::CharString host;
  int port = kDefaultPort;
  ZUtils::CharString sessionId;
  Morva::Err error;
  int joining = 0;
  BrenaCreateSessionRequest request;
  std::string url;
};

struct BrenaControlEvent {
  enum Kind : int { kSessionResponse = 0, kUploadAck = 1, kCameraAck = 2, kConnectionState = 3 };
  int kind = kSessionResponse;
  int connectionState = 3;  // kind 3: 0 connected, 1 failed, 2 closed
  bool success = false;     // kind 1
  int number = 0;           // kind 0: the result; kind 1: the next asset index
  ZUtils::CharString text;  // kind 0: the response; kind 3: the failure's reason
  // The client's attempt the event belongs to: events of a replaced
  // attempt are dropped.
  uint64_t attempt = 0;
};

// One thread with its own event loop that runs queued events one at a time,
// in the order they were queued.
class BrenaControlThread final : public Morva::LongLivedThread, public Morva::Networking::WorkerPoolThread {
 public:
  using Handler = std::function<void(BrenaControlEvent& event)>;
  explicit BrenaControlThread(Handler handler) : m_handler(std::move(handler)) {}
  ~BrenaControlThread() override;

  bool start(Morva::Err& error);
  bool running() const { return isThreadRunning(); }
  // From any thread.
  void push(BrenaControlEvent&& event) { m_queue.push(std::move(event)); }
  // Nothing queued and the handler not running.
  bool idle() { return m_queue.idle(); }

 protected:
  bool threadInit(Morva::Err& error) override;
  void threadMain() override;
  void onEvent(Morva::Networking::EventLoopEvent* event, int flags) override;

 private:
  Handler m_handler;
  WorkQueue<BrenaControlEvent> m_queue;
  Morva::LongLivedThreadCache m_cache;
};

}  // namespace zvdx
