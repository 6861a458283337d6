// The local HTTP command server in the application's own start-up, on a
// port of the test's choosing: what a client posts reaches the task queue
// through the queued connections and runs on the next idle tick.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <fstream>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/network/tovira_command_server.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/live_link_host.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "ui/widgets/release_version.h"

namespace apptest {
namespace command_server {

// Drives the started application over real HTTP. Each request is a curl child process, its answer
// is checked as text, and the test then looks at the application's own state. An accepted command
// is numbered in the answer but reaches taskQueue only when the event loop delivers it, so
// untilHandled stands between the two. Nothing runs until a test calls onIdleTick, after which
// lastProcessedTaskId or a getStatus request tells the outcome. start() has to come before curl,
// which asks the application for its port.
class CommandServerApp : public StartedAppTest {
 protected:
  // What curl printed for `args` against the running server: the body, a
  // blank and the HTTP status.
  std::string curl(std::vector<std::string> args, const std::string& path) {
    const int port = app->commandServer()->listeningPort();
    // The status is written after the body, so an answer with an empty body reads " 403". curl's
    // own limit of 5 seconds ends a stuck request well before the 30 seconds allowed to the child.
    std::vector<std::string> all = {"-s", "--max-time", "5", "-w", " %{http_code}"};
    // With no `args` curl sends a GET; --data-binary turns the request into a POST and sends its
    // text unchanged.
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    testsupport::ChildProcess::Options options;
    options.args = all;
    options.stdoutPath = scratch / "curl.txt";
    testsupport::ChildProcess child("/usr/bin/curl", options);
    // Without --fail curl exits with 0 for a 400 or 403 too, so another code means that the
    // exchange itself failed. An ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(child.wait(30), 0);
    return testsupport::readWholeFile(options.stdoutPath);
  }

  testsupport::TempFolder scratch;
};

TEST_F(CommandServerApp, AnOpenedFileIsQueuedAndRunsOnTheNextIdleTick) {
  ASSERT_NO_FATAL_FAILURE(start());
  // From here the queue holds only what this test posts, which the size and front checks below
  // rely on.
  app->taskQueue.clear();
  ASSERT_TRUE(testsupport::waitUntil([&] { return app->commandServer()->listeningPort() > 0; }));
  EXPECT_EQ(curl({}, "/ping"), "Hello 200");

  // Read before the request: the answer must carry this very number, and the counter must then
  // have moved by exactly one.
  const int id = app->nextTaskId.load();
  // The path goes into the JSON unescaped, so it must hold no quote or backslash.
  const std::string open = R"({"command": "openFile", "path": ")" + kStatesRoom + "\"}";
  EXPECT_EQ(curl({"--data-binary", open}, "/command"), "{\n    \"taskID\": " + std::to_string(id) + "\n}\n 200");
  EXPECT_EQ(app->nextTaskId.load(), id + 1);
  ASSERT_TRUE(testsupport::untilHandled([&] { return !app->taskQueue.empty(); }, 30));
  ASSERT_EQ(app->taskQueue.size(), 1u);
  EXPECT_EQ(app->taskQueue.front()->kind, 5);
  EXPECT_EQ(app->taskQueue.front()->taskId, id) << "the queue keeps the server's number";

  // A single tick, called by hand, must take the task and finish the load, as the checks below
  // follow at once.
  app->onIdleTick();
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(app->lastProcessedTaskId, id);
  EXPECT_FALSE(app->sceneLoadFailed);
  // Canonical paths are compared so that a link or a relative part in either spelling makes no
  // difference.
  EXPECT_EQ(QFileInfo(app->sceneProps()->filenameScene()).canonicalFilePath(),
            QFileInfo(QString::fromStdString(kStatesRoom)).canonicalFilePath());

  const std::string status = curl({"--data-binary", R"({"command": "getStatus"})"}, "/command");
  // The comma ends the number: without it, an expected 1 would also match 12.
  EXPECT_NE(status.find("\"lastProcessedTaskID\": " + std::to_string(id) + ","), std::string::npos) << status;
  EXPECT_NE(status.find("\"state\": \"RenderingInteractive\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"appVersion\": \"" + versionNumberText().toStdString() + "\""), std::string::npos)
      << status;
}

// A port another program holds is left to it: this program does not listen
// there, and its log and status bar say why.
TEST_F(CommandServerApp, APortAnotherProgramHoldsIsLeftToItAndTheWindowSaysSo) {
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one at bind, and getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On Linux, sockets that set SO_REUSEADDR can share a port that is bound but not listened on;
  // listening rules that out.
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Both ports must be set before start(). The kernel gives this one in network byte order.
  commandServerPort = ntohs(address.sin_port);
  liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
  ASSERT_NO_FATAL_FAILURE(start());
  app->onIdleTick();
  EXPECT_EQ(app->commandServer()->listeningPort(), 0);
  const QString shown = app->mainWindow()->statusMessage();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Command server not listening on port %1: ").arg(commandServerPort)))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Address already in use"))) << shown.toStdString();
  const std::string log = debugLog();
  EXPECT_NE(log.find("[command server] error: not listening, commands sent to port " +
                     std::to_string(commandServerPort) + " do not reach this program"),
            std::string::npos)
      << log;
  ::close(held);
}

// What a script cannot have opened is refused before the queue, with its
// reason; a scene that fails to load fails its task, which the status tells,
// and the queue goes on: no box waits for a person.
TEST_F(CommandServerApp, FilesThatCannotBeOpenedAreRefusedOrFailTheirTaskWithoutABox) {
  // Made before start() and read at the very end, so it covers the whole test.
  RecordedBoxes recorded;
  ASSERT_NO_FATAL_FAILURE(start());
  app->taskQueue.clear();
  const auto open = [](const std::string& path) { return R"({"command": "openFile", "path": ")" + path + "\"}"; };
  // One file per check: a wrong extension, a right extension over foreign bytes, a scene that
  // begins well but breaks off inside its transform, and a project that is really a shell script.
  const std::string text = scratch / "notes.txt", binary = scratch / "image.zvscene",
                    damaged = scratch / "damaged.zvscene", project = scratch / "broken.solvane";
  std::ofstream(text) << "root:x:0:0:root:/root:/bin/bash\n";
  std::ofstream(binary, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  std::ofstream(damaged) << "Node n1 {\n  transform = transform(1 0 0;\n";
  std::ofstream(project) << "#!/bin/sh\n";
  const struct {
    std::string body;
    const char* reason;
  } refused[] = {
      {open(text), "is no scene or project file"},
      {open(scratch / "missing.zvscene"), "file not found"},
      {open(binary), "does not begin as a .zvscene file does"},
      {R"({"command": "loadConfig", "path": ")" + std::string(kStatesRoom) + "\"}", "is no project file"},
      {R"({"command": "loadConfig", "path": ")" + project + "\"}", "does not begin as a .solvane file does"},
  };
  const int before = app->nextTaskId.load();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.body);
    const std::string answer = curl({"--data-binary", r.body}, "/command");
    EXPECT_NE(answer.find(r.reason), std::string::npos) << answer;
    // A blank and three digits are the last four characters, whatever the body's length.
    EXPECT_EQ(answer.substr(answer.size() - 4), " 400");
  }
  EXPECT_EQ(app->nextTaskId.load(), before) << "no task was numbered";
  // Delivers whatever a refused command might have posted; without this the queue could look empty
  // merely because nothing had arrived yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(app->taskQueue.empty());

  // A damaged scene gets its task; loading it fails, and the next task runs.
  const int failing = app->nextTaskId.load();
  // The server looks only at how the file begins, so this one is accepted and fails later, when
  // the tick loads it.
  EXPECT_NE(curl({"--data-binary", open(damaged)}, "/command").find(" 200"), std::string::npos);
  ASSERT_TRUE(testsupport::untilHandled([&] { return app->taskQueue.size() == 1u; }, 30));
  app->onIdleTick();
  EXPECT_EQ(app->lastProcessedTaskId, failing);
  const std::string failed = curl({"--data-binary", R"({"command": "getStatus"})"}, "/command");
  EXPECT_NE(failed.find("\"lastProcessedTaskResult\": \"Failed\""), std::string::npos) << failed;
  EXPECT_NE(failed.find("\"lastProcessedTaskError\": \"") , std::string::npos) << failed;
  EXPECT_NE(failed.find("damaged.zvscene"), std::string::npos) << "the reason names the file: " << failed;
  EXPECT_NE(curl({"--data-binary", open(damaged)}, "/command").find(" 200"), std::string::npos);
  EXPECT_NE(curl({"--data-binary", open(kStatesRoom)}, "/command").find(" 200"), std::string::npos);
  // Both tasks must be waiting before the tick, which then has to get past the failing one and run
  // the good one in the same call.
  ASSERT_TRUE(testsupport::untilHandled([&] { return app->taskQueue.size() == 2u; }, 30));
  const int next = app->taskQueue.back()->taskId;
  app->onIdleTick();
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(app->lastProcessedTaskId, next);
  EXPECT_EQ(QFileInfo(app->sceneProps()->filenameScene()).canonicalFilePath(),
            QFileInfo(QString::fromStdString(kStatesRoom)).canonicalFilePath());
  const std::string succeeded = curl({"--data-binary", R"({"command": "getStatus"})"}, "/command");
  EXPECT_NE(succeeded.find("\"lastProcessedTaskResult\": \"Succeeded\""), std::string::npos) << succeeded;
  for (const MessageRequest& box : recorded.boxes)
    ADD_FAILURE() << "a box was asked: " << box.title.toStdString() << ": " << box.text.toStdString();
}

// On this system no host program runs under a name of its own: the host
// connected over the live link is the host application, and its renders
// are taken.
TEST_F(CommandServerApp, ASnapshotIsTakenWhileAVersion1HostIsConnected) {
  liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
  ASSERT_NE(liveLinkPortAtStart, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  app->taskQueue.clear();
  const std::string snapshot = R"({"command": "startSnapshot", "path": ")" + (scratch / "shot.png") + "\"}";
  EXPECT_EQ(curl({"--data-binary", snapshot}, "/command"), " 403") << "no host yet";

  const std::string go = scratch / "go";
  // The host stays connected for as long as the `go` file is missing.
  testsupport::LiveLinkHost host(liveLinkPortAtStart, {"hello", "wait:" + go, "close"}, scratch / "host.txt");
  ASSERT_TRUE(testsupport::waitUntil([&] { return host.printed("hello 0"); }, testsupport::kProcessStartSeconds))
      << host.output();
  // Each poll also ticks the application, since the idle timer's work is done by hand here.
  ASSERT_TRUE(testsupport::untilHandled([&] { return (app->onIdleTick(), app->liveLinkState().state == 2); }, 30));
  const int id = app->nextTaskId.load();
  EXPECT_EQ(curl({"--data-binary", snapshot}, "/command"), "{\n    \"taskID\": " + std::to_string(id) + "\n}\n 200");
  ASSERT_TRUE(testsupport::untilHandled([&] { return !app->taskQueue.empty(); }, 30));
  EXPECT_EQ(app->taskQueue.front()->kind, 1);
  // The snapshot is dropped unrun: only its acceptance is tested.
  app->taskQueue.clear();
  // The empty file releases the host, which closes and exits with 0.
  testsupport::writeFileBytes(go, std::vector<uint8_t>{});
  EXPECT_EQ(host.wait(testsupport::kProcessStartSeconds), 0);
}

}  // namespace command_server
}  // namespace apptest
