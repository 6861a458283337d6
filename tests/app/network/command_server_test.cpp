// The local HTTP command server, started in this process on 127.0.0.1 over
// a double of the application state, driven with Debian's curl (every call
// bounded by --max-time 5) and its answers read with Python's json.
#include "app/network/tovira_command_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/network/command_server_application.h"
#include "app/props/app_props.h"
#include "support/child_process.h"
#include "support/http_head_cases.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

// Lets Qt carry the shared pointer as the argument of a queued signal. The macro specialises a Qt
// template and so has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(std::shared_ptr<BaseTaskInfo>)

namespace {

// An upper bound in milliseconds; a wait that is satisfied earlier returns at once.
constexpr int kWaitMs = 30000;
// A regular file that Debian installs, so openFile and loadConfig find something that exists. The
// commands pass the path on and the tests compare it, but its content plays no part.
const std::string kLicence = "/usr/share/common-licenses/GPL-3";

// The application's state as the server sees it, and its task queue: the
// six signals arrive here queued, on the GUI thread, as in the application.
class StateDouble : public QObject, public CommandServerApplication {
 public:
  // Virtual, so that HeldState can delay it; the plain copy lives in copied, which both classes
  // use.
  CommandServerStatus commandServerStatus() override { return copied(); }
  // Returns a copy made under the mutex, since the server's threads ask while a test may be
  // changing the fields.
  CommandServerStatus copied() {
    const QMutexLocker lock(&mutex);
    return status;
  }
  // An atomic add that returns the value from before it: ids start at 0, and concurrent requests
  // cannot receive the same one.
  int takeNextTaskId() override { return nextTaskId.fetch_add(1); }
  bool isHostApplicationRunning() override {
    // States 2 and 3 count as a running host, the same two that getStatus reports as "Connected".
    const int state = commandServerStatus().liveLinkState;
    return state == 2 || state == 3;
  }
  // Receives the six command signals. The connection is queued, so this runs on the thread the
  // object lives on, and the unguarded queue is touched from there alone.
  void queueTask(std::shared_ptr<BaseTaskInfo> task) {
    // Once false it stays false, so a single delivery on another thread is still visible at the
    // end of the test.
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    queue.push_back(std::move(task));
  }
  // Applies the whole change under the mutex, so a request sees the state before it or after it,
  // not a mixture. The callback must not call set or copied, because the mutex is not recursive
  // and would block.
  void set(const std::function<void(CommandServerStatus&)>& change) {
    const QMutexLocker lock(&mutex);
    change(status);
  }

  QMutex mutex;
  CommandServerStatus status;
  std::atomic<int> nextTaskId{0};
  std::vector<std::shared_ptr<BaseTaskInfo>> queue;
  bool onGuiThread = true;
};

// The -1 marks an answer that was not filled in; curl() stores 0 or an HTTP status.
struct Answer {
  int status = -1;  // 0: no answer
  std::string body;
};

// Runs a real server against a StateDouble. Requests go out through curl, the answers come back in
// files, and accepted commands reach state.queue once the event loop runs, which queueReaches
// takes care of. Each test gets a fresh server, a fresh folder and ids from 0.
class CommandServer : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    // A queued connection has to copy its argument by type name, so the type is registered before
    // the signals are connected.
    qRegisterMetaType<std::shared_ptr<BaseTaskInfo>>("std::shared_ptr<BaseTaskInfo>");
    // State 3 is past starting up, so ping answers Hello; the version comes back in the status
    // replies.
    state.set([](CommandServerStatus& s) {
      s.appState = 3;
      s.appVersion = QStringLiteral("2.3.0");
    });
    // Port 0 lets the system choose a free one, so test runs on the same machine do not collide.
    // The real number is known only after the start.
    server = std::make_unique<ToviraCommandServer>(nullptr, &state, QStringLiteral("127.0.0.1"), 0);
    // The six signals share one signature and one slot. They are connected before the start, so no
    // command can arrive without a receiver.
    for (auto signal : {&ToviraCommandServer::commandOpenFile, &ToviraCommandServer::commandLoadConfig,
                        &ToviraCommandServer::commandStartSnapshot, &ToviraCommandServer::commandStartLiveLinkSequence,
                        &ToviraCommandServer::commandContinueLiveLinkSequence,
                        &ToviraCommandServer::commandCancelLiveLinkSequence})
      QObject::connect(server.get(), signal, &state, &StateDouble::queueTask, Qt::QueuedConnection);
    server->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->listeningPort() > 0; }));
    url = "http://127.0.0.1:" + std::to_string(server->listeningPort());
  }
  // Ends the server while the state it points to still exists.
  void TearDown() override { server.reset(); }

  // curl with `args` before the address `path`; the body goes to a file.
  Answer curl(std::vector<std::string> args, const std::string& path) {
    // Every call has its own numbered files, so the bodies of earlier replies remain for
    // pythonMismatches to read at the end of a test.
    const std::string n = std::to_string(calls++);
    lastBodyFile = (folder / ("body" + n));
    // The body goes to a file and the status to standard output, which therefore holds just the
    // three digits.
    std::vector<std::string> all = {"-s", "--max-time", "5", "-o", lastBodyFile, "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(url + path);
    testsupport::ChildProcess::Options options;
    options.args = all;
    options.stdoutPath = (folder / ("code" + n));
    testsupport::ChildProcess child("/usr/bin/curl", options);
    EXPECT_TRUE(child.started());
    // The 30 seconds exceed curl's own limit of 5, so a failure here means that curl itself did
    // not end.
    EXPECT_GE(child.wait(30), 0) << "curl ends by its own time limit";
    Answer answer;
    const std::string code = testsupport::readWholeFile(options.stdoutPath);
    // curl prints 000 when it received no response, which also becomes 0, the value for no answer.
    answer.status = code.empty() ? 0 : std::stoi(code);
    answer.body = testsupport::readWholeFile(lastBodyFile);
    return answer;
  }
  // The data option makes curl send a POST. A body beginning with '@' would be taken as a file
  // name, so the text passed here has to start with something else.
  Answer post(const std::string& body, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--data-binary", body});
    return curl(args, "/command");
  }
  // The queue once `count` tasks have arrived from the server's threads.
  bool queueReaches(size_t count) {
    // qWaitFor runs the event loop while it waits, and without that the queued slots would not be
    // called at all. The second comparison refuses a surplus as well: five tasks do not satisfy a
    // count of four.
    return QTest::qWaitFor([&] { return state.queue.size() >= count; }, kWaitMs) && state.queue.size() == count;
  }
  // Each reply read by Python's json equals its expected object; one line
  // per mismatch.
  std::string pythonMismatches(const std::vector<std::pair<std::string, std::string>>& filesAndObjects) {
    const std::string list = (folder / "expected.json");
    {
      // The inner block closes the stream, so the list is completely on disk before Python opens
      // it.
      std::ofstream out(list);
      out << "[";
      // The expected objects are inserted as raw JSON text, so a mistake in one makes Python fail
      // to read the whole list.
      for (size_t i = 0; i < filesAndObjects.size(); ++i)
        out << (i ? "," : "") << "[\"" << filesAndObjects[i].first << "\"," << filesAndObjects[i].second << "]";
      out << "]";
    }
    testsupport::ChildProcess::Options options;
    options.args = {"-c",
                    "import json,sys\n"
                    "for path, want in json.load(open(sys.argv[1])):\n"
                    "    got = json.load(open(path))\n"
                    "    if got != want: print(path, got, want)\n",
                    list};
    options.stdoutPath = (folder / "python.txt");
    // Errors go into the same file as the mismatches, so a reply that is not JSON shows its
    // traceback in the failure message.
    options.stderrPath = options.stdoutPath;
    testsupport::ChildProcess python("/usr/bin/python3", options);
    EXPECT_EQ(python.wait(60), 0) << testsupport::readWholeFile(options.stdoutPath);
    return testsupport::readWholeFile(options.stdoutPath);
  }
  // The cast is not checked at run time, so the index has to be that of a task queued by
  // startSnapshot or startLiveLinkSequence. An index past the queue throws.
  OfflineRenderTaskInfo& renderAt(size_t i) { return static_cast<OfflineRenderTaskInfo&>(*state.queue.at(i)); }

  testsupport::TempFolder folder;
  StateDouble state;
  std::unique_ptr<ToviraCommandServer> server;
  std::string url;
  // The body file of the latest curl() call. Tests store it right after the call, before the next
  // one replaces it.
  std::string lastBodyFile;
  int calls = 0;
};

// States 0 and 1 answer 503, the later ones 200. The paths have to match completely: a trailing
// slash or a further segment is not found.
TEST_F(CommandServer, PingSaysInitializingWhileStartingOrStoppingAndHelloOtherwise) {
  struct Case {
    int appState;
    const char* printed;
  } cases[] = {{0, "Initializing 503"}, {1, "Initializing 503"}, {2, "Hello 200"}, {3, "Hello 200"}, {6, "Hello 200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appState);
    state.set([&](CommandServerStatus& s) { s.appState = c.appState; });
    testsupport::ChildProcess::Options options;
    // The body and the status land in one output, separated by a blank, so a single comparison
    // covers both.
    options.args = {"-s", "--max-time", "5", "-w", " %{http_code}", url + "/ping"};
    options.stdoutPath = (folder / "ping");
    testsupport::ChildProcess child("/usr/bin/curl", options);
    ASSERT_EQ(child.wait(30), 0);
    EXPECT_EQ(testsupport::readWholeFile(options.stdoutPath), c.printed);
  }
  for (const char* path : {"/", "/pong", "/ping/x", "/command/"}) EXPECT_EQ(curl({}, path).status, 404) << path;
  // The data option would select POST; -X GET overrides the method while the path stays right, so
  // the method alone causes the 404.
  EXPECT_EQ(post("{}", {"-X", "GET"}).status, 404) << "a GET of the command path";
}

// Covers the order of the checks: a readable, non-empty document, then a non-empty command string,
// then a known name in exact case, then the path and its file. A repeated key makes the document
// count as unreadable.
TEST_F(CommandServer, RejectedCommandsSayWhyAndTakeNoTaskId) {
  const testsupport::LogCapture log;
  struct Case {
    std::string body;
    int status;
    std::string object;
    // Empty when the row does not check the log. The log puts the command's name before the reason
    // where the command is known; the reply does not carry it.
    std::string logged;
  } cases[] = {
      {"{}", 400, R"({"errorText": "got empty json"})", "[command server] error: got empty json"},
      {"[]", 400, R"({"errorText": "got empty json"})", ""},
      {"not json", 400, R"({"errorText": "got empty json"})", ""},
      {R"({"command": "openFile", "command": "getStatus"})", 400, R"({"errorText": "got empty json"})", ""},
      {"[1]", 400, R"({"errorText": "no 'command' specified"})", "[command server] error: no 'command' specified"},
      {R"({"command": ""})", 400, R"({"errorText": "no 'command' specified"})", ""},
      {R"({"command": 5})", 400, R"({"errorText": "no 'command' specified"})", ""},
      {R"({"command": "OpenFile"})", 400, R"({"errorText": "unknown command 'OpenFile'"})",
       "[command server] error: unknown command 'OpenFile'"},
      {R"({"command": "openFile", "path": 7})", 400, R"({"errorText": "no 'path' specified"})",
       "[command server] error: [openFile] no 'path' specified"},
      {R"({"command": "loadConfig"})", 400, R"({"errorText": "no 'path' specified"})",
       "[command server] error: [loadConfig] no 'path' specified"},
      {R"({"command": "openFile", "path": "/usr/share/common-licenses"})", 400,
       R"({"errorText": "file not found '/usr/share/common-licenses'"})",
       "[command server] error: [openFile] file not found '/usr/share/common-licenses'"},
      {R"({"command": "openFile", "path": ""})", 400, R"({"errorText": "file not found ''"})", ""},
      {R"({"command": "loadConfig", "path": "/usr/share/common-licenses/no such licence"})", 400,
       R"({"errorText": "file not found '/usr/share/common-licenses/no such licence'"})", ""},
  };
  std::vector<std::pair<std::string, std::string>> replies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer answer = post(c.body);
    EXPECT_EQ(answer.status, c.status);
    replies.emplace_back(lastBodyFile, c.object);
    // One reply is compared byte for byte to fix the layout, four blanks of indentation and a
    // final newline; the others are compared as JSON values.
    if (replies.size() == 1) {
      EXPECT_EQ(answer.body, "{\n    \"errorText\": \"got empty json\"\n}\n");
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.has(c.logged));
    }
  }
  EXPECT_EQ(pythonMismatches(replies), "");
  EXPECT_EQ(state.nextTaskId.load(), 0);
  // Delivers whatever is already queued, since a wrongly emitted task would otherwise still be
  // pending and the queue would look empty.
  QCoreApplication::processEvents();
  EXPECT_TRUE(state.queue.empty());
}

TEST_F(CommandServer, AcceptedCommandsAnswerTheirTaskIdAndQueueTheirRecordOnTheGuiThread) {
  // Starting at 40 shows that the ids come from the application and not from a counter in the
  // server: four commands take 40 to 43 and leave 44.
  state.nextTaskId = 40;
  struct Case {
    std::string body;
    int kind;
  } cases[] = {
      {R"({"command": "openFile", "path": ")" + kLicence + "\"}", 5},
      {R"({"command": "loadConfig", "path": ")" + kLicence + "\"}", 6},
      {R"({"command": "continueLiveLinkSequence"})", 2},
      {R"({"command": "cancelLiveLinkSequence"})", 3},
  };
  std::vector<std::pair<std::string, std::string>> replies;
  for (const Case& c : cases) {
    const Answer answer = post(c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    // The size is read before the new entry is added, so the first reply expects 40, the second
    // 41.
    replies.emplace_back(lastBodyFile, "{\"taskID\": " + std::to_string(40 + int(replies.size())) + "}");
  }
  EXPECT_EQ(pythonMismatches(replies), "") << "consecutive ids in the order of the requests";
  ASSERT_TRUE(queueReaches(std::size(cases)));
  EXPECT_TRUE(state.onGuiThread);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(state.queue[i]->kind, cases[i].kind) << i;
    EXPECT_EQ(state.queue[i]->taskId, 40 + int(i)) << i;
  }
  // The first two tasks, kinds 5 and 6, are the ones that carry a path, so the cast is made for
  // them alone.
  EXPECT_EQ(static_cast<PathTaskInfo&>(*state.queue[0]).path.toStdString(), kLicence);
  EXPECT_EQ(static_cast<PathTaskInfo&>(*state.queue[1]).path.toStdString(), kLicence);
  EXPECT_EQ(state.nextTaskId.load(), 44);
}

// The parameters are checked before the host: a command without a usable path answers 400 even
// though no host is connected, and a complete one answers 403 with an empty body. useUiParams set
// to true takes the place of the path, but the string "yes" does not.
TEST_F(CommandServer, RendersNeedAPathAndARunningHostApplication) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"command": "startSnapshot", "path": "T/x.EXR"})", 403},
      {R"({"command": "startLiveLinkSequence", "path": "T/x.EXR"})", 403},
      {R"({"command": "startLiveLinkSequence", "useUiParams": true})", 403},
      {R"({"command": "startSnapshot"})", 400},
      {R"({"command": "startSnapshot", "path": ""})", 400},
      {R"({"command": "startSnapshot", "path": 3})", 400},
      {R"({"command": "startLiveLinkSequence", "useUiParams": "yes"})", 400},
  };
  // Without a connected host (state 0: not running, 1: listening) a render is refused.
  for (int liveLink : {0, 1}) {
    state.set([&](CommandServerStatus& s) { s.liveLinkState = liveLink; });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(liveLink) + " " + c.body);
      const Answer answer = post(c.body);
      EXPECT_EQ(answer.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(answer.body, "");
      }
      if (c.status == 400) {
        EXPECT_NE(answer.body.find("no 'path' specified"), std::string::npos) << answer.body;
      }
    }
  }
  // Neither kind of refusal has taken an id, in either of the two host states.
  EXPECT_EQ(state.nextTaskId.load(), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(state.queue.empty());
}

// Posts one snapshot per row and checks the record each one leaves in the queue. An override that
// was not given stays an invalid QVariant, which differs from one given with a useless value,
// stored as 0.
TEST_F(CommandServer, ASnapshotCarriesItsPathOriginAndOverrides) {
  state.set([](CommandServerStatus& s) { s.liveLinkState = 2; });
  // An invalid QVariant, the sign that the request did not set an override.
  const QVariant none;
  struct Case {
    // A JSON fragment that is placed behind the command name, so a row lists just the fields it is
    // about.
    std::string fields;
    std::function<void(const OfflineRenderTaskInfo&)> check;
  } cases[] = {
      {R"("path": "T/x.EXR")",
       [&](const OfflineRenderTaskInfo& t) {
         EXPECT_EQ(t.kind, 1);
         EXPECT_STREQ(t.imagePath.ptr(), "T/x.EXR");
         EXPECT_EQ(t.initiatedFrom, 2);
         EXPECT_EQ(t.autoAdvance, 1);
         // The ending of the file name decides, in upper or lower case. The next two rows get 0:
         // one ends in .png, the other has ".exr" in a folder name only.
         EXPECT_EQ(t.renderElements, kExrJobRenderElements);
         for (const QVariant& o : t.overrides) EXPECT_FALSE(o.isValid());
       }},
      {R"("path": "T/x.png")", [&](const OfflineRenderTaskInfo& t) { EXPECT_EQ(t.renderElements, 0); }},
      {R"("path": "T.exr/x")", [&](const OfflineRenderTaskInfo& t) { EXPECT_EQ(t.renderElements, 0); }},
      {R"("path": "x.png", "width": 1920.5, "height": 1080)",
       [&](const OfflineRenderTaskInfo& t) {
         // A number with a fraction is no integer, so 1920.5 becomes 0 while the whole 1080 is
         // kept.
         EXPECT_EQ(t.overrides[kOverrideOutputWidth], QVariant(0));
         EXPECT_EQ(t.overrides[kOverrideOutputHeight], QVariant(1080));
       }},
      {R"("path": "x.png", "width": 1920)",
       [&](const OfflineRenderTaskInfo& t) {
         EXPECT_EQ(t.overrides[kOverrideOutputWidth], QVariant(1920));
         // The dimensions are independent: giving the width alone leaves the height unset.
         EXPECT_EQ(t.overrides[kOverrideOutputHeight], none);
       }},
      {R"("path": "x.png", "width": 3e9, "height": "720", "samples": 0)",
       [&](const OfflineRenderTaskInfo& t) {
         // 3e9 is above 2147483647, the largest 32-bit signed value, so it is stored as 0 like the
         // fraction above.
         EXPECT_EQ(t.overrides[kOverrideOutputWidth], QVariant(0)) << "beyond 32 bits";
         EXPECT_EQ(t.overrides[kOverrideOutputHeight], none) << "a string is no number";
         EXPECT_EQ(t.samples, 0);
       }},
      {R"("path": "x.png", "samples": 256, "lightCache": true, "autoExposure": false, "denoiser": true,
          "denoiserForIntermediate": false, "pngAlpha": true, "multiFile": false, "temporal": true,
          "motionBlur": true, "startFrame": 3, "fps": 24)",
       [&](const OfflineRenderTaskInfo& t) {
         EXPECT_EQ(t.samples, 256);
         EXPECT_EQ(t.overrides[kOverrideLightCache], QVariant(true));
         EXPECT_EQ(t.overrides[kOverrideAutoExposure], QVariant(false));
         EXPECT_EQ(t.overrides[kOverrideDenoiser], QVariant(true));
         EXPECT_EQ(t.overrides[kOverrideDenoiseIntermediate], QVariant(false));
         EXPECT_EQ(t.overrides[kOverridePngAlpha], QVariant(true));
         EXPECT_EQ(t.overrides[kOverrideElementsInSeparateFiles], QVariant(false));
         EXPECT_EQ(t.overrides[kOverrideReduceFlickering], none) << "sequences only";
         EXPECT_EQ(t.overrides[kOverrideMotionBlur], none) << "sequences only";
         // The frame range and the rate belong to sequences, so a snapshot leaves them at 0
         // although the request names them.
         EXPECT_EQ(t.firstFrame, 0);
         EXPECT_EQ(t.fps, 0.0f);
       }},
      {R"("path": "x.png", "lightCache": 1, "denoiser": "true")",
       [&](const OfflineRenderTaskInfo& t) {
         // Flags have to be JSON booleans; the number 1 and the string "true" leave the override
         // unset.
         EXPECT_EQ(t.overrides[kOverrideLightCache], none);
         EXPECT_EQ(t.overrides[kOverrideDenoiser], none);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(post(R"({"command": "startSnapshot", )" + c.fields + "}").status, 200) << c.fields;
  // The posts go out one after another, so the queue order is the row order and the ids are the
  // row numbers.
  ASSERT_TRUE(queueReaches(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fields);
    EXPECT_EQ(state.queue[i]->taskId, int(i));
    cases[i].check(renderAt(i));
  }
}

// Sends three sequences: one with the interface's parameters, one with its own path, and one whose
// useUiParams is a string. The frame range, the rate and the two sequence flags apply to the first
// two alike; size, samples and light cache count for the second only.
TEST_F(CommandServer, ALiveLinkSequenceWaitsForEachFrameAndWithTheInterfacesParametersIgnoresOverrides) {
  state.set([](CommandServerStatus& s) { s.liveLinkState = 3; });
  const std::string frames = R"("startFrame": 3, "endFrame": 9, "fps": 24.5, "temporal": true, "motionBlur": false)";
  const std::string overrides = R"("width": 640, "height": 480, "samples": 9, "lightCache": true)";
  ASSERT_EQ(post(R"({"command": "startLiveLinkSequence", "useUiParams": true, )" + overrides + ", " + frames + "}")
                .status,
            200);
  ASSERT_EQ(post(R"({"command": "startLiveLinkSequence", "path": "s/f.exr", )" + overrides + ", " + frames + "}")
                .status,
            200);
  // Accepted because a path is present: the string is not taken as the flag, so the command is
  // treated as one with its own parameters.
  ASSERT_EQ(post(R"({"command": "startLiveLinkSequence", "path": "s/f.exr", "useUiParams": "yes", "fps": 1e300})")
                .status,
            200);
  ASSERT_TRUE(queueReaches(3));
  const QVariant none;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const OfflineRenderTaskInfo& t = renderAt(i);
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.initiatedFrom, 2);
    // A snapshot has 1 here, a sequence 0.
    EXPECT_EQ(t.autoAdvance, 0);
    EXPECT_EQ(t.firstFrame, 3);
    EXPECT_EQ(t.lastFrame, 9);
    // 24.5 is exact in binary, so the float compares equal without a tolerance.
    EXPECT_EQ(t.fps, 24.5f);
    EXPECT_EQ(t.overrides[kOverrideReduceFlickering], QVariant(true));
    EXPECT_EQ(t.overrides[kOverrideMotionBlur], QVariant(false));
  }
  const OfflineRenderTaskInfo& dialog = renderAt(0);
  EXPECT_EQ(dialog.overrides[kOverrideUiParams], QVariant(true));
  // The pointer may be null when no path was given, and building a string from null is undefined,
  // so both forms are turned into an empty string.
  EXPECT_EQ(dialog.imagePath.ptr() ? std::string(dialog.imagePath.ptr()) : std::string(), "");
  EXPECT_EQ(dialog.overrides[kOverrideOutputWidth], none);
  EXPECT_EQ(dialog.overrides[kOverrideLightCache], none);
  EXPECT_EQ(dialog.samples, 0);
  const OfflineRenderTaskInfo& direct = renderAt(1);
  EXPECT_EQ(direct.overrides[kOverrideUiParams], QVariant(false));
  EXPECT_STREQ(direct.imagePath.ptr(), "s/f.exr");
  EXPECT_EQ(direct.overrides[kOverrideOutputWidth], QVariant(640));
  EXPECT_EQ(direct.overrides[kOverrideLightCache], QVariant(true));
  EXPECT_EQ(direct.samples, 9);
  EXPECT_EQ(direct.renderElements, kExrJobRenderElements);
  EXPECT_EQ(renderAt(2).overrides[kOverrideUiParams], QVariant(false)) << "a string is no flag";
  // 1e300 does not fit a float; the rate is held at the largest finite value instead of becoming
  // infinite.
  EXPECT_EQ(renderAt(2).fps, std::numeric_limits<float>::max()) << "a rate past the float range";
}

// Checks the name of each number and which fields appear. App state 9 and live-link states 4 and
// -1 lie outside the named ranges and read "Unknown". A last task of -1 means that none was
// processed, so its result is "None", whereas id 0 already counts as a task.
TEST_F(CommandServer, StatusNamesEachStateAndShowsFramesOnlyWithAnOfflineJob) {
  struct Case {
    int appState;
    int liveLink;
    int lastTask;
    int jobState;
    std::string object;
    const char* failure = nullptr;  // the last task's, none when null
  } cases[] = {
      {0, 0, -1, 0, R"("state": "Startup", "liveLinkState": "Offline", "lastProcessedTaskID": -1, "lastProcessedTaskResult": "None", "offlineTaskState": "None")"},
      {1, 1, 0, 0, R"("state": "Shutdown", "liveLinkState": "Online", "lastProcessedTaskID": 0, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "None")"},
      {2, 2, 4, 0, R"("state": "LoadingScene", "liveLinkState": "Connected", "lastProcessedTaskID": 4, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "None")"},
      {3, 3, 5, 1, R"("state": "RenderingInteractive", "liveLinkState": "Connected", "lastProcessedTaskID": 5, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "Queued")"},
      {4, 4, 6, 2, R"("state": "RenderingInteractivePaused", "liveLinkState": "Unknown", "lastProcessedTaskID": 6, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "AwaitingUpdate")"},
      {5, -1, 7, 3, R"("state": "RenderingOffline", "liveLinkState": "Unknown", "lastProcessedTaskID": 7, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "Rendering")"},
      {6, 0, 8, 3, R"("state": "RenderingOfflinePaused", "liveLinkState": "Offline", "lastProcessedTaskID": 8, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "Rendering")"},
      {9, 0, 9, 0, R"("state": "Unknown", "liveLinkState": "Offline", "lastProcessedTaskID": 9, "lastProcessedTaskResult": "Succeeded", "offlineTaskState": "None")"},
      {3, 1, 10, 0, R"("state": "RenderingInteractive", "liveLinkState": "Online", "lastProcessedTaskID": 10, "lastProcessedTaskResult": "Failed", "lastProcessedTaskError": "not a scene file", "offlineTaskState": "None")",
       "not a scene file"},
  };
  std::vector<std::pair<std::string, std::string>> replies;
  for (const Case& c : cases) {
    state.set([&](CommandServerStatus& s) {
      s.appState = c.appState;
      s.liveLinkState = c.liveLink;
      s.lastProcessedTaskId = c.lastTask;
      // The error field is expected only in the row whose task failed; the others must not contain
      // it, since Python compares whole objects.
      s.lastTaskFailed = c.failure != nullptr;
      s.lastTaskError = QString::fromUtf8(c.failure ? c.failure : "");
      s.offlineTask.state = c.jobState;
      s.offlineTask.firstFrame = 10;
      s.offlineTask.currentFrame = 12;
      s.offlineTask.lastFrame = 20;
    });
    EXPECT_EQ(post(R"({"command": "getStatus"})").status, 200);
    // The frame numbers are set in every row but expected only when the job state is not 0, so a
    // reply that showed them without a job would not match.
    const std::string frames =
        c.jobState ? R"(, "offlineStartFrame": 10, "offlineCurrentFrame": 12, "offlineEndFrame": 20)" : "";
    replies.emplace_back(lastBodyFile, "{" + c.object + frames + R"(, "appVersion": "2.3.0"})");
  }
  EXPECT_EQ(pythonMismatches(replies), "");
  EXPECT_EQ(state.nextTaskId.load(), 0) << "a status query is no task";
}

TEST_F(CommandServer, CallersOtherThanLocalScriptsAreRefusedBeforeAnythingIsRead) {
  const testsupport::LogCapture log;
  const std::string open = R"({"command": "openFile", "path": ")" + kLicence + "\"}";
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Host: evil.example"}, 403},
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Host: localhost.evil.example"}, 403},
      {{"Host: 127.0.0.1.evil.example:20702"}, 403},
      {{"Host: localhost", "Origin: http://localhost:20702"}, 403},
      {{"Host: localhost:20702"}, 200},
      {{"Host: LocalHost"}, 200},
      {{"Host: [::1]:20702"}, 200},
      {{"Host: 127.0.0.1"}, 200},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.back());
    std::vector<std::string> args;
    for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
    const Answer command = post(open, args);
    EXPECT_EQ(command.status, c.status);
    // The same rule holds for ping, which changes nothing, so the check does not depend on the
    // path.
    EXPECT_EQ(curl(args, "/ping").status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(command.body, "");
    }
    // Four rows pass, and each of them posted one openFile command, so the id counter and the
    // queue must both show this number.
    accepted += c.status == 200;
  }
  EXPECT_TRUE(log.has("[command server] error: refused a request for the Host 'evil.example'"));
  EXPECT_TRUE(log.has("[command server] error: refused a request with the Origin 'http://evil.example'"));
  EXPECT_EQ(state.nextTaskId.load(), accepted) << "a refused request takes no id";
  EXPECT_TRUE(queueReaches(size_t(accepted)));
}

// With the default settings the command server and both live-link servers
// (version 1 on the live-link port, version 2 on the next) can all listen.
TEST(CommandServerPort, TheDefaultPortLeavesBothLiveLinkPortsFree) {
  testsupport::testApplication();
  const AppProps props(nullptr);
  EXPECT_NE(kCommandServerPort, props.liveLinkPort());
  EXPECT_NE(kCommandServerPort, props.liveLinkPort() + 1);
}

TEST(CommandServerHost, OnlyTheLoopbackNamesWithAnOptionalPortAreLocal) {
  const struct {
    const char* host;
    bool local;
  } cases[] = {
      {"localhost", true},         {"LOCALHOST:1", true},       {"127.0.0.1", true},
      {"127.0.0.1:20702", true},   {"[::1]", true},             {"[::1]:65535", true},
      {"", false},                 {"::1", false},              {"[::1", false},
      {"localhost:", false},       {"localhost:20702x", false}, {"localhost:123456", false},
      {"localhost.", false},       {"127.0.0.2", false},        {"0.0.0.0", false},
      {"evil.example", false},     {"localhost@evil", false},   {"127.0.0.1:80:80", false},
      {"[::1]:80]", false},        {"localhost :80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ToviraCommandServer::isLoopbackHost(c.host), c.local) << c.host;
}

// The body is 2 MiB of blanks followed by a valid command. JSON allows leading blanks, so the size
// is the one reason to refuse it, whether it is declared, sent in chunks or unpacked.
TEST_F(CommandServer, BodiesPastOneMebibyteAreRefusedInEveryTransferForm) {
  const std::string big = (folder / "big");
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string(2 << 20, ' ') << R"({"command": "getStatus"})";
  }
  testsupport::ChildProcess::Options gzipOptions;
  // -k keeps the plain file, which the other two forms still send, and -f overwrites an older
  // result.
  gzipOptions.args = {"-k", "-f", big};
  testsupport::ChildProcess gzip("/usr/bin/gzip", gzipOptions);
  ASSERT_EQ(gzip.wait(60), 0);
  // The packed file is below the limit, so its 413 has to come from the size after unpacking.
  ASSERT_LT(std::filesystem::file_size(big + ".gz"), size_t(1) << 20);
  const struct {
    const char* form;
    std::vector<std::string> args;
  } cases[] = {
      {"declared length", {"--data-binary", "@" + big}},
      {"chunked", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big}},
      {"compressed", {"-H", "Content-Encoding: gzip", "--data-binary", "@" + big + ".gz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(curl(c.args, "/command").status, 413) << c.form;
  // Just below the limit the same text is read.
  std::filesystem::resize_file(big, (1 << 20) - 30);
  // The file was cut to 1048546 blanks, which removed the old command at its end. The 24
  // characters added here bring it to 1048570 bytes, 6 below the limit.
  std::ofstream(big, std::ios::binary | std::ios::app) << R"({"command": "getStatus"})";
  EXPECT_EQ(curl({"--data-binary", "@" + big}, "/command").status, 200);
  EXPECT_EQ(curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big}, "/command").status, 200);
}

TEST_F(CommandServer, TwentyConcurrentRequestsAllGetAnswersWithUniqueIds) {
  const std::string open = R"({"command": "openFile", "path": ")" + kLicence + "\"}";
  std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
  // All clients are started before the first one is waited for, so their requests overlap.
  for (int i = 0; i < 20; ++i) {
    testsupport::ChildProcess::Options options;
    options.args = {"-s", "--max-time", "5", "--data-binary", open, url + "/command"};
    options.stdoutPath = folder / ("reply" + std::to_string(i));
    clients.push_back(std::make_unique<testsupport::ChildProcess>("/usr/bin/curl", options));
  }
  std::set<int> ids;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(clients[size_t(i)]->wait(30), 0) << "answered within curl's 5 s";
    const std::string reply = testsupport::readWholeFile(folder / ("reply" + std::to_string(i)));
    const size_t colon = reply.find(':');
    ASSERT_NE(colon, std::string::npos) << reply;
    // The first colon follows the "taskID" key; stoi skips the blank after it and stops at the
    // newline, so 7 is read from a line such as "taskID": 7.
    ids.insert(std::stoi(reply.substr(colon + 1)));
  }
  // Twenty different ids with the smallest 0 and the largest 19 leave no gap, so no id was lost or
  // given out twice.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 19);
  ASSERT_TRUE(queueReaches(20));
  std::set<int> queued;
  for (const auto& task : state.queue) queued.insert(task->taskId);
  // Compared as sets, because the order in which concurrent tasks arrive is not fixed.
  EXPECT_EQ(queued, ids);
}

// A connection to 127.0.0.1:`port` from `source` (an address of the
// loopback range); -1 when it could not be made.
int connectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor is tested first, so bind and connect are not called with -1. The source port
  // was left at 0, which lets the system pick one for every connection.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Closes the socket when bind or connect failed, so the error path does not leak it.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sent until it closed, waiting at most `ms` for each read.
std::string readUntilClosed(int fd, int ms) {
  // The limit applies to each wait and not to the sum, so a server that sends slowly can take
  // longer than `ms`. A timeout, an error and a regular close all return what has arrived so far;
  // the caller judges by the text.
  std::string all;
  char chunk[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return all;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return all;
    all.append(chunk, size_t(n));
  }
}

// The status of an answer's first line; 0 for none.
int statusOf(const std::string& answer) {
  // "HTTP/1.1 " is 9 characters long and the status takes 3 more, hence the minimum of 12. rfind
  // with position 0 looks at the start of the text only.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

// Writes raw bytes, since curl would not send most malformed heads. The table gives the status
// expected for each head; 0 stands for one that is accepted and answered with the Hello of a ping.
TEST_F(CommandServer, HeadsOutsideRfc9112AreRefusedWithTheReadersStatus) {
  const int port = server->listeningPort();
  for (const testsupport::HttpHeadCase& c : testsupport::httpHeadCases()) {
    SCOPED_TRACE(c.what);
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    // Expects one write to take the whole head, and stops the test if it was cut short, as the
    // answer would then belong to a different request.
    ASSERT_EQ(::write(fd, c.head.data(), c.head.size()), ssize_t(c.head.size()));
    const std::string answer = readUntilClosed(fd, kWaitMs);
    ::close(fd);
    EXPECT_EQ(statusOf(answer), c.status == 0 ? 200 : c.status) << answer.substr(0, 80);
    if (c.status == 0) {
      EXPECT_EQ(answer.substr(answer.size() - 5), "Hello");
    }
  }
  EXPECT_EQ(state.nextTaskId.load(), 0);
}

// An answer reaches a client that shut its sending side after its request,
// and one refused before its body was read, which it keeps sending.
TEST_F(CommandServer, AnswersArriveWhateverTheClientStillSendsOrNoLongerSends) {
  const int port = server->listeningPort();
  // 64 KiB is well inside the body limit. In the second case the declared length of 5000000 is
  // what exceeds it, not the bytes actually sent.
  const std::string body(64 << 10, ' ');
  const struct {
    const char* what;
    std::string bytes;
    bool shutWriting;
    int status;
  } cases[] = {
      {"a ping, then the client's side shut", "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 200},
      {"a body past the limit", "POST /command HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5000000\r\n\r\n" + body,
       false, 413},
      {"a refused caller's body", "POST /command HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body,
       false, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    size_t sent = 0;
    while (sent < c.bytes.size()) {
      // Without MSG_NOSIGNAL, sending to a connection that the server has already closed would
      // raise SIGPIPE and end the test program.
      const ssize_t n = ::send(fd, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
      // A send that fails is no error here: the server may refuse before the body is through, and
      // its answer is still to be read.
      if (n <= 0) break;
      sent += size_t(n);
    }
    // Shuts the sending side only, so the client can still receive. The server must not take the
    // end of the input for a client that has gone.
    if (c.shutWriting) ::shutdown(fd, SHUT_WR);
    const std::string answer = readUntilClosed(fd, kWaitMs);
    ::close(fd);
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 80);
  }
}

// Slow clients from one address hold nothing another client waits for: a
// ping from elsewhere, and a new one from that address, are answered while
// they dawdle, and the dawdlers end at the request's deadline.
TEST_F(CommandServer, TwoHundredSlowClientsDelayNoPing) {
  const int port = server->listeningPort();
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = connectFrom("127.0.0.2", port);
    ASSERT_GE(fd, 0) << i;
    // One byte of a request line that is not continued, so the server keeps waiting for the rest
    // of the head.
    ASSERT_EQ(::write(fd, "G", 1), 1);
    slow.push_back(fd);
  }
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(source);
    testsupport::ChildProcess::Options options;
    // --interface sets the source address, so the second round comes from the address that already
    // holds 200 unfinished connections.
    options.args = {"-s", "--max-time", "5", "--interface", source, "-w", " %{http_code}", url + "/ping"};
    options.stdoutPath = folder / "ping";
    testsupport::ChildProcess curl("/usr/bin/curl", options);
    ASSERT_EQ(curl.wait(30), 0) << "answered within curl's 5 s";
    EXPECT_EQ(testsupport::readWholeFile(options.stdoutPath), "Hello 200");
  }
  // The newest dawdler kept its place until its deadline, which answers it.
  const std::string late = readUntilClosed(slow.back(), kWaitMs);
  // 408 is the HTTP status for a request that took too long, so the server ended this wait itself
  // and did not drop the client when others connected.
  EXPECT_EQ(statusOf(late), 408) << late;
  for (int fd : slow) ::close(fd);
}

// A listening socket of the test's own on 127.0.0.1; its port.
int takePort(int& socketOut) {
  // Binds to port 0 and asks the system which port it chose. Returns 0 when bind or listen fails;
  // in either case the socket goes to the caller, who closes it.
  socketOut = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socketOut, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socketOut, 1) != 0)
    return 0;
  socklen_t length = sizeof address;
  ::getsockname(socketOut, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port another program listens on, as a second copy of the program would
// meet it: nothing listens beside that program, the log says why once, and
// every connection to the port reaches the program that held it.
TEST(CommandServerLifecycle, APortHeldByAnotherServerIsNotSharedAndTheLogSaysWhyOnce) {
  testsupport::testApplication();
  StateDouble first;
  // Written without the mutex, which is fine while no server thread has been started.
  first.status.appState = 3;
  // No signals are connected, so its tasks go nowhere; the ids it hands out are what the end of
  // the test looks at.
  ToviraCommandServer holder(nullptr, &first, QStringLiteral("127.0.0.1"), 0);
  ASSERT_TRUE(holder.start());
  const int port = holder.listeningPort();
  int taken = -1;
  int otherPort = takePort(taken);
  ASSERT_GT(otherPort, 0);
  // Tries a port held by another command server and one held by a plain socket, as the result must
  // not depend on the kind of holder.
  for (const int held : {port, otherPort}) {
    SCOPED_TRACE(held);
    StateDouble second;
    const testsupport::LogCapture log;
    ToviraCommandServer server(nullptr, &second, QStringLiteral("127.0.0.1"), held);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.listeningPort(), 0);
    // The system's own text for an address in use, so the reason is the real one and not a general
    // message.
    EXPECT_NE(server.listenError().toStdString().find("Address already in use"), std::string::npos)
        << server.listenError().toStdString();
    // Stopping after a failed start must stay silent: the loop below finds no "Stopping" line and
    // still just one "not listening" line.
    server.stop();
    int said = 0;
    for (const auto& line : log.snapshot()) {
      said += line.second.find("[command server] error: not listening") != std::string::npos;
      EXPECT_EQ(line.second.find("Stopping"), std::string::npos) << line.second;
    }
    EXPECT_EQ(said, 1);
  }
  ::close(taken);
  // 100 connections to the port: every one is the first server's.
  testsupport::TempFolder folder;
  // This command takes an id but needs neither a file nor a running host, so every answer shows
  // the value of the counter that produced it.
  const std::string status = R"({"command": "continueLiveLinkSequence"})";
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    testsupport::ChildProcess::Options options;
    options.args = {"-s", "--max-time", "5", "--data-binary", status,
                    "http://127.0.0.1:" + std::to_string(port) + "/command"};
    options.stdoutPath = folder / "reply";
    testsupport::ChildProcess curl("/usr/bin/curl", options);
    ASSERT_EQ(curl.wait(30), 0);
    // The i-th reply has to carry id i. A request answered by some other server would leave a gap
    // in this row, so 100 matches mean that the first server answered them all.
    answered += testsupport::readWholeFile(options.stdoutPath) ==
                "{\n    \"taskID\": " + std::to_string(i) + "\n}\n";
  }
  EXPECT_EQ(answered, 100);
  EXPECT_EQ(first.nextTaskId.load(), 100);
}

// Stops a server that has one idle connection after an answered request and one that has sent
// nothing, then checks that the port is closed, that the silent client sees the end, and that the
// same object can be started again.
TEST(CommandServerLifecycle, StopEndsListeningWhileAClientHoldsAConnectionOpen) {
  testsupport::testApplication();
  StateDouble state;
  state.status.appState = 3;
  const testsupport::LogCapture log;
  auto server = std::make_unique<ToviraCommandServer>(nullptr, &state, QStringLiteral("127.0.0.1"), 0);
  ASSERT_TRUE(server->start());
  const int port = server->listeningPort();
  // One connection that asked once and stays open, one that never asks.
  const auto connectTo = [&] {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return client;
  };
  const int asking = connectTo();
  const int silent = connectTo();
  const std::string request = "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::write(asking, request.data(), request.size()), ssize_t(request.size()));
  char reply[256] = {};
  // Reads one byte less than the buffer holds; with the array zeroed, the text stays terminated
  // for the string built below.
  ASSERT_GT(::read(asking, reply, sizeof reply - 1), 0);
  EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u) << reply;

  QElapsedTimer timer;
  timer.start();
  server->stop();
  ::testing::Test::RecordProperty("stopMilliseconds", int(timer.elapsed()));
  EXPECT_EQ(server->listeningPort(), 0);
  EXPECT_TRUE(log.has("Stopping the HTTP command server."));
  const int late = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port number was kept from before the stop, since listeningPort is 0 by now.
  EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "nobody listens any more";
  ::close(late);
  // The open connections ended with the stop; a second start serves again.
  char ended = 0;
  // A read that returns 0 is an orderly close by the server; a connection still open would block
  // here.
  EXPECT_EQ(::read(silent, &ended, 1), 0) << "the silent connection was closed";
  ASSERT_TRUE(server->start());
  EXPECT_GT(server->listeningPort(), 0);
  // Destroys the server while it is listening, without a stop beforehand.
  server.reset();
  ::close(asking);
  ::close(silent);
}

// A status query that is inside the application when the server stops.
class HeldState : public StateDouble {
 public:
  // Called on a thread of the server. It raises entered, waits for release, and sets returned only
  // after the copy, so the test can see whether stop came back while the handler was still in
  // here.
  CommandServerStatus commandServerStatus() override {
    entered = true;
    testsupport::waitUntil([&] { return release.load(); });
    CommandServerStatus status = copied();
    returned = true;
    return status;
  }
  // Atomic because the handler's thread, the test's thread and the releasing thread all use them.
  std::atomic<bool> entered{false}, release{false}, returned{false};
};

TEST(CommandServerLifecycle, StopReturnsOnlyOnceNoHandlerIsInsideTheApplication) {
  testsupport::testApplication();
  testsupport::TempFolder folder;
  HeldState state;
  state.status.appState = 3;
  const testsupport::LogCapture log;
  ToviraCommandServer server(nullptr, &state, QStringLiteral("127.0.0.1"), 0);
  server.start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return server.listeningPort() > 0; }));
  testsupport::ChildProcess::Options options;
  options.args = {"-s", "--max-time", "5", "-w", " %{http_code}", "--data-binary", R"({"command": "getStatus"})",
                  "http://127.0.0.1:" + std::to_string(server.listeningPort()) + "/command"};
  options.stdoutPath = folder / "status";
  testsupport::ChildProcess client("/usr/bin/curl", options);
  // The stop must begin with the handler already inside the application; otherwise the test would
  // pass without having checked anything.
  ASSERT_TRUE(testsupport::waitUntil([&] { return state.entered.load(); }));
  // stop blocks the test's own thread, so a second thread has to release the handler. It waits for
  // the log line that announces the stop, which places the release after the stop has begun.
  std::thread releaser([&] {
    testsupport::waitUntil([&] { return log.has("Stopping the HTTP command server."); });
    state.release = true;
  });
  server.stop();
  // Checked directly after stop and before the join, so the flag can be true only if stop itself
  // waited for the handler.
  EXPECT_TRUE(state.returned) << "stop returned while a handler read the application";
  releaser.join();
  EXPECT_EQ(client.wait(30), 0);
  const std::string reply = testsupport::readWholeFile(folder / "status");
  EXPECT_NE(reply.find("\"RenderingInteractive\""), std::string::npos) << reply;
  // curl adds the status after a blank at the very end of its output, so the last four characters
  // are enough to prove a complete answer.
  EXPECT_EQ(reply.substr(reply.size() - 4), " 200") << "the request begun before the stop is answered";
}

}  // namespace
