/*
 * Runs a Python host program against an in-process server on loopback and checks what that server
 * received. The server's callbacks copy job, scene message, attached file and errors into one
 * endpoint object, writing these records under its mutex and signalling a condition variable. Once
 * the host program has ended, the test waits for the session's finish, then compares the records
 * under the same mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "platform/networking/asset_file.h"
#include "platform/networking/http_server.h"
#include "platform/networking/pump_fixture.h"
#include "platform/networking/pump_session.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "livelink_test_paths.h"

namespace {

using namespace Morva;
using namespace Morva::Networking;
using namespace Morva::LiveLink;

using livelinktest::kProtoDir;
using livelinktest::kTestsDir;

// A live-link endpoint on 127.0.0.1 for one host: it answers a job with
// "transfer the scene" in the job's conversation, takes the transferred
// file into its folder, and answers the scene with a node change of a node
// that has no name.
struct TestEndpoint {
  // The raw pointer to this object goes to the server and comes back in accept as the user
  // argument, so the object must stay at its address while the server runs.
  explicit TestEndpoint(std::string folder) : fileFolder(std::move(folder)) {
    Err error;
    server.addEndpoint(error, new ServerPumpEndpoint("/dr2/livelink/", this, &TestEndpoint::accept));
  }
  ~TestEndpoint() {
    // Members die in reverse order of declaration, so the server would outlive the records, mutex
    // and condition variable its callbacks use. Stopping it here comes before all of that.
    server.stop(0);
    if (session) session->release();
  }

  // Whatever is stored in sessionUser comes back as the first argument of the callbacks, which is
  // why each of them casts it to TestEndpoint.
  static int accept(IncomingRequest& request, void* user, PumpCallbacks* callbacks, void** sessionUser) {
    auto* self = static_cast<TestEndpoint*>(user);
    request.getUrlParam("service", self->service);
    request.getUrlParam("proto", self->proto);
    PumpCallbacks c;
    c.sessionFinished = [](void* u, PumpSession*) { static_cast<TestEndpoint*>(u)->update([](TestEndpoint& e) { e.finished = true; }); };
    c.createMessage = [](void*, uint32_t type) -> Message* { return createMessage(int(type)); };
    c.incomingReady = [](void* u, PumpSession* s) {
      // This use keeps the session alive beyond the callback; the destructor gives it back.
      s->addUse();
      static_cast<TestEndpoint*>(u)->update([s](TestEndpoint& e) { e.session = s; });
    };
    c.messageArrived = [](void* u, PumpSession* s, const MessageNotice& notice) {
      ReceiveOptions options;
      // Keeps the low 32 bits of the descriptor, read as signed: 0x100000001 would give
      // conversation 1. The reply goes out under the same number.
      options.conversation = int32_t(uint32_t(notice.conversationDescriptor));
      Err error;
      if (!s->receive(error, options)) return;
      static_cast<TestEndpoint*>(u)->dispatch(s, options.message, options.conversation);
    };
    c.fileAttachment = [](void* u, PumpSession*, FileAttachmentNotice& notice) {
      auto* self = static_cast<TestEndpoint*>(u);
      // The header text is copied before the notice is handed on, and recorded only if the file
      // was taken, so fileHeaders has one entry per stored file.
      const std::string header = pumptest::bufferText(*notice.name);
      if (pumptest::takeFileInto(self->pool, self->fileFolder, notice))
        self->update([&](TestEndpoint& e) { e.fileHeaders.push_back(header); });
    };
    *callbacks = c;
    *sessionUser = self;
    return 0;
  }

  // A failed send is only noted here, since this runs in a callback; the test checks sendErrors at
  // the end.
  void answer(PumpSession* s, DR2::DR2Message* message, int32_t conversation) {
    message->sendMode = 3;
    SendMessageOptions options;
    options.message = message;
    options.conversation = conversation;
    Err error;
    if (!s->send(error, options)) update([&](TestEndpoint& e) { e.sendErrors.push_back(error.getFullErrMsg()); });
  }

  // Payloads are copied into the endpoint because the message is released at the end, whatever its
  // type. A message of another type gets no answer and leaves no record.
  void dispatch(PumpSession* s, Message* message, int32_t conversation) {
    if (auto* job = dynamic_cast<BeginLiveLinkJob*>(message)) {
      update([&](TestEndpoint& e) {
        e.job = job->payload();
        e.jobConversation = conversation;
      });
      auto* accepted = new JobAcceptedByLiveLinkServer;
      accepted->payload().set_scene_status(1);
      answer(s, accepted, conversation);
    } else if (auto* rendering = dynamic_cast<BeginRendering*>(message)) {
      const std::vector<Message::FileAttachment>& files = rendering->fileAttachments();
      update([&](TestEndpoint& e) {
        e.rendering = rendering->payload();
        e.renderingConversation = conversation;
        e.renderingFiles = files.size();
      });
      auto* node = new UserNodeChanged;
      node->payload().set_object_name("");
      node->payload().set_change_kind(1);
      answer(s, node, conversation);
    }
    message->release();
  }

  template <class F>
  void update(F f) {
    // f runs with the mutex held and so must not call update or waitForFinished itself: std::mutex
    // is not recursive.
    std::lock_guard guard(lock);
    f(*this);
    changed.notify_all();
  }
  bool waitForFinished() {
    std::unique_lock guard(lock);
    // The predicate is tested before sleeping, so a session that finished earlier is not missed.
    // After 120 seconds without a finish the result is false.
    return changed.wait_for(guard, std::chrono::seconds(120), [&] { return finished; });
  }

  HttpServer server;
  AssetFilePool pool;
  std::string fileFolder;
  // Guards the records below that callbacks write through update.
  std::mutex lock;
  std::condition_variable changed;
  PumpSession* session = nullptr;
  bool finished = false;
  std::string service, proto;
  Proto::MsgBeginLiveLinkJob job;
  Proto::MsgBeginRendering rendering;
  int32_t jobConversation = 0, renderingConversation = 0;
  size_t renderingFiles = 0;
  std::vector<std::string> fileHeaders;
  std::vector<std::string> sendErrors;
};

// The host written in Python from docs/networking.md and livelink.proto,
// with classes that protoc makes from that file here.
TEST(LiveLinkPythonHost, AHostWrittenFromTheDocumentationOpensAJobAndSendsTheScene) {
  testsupport::TempFolder folder;
  const std::string scene = folder / "lobby.zvscene";
  {
    // The inner scope closes the stream, so the whole file is on disk before the host opens it.
    std::ofstream out(scene, std::ios::binary);
    // The product wraps at 32 bits and the byte is its bits 23 to 30: i = 0 gives 0, i = 1 gives
    // 316, cut to 60, and i = 2 gives 120. The content is the same on every run.
    for (uint32_t i = 0; i < 2'000'000; ++i) out.put(char((i * 2654435761u) >> 23));
  }
  std::filesystem::create_directory(folder / "classes");
  std::filesystem::create_directory(folder / "cache");
  // The shell appends the exit status to the captured text, because runTool's result is searched
  // as text; 2>&1 adds the tool's error output for the failure message.
  const std::string generated = testsupport::runTool("protoc --python_out='" + folder / "classes" + "' -I'" +
                                                     kProtoDir + "' livelink.proto 2>&1; echo exit=$?");
  ASSERT_NE(generated.find("exit=0"), std::string::npos) << generated;

  TestEndpoint endpoint(folder / "cache");
  HttpServerSettings settings;
  // Port 0 lets the system pick a free port; boundPort tells the host which one it was.
  settings.listen.push_back({"127.0.0.1", 0});
  Err error;
  ASSERT_TRUE(endpoint.server.start(error, settings)) << error.getFullErrMsg();

  // Debian's interpreter, which python3-protobuf serves.
  const std::string out = testsupport::runTool(
      "/usr/bin/python3 '" + kTestsDir + "/livelink/proto/livelink_host.py' 127.0.0.1 " +
      std::to_string(endpoint.server.boundPort()) + " '" + folder / "classes" + "' '" + scene + "' 2>&1; echo exit=$?");
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The host's exit does not prove that the server side has handled the end of the session, so the
  // records are read only after this wait.
  ASSERT_TRUE(endpoint.waitForFinished());

  // Declared after endpoint, so it unlocks before the endpoint's destructor stops the server.
  std::lock_guard guard(endpoint.lock);
  EXPECT_EQ(endpoint.service, "livelink");
  EXPECT_EQ(endpoint.proto, "200");
  EXPECT_EQ(endpoint.jobConversation, 1);
  const auto& caps = endpoint.job.host_capabilities();
  EXPECT_EQ(std::vector<bool>(caps.begin(), caps.end()), (std::vector<bool>{true, false, true, true, true}));
  // The host reports a path of its own, not the temporary one, with a two-byte UTF-8 letter in it;
  // the size below is still that of the real file.
  EXPECT_EQ(endpoint.job.scene_full_path(), "/home/host/Szenen/B\xc3\xbcro/lobby.zvscene");
  EXPECT_EQ(endpoint.job.scene_file_stat_1(), std::filesystem::file_size(scene));
  EXPECT_NE(endpoint.job.scene_file_stat_2(), 0u);

  EXPECT_EQ(endpoint.renderingConversation, 1);
  EXPECT_EQ(endpoint.rendering.scene_filename(), "lobby.zvscene");
  EXPECT_EQ(endpoint.rendering.scene_source(), 1);
  EXPECT_EQ(endpoint.rendering.solvane_filename(), "lobby.solvane");
  EXPECT_EQ(endpoint.renderingFiles, 1u);
  // The explicit length 14 keeps the closing NUL: 13 characters of name plus one.
  EXPECT_EQ(endpoint.fileHeaders, (std::vector<std::string>{std::string("lobby.zvscene\0", 14)}));
  EXPECT_EQ(pumptest::sha256Of(folder / "cache/lobby.zvscene"), pumptest::sha256Of(scene));
  // front() is evaluated only when the expectation fails, thus never on an empty vector.
  EXPECT_TRUE(endpoint.sendErrors.empty()) << endpoint.sendErrors.front();
}

}  // namespace
