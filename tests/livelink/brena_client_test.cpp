// The shared-session client against a session server written in Python
// (brena_server.py) over TLS with a certificate made for the test, and its
// parts: the addresses, the connection record and the control thread.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "livelink/brena_connection.h"
#include "livelink/brena_session_link.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "livelink/proto/brena_proto.h"
#include "support/brena_mock_server.h"
#include "support/child_process.h"
#include "support/openssl_tls_server.h"
#include "support/quiet_progress.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zvdx/options/variant.h"

namespace brenaclienttest {

using zvdx::BrenaConnection;
using zvdx::BrenaCreateSessionRequest;
using zvdx::IBrenaSessionControl;
using zvdx::LiveLinkBrenaController;

std::string text(const ZUtils::CharString& t) { return t.ptr() ? t.ptr() : ""; }

// A sink that keeps what the client tells it; `atFinish` runs inside the
// end report.
class RecordingSink : public testsupport::QuietProgress {
 public:
  int setTotal(int n) override {
    std::lock_guard hold(lock);
    totals.push_back(n);
    return 0;
  }
  void setProgress(int value) override {
    std::lock_guard hold(lock);
    progress.push_back(value);
  }
  void setText(const char* t) override {
    std::lock_guard hold(lock);
    texts.push_back(t ? t : "");
  }
  int finish() override {
    // Runs before the lock is taken and before the count goes up. The callback may therefore call
    // back into the client or this sink without deadlocking on the mutex, and once waitFinished
    // returns, whatever the callback stored is complete and can be read by the test.
    if (atFinish) atFinish();
    std::lock_guard hold(lock);
    ++finished;
    changed.notify_all();
    return 1;
  }
  // Waits for at least count end reports, so a report that came before the call is not missed. It
  // cannot tell one report from two; tests that promise a single end also check finishCount after
  // the later events have been handled.
  bool waitFinished(int count = 1) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(int(testsupport::kEventDeadlineSeconds)),
                            [&] { return finished >= count; });
  }
  int finishCount() {
    std::lock_guard hold(lock);
    return finished;
  }
  std::function<void()> atFinish;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> totals, progress;
  std::vector<std::string> texts;
  int finished = 0;
};

// A port with no listener: bound by the system, then let go.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(BrenaAddresses, JoinAndServerAddressesGiveHostPortAndQuery) {
  struct Case {
    const char* url;
    bool joining;
    const char* instance;
    bool ok;
    const char* host;
    int port;
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"host:20800/brena/abc", true, "", true, "host", 20800, "s=abc;protover=10", nullptr},
      {"host/brena/abc", true, "", true, "host", 20720, "s=abc;protover=10", nullptr},
      {"host:x1/brena/abc", true, "", true, "host", 20720, "s=abc;protover=10", nullptr},
      {"host:+31/brena/abc", true, "9", true, "host", 31, "s=abc;inst=9;protover=10", nullptr},
      {"host", false, "7", true, "host", 20720, "inst=7;protover=10", nullptr},
      {"tls://host:1", false, "", true, "tls", 20720, "protover=10", nullptr},
      {"host:99999999999/x", false, "", true, "host", 20720, "protover=10", nullptr},
      {"host:20800/sessions/abc", true, "", false, "", 20720, nullptr,
       "Join session URL is invalid: 'host:20800/sessions/abc'"},
      {"", false, "", false, "", 20720, nullptr, "Server url is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    BrenaCreateSessionRequest request;
    request.url = ZUtils::CharString(c.url);
    request.instanceId = ZUtils::CharString(c.instance);
    BrenaConnection connection(request, c.joining);
    // Joining parses the join address first and goes on to the server address only if that worked,
    // so the error checked below is the join's own. Creating skips the first step: a plain host
    // with no /brena/ part is enough.
    const bool ok = (!c.joining || connection.parseJoinUrl()) && connection.parseServerUrl();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text(connection.host), c.host);
    EXPECT_EQ(connection.port, c.port);
    if (c.query) {
      EXPECT_EQ(connection.query(), c.query);
    }
    if (c.error) {
      EXPECT_STREQ(connection.error.getErrMsg(), c.error);
    }
  }
}

TEST(BrenaConnectionRecord, ACreatesRecordDeletesTheExportedSceneAndAJoinsDeletesNothing) {
  testsupport::TempFolder folder;
  for (const bool joining : {false, true}) {
    SCOPED_TRACE(joining ? "join" : "create");
    const std::string file = folder / "export.zvscene";
    std::ofstream(file) << "scene";
    BrenaCreateSessionRequest request;
    request.scene.path = ZUtils::CharString(file.c_str());
    { BrenaConnection connection(request, joining); }
    // The record above lives only inside its braces, so its destructor has already run here. After
    // the create round the file must be gone, after the join round it must still be there: exists
    // equals joining in both.
    EXPECT_EQ(std::filesystem::exists(file), joining);
  }
}

// The client's address errors end the request before anything connects.
TEST(BrenaClient, AnAddressErrorFailsInStateFourWithItsTextAndOneEndReport) {
  struct Case {
    const char* url;
    bool join;
    const char* status;
  };
  const Case cases[] = {{"localhost:1/nothing", true, "Join session URL is invalid: 'localhost:1/nothing'"},
                        {"", false, "Server url is empty"}};
  zvdx::LiveLink2Manager manager(nullptr);
  LiveLinkBrenaController client(&manager);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingSink sink;
    BrenaCreateSessionRequest request;
    request.url = ZUtils::CharString(c.url);
    request.nickName = ZUtils::CharString("ann");
    const bool ok = c.join ? client.joinSession(request, &sink) : client.createSession(request, &sink);
    EXPECT_FALSE(ok);
    ZUtils::CharString status;
    EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kFailed);
    EXPECT_EQ(text(status), c.status);
    // The caller gets the failure twice, as the false return and as an end report, so code that
    // waits on the sink does not hang when the request never starts.
    EXPECT_EQ(sink.finishCount(), 1);
    EXPECT_EQ(client.lastQuery(), "") << "nothing was connected";
    EXPECT_FALSE(manager.hasSession());
    EXPECT_EQ(text(client.avatarNodeName()), "brenapvt_AvatarNode_ann@node");
  }
}

TEST(BrenaClient, ARefusedConnectionEndsInStateFourWithOneEndReportAndTheExportGone) {
  testsupport::TempFolder folder;
  const int port = closedPort();
  zvdx::LiveLink2Manager manager(nullptr);
  LiveLinkBrenaController client(&manager);
  RecordingSink sink;
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(("127.0.0.1:" + std::to_string(port)).c_str());
  request.scene.path = ZUtils::CharString((folder / "export.zvscene").c_str());
  std::ofstream(folder / "export.zvscene") << "scene";
  // The refusal is known before createSession returns, hence false here with no wait on the sink.
  // In the TLS tests the TCP connection opens, so the call returns true and a failure arrives
  // later.
  EXPECT_FALSE(client.createSession(request, &sink));
  ZUtils::CharString status;
  EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kFailed);
  EXPECT_EQ(text(status),
            "Connection to Brena server 127.0.0.1:" + std::to_string(port) + " could not be established.");
  EXPECT_EQ(sink.finishCount(), 1);
  // One step, the scene. The request has no assets, each of which would add one.
  EXPECT_EQ(sink.totals, std::vector<int>{1});
  EXPECT_FALSE(std::filesystem::exists(folder / "export.zvscene"));
}

// Against openssl s_server, which never answers the request: the trusted
// certificate opens the handshake and the request names the session; an
// untrusted one ends the request before any request is sent.
TEST(BrenaClientTls, TheServerGetsTheRequestOnlyWhenItsCertificateIsTrusted) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    testsupport::TempFolder folder;
    testsupport::OpensslTlsServer server(folder);
    ASSERT_GT(server.pid, 0);
    ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.text();
    zvdx::LiveLink2Manager manager(nullptr);
    LiveLinkBrenaController client(&manager);
    if (trusted) client.setCaFile(ZUtils::CharString(server.cert.c_str()));
    RecordingSink sink;
    BrenaCreateSessionRequest request;
    request.url = ZUtils::CharString(("localhost:" + std::to_string(server.port) + "/brena/abc").c_str());
    ASSERT_TRUE(client.joinSession(request, &sink)) << "the TCP connection opens";
    if (trusted) {
      // The address ends in /brena/abc, but the request goes to /brena/ with the session moved
      // into the query as s=abc.
      EXPECT_TRUE(server.waitForOutput("GET /brena/?s=abc;protover=10 HTTP/1.1\r\n")) << server.text();
      EXPECT_EQ(client.getState(), IBrenaSessionControl::kConnecting);
      // The server never answers, so the trusted round would stay in kConnecting; the cancel gives
      // it an end. The untrusted round ends by itself through the failed handshake. Both then have
      // to reach kFailed with one end report.
      client.cancelSession();
    }
    ASSERT_TRUE(sink.waitFinished());
    ZUtils::CharString status;
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.getState(&status) == IBrenaSessionControl::kFailed; },
                                       testsupport::kEventDeadlineSeconds));
    if (!trusted) {
      EXPECT_NE(text(status).find("certificate verify failed"), std::string::npos) << text(status);
      EXPECT_EQ(server.text().find("GET "), std::string::npos) << server.text();
    }
    EXPECT_EQ(sink.finishCount(), 1);
  }
}

TEST(BrenaControlThread, EventsQueuedInBurstsAreAllHandledInOrderBeforeItGoesIdle) {
  std::mutex lock;
  std::vector<int> seen;
  zvdx::BrenaControlThread thread([&](zvdx::BrenaControlEvent& e) {
    std::lock_guard hold(lock);
    seen.push_back(e.number);
  });
  Morva::Err error;
  ASSERT_TRUE(thread.start(error)) << error.getFullErrMsg();
  std::thread producer([&] {
    // A fixed seed repeats the same burst sizes in each run. Bursts of 1 to 60 with a yield
    // between them give the thread chances to empty its queue and be woken again, the moments
    // where an event could be lost or handled twice.
    std::mt19937 random(205);
    int next = 0;
    while (next < 1000) {
      const int burst = std::uniform_int_distribution<int>(1, 60)(random);
      for (int i = 0; i < burst && next < 1000; ++i) {
        zvdx::BrenaControlEvent event;
        event.number = next++;
        event.text = ZUtils::CharString("x");
        thread.push(std::move(event));
      }
      std::this_thread::yield();
    }
  });
  // Joining first matters: the thread may be idle between two bursts, so idle() means the end only
  // once the last event has been pushed.
  producer.join();
  ASSERT_TRUE(testsupport::waitUntil([&] { return thread.idle(); }, testsupport::kEventDeadlineSeconds));
  std::lock_guard hold(lock);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[size_t(i)], i);
}

// The Python server with a certificate for "localhost" and 127.0.0.1.
class BrenaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string failed = mock.prepare();
    ASSERT_EQ(failed, "");
    client.setCaFile(ZUtils::CharString(mock.cert.c_str()));
    // The callback is a plain function with a pointer, so the lambda captures nothing and gets the
    // fixture through self. A command is kept as its kind and integer: a switch to view point 3
    // gives the camera slot kind with 3, while a value that is not an integer is kept as -1.
    manager.settingsListener().setRemoteChangeCallback(
        [](void* self, zvdx::ComponentType kind, const char*, zvdx::Variant value) {
          auto* test = static_cast<BrenaServerTest*>(self);
          std::lock_guard hold(test->lock);
          test->commands.push_back({int(kind), value.type == zvdx::Variant::Int ? value.payload.i : -1});
        },
        this);
  }
  // Members go in reverse order, so commands and lock are destroyed before the client and the
  // manager. Taking the callback away first keeps a late command from writing into them.
  void TearDown() override { manager.settingsListener().setRemoteChangeCallback(nullptr, nullptr); }

  bool startServer(const std::string& script) {
    const bool started = mock.start(script);
    port = mock.port;
    return started;
  }
  int serverExit() { return mock.exitCode(); }
  std::string serverOutput() { return mock.output(); }
  std::vector<rapidjson::Document> records() { return mock.records(); }
  std::vector<const rapidjson::Document*> messagesOf(const std::vector<rapidjson::Document>& all, int type) {
    return testsupport::BrenaMockServer::messagesOf(all, type);
  }
  std::string address(const std::string& rest = "") { return mock.address(rest); }
  std::string sha256Of(const std::string& path) {
    const std::string out = testsupport::runTool("sha256sum '" + path + "'");
    return out.substr(0, 64);
  }
  void touch(const std::string& name) { mock.touch(name); }
  // Fills the file with bytes that depend on position and seed, so a piece lost or out of place
  // changes the hash. Bits 23 to 30 of the product become the byte: with seed 1 the first product,
  // 2654435761, shifted by 23 gives 316, kept as 60, and the second gives 632, kept as 120. The
  // stream closes on return, so the file is complete when the caller uses the path.
  std::string writeFile(const std::string& name, size_t size, uint32_t seed) {
    const std::string path = folder / name;
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(((i + seed) * 2654435761u) >> 23));
    return path;
  }
  // A create request to `url` for an export made here, uploading `asset`.
  BrenaCreateSessionRequest createRequest(const std::string& url, const std::string& scene, uint32_t seed,
                                          const std::string& asset) {
    BrenaCreateSessionRequest request;
    request.url = ZUtils::CharString(url.c_str());
    request.scene.path = ZUtils::CharString(writeFile(scene, 1000, seed).c_str());
    request.scene.name = ZUtils::CharString(scene.c_str());
    request.assets = std::make_shared<ZUtils::Table<BrenaCreateSessionRequest::File>>();
    request.assets->append({ZUtils::CharString(asset.c_str()), ZUtils::CharString("asset.bin")});
    return request;
  }
  std::vector<std::pair<int, int>> heardCommands() {
    std::lock_guard hold(lock);
    return commands;
  }

  // Declaration order is construction order: the mock works in the folder and the client uses the
  // manager, so each comes after what it needs and is destroyed before it.
  testsupport::TempFolder folder;
  testsupport::BrenaMockServer mock{folder};
  int port = 0;
  zvdx::LiveLink2Manager manager{nullptr};
  LiveLinkBrenaController client{&manager};
  std::mutex lock;
  std::vector<std::pair<int, int>> commands;  // kind, integer value
};

// The answer that completes a request: result 1 with thumbnail settings. This raw string becomes
// part of a JSON string, so the backslashes stay in the text and the JSON parser turns each
// escaped quote back into a plain one.
const char* kResponseText = R"(result: 1 response: \"%s\" settings { thumb_width: 160 thumb_height: 90 thumb_format: \"JPG\" })";

std::string responseStep(const std::string& response) {
  char step[512];
  std::snprintf(step, sizeof step, kResponseText, response.c_str());
  return std::string(R"({"send": 11003, "message": "MsgSessionResponse", "text": ")") + step + "\"}";
}
// An upload acknowledgement. With success true, next_index is the zero-based index of the asset
// the server wants next: 0 asks for the first, and an index equal to the number of assets asks for
// nothing. With success false the client is expected to do nothing.
std::string ackStep(bool success, int next) {
  return std::string(R"({"send": 11006, "message": "MsgUploadAck", "text": "success: )") +
         (success ? "true" : "false") + " next_index: " + std::to_string(next) + "\"}";
}

TEST_F(BrenaServerTest, ACreateUploadsTheSceneTheProjectFileAndEachAssetOnceAsAsked) {
  const std::string join = "localhost:20800/brena/xyz";
  // Result 0 tells the client to upload. Its scene message is answered with index 0, which brings
  // the first asset. The refused step names index 1 but must bring nothing; the successful 1 and 2
  // bring the second and third asset, and 3 is past the end. Only then does result 1 carry the
  // join address, and 11002 follows from destroySession.
  const std::string script = std::string("[") + R"({"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"},
      {"expect": 11004}, )" + ackStep(true, 0) + R"(, {"expect": 11005}, )" + ackStep(false, 1) + ", " +
                             ackStep(true, 1) + R"(, {"expect": 11005}, )" + ackStep(true, 2) +
                             R"(, {"expect": 11005}, )" + ackStep(true, 3) + ", " + responseStep(join) +
                             R"(, {"expect": 11002}, {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address().c_str());
  request.nickName = ZUtils::CharString("ann");
  request.avatarColor[0] = 1.0f;
  request.scene.path = ZUtils::CharString(writeFile("export.zvscene", 300000, 1).c_str());
  request.scene.name = ZUtils::CharString("lobby.zvscene");
  const std::string project = writeFile("lobby.solvane", 1000, 2);
  request.projectFile = ZUtils::CharString(project.c_str());
  request.assets = std::make_shared<ZUtils::Table<BrenaCreateSessionRequest::File>>();
  std::vector<std::string> assetShas;
  for (int i = 0; i < 3; ++i) {
    const std::string path = writeFile("asset" + std::to_string(i) + ".bin", 50000 + size_t(i) * 70000, 10 + i);
    assetShas.push_back(sha256Of(path));
    BrenaCreateSessionRequest::File file{ZUtils::CharString(path.c_str()),
                                         ZUtils::CharString(("tex" + std::to_string(i) + ".png").c_str())};
    request.assets->append(file);
  }
  // Hashed before the request starts, because the export is deleted when the connection record
  // goes.
  const std::string sceneSha = sha256Of(text(request.scene.path));
  RecordingSink sink;
  zvdx::BrenaThumbnailSettings atFinish;
  sink.atFinish = [&] { atFinish = client.thumbnailSettings(); };
  ASSERT_TRUE(client.createSession(request, &sink));
  ASSERT_TRUE(sink.waitFinished()) << serverOutput();
  ZUtils::CharString status;
  EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kSessionReady);
  EXPECT_EQ(text(status), join);
  EXPECT_EQ(atFinish.width, 160);
  EXPECT_EQ(atFinish.height, 90);
  EXPECT_EQ(text(atFinish.format), "JPG");
  // Four steps: one for the scene together with the project file, and one for each of the three
  // assets. Progress is next_index plus one, so the successful answers 0, 1, 2 and 3 give 1 to 4
  // and the refused one adds nothing.
  EXPECT_EQ(sink.totals, std::vector<int>{4});
  EXPECT_EQ(sink.progress, (std::vector<int>{1, 2, 3, 4})) << "the refused step changed nothing";
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"connecting", "uploading"}));
  EXPECT_EQ(client.lastQuery(), "protover=10");

  client.destroySession();
  EXPECT_EQ(client.getState(), IBrenaSessionControl::kEnded);
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  EXPECT_EQ(sink.finishCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(text(request.scene.path))) << "the export goes with the record";

  const auto all = records();
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all[0]["request"].GetString(), "GET /brena/?protover=10 HTTP/1.1");
  const auto create = messagesOf(all, 11000);
  ASSERT_EQ(create.size(), 1u);
  const auto& info = (*create[0])["fields"]["session_info"];
  EXPECT_STREQ(info["nick_name"].GetString(), "ann");
  EXPECT_EQ(info["avatar_color"]["r"].GetDouble(), 1.0);
  const auto upload = messagesOf(all, 11004);
  ASSERT_EQ(upload.size(), 1u);
  const auto& fields = (*upload[0])["fields"];
  EXPECT_STREQ(fields["scene_name"].GetString(), "lobby.zvscene");
  EXPECT_STREQ(fields["solvane_filename"].GetString(), "lobby.solvane");
  EXPECT_EQ(fields["asset_count"].GetInt(), 3);
  const auto& files = (*upload[0])["files"];
  // The parts are told apart by number: 100 is the scene, 101 the project file and 102 an asset.
  // The hash is compared with that of the file on disk, so the content is checked and not just the
  // name.
  ASSERT_TRUE(files.HasMember("100") && files.HasMember("101"));
  EXPECT_STREQ(files["100"]["name"].GetString(), "lobby.zvscene");
  EXPECT_EQ(files["100"]["sha256"].GetString(), sceneSha);
  EXPECT_STREQ(files["101"]["name"].GetString(), "lobby.solvane");
  EXPECT_EQ(files["101"]["sha256"].GetString(), sha256Of(project));
  const auto assets = messagesOf(all, 11005);
  ASSERT_EQ(assets.size(), 3u) << "each asked for once, none for index 3 or a refused step";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& a = *assets[size_t(i)];
    // asset_number counts from one and is sent as text, while next_index counts from zero: the
    // answer with index 0 brings asset "1".
    EXPECT_STREQ(a["fields"]["asset_number"].GetString(), std::to_string(i + 1).c_str());
    EXPECT_STREQ(a["fields"]["name"].GetString(), ("tex" + std::to_string(i) + ".png").c_str());
    ASSERT_TRUE(a["files"].HasMember("102"));
    EXPECT_EQ(a["files"]["102"]["sha256"].GetString(), assetShas[size_t(i)]);
  }
  EXPECT_EQ(messagesOf(all, 11002).size(), 1u);
}

TEST_F(BrenaServerTest, AProjectFileThatCannotBeOpenedIsLeftOutAndTheUploadStillSucceeds) {
  const std::string script = std::string("[") + R"({"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"},
      {"expect": 11004}, )" + responseStep("localhost:1/brena/p") + R"(, {"expect": 11002}, {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address().c_str());
  request.scene.path = ZUtils::CharString(writeFile("export.zvscene", 1000, 3).c_str());
  request.scene.name = ZUtils::CharString("a.zvscene");
  request.projectFile = ZUtils::CharString((folder / "missing.solvane").c_str());
  RecordingSink sink;
  ASSERT_TRUE(client.createSession(request, &sink));
  ASSERT_TRUE(sink.waitFinished()) << serverOutput();
  EXPECT_EQ(client.getState(), IBrenaSessionControl::kSessionReady);
  client.destroySession();
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  const auto all = records();
  const auto upload = messagesOf(all, 11004);
  ASSERT_EQ(upload.size(), 1u);
  // Both traces of the project file have to be absent, the name field and part 101. A name without
  // its part would promise the server a file that never comes.
  EXPECT_FALSE((*upload[0])["fields"].HasMember("solvane_filename"));
  EXPECT_FALSE((*upload[0])["files"].HasMember("101"));
  EXPECT_TRUE((*upload[0])["files"].HasMember("100"));
}

TEST_F(BrenaServerTest, AJoinedSessionSendsOneCameraMoveAtATimeAndHearsTheServersCommands) {
  // The script fixes the order that the checks lean on: one camera move is read, then the server
  // waits for the marker file before acknowledging it, and only then reads a second. The two
  // commands come after the second acknowledgement, so hearing them shows that it has arrived.
  const std::string script = std::string("[") + R"({"expect": 11001}, )" + responseStep("welcome") +
                             R"(, {"expect": 11007}, {"wait_file": "moved-twice"},
      {"send": 11008, "message": "MsgUserMainCameraRepositionedAck"}, {"expect": 11007},
      {"send": 11008, "message": "MsgUserMainCameraRepositionedAck"},
      {"send": 11011, "message": "MsgSwitchViewPoint", "text": "view_point_index: 3"},
      {"send": 11012, "message": "MsgSetCameraTransform", "text": "transform { offset { x: 1 y: 2 z: 3 } }"},
      {"expect": 11010}, {"expect": 11009}, {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address("/brena/abc").c_str());
  request.nickName = ZUtils::CharString("bo");
  RecordingSink sink;
  zvdx::BrenaThumbnailSettings atFinish;
  sink.atFinish = [&] { atFinish = client.thumbnailSettings(); };
  ASSERT_TRUE(client.joinSession(request, &sink));
  ASSERT_TRUE(sink.waitFinished()) << serverOutput();
  ZUtils::CharString status;
  EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kJoined);
  EXPECT_EQ(text(status), address("/brena/abc")) << "the address the user gave";
  EXPECT_EQ(atFinish.width, 160) << "the settings come before the result";
  EXPECT_EQ(text(atFinish.format), "JPG");
  EXPECT_TRUE(sink.totals.empty());
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"connecting", "joining"}));

  ZUtils::Transform first, second;
  first.offset = {1, 2, 3};
  second.offset = {4, 5, 6};
  // The first move goes out at once; the second comes while it is unacknowledged and has to wait
  // in the client. The marker file is touched after both calls, so the acknowledgement cannot
  // arrive in between, and the second 11007 must carry the offset 4, 5, 6.
  client.mainCameraMoved(first);
  client.mainCameraMoved(second);
  touch("moved-twice");
  ASSERT_TRUE(testsupport::waitUntil([&] { return heardCommands().size() == 2; }, testsupport::kEventDeadlineSeconds))
      << serverOutput();
  // The acknowledgement came before the commands; once handled, the same
  // transform again sends nothing.
  ASSERT_TRUE(testsupport::waitUntil([&] { return client.controlIdle(); }, testsupport::kEventDeadlineSeconds));
  // A third 11007 would reach the server where it expects 11010, and would also break the count of
  // two below.
  client.mainCameraMoved(second);
  const auto heard = heardCommands();
  EXPECT_EQ(heard[0], std::make_pair(int(zvdx::kComponentCameraSlot), 3));
  EXPECT_EQ(heard[1].first, int(zvdx::kComponentCameraTransform));
  const std::string thumbnail = "a thumbnail's bytes";
  zvdx::BrenaViewPoint viewPoint;
  viewPoint.bytes = reinterpret_cast<const uint8_t*>(thumbnail.data());
  viewPoint.byteCount = int64_t(thumbnail.size());
  viewPoint.cameraName = "Terrace";
  viewPoint.cameraIndex = 3;
  EXPECT_TRUE(client.sendNewViewPoint(viewPoint));
  EXPECT_TRUE(client.renderStarted());
  // Sent before the connection goes: an abort drops what waits to go out.
  ASSERT_TRUE(testsupport::waitUntil([&] { return messagesOf(records(), 11009).size() == 1; },
                                     testsupport::kEventDeadlineSeconds))
      << serverOutput();

  // Joined: no DestroySession, but the connection goes.
  client.destroySession();
  EXPECT_EQ(client.getState(), IBrenaSessionControl::kEnded);
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  const auto all = records();
  EXPECT_STREQ(all[0]["request"].GetString(), "GET /brena/?s=abc;protover=10 HTTP/1.1");
  const auto cameras = messagesOf(all, 11007);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ((*cameras[0])["fields"]["transform"]["offset"]["z"].GetDouble(), 3.0);
  EXPECT_EQ((*cameras[1])["fields"]["transform"]["offset"]["z"].GetDouble(), 6.0) << "the latest transform";
  EXPECT_TRUE(messagesOf(all, 11002).empty());
  const auto viewPoints = messagesOf(all, 11010);
  ASSERT_EQ(viewPoints.size(), 1u);
  EXPECT_STREQ((*viewPoints[0])["fields"]["name"].GetString(), "Terrace");
  EXPECT_EQ((*viewPoints[0])["fields"]["view_point_index"].GetInt(), 3);
  ASSERT_TRUE((*viewPoints[0])["memory"].HasMember("105"));
  EXPECT_EQ((*viewPoints[0])["memory"]["105"].GetString(),
            testsupport::runToolOnBytes("sha256sum", thumbnail).substr(0, 64));
  EXPECT_EQ(messagesOf(all, 11009).size(), 1u);
  EXPECT_EQ(sink.finishCount(), 1);
}

TEST_F(BrenaServerTest, AnUnknownResultLeavesTheClientIdleWithTheConnectionOpenUntilACancel) {
  // Result 5 is neither the upload's 0 nor the success's 1. The first view point command follows
  // it on the same connection and serves as a sign that the answer has arrived; the second is sent
  // only after the test has made its checks, and shows that the connection still works.
  const std::string script = R"([{"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 5 response: \"later\""},
      {"send": 11011, "message": "MsgSwitchViewPoint", "text": "view_point_index: 1"},
      {"wait_file": "checked"},
      {"send": 11011, "message": "MsgSwitchViewPoint", "text": "view_point_index: 2"},
      {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address().c_str());
  request.scene.path = ZUtils::CharString(writeFile("export.zvscene", 100, 4).c_str());
  RecordingSink sink;
  ASSERT_TRUE(client.createSession(request, &sink));
  ASSERT_TRUE(testsupport::waitUntil([&] { return heardCommands().size() == 1; }, testsupport::kEventDeadlineSeconds))
      << serverOutput();
  // Hearing the command shows that the answer has arrived, but it may still be queued for the
  // control thread. Waiting for that to go idle keeps the state below from being read too early.
  ASSERT_TRUE(testsupport::waitUntil([&] { return client.controlIdle(); }, testsupport::kEventDeadlineSeconds));
  ZUtils::CharString status;
  EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kIdle);
  EXPECT_EQ(text(status), "later");
  EXPECT_EQ(sink.finishCount(), 0);
  touch("checked");
  ASSERT_TRUE(testsupport::waitUntil([&] { return heardCommands().size() == 2; }, testsupport::kEventDeadlineSeconds))
      << "the connection stayed open";
  client.cancelSession();
  ASSERT_TRUE(sink.waitFinished());
  ASSERT_TRUE(testsupport::waitUntil([&] { return client.getState() == IBrenaSessionControl::kFailed; },
                                     testsupport::kEventDeadlineSeconds));
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  EXPECT_EQ(sink.finishCount(), 1) << "one end report after the cancel";
}

TEST_F(BrenaServerTest, ACancelDuringAnAssetUploadEndsTheRequestOnceAndDropsTheExport) {
  // After asking for the first asset the server waits for the marker file and reads nothing, so
  // the upload of that asset cannot finish before the cancel.
  const std::string script = std::string("[") + R"({"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"},
      {"expect": 11004}, )" + ackStep(true, 0) + R"(, {"wait_file": "cancelled"}, {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address().c_str());
  request.scene.path = ZUtils::CharString(writeFile("export.zvscene", 1000, 5).c_str());
  request.scene.name = ZUtils::CharString("a.zvscene");
  request.assets = std::make_shared<ZUtils::Table<BrenaCreateSessionRequest::File>>();
  // Far more than the connection holds while the server reads nothing.
  const std::string big = writeFile("big.bin", size_t(64) << 20, 6);
  request.assets->append({ZUtils::CharString(big.c_str()), ZUtils::CharString("big.bin")});
  RecordingSink sink;
  ASSERT_TRUE(client.createSession(request, &sink));
  // The first progress value comes with the acknowledgement that asks for the asset, so from here
  // on the cancel meets the asset's upload and not the scene's.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        std::lock_guard hold(sink.lock);
        return !sink.progress.empty();
      },
      testsupport::kEventDeadlineSeconds))
      << serverOutput();
  client.cancelSession();
  ASSERT_TRUE(sink.waitFinished());
  ASSERT_TRUE(testsupport::waitUntil([&] { return client.getState() == IBrenaSessionControl::kFailed; },
                                     testsupport::kEventDeadlineSeconds));
  // Touched only after the client has reached kFailed; until then the server has not read on, so
  // the end cannot be due to a finished upload.
  touch("cancelled");
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  EXPECT_EQ(sink.finishCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(text(request.scene.path)));
  EXPECT_TRUE(std::filesystem::exists(big)) << "the user's own file stays";
}

// Stands between the client and the manager and holds the send of one
// message type until the test lets it go, so that the connection's events
// can be made to come before or after that send.
class HeldSends : public zvdx::IBrenaSessionLink {
 public:
  explicit HeldSends(zvdx::LiveLink2Manager& manager) : m_manager(manager) {}
  ~HeldSends() override { letGo(); }

  zvdx::LiveLink2Session* openClientSession(Morva::Err& error, Morva::Networking::PumpCallbacks* callbacks) override {
    return m_manager.openClientSession(error, callbacks);
  }
  // Runs on the sender's thread. A message of the held type is announced through waitHolding,
  // waits for letGo or the deadline, and then goes to the manager or is refused; other types pass
  // straight through. m_free is never reset, so after letGo later messages of that type no longer
  // wait.
  bool sendBrenaMessage(Morva::Brena::BMessage* message) override {
    const bool hold = message && message->typeId() == heldType;
    if (hold) {
      std::unique_lock wait(m_lock);
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait_for(wait, std::chrono::seconds(int(testsupport::kEventDeadlineSeconds)), [&] { return m_free; });
    }
    bool sent;
    if (hold && refuseHeld) {
      // A refused message never reaches the manager, so it is released here instead of being
      // handed on.
      message->release();
      sent = false;
    } else {
      sent = m_manager.sendBrenaMessage(message);
    }
    if (hold) {
      std::lock_guard done(m_lock);
      m_sent = sent ? 1 : 0;
      m_changed.notify_all();
    }
    return sent;
  }
  void addBrenaObserver(zvdx::ILiveLinkBrenaSessionObserver* o) override { m_manager.addBrenaObserver(o); }
  void removeBrenaObserver(zvdx::ILiveLinkBrenaSessionObserver* o) override { m_manager.removeBrenaObserver(o); }
  void abortBrenaSession(bool afterSending) override { m_manager.abortBrenaSession(afterSending); }

  bool waitHolding() { return waitFor([&] { return m_holding; }); }
  void letGo() {
    std::lock_guard hold(m_lock);
    m_free = true;
    m_changed.notify_all();
  }
  // The held message's send result once it was tried: 1 sent, 0 refused.
  int waitSendResult() {
    // If the deadline passes first, the result is still -1, which the tests reject as a send that
    // was never tried.
    waitFor([&] { return m_sent >= 0; });
    std::lock_guard hold(m_lock);
    return m_sent;
  }

  // This and refuseHeld are read by the sending thread without the lock, so a test sets them
  // before it starts a request.
  uint32_t heldType = 0;
  // The held message fails to go, as on a connection that went meanwhile.
  bool refuseHeld = false;

 private:
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock wait(m_lock);
    return m_changed.wait_for(wait, std::chrono::seconds(int(testsupport::kEventDeadlineSeconds)), done);
  }
  zvdx::LiveLink2Manager& m_manager;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_holding = false, m_free = false;
  int m_sent = -1;
};

// Hears the session's connection events after the client does: once it has
// heard one, the client's event is queued.
class ConnectionWatch : public zvdx::ILiveLinkBrenaSessionObserver {
 public:
  void onConnectionState(int state, const char*) override {
    std::lock_guard hold(m_lock);
    // The states are kept as a list and not as the latest one, so waitFor finds a state that came
    // before the call or was followed by another. The tests wait for 2, which stands for the
    // close.
    m_states.push_back(state);
    m_changed.notify_all();
  }
  void onSessionResponse(int, const char*) override {}
  void onSessionSettings(const zvdx::BrenaThumbnailSettings&) override {}
  void onUploadAck(bool, int) override {}
  void onMainCameraAck() override {}
  bool waitFor(int state) {
    std::unique_lock wait(m_lock);
    return m_changed.wait_for(wait, std::chrono::seconds(int(testsupport::kEventDeadlineSeconds)),
                              [&] { return std::find(m_states.begin(), m_states.end(), state) != m_states.end(); });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<int> m_states;
};

// How the upload's send, the user's end and the connection's close meet.
enum class Meeting {
  // The client hears the close while its upload is still held, and the send then fails on the
  // connection that went.
  kCancelThenCloseHeardThenSendFails,
  kCancelThenSendFailsAndTheCloseIsNeverHeard,  // the observer went first
  kSendGoesOutThenCancel,
  // The server closes first, then the user ends the session, so the outcome is kEnded and neither
  // the queued close nor the failed send may turn it into kFailed.
  kCloseQueuedThenTheUserEndsThenSendFails,
};

struct MeetingCase {
  const char* name;
  uint32_t heldType;  // 11004 the scene's upload, 11005 the asset's
  Meeting meeting;
  int outcome;
};

void PrintTo(const MeetingCase& c, std::ostream* out) { *out << c.name; }

// A client whose sends of one type the test holds.
class BrenaHeldSendTest : public BrenaServerTest {
 protected:
  void SetUp() override {
    BrenaServerTest::SetUp();
    heldClient.setCaFile(ZUtils::CharString(mock.cert.c_str()));
  }
  void TearDown() override {
    // Letting go comes first: a handler stopped inside HeldSends would otherwise still be waiting
    // as the fixture is taken down. The watch leaves the manager before it is destroyed, because
    // the manager is a member of the base fixture and outlives it.
    held.letGo();
    manager.removeBrenaObserver(&watch);
    BrenaServerTest::TearDown();
  }
  HeldSends held{manager};
  ConnectionWatch watch;
  LiveLinkBrenaController heldClient{&held};
};

class BrenaRequestEndTest : public BrenaHeldSendTest, public ::testing::WithParamInterface<MeetingCase> {
 protected:
  void SetUp() override {
    BrenaHeldSendTest::SetUp();
    held.heldType = GetParam().heldType;
  }
};

// Whichever order the events take, the request ends once, with the outcome
// already final and the export gone when the sink hears the end, and no
// later event of it changes that.
TEST_P(BrenaRequestEndTest, EndsOnceWithItsOutcomeAndWithoutTheExport) {
  const MeetingCase& c = GetParam();
  std::string script = std::string("[") + R"({"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"}, )";
  // To hold an asset's send the scene must go through first, so those cases let the server read
  // 11004 and ask for asset 0. In the scene cases 11004 itself is held and the server goes
  // straight to waiting for the marker.
  if (c.heldType == 11005) script += R"({"expect": 11004}, )" + ackStep(true, 0) + ", ";
  script += R"({"wait_file": "close"}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  const std::string asset = writeFile("asset.bin", 5000, 8);
  const BrenaCreateSessionRequest request = createRequest(address(), "export.zvscene", 7, asset);
  const std::string exported = text(request.scene.path);
  RecordingSink sink;
  int stateAtEnd = -1;
  bool exportAtEnd = true;
  sink.atFinish = [&] {
    stateAtEnd = heldClient.getState();
    exportAtEnd = std::filesystem::exists(exported);
  };
  ASSERT_TRUE(heldClient.createSession(request, &sink));
  // Added once createSession has registered the client, so the client hears an event before the
  // watch does. The other way round, a close seen by the watch could still be missing from the
  // client's queue.
  manager.addBrenaObserver(&watch);
  ASSERT_TRUE(held.waitHolding()) << serverOutput();

  switch (c.meeting) {
    case Meeting::kCancelThenCloseHeardThenSendFails:
      heldClient.cancelSession();
      ASSERT_TRUE(watch.waitFor(2));
      held.letGo();
      break;
    case Meeting::kCancelThenSendFailsAndTheCloseIsNeverHeard:
      // With the client no longer an observer, the close from the cancel never reaches it, and the
      // failing send has to bring the end.
      manager.removeBrenaObserver(&heldClient);
      heldClient.cancelSession();
      held.letGo();
      break;
    case Meeting::kSendGoesOutThenCancel:
      held.letGo();
      ASSERT_EQ(held.waitSendResult(), 1);
      heldClient.cancelSession();
      break;
    case Meeting::kCloseQueuedThenTheUserEndsThenSendFails:
      // The marker makes the server finish its script and close the connection. The close waits
      // behind the held handler, so destroySession gets in before the client has handled it, and
      // the state is kEnded while the send is still held.
      touch("close");
      ASSERT_TRUE(watch.waitFor(2)) << serverOutput();
      heldClient.destroySession();
      EXPECT_EQ(heldClient.getState(), c.outcome);
      held.letGo();
      break;
  }
  ASSERT_TRUE(sink.waitFinished()) << serverOutput();
  ASSERT_GE(held.waitSendResult(), 0);
  // Idle means that the held handler and the events queued behind it are done, so the state and
  // count read next are the last ones.
  ASSERT_TRUE(testsupport::waitUntil([&] { return heldClient.controlIdle(); }, testsupport::kEventDeadlineSeconds));
  EXPECT_EQ(stateAtEnd, c.outcome) << "the state the sink's owner reads at the end";
  EXPECT_FALSE(exportAtEnd) << "the export is gone by the end report";
  EXPECT_EQ(heldClient.getState(), c.outcome) << "after every event of the request";
  EXPECT_EQ(sink.finishCount(), 1);
  EXPECT_TRUE(std::filesystem::exists(asset)) << "the user's own file stays";
  touch("close");
  EXPECT_EQ(serverExit(), 0) << serverOutput();
}

// Seven orders: three for the scene and four for an asset. Only the case in which destroySession
// ends the request expects kEnded, the others kFailed. The last argument uses each case's name as
// the test name, so names have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Orders, BrenaRequestEndTest,
    ::testing::Values(
        MeetingCase{"SceneCancelCloseSend", 11004, Meeting::kCancelThenCloseHeardThenSendFails,
                    IBrenaSessionControl::kFailed},
        MeetingCase{"SceneCancelSendNoClose", 11004, Meeting::kCancelThenSendFailsAndTheCloseIsNeverHeard,
                    IBrenaSessionControl::kFailed},
        MeetingCase{"SceneSentThenCancel", 11004, Meeting::kSendGoesOutThenCancel, IBrenaSessionControl::kFailed},
        MeetingCase{"AssetCancelCloseSend", 11005, Meeting::kCancelThenCloseHeardThenSendFails,
                    IBrenaSessionControl::kFailed},
        MeetingCase{"AssetCancelSendNoClose", 11005, Meeting::kCancelThenSendFailsAndTheCloseIsNeverHeard,
                    IBrenaSessionControl::kFailed},
        MeetingCase{"AssetSentThenCancel", 11005, Meeting::kSendGoesOutThenCancel, IBrenaSessionControl::kFailed},
        MeetingCase{"AssetCloseEndSend", 11005, Meeting::kCloseQueuedThenTheUserEndsThenSendFails,
                    IBrenaSessionControl::kEnded}),
    [](const ::testing::TestParamInfo<MeetingCase>& info) { return std::string(info.param.name); });

// A new request may start while a handler of the last one still runs; that
// handler's failure ends nothing of the new one.
TEST_F(BrenaHeldSendTest, ALateFailureOfTheLastRequestLeavesTheNextOneAlone) {
  // Holds the first request's asset and then refuses it, so that the handler meets a failure after
  // the next request has begun. Passing the message on would not do: the manager by then carries
  // the next connection, and the send could succeed there.
  held.heldType = 11005;
  held.refuseHeld = true;
  ASSERT_TRUE(startServer(std::string("[") + R"({"expect": 11000},
      {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"}, {"expect": 11004}, )" +
                          ackStep(true, 0) + R"(, {"wait_file": "close"}])"))
      << serverOutput();
  testsupport::TempFolder nextFolder;
  testsupport::BrenaMockServer next{nextFolder};
  ASSERT_EQ(next.prepare(), "");
  // The client has one CA file, the first server's. The second server gets the same certificate
  // and key before it starts, so the client accepts both.
  std::filesystem::copy_file(mock.cert, next.cert, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(mock.key, next.key, std::filesystem::copy_options::overwrite_existing);
  // This server reads the create message but never answers, which keeps the second request in
  // kConnecting for the checks.
  ASSERT_TRUE(next.start(R"([{"expect": 11000}, {"wait_file": "close"}])")) << next.output();

  const std::string asset = writeFile("asset.bin", 500, 10);
  RecordingSink first, second;
  ASSERT_TRUE(heldClient.createSession(createRequest(address(), "first.zvscene", 9, asset), &first));
  ASSERT_TRUE(held.waitHolding()) << serverOutput();
  const BrenaCreateSessionRequest nextRequest = createRequest(next.address(), "second.zvscene", 9, asset);
  // Starts while the first request's handler is still inside its send. The call itself ends the
  // first request, so its sink has its report before anything is let go.
  ASSERT_TRUE(heldClient.createSession(nextRequest, &second));
  EXPECT_EQ(first.finishCount(), 1) << "the last request ended as the next one began";

  // The next request's connected event waits behind the held handler.
  held.letGo();
  ASSERT_EQ(held.waitSendResult(), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return heldClient.controlIdle(); }, testsupport::kEventDeadlineSeconds));
  // The idle wait alone would not do, as the control thread can be idle before the next connection
  // is up; the 11000 in the second server's records shows that the new request went on.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !messagesOf(next.records(), 11000).empty(); },
                                     testsupport::kEventDeadlineSeconds))
      << next.output();
  EXPECT_EQ(heldClient.getState(), IBrenaSessionControl::kConnecting) << "waiting for the next server's answer";
  EXPECT_EQ(second.finishCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(text(nextRequest.scene.path))) << "the next request's export stays";

  heldClient.cancelSession();
  ASSERT_TRUE(second.waitFinished());
  EXPECT_EQ(first.finishCount(), 1);
  touch("close");
  next.touch("close");
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  EXPECT_EQ(next.exitCode(), 0) << next.output();
}

TEST_F(BrenaServerTest, ACancelWhileConnectingSendsNothing) {
  // The server stays before the switch step until the marker file appears, so the client is still
  // connecting when it is cancelled.
  const std::string script = R"([{"wait_file": "cancelled"}, {"switch": true}, {"expect_eof": true}])";
  ASSERT_TRUE(startServer(script)) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address("/brena/abc").c_str());
  RecordingSink sink;
  ASSERT_TRUE(client.joinSession(request, &sink));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !records().empty(); }, testsupport::kEventDeadlineSeconds))
      << serverOutput();
  EXPECT_EQ(client.getState(), IBrenaSessionControl::kConnecting);
  client.cancelSession();
  // Touched after the cancel, so the switch comes too late and must not bring out the join message
  // 11001.
  touch("cancelled");
  ASSERT_TRUE(sink.waitFinished());
  EXPECT_EQ(serverExit(), 0) << serverOutput();
  EXPECT_EQ(client.getState(), IBrenaSessionControl::kFailed);
  EXPECT_EQ(sink.finishCount(), 1);
  EXPECT_TRUE(messagesOf(records(), 11001).empty());
}

// The mend: a server whose certificate the client cannot verify gets no
// request at all, and the user reads why.
TEST_F(BrenaServerTest, WithoutTheCaFileTheHandshakeFailsAndTheServerGetsNothing) {
  client.setCaFile(ZUtils::CharString());
  // The script expects a join message that never comes; the failed handshake ends the server with
  // 3, the exit checked below.
  ASSERT_TRUE(startServer(R"([{"expect": 11001}])")) << serverOutput();
  BrenaCreateSessionRequest request;
  request.url = ZUtils::CharString(address("/brena/abc").c_str());
  RecordingSink sink;
  ASSERT_TRUE(client.joinSession(request, &sink)) << "the TCP connection opens";
  ASSERT_TRUE(sink.waitFinished());
  ZUtils::CharString status;
  EXPECT_EQ(client.getState(&status), IBrenaSessionControl::kFailed);
  EXPECT_NE(text(status).find("certificate verify failed"), std::string::npos) << text(status);
  EXPECT_EQ(serverExit(), 3) << serverOutput();
  const auto all = records();
  // The only record is the failed handshake: no request line was read, so the session's name did
  // not reach the server.
  ASSERT_EQ(all.size(), 1u) << serverOutput();
  EXPECT_TRUE(all[0].HasMember("handshake_failed"));
  EXPECT_EQ(sink.finishCount(), 1);
}

}  // namespace brenaclienttest
