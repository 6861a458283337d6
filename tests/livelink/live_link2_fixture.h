#pragma once
// What the version 2 live-link tests share: an endpoint that records what
// the manager applies, a host on the message pump, and shell commands.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "livelink/proto/livelink.h"
#include "platform/networking/pump_fixture.h"
#include "platform/networking/pump_session.h"
#include "zvdx/scene/distributed_renderer.h"

namespace livelink2test {

using namespace Morva;
using namespace Morva::Networking;
using namespace Morva::LiveLink;

// The version 1 endpoint as the manager sees it: what it was asked to apply
// and how often it was activated.
struct RecordingEndpoint : zvdx::ToviraZorvDistributedRenderer {
  void applyChanges(const void* buffer, size_t length, int64_t) override {
    std::lock_guard hold(recordLock);
    applied.emplace_back(static_cast<const char*>(buffer), length);
    changed.notify_all();
  }
  void setActive() override {
    std::lock_guard hold(recordLock);
    ++activations;
  }
  void setInactive() override {
    std::lock_guard hold(recordLock);
    ++deactivations;
  }
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock guard(recordLock);
    return changed.wait_for(guard, std::chrono::seconds(60), pred);
  }
  std::mutex recordLock;
  std::condition_variable changed;
  std::vector<std::string> applied;
  int activations = 0, deactivations = 0;
};

// A host on the message pump: it connects to the endpoint and keeps what
// the viewer sends it.
struct Host {
  ~Host() {
    if (session) {
      session->abort();
      waitFor([&] { return finished; });
      session->release();
    }
    for (auto* m : received) m->release();
  }

  bool connect(uint16_t port, const std::string& query = "service=livelink&proto=200") {
    PumpSession::PumpConnectInfo info;
    info.host = "127.0.0.1";
    info.port = port;
    info.path = "/dr2/livelink/";
    info.tls = 0;
    PumpCallbacks c;
    c.sessionFinished = [](void* u, PumpSession*) { static_cast<Host*>(u)->update([](Host& h) { h.finished = true; }); };
    c.createMessage = [](void*, uint32_t type) -> Message* { return createMessage(int(type)); };
    c.connectFailed = [](void* u, PumpSession*, const ConnectFailure&) {
      static_cast<Host*>(u)->update([](Host& h) { h.failed = true; });
    };
    c.connectionState = [](void* u, PumpSession*, int status) {
      static_cast<Host*>(u)->update([status](Host& h) { h.connected = status == PumpSession::kConnected; });
    };
    c.messageArrived = [](void* u, PumpSession* s, const MessageNotice& notice) {
      ReceiveOptions options;
      options.conversation = int32_t(uint32_t(notice.conversationDescriptor));
      Err error;
      if (!s->receive(error, options)) return;
      static_cast<Host*>(u)->update([&](Host& h) { h.received.push_back(options.message); });
    };
    Err error;
    session = PumpSession::NewClientSide(error, info, c, this);
    if (!session || !session->connectToServer(error, {}, query)) return false;
    return waitFor([&] { return connected || failed || finished; }) && connected;
  }

  // Sends in `conversation` (-1 opens one); the conversation used.
  int32_t send(Message* message, int32_t conversation) {
    message->sendMode = 3;
    SendMessageOptions options;
    options.message = message;
    options.conversation = conversation;
    Err error;
    if (!session->send(error, options)) return 0;
    return options.conversation;
  }

  // The first received message of `type`, taken out; null when none came.
  Message* take(uint32_t type) {
    Message* found = nullptr;
    waitFor([&] {
      for (auto it = received.begin(); it != received.end(); ++it)
        if ((*it)->typeId() == type) {
          found = *it;
          received.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }
  size_t count(uint32_t type) {
    std::lock_guard guard(lock);
    size_t n = 0;
    for (auto* m : received) n += m->typeId() == type;
    return n;
  }

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), pred);
  }
  template <class F>
  void update(F f) {
    std::lock_guard guard(lock);
    f(*this);
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  PumpSession* session = nullptr;
  bool connected = false, failed = false, finished = false;
  std::deque<Message*> received;
};

using pumptest::run;

}  // namespace livelink2test
