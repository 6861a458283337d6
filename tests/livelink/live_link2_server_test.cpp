#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "livelink/live_link2_manager.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "live_link2_fixture.h"
#include "platform/networking/pump_session.h"
#include "support/change_buffer.h"
#include "support/log_capture.h"
#include "zvdx/device/log_handler.h"
#include "support/wait_until.h"
#include "zvdx/scene/distributed_renderer.h"

namespace {

using namespace Morva;
using namespace Morva::Networking;
using namespace Morva::LiveLink;
using namespace livelink2test;

std::string textOf(const testsupport::ChangeBuffer& buffer) {
  return std::string(buffer.bytes().begin(), buffer.bytes().end());
}

// An IPv4 address of this machine outside loopback, or empty.
std::string ownNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

class LiveLink2Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0: the system picks one, which the server then reports.
    Err error;
    ASSERT_TRUE(manager.start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
    port = manager.boundPort();
    ASSERT_NE(port, 0);
  }

  // The status and body curl gets for a request with `query`.
  std::string curl(const std::string& query) {
    return run("curl -s --max-time 30 -w ' %{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
               "/dr2/livelink/?" + query + "'");
  }

  // A host whose session runs, before any job.
  void connectRunning(Host& host) {
    ASSERT_TRUE(host.connect(port));
    ASSERT_TRUE(testsupport::waitUntil([&] {
      zvdx::LiveLink2Session* session = manager.currentSession();
      return session && session->state() == zvdx::LiveLink2Session::kRunning;
    }));
  }

  // A host whose job was accepted.
  void beginJob(Host& host, std::vector<bool> capabilities = {}) {
    ASSERT_TRUE(host.connect(port));
    auto* job = new BeginLiveLinkJob();
    for (bool c : capabilities) job->payload().add_host_capabilities(c);
    conversation = host.send(job, -1);
    ASSERT_NE(conversation, 0);
    Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    ASSERT_NE(answer, nullptr);
    answer->release();
  }

  testsupport::LogCapture log;
  RecordingEndpoint endpoint;
  zvdx::LiveLink2Manager manager{&endpoint};
  uint16_t port = 0;
  int32_t conversation = 0;
};

// A frame header of the pump (docs/networking.md), then `rest`.
std::string pumpFrame(uint32_t magic, uint32_t type, uint64_t payload, uint32_t attachments, const std::string& rest) {
  std::string f(28, '\0');
  const auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = char((value >> (8 * i)) & 0xff);
  };
  put(0, magic, 4);
  put(4, type, 4);
  f[12] = 3;
  put(16, payload, 8);
  put(24, attachments, 4);
  return f + rest;
}

// Each broken frame ends its session with a line in the debug log that
// names the session's peer.
TEST_F(LiveLink2Server, ASessionsBrokenFrameIsLoggedWithItsPeer) {
  const struct {
    const char* what;
    std::string frame;
    const char* logged;
  } cases[] = {
      {"wrong magic", pumpFrame(0x12345678, 7, 0, 0, ""), "frame without the pump's magic"},
      {"a 1 TiB payload", pumpFrame(0x464D504D, 7, uint64_t(1) << 40, 0, ""), "frame declares a payload of 1099511627776"},
      {"1,000 attachments", pumpFrame(0x464D504D, 7, 0, 1000, ""), "frame declares 1000 attachments"},
      {"a payload that does not parse", pumpFrame(0x464D504D, BeginLiveLinkJob::kTypeId, 3, 0, "\xff\xff\xff"),
       "protobuf failed to deserialize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::LogCapture caseLog;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string open = "GET /dr2/livelink/?service=livelink&proto=200 HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port) + "\r\nUpgrade: morva-pump\r\nConnection: Upgrade\r\n\r\n";
    ASSERT_EQ(::write(fd, open.data(), open.size()), ssize_t(open.size()));
    // The 101, then the frame; then nothing more comes before the close.
    std::string answer;
    char chunk[4096];
    bool frameSent = false;
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      ASSERT_GT(::poll(&ready, 1, 30000), 0) << "the server closes the session";
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      answer.append(chunk, size_t(n));
      if (!frameSent && answer.find("\r\n\r\n") != std::string::npos) {
        ASSERT_EQ(::write(fd, c.frame.data(), c.frame.size()), ssize_t(c.frame.size()));
        frameSent = true;
      }
    }
    ::close(fd);
    EXPECT_TRUE(frameSent);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
    bool logged = false;
    for (const auto& [level, text] : caseLog.snapshot())
      logged = logged || (level == zvdx::kLogError && text.find("pump session with 127.0.0.1: ") != std::string::npos &&
                          text.find(c.logged) != std::string::npos);
    std::string lines;
    for (const auto& line : caseLog.snapshot()) lines += line.second;
    EXPECT_TRUE(logged) << lines;
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.currentSession() == nullptr; }));
  }
}

TEST_F(LiveLink2Server, RefusesWrongParametersWith403AndSaysWhy) {
  struct Case {
    const char* query;
    const char* body;     // the start of the refusal's body
    const char* warning;  // a part of the logged warning
  };
  const Case cases[] = {
      {"proto=200", "", "Refusing service to 127.0.0.1, connection request was missing required URL parameters"},
      {"service=livelink", "", "missing required URL parameters"},
      {"service=foo&proto=200", "you asked for a \"foo\", but we are running a different type a of service",
       "requested incorrect service foo"},
      {"service=livelink&proto=201", "client requested DR protocol v201, we support v200",
       "requested livelink protocol v201, we support v200"},
      {"service=livelink&proto=200x", "client requested DR protocol", "we support v200"},
      {"service=livelink&proto=%20200", "client requested DR protocol", "we support v200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string answer = curl(c.query);
    EXPECT_EQ(answer.substr(answer.size() - 4), " 403");
    EXPECT_EQ(answer.rfind(c.body, 0), 0u) << answer;
    EXPECT_TRUE(log.has(c.warning));
  }
  EXPECT_FALSE(manager.hasSession());
}

TEST_F(LiveLink2Server, AcceptsProtocolNumbersWrittenOtherwise) {
  for (const char* proto : {"0200", "%2B200"}) {
    SCOPED_TRACE(proto);
    {
      Host host;
      EXPECT_TRUE(host.connect(port, std::string("service=livelink&proto=") + proto));
    }
    // The host's departure ends the session, which lets the next one in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager.hasSession(); }));
  }
}

TEST_F(LiveLink2Server, RefusesPeersOutsideLoopbackAndTheAllowedList) {
  const std::string own = ownNonLoopbackAddress();
  if (own.empty()) GTEST_SKIP() << "no address besides loopback";
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    testsupport::LogCapture log;
    manager.stop();
    Err error;
    ASSERT_TRUE(manager.start(error, 0, "0.0.0.0", allowed ? std::vector<std::string>{own} : std::vector<std::string>{}));
    port = manager.boundPort();
    const std::string answer = run("curl -s --max-time 30 -w ' %{http_code}' 'http://" + own + ":" +
                                   std::to_string(port) + "/dr2/livelink/?proto=200'");
    // An allowed peer goes on to the parameter check.
    EXPECT_EQ(answer.substr(answer.size() - 4), " 403");
    EXPECT_EQ(log.has("Refusing service to " + own + ", address not allowed"), !allowed);
    EXPECT_EQ(log.has("Refusing service to " + own + ", connection request was missing"), allowed);
  }
}

TEST_F(LiveLink2Server, ASecondClientIsTurnedAwayAsBusy) {
  Host host;
  ASSERT_TRUE(host.connect(port));
  ASSERT_TRUE(testsupport::waitUntil([&] { return manager.hasSession(); }));
  const std::string answer = curl("service=livelink&proto=200");
  EXPECT_EQ(answer, "MGX_REJECTED_BECAUSE_BUSY 200");
  EXPECT_TRUE(log.has("[127.0.0.1] denied service because we were busy"));
}

// A session's "finished" notice is drained on the manager's thread, maybe
// after the next host's session was made at the freed one's address: the
// notice must end only the session that sent it.
TEST_F(LiveLink2Server, ALateFinishNoticeOfAnEarlierSessionLeavesTheCurrentOneRunning) {
  uint64_t earlier = 0;
  {
    Host first;
    beginJob(first);
    ASSERT_NE(manager.currentSession(), nullptr);
    earlier = manager.currentSession()->serial();
    manager.endSession();
  }
  Host host;
  conversation = 0;
  beginJob(host);
  zvdx::LiveLink2Session* session = manager.currentSession();
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->serial(), earlier);

  manager.queueChange(zvdx::LiveLink2Manager::ChangeItem{0, {}, earlier});
  // Items drain in order: once the marker is applied the notice was handled.
  Buffer marker;
  marker.addData("marker", 6);
  manager.queueChange(zvdx::LiveLink2Manager::ChangeItem{1, std::move(marker), session->serial()});
  ASSERT_TRUE(endpoint.waitFor([&] { return !endpoint.applied.empty(); }));
  EXPECT_EQ(manager.currentSession(), session);
  host.send(new BeginLiveLinkJob(), conversation);
  Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(answer, nullptr) << "the current session stopped answering";
  answer->release();

  // Its own notice ends it.
  manager.queueChange(zvdx::LiveLink2Manager::ChangeItem{0, {}, session->serial()});
  EXPECT_TRUE(testsupport::waitUntil([&] { return manager.currentSession() == nullptr; }));
}

TEST_F(LiveLink2Server, AJobIsAnsweredInTheHostsConversationAndSetsFourCapabilities) {
  Host host;
  ASSERT_TRUE(host.connect(port));
  auto* job = new BeginLiveLinkJob();
  for (bool c : {true, false, true, true, true}) job->payload().add_host_capabilities(c);
  const int32_t opened = host.send(job, -1);
  ASSERT_NE(opened, 0);
  Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(static_cast<JobAcceptedByLiveLinkServer*>(answer)->payload().scene_status(), 0);
  EXPECT_EQ(int32_t(uint32_t(answer->conversationDescriptor)), opened);
  answer->release();
  const bool expected[] = {true, false, true, true, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(manager.hostCapability(i), expected[i]) << i;
  EXPECT_FALSE(manager.hostCapability(-1));
}

TEST_F(LiveLink2Server, ChangeStreamsReachTheEndpointAndEmptyOnesDoNot) {
  Host host;
  beginJob(host);
  auto* frame = new ClientBeginFrame();
  frame->payload().set_changes_attached(true);
  frame->addMemAttachment(kFrameChangesAttachment, "", 0);
  host.send(frame, conversation);
  auto* update = new ReceiveSceneUpdateFromClient();
  update->addMemAttachment(kSceneUpdateAttachment, "node moved", 10);
  host.send(update, conversation);
  ASSERT_TRUE(endpoint.waitFor([&] { return !endpoint.applied.empty(); }));
  std::lock_guard hold(endpoint.recordLock);
  EXPECT_EQ(endpoint.applied, std::vector<std::string>{"node moved"});
}

TEST_F(LiveLink2Server, RenderingActivatesTheEndpointOnceAndStoppingDeactivatesItOnce) {
  Host host;
  beginJob(host);
  for (int i = 0; i < 2; ++i) {
    auto* begin = new BeginRendering();
    begin->payload().set_scene_stream_attached(true);
    begin->addMemAttachment(kSceneStreamAttachment, "scene", 5);
    host.send(begin, conversation);
  }
  ASSERT_TRUE(endpoint.waitFor([&] { return endpoint.applied.size() == 2; }));
  EXPECT_TRUE(manager.isActive());
  manager.stop();
  std::lock_guard hold(endpoint.recordLock);
  EXPECT_EQ(endpoint.activations, 1);
  EXPECT_EQ(endpoint.deactivations, 1);
  EXPECT_FALSE(manager.isActive());
}

TEST_F(LiveLink2Server, ASceneStreamWithAPathGetsTheFileAppendedUnlessItAppendsOne) {
  const std::string room = "data/samples/room/room.zvscene";
  struct Case {
    const char* what;
    testsupport::ChangeBuffer sent;
    testsupport::ChangeBuffer expected;
  };
  const Case cases[] = {
      {"no file in the stream", testsupport::ChangeBuffer(7).created("Node", "box", 3).complete(),
       testsupport::ChangeBuffer(3).created("Node", "box", 3).complete().appended(room)},
      {"the stream appends one", testsupport::ChangeBuffer(7).appended("other.zvscene"),
       testsupport::ChangeBuffer(1).appended("other.zvscene")},
      {"no stream at all", testsupport::ChangeBuffer(0), testsupport::ChangeBuffer(1).appended(room)},
  };
  Host host;
  beginJob(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* begin = new BeginRendering();
    begin->payload().set_scene_source(2);
    begin->payload().set_scene_filename(room);
    begin->payload().set_scene_stream_attached(true);
    const std::string bytes = textOf(c.sent);
    begin->addMemAttachment(kSceneStreamAttachment, bytes.data(), bytes.size());
    {
      std::lock_guard hold(endpoint.recordLock);
      endpoint.applied.clear();
    }
    host.send(begin, conversation);
    ASSERT_TRUE(endpoint.waitFor([&] { return !endpoint.applied.empty(); }));
    std::lock_guard hold(endpoint.recordLock);
    EXPECT_EQ(endpoint.applied.front(), textOf(c.expected));
  }
}

// --- Asking the host for files ---

class LiveLink2Assets : public LiveLink2Server {
 protected:
  // A file the host never answers, asked through the manager (whose lock
  // keeps the session alive while it asks) on a thread of its own; returns
  // once the host has the request.
  struct UnansweredAsk {
    std::atomic<bool> done{false};
    bool found = true;
    std::thread thread;
  };
  void askUnanswered(Host& host, UnansweredAsk& ask) {
    ask.thread = std::thread([this, &ask] {
      ZUtils::CharString path("never/answered.png");
      ask.found = manager.requestAsset(path);
      ask.done = true;
    });
    Message* request = host.take(GetSceneAssetFile::kTypeId);
    EXPECT_NE(request, nullptr);
    if (request) request->release();
  }
  void expectAskEnded(UnansweredAsk& ask) {
    EXPECT_TRUE(testsupport::waitUntil([&] { return ask.done.load(); }));
    ask.thread.join();
    EXPECT_FALSE(ask.found);
  }

  // The host's answer to the next file request: the path asked for and the
  // local name it gives (empty: not found).
  void answerNextRequest(Host& host, const std::string& localName) {
    Message* ask = host.take(GetSceneAssetFile::kTypeId);
    ASSERT_NE(ask, nullptr);
    auto* file = new SceneAssetFile();
    file->payload().set_original_asset_path(static_cast<GetSceneAssetFile*>(ask)->payload().asset_path());
    file->payload().set_asset_filename(localName);
    ask->release();
    host.send(file, conversation);
  }
};

TEST_F(LiveLink2Assets, TwoAskersOfOnePathMakeOneRequestAndBothHearTheAnswer) {
  Host host;
  beginJob(host);
  // Through the session itself: the manager's lock would let the second
  // asker in only after the first returned.
  zvdx::LiveLink2Session* session = manager.currentSession();
  ASSERT_NE(session, nullptr);
  std::vector<std::thread> askers;
  std::atomic<int> found{0};
  for (int i = 0; i < 2; ++i)
    askers.emplace_back([&] {
      ZUtils::CharString path("textures/wood.png");
      // Without a scene cache folder no answer names a local copy.
      if (!session->requestAsset(path) && std::string(path.ptr()) == "textures/wood.png") found.fetch_add(1);
    });
  ASSERT_TRUE(testsupport::waitUntil([&] { return session->waitersOf("textures/wood.png") == 2; }));
  ASSERT_NO_FATAL_FAILURE(answerNextRequest(host, "../../etc/wood-local.png"));
  for (auto& t : askers) t.join();
  EXPECT_EQ(found.load(), 2);
  EXPECT_EQ(host.count(GetSceneAssetFile::kTypeId), 0u);
  EXPECT_EQ(session->pendingRequests(), 0u);
}

TEST_F(LiveLink2Assets, AnEmptyLocalNameMeansTheHostHasNoSuchFile) {
  Host host;
  beginJob(host);
  bool found = true;
  std::thread asker([&] {
    ZUtils::CharString path("missing.png");
    found = manager.requestAsset(path);
  });
  ASSERT_NO_FATAL_FAILURE(answerNextRequest(host, ""));
  asker.join();
  EXPECT_FALSE(found);
}

TEST_F(LiveLink2Assets, AnAnswerNobodyWaitsForLeavesNoRequestBehind) {
  Host host;
  beginJob(host);
  zvdx::LiveLink2Session* session = manager.currentSession();
  ASSERT_NE(session, nullptr);
  auto* file = new SceneAssetFile();
  file->payload().set_original_asset_path("nobody/asked.png");
  file->payload().set_asset_filename("asked.png");
  host.send(file, conversation);
  // A job answer after it shows the session has handled the file's answer.
  host.send(new BeginLiveLinkJob(), conversation);
  Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(answer, nullptr);
  answer->release();
  EXPECT_EQ(session->pendingRequests(), 0u);
}

TEST_F(LiveLink2Assets, AnEmptyPathIsRefusedWithoutAskingTheHost) {
  Host host;
  beginJob(host);
  ZUtils::CharString empty("");
  EXPECT_FALSE(manager.requestAsset(empty));
  ZUtils::CharString none;
  EXPECT_FALSE(manager.requestAsset(none));
  // The next message the host sees is the answer to its own job.
  host.send(new BeginLiveLinkJob(), conversation);
  Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
  ASSERT_NE(answer, nullptr);
  answer->release();
  EXPECT_EQ(host.count(GetSceneAssetFile::kTypeId), 0u);
}

TEST_F(LiveLink2Assets, StoppingTheSessionEndsAWaitingRequest) {
  Host host;
  beginJob(host);
  zvdx::LiveLink2Session* session = manager.currentSession();
  ASSERT_NE(session, nullptr);
  UnansweredAsk ask;
  askUnanswered(host, ask);
  EXPECT_EQ(session->pendingRequests(), 1u);
  session->requestStop();
  expectAskEnded(ask);
  // The stopped session, and with it every pending request, is gone.
  EXPECT_TRUE(testsupport::waitUntil([&] { return manager.currentSession() == nullptr; }));
}

TEST_F(LiveLink2Assets, StoppingTheServerEndsAWaitingRequest) {
  Host host;
  beginJob(host);
  UnansweredAsk ask;
  askUnanswered(host, ask);
  // The host never answers; the stop must not wait for it.
  manager.stop();
  expectAskEnded(ask);
  EXPECT_EQ(manager.currentSession(), nullptr);
}

// --- Sends ---

TEST_F(LiveLink2Server, AMessageWithoutAConversationOpensOneThatLaterMessagesReuse) {
  Host host;
  ASSERT_NO_FATAL_FAILURE(connectRunning(host));
  // Of the live-link messages only a job may open a conversation.
  ASSERT_TRUE(manager.sendLiveLinkMessage(new BeginLiveLinkJob()));
  ZUtils::Transform moved;
  moved.offset = {1, 2, 3};
  ASSERT_TRUE(manager.sendNodeTransform("Box", moved));
  Message* first = host.take(BeginLiveLinkJob::kTypeId);
  Message* second = host.take(UserNodeChanged::kTypeId);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->conversationDescriptor & PumpSession::kConversationValid, 0u);
  EXPECT_EQ(first->conversationDescriptor, second->conversationDescriptor);
  auto& p = static_cast<UserNodeChanged*>(second)->payload();
  EXPECT_EQ(p.object_name(), "Box");
  EXPECT_EQ(p.transform().offset().z(), 3.0f);
  first->release();
  second->release();
  EXPECT_FALSE(manager.sendNodeTransform("", moved));
}

TEST_F(LiveLink2Server, ASendErrorIsLoggedAndStopsTheSession) {
  Host host;
  ASSERT_NO_FATAL_FAILURE(connectRunning(host));
  // Before any job there is no conversation a node change may go in.
  EXPECT_FALSE(manager.sendNodeTransform("Box", ZUtils::Transform()));
  EXPECT_TRUE(log.has("LiveLink2 session error: "));
  EXPECT_TRUE(testsupport::waitUntil([&] { return !manager.hasSession(); }));
}

// A session on a host's own pump, closed first or open: a send into a pump
// that is closing (-804) ends the session without a log line, and any other
// send error is logged as well.
TEST_F(LiveLink2Server, ASendIntoAClosingPumpStopsTheSessionWithoutALogLine) {
  struct Case {
    const char* what;
    bool closed;
    bool logged;
  };
  const Case cases[] = {
      {"the pump is closed", true, false},
      {"a message that may not open a conversation", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LogCapture caseLog;
    {
      Host host;
      ASSERT_TRUE(host.connect(port));
      if (c.closed) {
        host.session->abort();
        ASSERT_TRUE(host.waitFor([&] { return host.finished; }));
      }
      zvdx::LiveLink2Session session(&manager, nullptr, false);
      session.start(host.session);
      ASSERT_EQ(session.state(), zvdx::LiveLink2Session::kRunning);
      // Before any job no conversation is known, and a node change may not open one.
      EXPECT_FALSE(session.send(new UserNodeChanged()));
      EXPECT_TRUE(testsupport::waitUntil([&] { return session.state() == zvdx::LiveLink2Session::kStopped; }));
      EXPECT_EQ(caseLog.has("LiveLink2 session error"), c.logged);
      // The pump tells the host, not this session, that it finished, which
      // is what would end the session's loop.
      session.engine().exitDoEventsLoop();
    }
    // The host took the manager's one session slot.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager.hasSession(); }));
  }
}

TEST_F(LiveLink2Server, ASendAfterTheSessionStoppedIsRefused) {
  // A session of the test's own on a host's pump: the manager frees its
  // session once that stopped.
  Host host;
  ASSERT_TRUE(host.connect(port));
  zvdx::LiveLink2Session session(&manager, nullptr, false);
  session.start(host.session);
  session.requestStop();
  ASSERT_TRUE(testsupport::waitUntil([&] { return session.state() == zvdx::LiveLink2Session::kStopped; }));
  // A job may open a conversation: only the stop refuses it.
  EXPECT_FALSE(session.send(new BeginLiveLinkJob()));
  session.engine().exitDoEventsLoop();
}

}  // namespace
