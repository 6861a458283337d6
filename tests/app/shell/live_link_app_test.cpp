// Live link and shared sessions in a started application: the servers'
// start, stop and port change under the live-link lock, the session
// commands, remote component changes on their way to the task queue, view
// points sent to a session and sub-state switches told to the host.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPixmap>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/brena_view_point_sender.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_message.h"
#include "support/change_buffer.h"
#include "support/free_port.h"
#include "support/live_link_host.h"
#include "support/wait_until.h"
#include "support/image_oracles.h"
#include "support/temp_folder.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "zvdx/accel/tlas_wrapper.h"

namespace apptest {
namespace live_link {

// A controller that keeps what the application hands it.
class RecordingController : public zvdx::IBrenaSessionControl {
 public:
  // Holds copies of every text, so a test can read a request after the task that carried it is
  // gone.
  struct Request {
    std::string projectFile;
    bool create;
    std::string url, nickname, instanceId;
    std::array<float, 3> avatarColor{};
    std::string scenePath;
  };
  // The encoded image with the name and slot index of the camera it shows.
  struct ViewPoint {
    std::string bytes, name;
    int index;
  };
  // The text is optional and comes back empty; the state is whatever the test or a cancel or
  // destroy last set.
  int getState(ZUtils::CharString* text) override {
    if (text) *text = ZUtils::CharString();
    return stateValue.load();
  }
  void setState(int value) { stateValue = value; }
  int state() const { return stateValue.load(); }
  // Create and join both report success at once and differ only in the flag they record.
  bool createSession(const zvdx::BrenaCreateSessionRequest& r, ZUtils::ProgressCallback*) override {
    record(r, true);
    return true;
  }
  bool joinSession(const zvdx::BrenaCreateSessionRequest& r, ZUtils::ProgressCallback*) override {
    record(r, false);
    return true;
  }
  void cancelSession() override { setState(kCancelled); }
  void destroySession() override {
    // Counted apart from the state, so a test can tell that a refused question did not end the
    // session.
    ++ended;
    setState(kEnded);
  }
  void mainCameraMoved(const ZUtils::Transform&) override {}
  ZUtils::CharString avatarNodeName() override { return {}; }
  bool renderStarted() override {
    ++renderStarts;
    return true;
  }
  bool sendNewViewPoint(const zvdx::BrenaViewPoint& v) override {
    // The byte count is passed along because image data contains zeros, at which a plain C string
    // would end. A missing camera name is kept as an empty one.
    viewPoints.push_back({std::string(reinterpret_cast<const char*>(v.bytes), size_t(v.byteCount)),
                          v.cameraName ? v.cameraName : "", v.cameraIndex});
    return true;
  }
  zvdx::BrenaThumbnailSettings thumbnailSettings() override { return thumbnails; }
  // Virtual so that a test can look at the world at the moment a request arrives. The lock is
  // needed because session tasks run on a worker while the test's thread collects the requests.
  virtual void record(const zvdx::BrenaCreateSessionRequest& r, bool create) {
    std::lock_guard lock(mutex);
    // An empty CharString may have a null pointer, from which std::string must not be built.
    auto text = [](const ZUtils::CharString& t) { return std::string(t.ptr() ? t.ptr() : ""); };
    requests.push_back({text(r.projectFile), create, text(r.url), text(r.nickName), text(r.instanceId),
                        {r.avatarColor[0], r.avatarColor[1], r.avatarColor[2]}, text(r.scene.path)});
  }
  // Guards the requests between the tasks that add them and finishedRequests, which takes them.
  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<ViewPoint> viewPoints;
  int ended = 0;
  // Atomic, as the application can read the state from another thread than the one setting it.
  std::atomic<int> stateValue{kIdle};
  std::atomic<int> renderStarts{0};
  zvdx::BrenaThumbnailSettings thumbnails;
};

// A create hands the client the exported scene with the request (the
// client owns it from then on); a failed export goes with the task.
TEST(BrenaSessionTask, TheClientGetsTheExportedSceneAndAFailedExportGoes) {
  // Notes whether the exported file exists at the moment the client is handed the request, which a
  // check after the task could not show.
  struct Checking : RecordingController {
    std::string file;
    bool exportedWhileRunning = false;
    void record(const zvdx::BrenaCreateSessionRequest& r, bool create) override {
      exportedWhileRunning = std::filesystem::exists(file);
      RecordingController::record(r, create);
    }
  };
  for (const bool exported : {true, false}) {
    SCOPED_TRACE(exported ? "exported" : "the export failed");
    testsupport::TempFolder folder;
    Checking controller;
    controller.file = folder.path() + "/7charsroom.zvscene";
    // The exporter writes its file in both cases and only its result differs. The failing case
    // thus leaves a file behind that the task has to remove.
    zvdx::BrenaSessionTask task(&controller, zvdx::BrenaSessionRequest(), nullptr, true,
                                [&](zvdx::BrenaCreateSessionRequest& r, ZUtils::ProgressCallback*) {
                                  r.scene.path = ZUtils::CharString(controller.file.c_str());
                                  std::ofstream(controller.file) << "# Solvane scene (.zvscene)\n";
                                  return exported;
                                });
    // Executed directly on this thread, so the results can be read at once without waiting for the
    // task manager.
    task.execute();
    ASSERT_EQ(controller.requests.size(), exported ? 1u : 0u);
    // After a failed export the client is not called, so the flag keeps its initial false.
    EXPECT_EQ(controller.exportedWhileRunning, exported);
    if (exported) EXPECT_EQ(controller.requests[0].scenePath, controller.file);
    EXPECT_EQ(std::filesystem::exists(controller.file), exported);
  }
}

// Starts the application on a free pair of ports and puts a recording controller in place of the
// session client. Tests issue commands through the application, then read the dialogs from asked
// and the session requests through finishedRequests.
class LiveLinkApp : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
    ASSERT_NE(liveLinkPortAtStart, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    services = app->liveLinkServices();
    ASSERT_NE(services, nullptr);
    auto owned = std::make_unique<RecordingController>();
    controller = owned.get();
    // Ownership goes to the services, and the raw pointer stays valid only as long as they keep
    // this controller. It is exchanged after start(), so start-up itself does not see it.
    services->brenaController = std::move(owned);
  }
  void TearDown() override {
    // The answerer captures this fixture or a test's locals, so it is removed before anything else
    // is torn down.
    setMessageAnswerer(nullptr);
    StartedAppTest::TearDown();
  }
  // Every box and dialog answered with `button` (and `reply`), recorded.
  void answer(QMessageBox::StandardButton button, const QString& reply = QString()) {
    // Each call starts a new list, so a test can count the dialogs of one step alone.
    asked.clear();
    setMessageAnswerer([this, button, reply](MessageRequest& r) {
      // The reply is filled in before the request is copied, so the recorded copy includes it.
      r.reply = reply;
      asked.push_back(r);
      return button;
    });
  }
  // The client owns a create's exported scene and deletes it when it is
  // done; the recording controller takes its place, so it deletes them here.
  std::vector<RecordingController::Request> finishedRequests() {
    // Waits before taking the mutex: a running task needs the same mutex in record, and holding it
    // here would leave both waiting for each other.
    app->core()->asyncTaskManager->waitForAll(nullptr);
    std::lock_guard lock(controller->mutex);
    // Takes the list and leaves an empty one, so requests do not carry over into the next case.
    std::vector<RecordingController::Request> taken = std::exchange(controller->requests, {});
    for (const RecordingController::Request& r : taken) {
      // With an error code the removal does not throw when the file is already gone.
      std::error_code ignored;
      if (!r.scenePath.empty()) std::filesystem::remove(r.scenePath, ignored);
    }
    return taken;
  }

  zvdx::LiveLinkServices* services = nullptr;
  // Owned by services->brenaController.
  RecordingController* controller = nullptr;
  std::vector<MessageRequest> asked;
};

TEST_F(LiveLinkApp, StartUpStartsTheServersOnTheConfiguredPortAndRegistersTheRemoteChangeCallback) {
  // A property object without the application shows the built-in default, while the running one
  // uses the free port chosen for this test.
  EXPECT_EQ(AppProps(nullptr).liveLinkPort(), 20701) << "the port configured by default";
  EXPECT_TRUE(services->running);
  EXPECT_EQ(services->port, app->appProps()->liveLinkPort());
  EXPECT_EQ(services->version1ListenerPort(), liveLinkPortAtStart);
  EXPECT_EQ(services->liveLink2Manager->listenPort(), liveLinkPortAtStart + 1);
  // The callback and its user data belong together: the application registers its own address to
  // get itself back when a change arrives on another thread.
  EXPECT_EQ(services->componentChanged, &ToviraApp::onComponentChangedRemotely);
  EXPECT_EQ(services->componentChangedUserData, static_cast<void*>(app.get()));
}

// Each row sets the properties and the servers' state, runs one command and compares what is left,
// including which server calls were made and that the lock was held for them. A positive override
// wins over the configured port, while 0 and -1 are ignored. Changing the port clears the override
// even when the dialog is cancelled, and stopping is refused while a host is connected.
TEST_F(LiveLinkApp, ServersStartStopAndMovePortHoldingTheLiveLinkLock) {
  enum Command { kStart, kStop, kChangePort };
  struct Case {
    const char* what;
    Command command;
    int port, portOverride;  // AppProps before
    bool running, hostConnected;  // servers before
    QMessageBox::StandardButton button;
    std::string reply;
    // After:
    bool runningAfter;
    int v1Port, v2Port;  // 0: stopped
    int portAfter, overrideAfter;
    std::vector<std::string> calls;
  };
  // Free ports, each with the next one for the second server: the
  // configured one, an override, one the user enters, and the one the
  // servers held before. Fixed ones could be taken by a test running beside.
  const int base = testsupport::freeLoopbackPort(7);
  ASSERT_NE(base, 0);
  const int P = base, O = base + 2, E = base + 4, H = base + 6;
  const std::string entered = std::to_string(E);
  const auto kOk = QMessageBox::Ok, kCancel = QMessageBox::Cancel;
  // In the last row the entered 80 lies below the allowed range and is raised to 1024, so the
  // servers end up on 1024 and 1025.
  const Case cases[] = {
      {"start without override", kStart, P, 0, false, false, kOk, "", true, P, P + 1, P, 0, {"startServers"}},
      {"start with override", kStart, P, O, false, false, kOk, "", true, O, O + 1, P, O, {"startServers"}},
      {"start with a negative override", kStart, P, -1, false, false, kOk, "", true, P, P + 1, P, -1,
       {"startServers"}},
      {"restart while running", kStart, P, 0, true, false, kOk, "", true, P, P + 1, P, 0, {"startServers"}},
      {"stop with a host connected", kStop, P, 0, true, true, kOk, "", true, H, H + 1, P, 0, {}},
      {"stop without a host", kStop, P, 0, true, false, kOk, "", false, 0, 0, P, 0, {"doneServer"}},
      {"stop when not running", kStop, P, 0, false, false, kOk, "", false, H, H + 1, P, 0, {}},
      {"port entered while running", kChangePort, P, O, true, false, kOk, entered, true, E, E + 1, E, 0,
       {"startServers"}},
      {"port dialog cancelled", kChangePort, P, O, true, false, kCancel, entered, true, P, P + 1, P, 0,
       {"startServers"}},
      {"port entered while stopped", kChangePort, P, O, false, false, kOk, entered, false, H, H + 1, E, 0,
       {}},
      {"port below the range", kChangePort, P, 0, true, false, kOk, "80", true, 1024, 1025, 1024, 0,
       {"startServers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->appProps()->setLiveLinkPort(c.port);
    app->appProps()->setLiveLinkPortOverride(c.portOverride);
    // Earlier ports the servers would still hold.
    services->running = c.running;
    // H marks the state before the command. A row that expects H and H + 1 afterwards says that
    // the command left the servers alone.
    services->port = H;
    services->distributedRenderer->active = c.hostConnected;
    // This listener is really opened, unlike the first server's, whose earlier state is only set
    // in the fields above.
    services->liveLink2Manager->start(H + 1, "127.0.0.1", {});
    std::vector<std::string> calls;
    // Runs at each server call and checks both the flag and the owning thread, since the lock
    // being held by some other thread would not protect this call.
    services->serverCallObserver = [&](const char* call) {
      calls.push_back(call);
      EXPECT_TRUE(services->lockHeld) << call;
      EXPECT_EQ(services->distributedRenderer->lock.owningThread.load(), win32::detail::currentThreadKey()) << call;
    };
    asked.clear();
    setMessageAnswerer([&](MessageRequest& r) {
      // A dialog waits for the user; opened under the lock it would hold up the threads that serve
      // the host for as long.
      EXPECT_FALSE(services->lockHeld) << "no dialog under the lock";
      r.reply = QString::fromStdString(c.reply);
      asked.push_back(r);
      return c.button;
    });
    switch (c.command) {
      case kStart:
        app->onStartLiveLinkServer();
        break;
      case kStop:
        app->onStopLiveLinkServer();
        break;
      case kChangePort:
        app->onChangeLiveLinkPort();
        break;
    }
    // The observer refers to this iteration's list of calls, so it must not stay registered past
    // it.
    services->serverCallObserver = nullptr;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(services->running, c.runningAfter);
    const bool stopped = c.v1Port == 0;
    EXPECT_EQ(services->port, stopped ? 0 : c.v1Port);
    // A command that reached the servers leaves a listener on the port, or none.
    if (!c.calls.empty()) EXPECT_EQ(services->version1ListenerPort(), c.v1Port);
    EXPECT_EQ(services->liveLink2Manager->listenPort(), c.v2Port);
    // None of the commands may drop or invent a host connection.
    EXPECT_EQ(services->distributedRenderer->active, c.hostConnected);
    EXPECT_EQ(app->appProps()->liveLinkPort(), c.portAfter);
    EXPECT_EQ(app->appProps()->liveLinkPortOverride(), c.overrideAfter);
    EXPECT_FALSE(services->lockHeld);
    bool freeElsewhere = false;
    // A critical section can be entered again by the thread that owns it, so a try from this
    // thread would succeed even if the lock had been left held. Only another thread can tell.
    std::thread([&] {
      freeElsewhere = win32::TryEnterCriticalSection(zvdx::liveLinkLock(services)) != 0;
      if (freeElsewhere) win32::LeaveCriticalSection(zvdx::liveLinkLock(services));
    }).join();
    EXPECT_TRUE(freeElsewhere) << "the lock is left";
    if (c.command == kChangePort) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].dialog, kDialogInput);
      EXPECT_EQ(asked[0].title, QStringLiteral("Enter Live Link Port"));
      EXPECT_EQ(asked[0].text, QStringLiteral("Port"));
      // The dialog offers the configured port, not the override that may be in effect.
      EXPECT_EQ(asked[0].value, QString::number(c.port));
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// Under the live-link lock, as the interface's thread reads the link.
template <class F>
auto underLock(zvdx::LiveLinkServices* services, F&& f) {
  // The hold lives until f's result has been made, so the reading itself is fully covered.
  const zvdx::LiveLinkLockHold hold(services);
  return f();
}

// A host on this machine that knows only docs/livelink.md pushes the room,
// then moves one node, then leaves.
TEST_F(LiveLinkApp, AHostOverLoopbackPushesTheRoomMovesANodeAndLeaves) {
  const int port = liveLinkPortAtStart;
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  // State and port are read together under one hold, so they describe the same moment.
  auto state = [&](int* reported) { return underLock(services, [&] { return app->core()->getLiveLinkState(reported); }); };
  int reported = 0;
  ASSERT_EQ(state(&reported), 1);

  // What opening the file directly makes.
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  const int directInstances = app->core()->scene->tlas->instanceCount();
  ASSERT_GT(directInstances, 2);

  testsupport::TempFolder folder;
  const std::string scene = folder / "scene.bin", move = folder / "move.bin";
  // The host is a separate process that follows a script. These two files are its signals: it
  // waits until each one exists, which lets the test decide when the move and the close happen.
  const std::string goMove = folder / "go-move", goClose = folder / "go-close";
  // The scene buffer is written before the process starts, while the move has to wait: it needs
  // the node's plugin id, known only after the load.
  testsupport::writeFileBytes(scene, testsupport::ChangeBuffer(1).appended(kStatesRoom).complete().bytes());
  testsupport::LiveLinkHost host(port, {"hello", "send:" + scene, "wait:" + goMove, "send:" + move, "wait:" + goClose, "close"},
                                 folder / "host.txt");
  ASSERT_TRUE(host.started());
  // The wait allows for the start of a process, and the host's output is shown if the greeting
  // never comes.
  ASSERT_TRUE(testsupport::waitUntil([&] { return host.printed("hello 0"); }, testsupport::kProcessStartSeconds))
      << host.output();
  EXPECT_EQ(state(&reported), 2) << "a version 1 job";
  EXPECT_EQ(reported, port);
  // Polled, as the buffer arrives on a server thread; the idle tick below would find nothing to
  // load if it ran too early.
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock(services, [&] { return endpoint->hasPendingChanges(); }); }));

  // The next idle tick loads the host's scene as the current one.
  app->onIdleTick();
  zvdx::Scene* loaded = app->core()->scene;
  EXPECT_TRUE(loaded->liveLinkSceneLoaded);
  EXPECT_FALSE(underLock(services, [&] { return endpoint->hasPendingChanges(); }));
  // A version 1 load shows the host's objects flat, without records of
  // the object tree: its objects are the instances it made.
  EXPECT_EQ(loaded->tlas->instanceCount(), directInstances);

  // A later buffer moves one node; the next frame shows it.
  ZUtils::ZorvPlugin* node = services->scene.getZorvScene().findPlugin("node_crate_1");
  ASSERT_NE(node, nullptr);
  const zvdx::ToviraZorvDistributedRenderer::PluginNode* tracked = endpoint->findNode(node->pluginID);
  ASSERT_NE(tracked, nullptr);
  ASSERT_GE(tracked->secondIndex, 0) << "the node's instance";
  const ZUtils::Vector before = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  // The move is written completely before the signal file below is created, otherwise the host
  // could send a part of it. Its index 2 follows the scene buffer's 1.
  testsupport::writeFileBytes(
      move, testsupport::ChangeBuffer(2).changedOffset(node->pluginID, "transform", 2.5, -1.25, 0.75).complete().bytes());
  testsupport::writeFileBytes(goMove, std::vector<uint8_t>{});
  // The end index reaches 2 once the second buffer is in; the frame after it brings the move to
  // the instance.
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock(services, [&] { return endpoint->endIndex == 2; }); }));
  ASSERT_TRUE(tickFrames(1));
  const ZUtils::Vector after = loaded->tlas->getInstance(tracked->secondIndex)->transform.offset;
  EXPECT_FLOAT_EQ(after.x, 2.5f);
  EXPECT_FLOAT_EQ(after.y, -1.25f);
  EXPECT_FLOAT_EQ(after.z, 0.75f);
  EXPECT_NE(after.x, before.x);

  // The host leaves: the job ends and the servers wait for the next one.
  testsupport::writeFileBytes(goClose, std::vector<uint8_t>{});
  // The host closes in an orderly way and must exit with 0. The server notices the end on its own
  // thread, so the state is polled afterwards.
  EXPECT_EQ(host.wait(testsupport::kProcessStartSeconds), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return state(&reported) == 1; }));
  EXPECT_EQ(reported, port);
  EXPECT_FALSE(endpoint->active);
}

TEST_F(LiveLinkApp, TheSessionIsActiveOnlyInStatesTwoAndThree) {
  // Runs past both ends of the active pair, including 5 and 6, which a cancel and a destroy leave
  // behind.
  for (int state = 0; state <= 6; ++state) {
    controller->setState(state);
    EXPECT_EQ(app->brenaSessionActivated(), state == 2 || state == 3) << state;
  }
}

// Only the share task attaches a project file. With unsaved work it asks, and Yes saves a project
// beside the scene and sends its path, while No sends what the request held before. With saved
// work the scene's own file name is sent if it is a project, its extension compared without regard
// to case. Create and join send no project and ask nothing.
TEST_F(LiveLinkApp, SessionRequestsCarryTheProjectFileAsTheTaskAndTheUnsavedWorkDecide) {
  // A create request exports the open scene before the client gets it.
  answer(QMessageBox::Discard);
  // Any question about unsaved work while opening is answered with Discard by the call above, so
  // no dialog can block the test.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  testsupport::TempFolder folder;
  const std::string scene = folder / "room.zvscene";
  const std::string project = folder / "room.solvane";
  struct Case {
    const char* what;
    BrenaSessionTask task;
    bool unsaved;
    QString filenameScene;
    QMessageBox::StandardButton button;
    const char* projectBefore;
    bool asks;
    std::string projectAfter;
    bool create;
  };
  const QString sceneQ = QString::fromStdString(scene);
  int pushes = 0;
  const Case cases[] = {
      {"share, unsaved, No", kBrenaCreateAndShareConfig, true, sceneQ, QMessageBox::No, "", true, "", true},
      {"share, unsaved, No keeps an earlier file", kBrenaCreateAndShareConfig, true, sceneQ, QMessageBox::No,
       "earlier.solvane", true, "earlier.solvane", true},
      {"share, unsaved, Yes saves", kBrenaCreateAndShareConfig, true, sceneQ, QMessageBox::Yes, "", true, project,
       true},
      {"share, saved, upper-case project", kBrenaCreateAndShareConfig, false, "/x/Room.SOLVANE", QMessageBox::Yes,
       "", false, "/x/Room.SOLVANE", true},
      {"share, saved, older project", kBrenaCreateAndShareConfig, false, "/x/room.zvdx", QMessageBox::Yes, "", false,
       "/x/room.zvdx", true},
      {"share, saved, a scene", kBrenaCreateAndShareConfig, false, "/x/room.zvscene", QMessageBox::Yes, "", false, "",
       true},
      {"create, unsaved", kBrenaCreateSession, true, sceneQ, QMessageBox::Yes, "", false, "", true},
      {"join, unsaved", kBrenaJoinSession, true, sceneQ, QMessageBox::Yes, "", false, "", false},
      {"join, saved project", kBrenaJoinSession, false, "/x/room.solvane", QMessageBox::Yes, "", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the unsaved change, as the project path expected after Yes is derived from this
    // name.
    app->sceneProps()->setFilenameScene(c.filenameScene);
    if (c.unsaved) {
      // Two properties in turn: a change of the newest step's property would
      // merge into it, and that step may be the saved one.
      const char* property = pushes++ % 2 ? "camFocusDistance" : "camFov";
      // The row's number makes the values differ: row 0 sets camFov to 50, row 1 sets
      // camFocusDistance to 51. A repeated value might not count as a change.
      ASSERT_TRUE(app->pushScenePropChange(property, QVariant(50.0 + double(&c - cases)), false));
      ASSERT_TRUE(app->hasUnsavedChanges());
    } else {
      // Rows before this one leave edits behind, so the saved state has to be set explicitly.
      app->markUndoStacksSaved();
    }
    answer(c.button);
    zvdx::BrenaSessionRequest request;
    request.projectFile = ZUtils::CharString(c.projectBefore);
    app->onNewBrenaSession(&request, nullptr, c.task);
    // The request is handed over by a task, so the result is collected only after the task manager
    // has run dry.
    const auto requests = finishedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].projectFile, c.projectAfter);
    EXPECT_EQ(requests[0].create, c.create);
    ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(asked[0].title, QStringLiteral("Morva Solvane"));
      EXPECT_EQ(asked[0].text, QStringLiteral("The scene has been modified.\nDo you want to save your changes now "
                                              "and share configuration?"));
      EXPECT_EQ(asked[0].kind, kMessageWarning);
      EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    }
    if (c.button == QMessageBox::Yes && c.asks) {
      // The answer Yes must leave a real file, not just a path in the request.
      EXPECT_TRUE(std::filesystem::exists(project));
    }
  }
}

// A join from the command line (-joinBrenaSession) reaches the session
// controller as a join, with who the user is.
TEST_F(LiveLinkApp, AQueuedJoinRunsAsAJoinRequestWithTheUsersNameAndColour) {
  struct Case {
    const char* what;
    QColor colour;
    std::array<float, 3> components;
  };
  // Components are scaled from 0..255 to 0..1, so 128 becomes 128 / 255, about 0.502. A colour
  // that was never set arrives as three zeros.
  const Case cases[] = {{"with a colour", QColor(255, 128, 0), {1.0f, float(128 / 255.0), 0.0f}},
                        {"without", QColor(), {0.0f, 0.0f, 0.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto join = std::make_shared<JoinBrenaSessionTaskInfo>();
    join->url = QStringLiteral("https://sessions.example/s/1");
    join->nickname = QStringLiteral("Zoë");
    join->instanceId = QStringLiteral("seat-2");
    join->avatarColor = c.colour;
    // Emptied first so that the run below handles this join alone.
    app->taskQueue.clear();
    app->queueTask(join);
    app->runTaskQueue();
    EXPECT_TRUE(app->taskQueue.empty());
    const auto requests = finishedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].create);
    EXPECT_EQ(requests[0].url, "https://sessions.example/s/1");
    // The name travels as UTF-8, where the last letter takes the two bytes C3 AB.
    EXPECT_EQ(requests[0].nickname, "Zo\xc3\xab");
    EXPECT_EQ(requests[0].instanceId, "seat-2");
    EXPECT_EQ(requests[0].avatarColor, c.components);
  }
}

TEST_F(LiveLinkApp, DestroyingAsksFirstAndCancellingMarksTheRequestCancelled) {
  const struct {
    QMessageBox::StandardButton button;
    bool result;
    int stateAfter;
  } cases[] = {{QMessageBox::Yes, true, 6}, {QMessageBox::No, false, 2}, {QMessageBox::Cancel, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    controller->setState(2);
    // The counter runs on through all rows, so each row compares the difference.
    const int endedBefore = controller->ended;
    answer(c.button);
    EXPECT_EQ(app->onDestroyBrenaSession(), c.result);
    EXPECT_EQ(controller->ended - endedBefore, c.result ? 1 : 0);
    EXPECT_EQ(controller->state(), c.stateAfter);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Destroy Session"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Do you wish to terminate the current session?"));
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
  }
  controller->setState(1);
  app->onCancelBrenaSession();
  EXPECT_EQ(controller->state(), 5);
}

TEST_F(LiveLinkApp, RemoteChangesBecomeTasksOnlyWhenTheGuiThreadProcessesItsEvents) {
  // Component types 1 to 5 each map to one task kind, and the values just outside, 0 and 6, are
  // dropped without a task.
  const struct {
    zvdx::ComponentType type;
    int kind;  // 0: dropped
  } cases[] = {{zvdx::ComponentType(0), 0}, {zvdx::ComponentType(1), 10}, {zvdx::ComponentType(2), 13},
               {zvdx::ComponentType(3), 12}, {zvdx::ComponentType(4), 17}, {zvdx::ComponentType(5), 18},
               {zvdx::ComponentType(6), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    app->taskQueue.clear();
    // Called from a worker thread, as the servers would. The callback may only post to the
    // interface's thread, because the queue belongs to that one.
    std::thread([&] {
      services->componentChanged(services->componentChangedUserData, c.type, "Evening", zvdx::Variant(int32_t(7)));
    }).join();
    EXPECT_TRUE(app->taskQueue.empty()) << "nothing reaches the queue from the worker";
    // Delivers the posted change; until this call the queue has to stay empty.
    QCoreApplication::processEvents();
    if (c.kind == 0) {
      EXPECT_TRUE(app->taskQueue.empty());
      continue;
    }
    ASSERT_EQ(app->taskQueue.size(), 1u);
    auto* task = static_cast<NamedValueTaskInfo*>(app->taskQueue.front().get());
    EXPECT_EQ(task->kind, c.kind);
    EXPECT_EQ(task->name, QByteArray("Evening"));
    EXPECT_EQ(task->value, QVariant(7));
  }
  app->taskQueue.clear();

  // A renderer option changed by the host, through the runner.
  zvdx::Property* option = nullptr;
  auto* options = static_cast<zvdx::PropertyOwner*>(app->core()->rendererOptions.get());
  // Takes the first integer option that has a description and a name, so the test does not depend
  // on any particular option. The loop ends as soon as one is found.
  for (int32_t i = 0; i < options->properties.count() && !option; ++i) {
    zvdx::Property* p = options->properties[i];
    if (p && p->desc && p->desc->name.ptr() && p->value.type == zvdx::Variant::Int) option = p;
  }
  ASSERT_NE(option, nullptr);
  // One more than the current value, so an option left untouched cannot pass.
  const int32_t wanted = option->value.intValue() + 1;
  const std::string name = option->desc->name.ptr();
  std::thread([&] {
    services->componentChanged(services->componentChangedUserData, zvdx::kComponentRenderOption, name.c_str(),
                               zvdx::Variant(wanted));
  }).join();
  QCoreApplication::processEvents();
  ASSERT_EQ(app->taskQueue.size(), 1u);
  // The change takes effect only here, when the queue runs, not when the event was delivered.
  app->runTaskQueue();
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(option->value.type, zvdx::Variant::Int);
  EXPECT_EQ(option->value.intValue(), wanted) << name;
}

// A sender remembers the cameras it has seen and skips repeats. A view point goes out only for a
// camera in the slot list and only if the session asked for a size.
TEST_F(LiveLinkApp, ViewPointsGoOutOncePerSlotAsTheRequestedImage) {
  ASSERT_NE(app->addCameraSlot(QStringLiteral("Terrace")), nullptr);
  ASSERT_GE(app->cameraSlots().size(), 2);
  CameraConfig* first = app->cameraSlots()[0];
  CameraConfig* terrace = app->cameraSlots().back();
  const int terraceIndex = int(app->cameraSlots().size()) - 1;
  // The picture is eight times the requested size in both directions, 1280 / 160 = 720 / 90 = 8,
  // so scaling it keeps its shape.
  QPixmap thumbnail(1280, 720);
  thumbnail.fill(QColor(200, 120, 40));

  ToviraApp::BrenaViewPointSender sender(app.get(), 160, 90, ZUtils::CharString("JPG"));
  sender.send(thumbnail, terrace);
  sender.send(thumbnail, terrace);
  sender.send(thumbnail, first);
  // A repeat that does not directly follow its first send, so remembering only the last camera
  // would not be enough.
  sender.send(thumbnail, terrace);
  ASSERT_EQ(controller->viewPoints.size(), 2u) << "each slot once";
  EXPECT_EQ(controller->viewPoints[0].name, "Terrace");
  EXPECT_EQ(controller->viewPoints[0].index, terraceIndex);
  EXPECT_EQ(controller->viewPoints[1].name, first->objectName().toStdString());
  EXPECT_EQ(controller->viewPoints[1].index, 0);
  EXPECT_EQ(sender.firstCamera, terrace);
  EXPECT_FALSE(sender.noSize);

  testsupport::TempFolder folder;
  const std::string file = folder / "view.jpg";
  testsupport::writeBytes(file, controller->viewPoints[0].bytes);
  // The bytes are decoded by a separate image library, which confirms both the format and the size
  // of what was sent.
  EXPECT_EQ(testsupport::runTool(std::string(testsupport::kPython) +
                                 " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                 "print(im.format, *im.size)\" '" +
                                 file + "'"),
            "JPEG 160 90\n");

  // A camera outside the slot list is remembered, never sent.
  CameraConfig stray(nullptr, -1);
  stray.setObjectName(QStringLiteral("Stray"));
  sender.send(thumbnail, &stray);
  sender.send(thumbnail, &stray);
  EXPECT_EQ(controller->viewPoints.size(), 2u);
  // Three cameras are remembered, the two slots and the stray one, although only two view points
  // went out.
  EXPECT_EQ(sender.sent.count, 3);

  // Without a requested size nothing goes out.
  ToviraApp::BrenaViewPointSender sizeless(app.get(), 0, 0, ZUtils::CharString("JPG"));
  sizeless.send(thumbnail, first);
  EXPECT_TRUE(sizeless.noSize);
  EXPECT_EQ(controller->viewPoints.size(), 2u);
  // With no size the sender stops before it notes the camera.
  EXPECT_EQ(sizeless.firstCamera, nullptr);
}

// The idle tick's shared-session section: the first milestone of a
// session's scene takes a thumbnail at the session's size, or tells the
// server that rendering started when the session asks for none.
TEST_F(LiveLinkApp, ASessionScenesFirstMilestoneTakesAThumbnailOrTellsTheServer) {
  struct Case {
    int width, height;
    bool thumbnail;
  };
  // A thumbnail needs both sides: 160 x 0 counts as no request, just like 0 x 0.
  const Case cases[] = {{160, 90, true}, {0, 0, false}, {160, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    controller->setState(zvdx::IBrenaSessionControl::kJoined);
    controller->thumbnails = {c.width, c.height, ZUtils::CharString("JPG")};
    const int startsBefore = controller->renderStarts;
    // Cleared so that a size left by the row before cannot pass for this one's.
    app->brenaSessionThumbnailSize = QSize();
    app->brenaMilestonePending = true;
    // The milestone comes after a number of frames that is not fixed, so frames are ticked until
    // the flag drops, with 200 as the limit that ends a stuck run.
    for (int i = 0; i < 200 && app->brenaMilestonePending; ++i) ASSERT_TRUE(tickFrames(1));
    EXPECT_FALSE(app->brenaMilestonePending);
    EXPECT_EQ(app->brenaSessionThumbnailSize, c.thumbnail ? QSize(160, 90) : QSize());
    EXPECT_EQ(controller->renderStarts - startsBefore, c.thumbnail ? 0 : 1);
  }
  // Without an active session the milestone is dropped.
  controller->setState(zvdx::IBrenaSessionControl::kIdle);
  app->brenaMilestonePending = true;
  const int startsBefore = controller->renderStarts;
  ASSERT_TRUE(tickFrames(1));
  EXPECT_FALSE(app->brenaMilestonePending);
  EXPECT_EQ(controller->renderStarts, startsBefore);
}

TEST_F(LiveLinkApp, SubStateSwitchesReachTheHostOnlyWithASession) {
  // Only the sub-state notice is recorded; the other calls are empty bodies the interface
  // requires.
  struct Listener : zvdx::ILiveLinkChangeListener {
    void subscribe(uint64_t) override {}
    uint64_t unsubscribe(bool) override { return 0; }
    void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
    void subStateChanged(const char* name, int type) override { heard.push_back({name, type}); }
    void registerNode(int32_t, const ZUtils::CharString&, zvdx::PropertyOwner*) override {}
    void setRemoteChangeCallback(zvdx::ComponentChangedCallback, void*) override {}
    std::vector<std::pair<std::string, int>> heard;
  };
  struct Manager : zvdx::ILiveLink2Manager {
    // The session flag stands for a connected host, so one manager serves both the silent and the
    // reporting case.
    bool isActive() const override { return session; }
    bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return false; }
    void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
    zvdx::ILiveLinkChangeListener* changeListener() override { return &listener; }
    bool session = false;
    Listener listener;
  } manager;
  // With no manager set the call must simply do nothing.
  app->onSubStateChange(QStringLiteral("Evening"), 0);  // no manager at all
  services->liveLink2 = &manager;
  app->onSubStateChange(QStringLiteral("Evening"), 0);
  EXPECT_TRUE(manager.listener.heard.empty());
  manager.session = true;
  app->onSubStateChange(QStringLiteral("Evening"), 0);
  app->onSubStateChange(QStringLiteral("Ünterlicht"), 4);
  // The manager is a local of this test, so the services must let go of it before it is destroyed.
  services->liveLink2 = nullptr;
  const std::vector<std::pair<std::string, int>> expected{{"Evening", 0}, {"Ünterlicht", 4}};
  EXPECT_EQ(manager.listener.heard, expected);
}

}  // namespace live_link
}  // namespace apptest
