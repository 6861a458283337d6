// A 100 MB scene stream of a version 2 host on loopback: from the host's
// send of BeginRendering until the version 1 endpoint's applyChanges has the
// converted change buffer, side by side with the same attachment through
// the bare message pump, received and taken out of its message. Rounds
// alternate; medians are printed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "livelink/live_link2_manager.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "platform/networking/http_server.h"
#include "platform/networking/pump_session.h"
#include "zvdx/scene/distributed_renderer.h"

using namespace Morva;
using namespace Morva::Networking;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kStreamBytes = 100u << 20;
constexpr int kRounds = 15;

// Counts events from other threads. The count only grows and waitFor compares it with a total, so
// an event that arrives before the wait starts is not lost.
struct Signal {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  void bump() {
    std::lock_guard guard(lock);
    ++count;
    changed.notify_all();
  }
  void waitFor(int n) {
    std::unique_lock guard(lock);
    // The predicate is checked under the lock, which covers wakeups without a new event and counts
    // already reached.
    changed.wait(guard, [&] { return count >= n; });
  }
};

// Stands in for the scene end of the link: it notes the length of the change buffer and applies
// nothing, so the timing ends when the buffer is delivered.
struct Endpoint : zvdx::ToviraZorvDistributedRenderer {
  void applyChanges(const void*, size_t length, int64_t) override {
    // Stored before the bump, whose mutex makes the value visible to the thread that waited for
    // it.
    bytes = length;
    applied.bump();
  }
  void setActive() override {}
  void setInactive() override {}
  size_t bytes = 0;
  Signal applied;
};

// A client or server side that takes every message's attachment out.
struct Side {
  PumpSession* session = nullptr;
  Signal connected, received;
  Buffer last;
  // The callbacks capture nothing and find their Side through the user pointer. That pointer must
  // therefore be a Side which outlives the session.
  static PumpCallbacks callbacks() {
    PumpCallbacks c;
    c.createMessage = [](void*, uint32_t type) -> Message* { return LiveLink::createMessage(int(type)); };
    c.connectionState = [](void* u, PumpSession*, int status) {
      if (status == PumpSession::kConnected) static_cast<Side*>(u)->connected.bump();
    };
    c.incomingReady = [](void* u, PumpSession* s) {
      // Takes a use of the incoming session because the pointer is kept beyond the callback. The
      // release at the end of main matches it.
      s->addUse();
      static_cast<Side*>(u)->session = s;
      static_cast<Side*>(u)->connected.bump();
    };
    c.messageArrived = [](void* u, PumpSession* s, const MessageNotice& notice) {
      auto* self = static_cast<Side*>(u);
      ReceiveOptions options;
      // The low 32 bits of the descriptor select the conversation to receive from.
      options.conversation = int32_t(uint32_t(notice.conversationDescriptor));
      Err error;
      if (!s->receive(error, options)) return;
      // Any of the three attachment ids may carry the data, and all are taken into the same
      // buffer.
      for (uint32_t id : {100u, 102u, 110u}) options.message->getMemAttachment(id, self->last);
      options.message->release();
      // Comes after the attachment has been taken out, so a wait on this signal covers that work
      // too.
      self->received.bump();
    };
    return c;
  }
};

// Returns a session that is already connected, so that connection setup stays out of the timings.
// A failure ends the program. The caller releases the session.
PumpSession* connect(Side& side, uint16_t port, const char* path, const char* query) {
  PumpSession::PumpConnectInfo info;
  info.host = "127.0.0.1";
  info.port = port;
  info.path = path;
  info.tls = 0;
  Err error;
  PumpSession* s = PumpSession::NewClientSide(error, info, Side::callbacks(), &side);
  if (!s || !s->connectToServer(error, {}, query)) {
    std::fprintf(stderr, "connect: %s\n", error.getFullErrMsg().c_str());
    std::exit(1);
  }
  side.connected.waitFor(1);
  return s;
}

// Returns the conversation found in the options after the send. The callers pass -1 with the first
// message and reuse the returned number for the later ones.
int32_t send(PumpSession* s, Message* m, int32_t conversation) {
  m->sendMode = 3;
  SendMessageOptions options;
  options.message = m;
  options.conversation = conversation;
  Err error;
  if (!s->send(error, options)) {
    std::fprintf(stderr, "send: %s\n", error.getFullErrMsg().c_str());
    std::exit(1);
  }
  return options.conversation;
}

// Takes a copy, so the caller's values keep their round order, which the ratios below rely on. For
// 15 rounds it picks index 7 of the sorted values; for an even count it would be the upper of the
// middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // One record of AC_NOP whose payload fills the stream.
  std::vector<uint8_t> stream(kStreamBytes, 0x5a);
  std::memcpy(stream.data(), "ZORV", 4);
  const uint32_t one = 1;
  const int64_t end = 1;
  // What remains after the 16-byte stream header and the 32-byte record header: 104,857,600 - 48 =
  // 104,857,552 bytes.
  const int32_t payload = int32_t(kStreamBytes - 16 - 32);
  std::memcpy(stream.data() + 4, &one, 4);
  std::memcpy(stream.data() + 8, &end, 8);
  // Clears the filler bytes from the record header before its fields are set. The length goes to
  // offset 4 and the type to offset 24 of the record.
  std::memset(stream.data() + 16, 0, 32);
  std::memcpy(stream.data() + 16 + 4, &payload, 4);
  stream[16 + 24] = 9;

  Endpoint endpoint;
  zvdx::LiveLink2Manager manager(&endpoint);
  Err error;
  // Port 0 lets the system choose a free port, which boundPort() reports afterwards.
  if (!manager.start(error, 0, "127.0.0.1", {})) {
    std::fprintf(stderr, "%s\n", error.getFullErrMsg().c_str());
    return 1;
  }
  Side host;
  PumpSession* hostSession = connect(host, manager.boundPort(), "/dr2/livelink/", "service=livelink&proto=200");
  const int32_t conversation = send(hostSession, new LiveLink::BeginLiveLinkJob(), -1);
  // Waits for the first message back from the manager, so that starting the job is not part of
  // round one.
  host.received.waitFor(1);

  Side bareServer, bareClient;
  HttpServer bare;
  // The setup callback hands the server's Side on as the session's user pointer, so the shared
  // callbacks find bareServer.
  bare.addEndpoint(error, new ServerPumpEndpoint("/bare/", &bareServer,
                                                 [](IncomingRequest&, void* user, PumpCallbacks* c, void** s) {
                                                   *c = Side::callbacks();
                                                   *s = user;
                                                   return 0;
                                                 }));
  HttpServerSettings settings;
  settings.listen.push_back({"127.0.0.1", 0});
  if (!bare.start(error, settings)) return 1;
  PumpSession* bareSession = connect(bareClient, bare.boundPort(), "/bare/", "");
  // The same message kind as the host's needs a conversation too.
  const int32_t bareConversation = send(bareSession, new LiveLink::BeginLiveLinkJob(), -1);
  // This opening message counts as the first one received, which shifts the totals awaited in the
  // rounds by one.
  bareServer.received.waitFor(1);

  std::vector<double> liveLink, pump;
  for (int round = 0; round < kRounds; ++round) {
    {
      auto* begin = new LiveLink::BeginRendering();
      begin->payload().set_scene_source(2);
      begin->payload().set_scene_filename("data/samples/room/room.zvscene");
      begin->payload().set_scene_stream_attached(true);
      // The message is built and the stream attached before the clock starts, on both sides of the
      // comparison.
      begin->addMemAttachment(LiveLink::kSceneStreamAttachment, stream.data(), stream.size());
      const auto start = Clock::now();
      send(hostSession, begin, conversation);
      // Nothing was applied before the rounds, so round 0 waits for a total of 1.
      endpoint.applied.waitFor(round + 1);
      liveLink.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    {
      auto* message = new LiveLink::ReceiveSceneUpdateFromClient();
      message->addMemAttachment(LiveLink::kSceneStreamAttachment, stream.data(), stream.size());
      const auto start = Clock::now();
      send(bareSession, message, bareConversation);
      // Round 0 waits for a total of 2, because the opening message has already been counted.
      bareServer.received.waitFor(round + 2);
      pump.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d: live link %.1f ms, bare pump %.1f ms\n", round + 1, liveLink[size_t(round)],
                pump[size_t(round)]);
    // Pairs the two timings of one round, so a slow spell that covers both affects the ratio less
    // than it affects the separate medians.
    ratios.push_back(liveLink[size_t(round)] / pump[size_t(round)]);
  }
  const double a = median(liveLink), b = median(pump);
  std::printf("100 MB scene stream, median of %d rounds: live link %.1f ms (%zu bytes applied), bare pump %.1f ms, "
              "ratio %.2f; median of the rounds' ratios %.2f\n",
              kRounds, a, endpoint.bytes, b, a / b, median(ratios));
  hostSession->abort();
  hostSession->release();
  bareSession->abort();
  bareSession->release();
  bare.stop(0);
  // Gives back the use taken when the session came in. The pointer is null if no session arrived.
  if (bareServer.session) bareServer.session->release();
  manager.stop();
  return 0;
}
