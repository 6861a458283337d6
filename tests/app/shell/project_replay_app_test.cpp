// Replaying a project's imports on a copy of the room: asset-library
// packages checked and downloaded first, failures reported once, the status
// bar and the shown pause state while the imports run; and what saving
// tells: the save commands, the scene-save telemetry, and a package record
// with a moved appended file that survive a round trip. Boxes are answered
// through the message layer's answerer; the asset library is a test client,
// or the real client over the substitute agent where the tables check the
// packages' imports and downloads.
#include <gtest/gtest.h>

#include <QAction>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "app/packages/quasel_agent_packages.h"
#include "app/project/camera_config.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/project_sections.h"
#include "app/shell/room_app.h"
#include "app/shell/test_quasel_client.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Reads in binary mode, so the text comes back byte for byte and can be edited and written again
// without changed line ends.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete when the
// function returns. An existing file is truncated, which lets a test restore a file by writing it
// again.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A clock for the undo steps, far apart, so that no two edits merge.
int64_t g_undoNow = 0;
// Moves on by 10000 at each call: the first edit gets 10000, the second 20000, whatever the real
// time between them.
int64_t undoNow() { return g_undoNow += 10000; }

// The fixture runs a started application on a private copy of the room. A test imports packages or
// appends the box, edits the scene, saves a project with saveAs and replays it with reopen, then
// looks at the boxes in "asked", the captured log and the client's or agent's counts. The test
// client is in place from SetUp on; useAgent swaps it for the real client.
class ProjectReplayRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    scenes = folder / "scenes";
    elsewhere = folder / "elsewhere";
    std::filesystem::create_directories(scenes);
    std::filesystem::create_directories(elsewhere);
    const std::filesystem::path sample = std::filesystem::path(kStatesRoom).parent_path();
    // The room is copied into the temporary folder, because the tests save projects and move files
    // beside it and the sample must stay as it is.
    for (const char* name : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(sample / name, std::filesystem::path(scenes) / name);
    room = scenes + "/room.zvscene";
    box = elsewhere + "/box.zvscene";
    writeText(box, kBoxScene);
    oakFile = folder / "oak.zvmat";
    writeText(oakFile, kOakMaterial);
    // Every request is recorded before it is answered. Answers are taken from the queue in order,
    // and once it is empty each box gets Ok, so a test queues answers only where the choice
    // matters.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      if (answers.empty()) return QMessageBox::Ok;
      const QMessageBox::StandardButton a = answers.front();
      answers.pop_front();
      return a;
    });
    ASSERT_NO_FATAL_FAILURE(startWithRoom(room));
    // The application takes ownership, and the raw pointer is kept to steer the client. It is
    // valid only as long as the application holds this client.
    auto owned = std::make_unique<TestQuaselClient>();
    client = owned.get();
    app->setQuaselClient(std::move(owned));
    servePackages();
    // 1 makes the service count as running and 0 as offline; the -1 in TearDown takes the override
    // away again. No real service is asked in the tests.
    setQuaselServiceRunningForTests(1);
    captureLog();
    // Boxes and log lines from the start are dropped, so a test sees only what it causes itself.
    asked.clear();
  }
  // The answerer, the undo clock, the service override and the wrapper flag live outside the
  // fixture, so they are put back here, or the next test in the process would inherit them. The
  // answerer also holds a pointer to this fixture.
  void TearDown() override {
    log.reset();
    setMessageAnswerer(nullptr);
    setUndoClock(nullptr);
    setQuaselServiceRunningForTests(-1);
    startedFromConsoleWrapper = false;
    // The client goes with the application, before the agent.
    RoomAppTest::TearDown();
    agent.reset();
  }
  // The real client in place of the test's, over the substitute agent.
  void useAgent() {
    // The agent has to exist before servePackages is called, which decides by this pointer where
    // the packages go.
    agent = std::make_unique<QuaselAgentPackages>();
    // The test client is destroyed when the application takes the new one, so the pointer is
    // cleared beforehand instead of being left dangling.
    client = nullptr;
    servePackages();
    app->setQuaselClient(agent->makeClient());
  }
  // Offers the same two packages through whichever side is in use: "oak" at revision 17 as a
  // material and "chair" at revision 3 as another kind. Tests call it again to bring back what an
  // earlier case has withdrawn or made missing.
  void servePackages() {
    if (agent) {
      agent->serve("oak", QuaselAgentPackages::ready("Oak", "Materials", 17, oakFile));
      agent->serve("chair", QuaselAgentPackages::ready("Chair", "3D Models", 3, oakFile));
      return;
    }
    client->packages[QStringLiteral("oak")] = package("oak:17", "Oak", QuaselImportResult::kMaterial);
    client->packages[QStringLiteral("chair")] = package("chair:3", "Chair", 1);
  }
  // Builds the answer of the test client from the oak material file, for the chair too. The key is
  // the package id and the revision joined by a colon, as in "oak:17", and a saved project carries
  // it in this form.
  QuaselImportResult package(const char* key, const char* name, int kind) const {
    QuaselImportResult info;
    info.key = key;
    info.name = name;
    std::ifstream in(oakFile, std::ios::binary);
    info.materialAsset.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    info.searchPaths = folder.path() + ";";
    info.kind = kind;
    return info;
  }
  static QuaselImportUserParameters item(const char* id) {
    QuaselImportUserParameters p;
    p.packageId = QString::fromLatin1(id);
    return p;
  }
  // The old capture is ended before the new one begins. A plain assignment would create the new
  // one first, and the two would overlap for a moment.
  void captureLog() {
    log.reset();
    log = std::make_unique<testsupport::LogCapture>();
  }
  // Without a capture the answer is false, so a test that forgot to start one fails instead of
  // crashing.
  bool logHas(const std::string& text) const { return log && log->has(text); }
  // Meant for failure messages: the whole captured log, one line each, shows what happened in
  // place of the expected line.
  std::string logText() const {
    std::string out;
    if (log)
      for (const auto& [level, line] : log->snapshot()) out += "\n  " + line;
    return out;
  }
  // Keeps the order in which the boxes came, so one comparison with a list checks their number,
  // their order and that no further box appeared.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const MessageRequest& r : asked) out.push_back(r.title.toStdString());
    return out;
  }
  // Fetched through the application at each call and not stored, because a test may replace the
  // application halfway.
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::MovableUID idOf(const char* path) { return scene().objects.findObjectByPath(path); }
  // An ASSERT leaves only the function it stands in. Tests therefore wrap this helper and its
  // neighbours in ASSERT_NO_FATAL_FAILURE, or they would go on after a failed open.
  void openRoom() { ASSERT_TRUE(app->openScene(QString::fromStdString(room), QString(), false, 0, 0)); }
  void importPackage(const char* id) {
    ASSERT_TRUE(app->importQuaselPackage(item(id), unplacedTransform(), true, false, nullptr, false));
  }
  // The box lies outside the scenes folder, so a project has to remember where the file came from
  // to find it again.
  void appendBox() { ASSERT_TRUE(app->appendScene(box.c_str(), nullptr, true, false, nullptr)); }
  // Adds a camera slot with two keys. The replay tests look for its name afterwards, because the
  // slot comes back only if the replay went on beyond the imports.
  CameraConfig* addSlot(const char* name) {
    auto* slot = new CameraConfig(app.get(), -1);
    slot->setObjectName(QString::fromLatin1(name));
    slot->keys.resize(2);
    slot->keys[1].time = 500.0f;
    app->onCamNew(slot);
    return slot;
  }
  // Counts instead of searching, so that a slot lost in the replay (0) and one added twice (2)
  // both fail a check for 1.
  int slotsNamed(const char* name) const {
    int n = 0;
    for (const CameraConfig* c : app->cameraSlots()) n += c->objectName() == QLatin1String(name) ? 1 : 0;
    return n;
  }
  // Saving also makes the project the current scene name. A failed save is reported with the log
  // but does not stop the test, and the path is returned either way.
  std::string saveAs(const std::string& name) {
    const std::string path = scenes + "/" + name;
    EXPECT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(path))) << logText();
    return path;
  }
  // Forgets earlier boxes and starts a new log capture, so the checks that follow see this open
  // alone and not the imports made while preparing the project.
  bool reopen(const std::string& path) {
    asked.clear();
    captureLog();
    return app->onFileOpenConfig(QString::fromStdString(path), true);
  }
  // A serialised telemetry record as protoc prints it with our schema.
  std::string decoded(const char* message, const std::string& bytes) const {
    const std::string schema = std::string(SOLVANE_TEST_DATA_DIR) + "/../../src/telemetry";
    // The tool's error output is joined to its normal output, so when decoding fails the reason
    // appears in the text that the failing check prints.
    return testsupport::runToolOnBytes(std::string("protoc --decode=morvagroup.telemetrics.tovira.") + message +
                                           " -I '" + schema + "' telemetry.proto 2>&1",
                                       bytes);
  }
  float option(zvdx::Property* p) const { return p->value.floatValue(); }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the log
  // capture and the agent, which is given a file in it.
  testsupport::TempFolder folder;
  std::string scenes, elsewhere, room, box, oakFile;
  TestQuaselClient* client = nullptr;
  // Must outlive the application, whose client talks to it; TearDown therefore resets it after the
  // base class has closed the application.
  std::unique_ptr<QuaselAgentPackages> agent;
  std::vector<MessageRequest> asked;
  std::deque<QMessageBox::StandardButton> answers;
  std::unique_ptr<testsupport::LogCapture> log;
};

// Each case saves a project with three imports (oak, chair and the box) and a camera slot, breaks
// some of them, and replays it. Failures are gathered into one box at the end, or none under the
// wrapper, and the replay still reports success.
TEST_F(ProjectReplayRoom, FailedImportsAreReportedInOneBoxAndTheReplayGoesOn) {
  struct Case {
    const char* label;
    bool fileMissing;
    bool packagesFail;
    bool wrapper;
    bool keyWithoutColon;
    std::vector<std::string> titles;
    std::string text;
  };
  // The title follows the number of failures over both kinds: one missing file gives "Import
  // Error", two packages and a file, or two packages alone, give "Import Errors". The text lists
  // packages before files.
  const Case cases[] = {
      {"a file missing everywhere", true, false, false, false, {"Import Error"}, "1 zvscene file failed to import"},
      {"two packages and a file", true, true, false, false, {"Import Errors"},
       "2 Quasel packages failed to import\n\n1 zvscene file failed to import"},
      {"two packages", false, true, false, false, {"Import Errors"}, "2 Quasel packages failed to import"},
      {"under the console wrapper", true, true, true, false, {}, ""},
      {"a key without a colon", false, false, false, true, {}, ""},
  };
  useAgent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The case before may have withdrawn the packages or deleted the box, so both are restored
    // before the imports that prepare the next project.
    servePackages();
    writeText(box, kBoxScene);
    ASSERT_NO_FATAL_FAILURE(openRoom());
    ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
    ASSERT_NO_FATAL_FAILURE(importPackage("chair"));
    ASSERT_NO_FATAL_FAILURE(appendBox());
    addSlot("Walk");
    const std::string project = saveAs("imports.solvane");
    // Things are broken only after saving: the project must hold good records of all three imports
    // for the replay to stumble over.
    if (c.fileMissing) std::filesystem::remove(box);
    if (c.packagesFail) agent->withdrawAll();
    if (c.keyWithoutColon) {
      std::string text = readText(project);
      const size_t at = text.find("\"oak:17\"");
      ASSERT_NE(at, std::string::npos);
      // With its quotes the key "oak:17" is eight characters long. Replacing exactly those leaves
      // the rest of the JSON intact, and the record then names the package without a revision.
      writeText(project, text.replace(at, 8, "\"oak\""));
    }
    startedFromConsoleWrapper = c.wrapper;
    // Placed after the preparing imports, which ask the agent too, so that the lookups and imports
    // read below belong to the replay.
    agent->mark();
    EXPECT_TRUE(reopen(project));
    startedFromConsoleWrapper = false;

    EXPECT_EQ(titles(), c.titles);
    // Under the wrapper, and where all goes well, no box comes and the list is empty, so back()
    // may be used only when a title is expected.
    if (!c.titles.empty()) {
      EXPECT_EQ(asked.back().text.toStdString(), c.text);
      EXPECT_EQ(asked.back().kind, kMessageWarning);
    }
    if (!c.packagesFail) {
      // The replay's first lookup asks for the saved revision; without one
      // the current revision is imported.
      const std::vector<unsigned> oak = agent->lookedUpRevisions("oak");
      ASSERT_FALSE(oak.empty());
      // A key without a colon asks for revision 0, and the agent's current one, 17, is what gets
      // imported; otherwise the saved 17 is asked for directly.
      EXPECT_EQ(oak.front(), c.keyWithoutColon ? 0u : 17u);
      EXPECT_EQ(agent->importedRevisions("oak"), std::vector<unsigned>{17});
      const std::vector<unsigned> chair = agent->lookedUpRevisions("chair");
      ASSERT_FALSE(chair.empty());
      EXPECT_EQ(chair.front(), 3u);
      EXPECT_EQ(agent->importedRevisions("chair"), std::vector<unsigned>{3});
    }
    // What follows the imports was replayed all the same.
    EXPECT_EQ(slotsNamed("Walk"), 1);
    EXPECT_TRUE(logHas("Scene changes replayed in")) << logText();
    // Two packages and a file make three records in every case, so a failed import stays in the
    // list and is not lost at the next save.
    EXPECT_EQ(app->importedScenes.size(), 3u);
  }
}

// A package that is missing at the replay passes several gates in turn: the service must run, the
// user must be signed in, and must agree to the download. The cases stop at each gate, with and
// without the wrapper, and the last two pass all gates but fail in the download itself.
TEST_F(ProjectReplayRoom, MissingPackagesAreDownloadedWhenSignedInAndAgreedAndAFailedOneIsSkipped) {
  const std::string offline =
      "The scene references Quasel assets, but the Quasel service is offline.\n"
      "These assets will not work. Restart the service and reload.";
  // The size comes from the 3500000 bytes given to makeMissing below: divided by a million, with
  // two decimals, it reads 3.50 MB.
  const std::string question =
      "The scene uses 1 Quasel packages which are missing.\n\nDownload 3.50 MB of Quasel packages now?";
  const std::string login =
      "The scene uses 1 Quasel packages which are missing.\nYou need to log in first before downloading them.\n\n"
      "Press \"Log In\" to open an external browser and then press\n\"Sign In\" at the top right corner of the "
      "Quasel page.";
  struct Case {
    const char* label;
    bool serviceRunning;
    bool signedIn;
    bool wrapper;
    std::deque<QMessageBox::StandardButton> answers;
    bool downloadFails;
    std::vector<std::string> titles;
    std::string firstText;
    bool queued;
    bool imported;
    std::string printed;
  };
  const std::vector<std::string> failed = {"Import Error"};
  // "queued" and "imported" differ only where the download fails: it was started, yet nothing
  // arrived. With the wrapper no box is expected in any case; a signed-in user's download starts
  // unasked, and a missing login is printed instead.
  const Case cases[] = {
      {"service offline", false, true, false, {}, false,
       {"Morva Quasel Error", "Import Error"}, offline, false, false, ""},
      {"service offline, wrapper", false, true, true, {}, false, {}, "", false, false, ""},
      {"not signed in, wrapper", true, false, true, {}, false, {}, "", false, false,
       "Error importing Quasel assets. Login required.\n"},
      {"not signed in", true, false, false, {QMessageBox::Cancel}, false,
       {"Quasel Login Required", "Import Error"}, login, false, false, ""},
      {"signed in, wrapper: no question", true, true, true, {}, false, {}, "", true, true, ""},
      {"answered No", true, true, false, {QMessageBox::No}, false,
       {"Download missing Quasel packages?", "Import Error"}, question, false, false, ""},
      {"answered Yes", true, true, false, {QMessageBox::Yes}, false,
       {"Download missing Quasel packages?"}, question, true, true, ""},
      {"download fails, wrapper", true, true, true, {}, true, {}, "", true, false, ""},
      {"download fails", true, true, false, {QMessageBox::Yes}, true,
       {"Download missing Quasel packages?", "Import Error"}, question, true, false, ""},
  };
  // The checks at the end of each case read the last scene-start record sent, so telemetry is
  // switched on before the first project is opened.
  app->telemetry()->enabled = true;
  useAgent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    servePackages();
    ASSERT_NO_FATAL_FAILURE(openRoom());
    ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
    addSlot("Walk");
    const std::string project = saveAs("download.solvane");
    // The package goes missing only after the project is saved, because the preparing import needs
    // it in place.
    agent->makeMissing("oak", 3500000, c.downloadFails);
    agent->setSignedIn(c.signedIn);
    agent->mark();
    setQuaselServiceRunningForTests(c.serviceRunning ? 1 : 0);
    startedFromConsoleWrapper = c.wrapper;
    // Assigning the whole queue also drops any answer that an earlier case left unused.
    answers = c.answers;
    // The capture surrounds only the reopening, as the login message under the wrapper goes to
    // standard output and not into a box.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reopen(project));
    const std::string printed = testing::internal::GetCapturedStdout();
    startedFromConsoleWrapper = false;

    EXPECT_EQ(titles(), c.titles);
    if (!c.firstText.empty()) EXPECT_EQ(asked.front().text.toStdString(), c.firstText);
    // Where two boxes came, the first was about the service, the login or the download and the
    // second reports the outcome. With one package the text has the singular "package".
    if (c.titles.size() == 2 && c.titles.back() == "Import Error")
      EXPECT_EQ(asked.back().text.toStdString(), "1 Quasel package failed to import");
    // The label is turned into a string because comparing two character pointers would compare
    // addresses, not text.
    if (c.label == std::string("not signed in")) {
      EXPECT_EQ(asked.front().buttonTexts, (QStringList{QStringLiteral("Log In"), QStringLiteral("Cancel")}));
    }
    if (!c.printed.empty()) EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(agent->downloads(), c.queued ? 1 : 0);
    EXPECT_EQ(agent->importedRevisions("oak").size(), c.imported ? 1u : 0u);
    if (c.downloadFails) {
      // A failed download ends the loop at the refresh that reports it.
      EXPECT_LE(agent->stateQueries(), 2);
    }
    EXPECT_EQ(slotsNamed("Walk"), 1) << "the replay went on";
    const std::string start = decoded("EventSceneStart", app->telemetry()->lastSentSceneStart);
    EXPECT_NE(start.find("num_quasel_unique_restored: 1"), std::string::npos) << start;
    // The record tells whether a download was started, not whether it worked, so it is true for
    // the failing downloads as well. A false value is not printed by the decoder, hence the search
    // for the true one.
    EXPECT_EQ(start.find("any_quasel_downloads: true") != std::string::npos, c.queued) << start;
  }
}

TEST_F(ProjectReplayRoom, TheImportsShowTheirProgressAndAPausedRenderAndKeepTheEnvironment) {
  zvdx::RendererOptionsImpl& options = *app->core()->rendererOptions;
  struct Seen {
    std::vector<std::string> messages;
    std::vector<uint32_t> shownPause, ownPause;
  } seen;
  // Called by the client at the check and again at the import of the package. Each call notes the
  // status text, the pause state the window shows and the application's own flags, so index 0 is
  // the check and index 1 the import.
  auto observe = [&](const QString&) {
    seen.messages.push_back(testWindow(app->mainWindow())->statusMessage().toStdString());
    seen.shownPause.push_back(testWindow(app->mainWindow())->shownPauseFlags());
    seen.ownPause.push_back(app->pauseFlags);
  };
  struct Case {
    const char* label;
    bool withBox;
    int finishes;  // of the scene's loading during the replay
    int lastFinishMode;
    std::vector<std::string> messages;
  };
  // The box is not fetched through the client, so it adds no message of its own here; it shows
  // only in the total, "1 of 2". The loading still finishes once, after both records.
  const Case cases[] = {
      {"one record finishes itself", false, 1, 4, {"Checking asset oak...", "Importing appended asset 1 of 1..."}},
      {"two records finish once after both", true, 1, 0,
       {"Checking asset oak...", "Importing appended asset 1 of 2..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(openRoom());
    ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
    if (c.withBox) ASSERT_NO_FATAL_FAILURE(appendBox());
    // 1.5 and 30 go into the saved project. The import callback sets 7 and 90 in the middle of the
    // replay, and 1.5 and 30 must be back at the end.
    options.env_intensity->setFloat(1.5f);
    options.env_tex_rotation->setFloat(30.0f);
    const std::string project = saveAs("progress.solvane");
    // The package's import changes the environment; the replay keeps it.
    client->onAsk = observe;
    client->onImport = [&](const QString& id) {
      observe(id);
      options.env_intensity->setFloat(7.0f);
      options.env_tex_rotation->setFloat(90.0f);
    };
    seen = Seen();
    // With no pause flag of its own set, the application gives the window nothing to show as
    // paused, so the 8 seen during the import comes from the replay alone.
    app->pauseFlags = 0;
    int finishes = 0;
    int mode = -1;
    // Counted from the replay's start: the root scene's own load finishes first.
    client->onAsk = [&](const QString& id) {
      observe(id);
      // Holds the counter's value at the check for now. After the reopening the difference is
      // taken: with a counter of 5 here and 6 at the end, the replay finished the loading once.
      finishes = app->core()->finishedSceneLoads;
    };
    EXPECT_TRUE(reopen(project));
    finishes = app->core()->finishedSceneLoads - finishes;
    mode = app->core()->lastFinishMode;
    // Both callbacks refer to variables of this loop pass, so they are removed before the pass
    // ends; a later import would otherwise call into dead variables.
    client->onAsk = nullptr;
    client->onImport = nullptr;

    EXPECT_EQ(seen.messages, c.messages);
    // Stops the test unless both the check and the import were seen, since the checks below index
    // the lists.
    ASSERT_EQ(seen.shownPause.size(), 2u);
    EXPECT_EQ(seen.shownPause[0], 0u) << "not yet paused while checking";
    EXPECT_EQ(seen.shownPause[1], 8u) << "shown as paused while importing";
    EXPECT_EQ(seen.ownPause[1], 0u) << "the application's flags stay";
    EXPECT_EQ(testWindow(app->mainWindow())->shownPauseFlags(), 0u);
    EXPECT_TRUE(testWindow(app->mainWindow())->runAction()->isChecked());
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage().toStdString(), "");
    EXPECT_FLOAT_EQ(option(options.env_intensity), 1.5f);
    EXPECT_FLOAT_EQ(option(options.env_tex_rotation), 30.0f);
    EXPECT_EQ(finishes, c.finishes);
    EXPECT_EQ(mode, c.lastFinishMode);
  }

  // A paused render shows paused again afterwards.
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
  const std::string project = saveAs("paused.solvane");
  // Set after saving, so the flag is the application's own state at the replay. Afterwards the
  // window must show exactly this 2 again, without the 8 of the import and without being set to
  // running.
  app->pauseFlags = 2;
  EXPECT_TRUE(reopen(project));
  EXPECT_EQ(testWindow(app->mainWindow())->shownPauseFlags(), 2u);
  EXPECT_FALSE(testWindow(app->mainWindow())->runAction()->isChecked());
  EXPECT_EQ(testWindow(app->mainWindow())->action(13)->text().toStdString(), "Resume Rendering");
  app->pauseFlags = 0;
}

// The room makes an "Original Camera" slot when it opens, and the project holds one as well. The
// replay has to update the existing slot, so neither its count nor the number of slots may grow.
TEST_F(ProjectReplayRoom, AProjectsOriginalCameraUpdatesTheSlotAndTheReplayLogsItsCounts) {
  const int originals = slotsNamed("Original Camera");
  ASSERT_EQ(originals, 1) << "the room's own view";
  const int slotCount = int(app->cameraSlots().size());
  // Two moves, a pivot, a hidden object and a deletion.
  ZUtils::Table<zvdx::MovableUID, 100> one;
  // The scene's edit calls take a table of ids; this one keeps a single entry that is overwritten
  // for each edit.
  one.setCount(1);
  for (const char* path : {"Props/Crates/Crate 1", "Props/Crates/Crate 2"}) {
    one[0] = idOf(path);
    ASSERT_GE(one[0], 0) << path;
    scene().applyTransformation(&one, ZUtils::Transform(ZUtils::Matrix(), {0.5f, 0, 0}), zvdx::CoordinateSpace::kWorld);
    // The scene call moves the object and this one tells the application which objects moved. The
    // pivot and visibility edits below come in the same pairs, while the deletion is one call.
    ToviraApp::markTransformsModified(app.get(), &one);
  }
  one[0] = idOf("Props/Sphere");
  scene().setPivots(&one, {0.25f, -0.5f, 1}, zvdx::CoordinateSpace::kLocal);
  ToviraApp::markPivotsModified(app.get(), &one);
  one[0] = idOf("Room/Floor");
  scene().setObjectsVisibility(&one, false);
  ToviraApp::gui_updateVisibility(app.get(), &one, false);
  app->onObjectsDelete(idOf("Lights/Light back"), true, true);
  const std::string project = saveAs("counts.solvane");

  EXPECT_TRUE(reopen(project));
  EXPECT_EQ(slotsNamed("Original Camera"), 1);
  EXPECT_EQ(int(app->cameraSlots().size()), slotCount);
  // The counts follow from the edits above: two crates moved, the sphere's pivot, the floor
  // hidden, no material touched and one light deleted.
  EXPECT_TRUE(logHas("Replaying: 2 object position changes; 1 pivot changes; 1 objects shown/hidden; 0 materials "
                     "changed; 1 objects deleted"))
      << logText();
  EXPECT_TRUE(logHas("Scene changes replayed in ")) << logText();
}

// The save dialog is answered by the test with a file name. A written file becomes the scene's
// name and clears the unsaved state; a cancelled dialog changes neither.
TEST_F(ProjectReplayRoom, SaveAsTakesTheDialogsNameAndTheCameraSectionFollowsTheSetting) {
  struct Case {
    const char* label;
    QMessageBox::StandardButton answer;
    const char* name;  // the dialog's reply
    bool saveCamera;
    bool written;
    bool cameraSection;
  };
  const Case cases[] = {
      {"cancelled", QMessageBox::Cancel, "cancelled.solvane", true, false, false},
      {"with the camera", QMessageBox::Ok, "with.solvane", true, true, true},
      {"without the camera", QMessageBox::Ok, "without.solvane", false, true, false},
  };
  // All edits here change the same property, so without times far apart a later one could merge
  // into the step before the save and leave no step of its own.
  setUndoClock(&undoNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = scenes + "/" + c.name;
    // The case before may have left its saved project as the scene's name; the cancelled case and
    // each new one should start from the room.
    app->sceneProps()->setFilenameScene(QString::fromStdString(room));
    app->appProps()->setSaveCamInConfig(c.saveCamera);
    // The index of the case is added, giving 41, 42 and 43, so that each case pushes a value
    // different from the one before.
    app->pushScenePropChange("camFov", QVariant(41.0 + double(&c - cases)), false);
    std::vector<MessageRequest> dialogs;
    // Replaces the fixture's answerer. The name is filled in for Cancel too, so that case shows
    // that the button decides and not the reply. The answer also serves the question about unsaved
    // changes below.
    setMessageAnswerer([&](MessageRequest& r) {
      dialogs.push_back(r);
      r.reply = QString::fromStdString(path);
      return c.answer;
    });
    EXPECT_EQ(testWindow(app->mainWindow())->saveProjectAs(), c.written);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog, kDialogSaveFile);
    EXPECT_EQ(dialogs[0].title.toStdString(), "Save Solvane file");
    EXPECT_EQ(dialogs[0].filter.toStdString(), "Solvane file (*.solvane)");
    EXPECT_EQ(std::filesystem::exists(path), c.written);
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), c.written ? path : room);
    EXPECT_EQ(app->hasUnsavedChanges(), !c.written);
    // File > Open asks exactly while something is unsaved.
    dialogs.clear();
    // After a written save nothing is asked and the answer is true. After a cancelled one the box
    // comes, is answered Cancel, and the result is false.
    EXPECT_TRUE(app->confirmDiscardChanges() == c.written);
    EXPECT_EQ(dialogs.size(), c.written ? 0u : 1u);
    if (c.written) {
      // The file is read by a separate JSON reader, which looks for a "camera" member at the top
      // level; this also shows that the saved text is valid JSON.
      EXPECT_EQ(projecttest::python(folder, "import json, sys\nprint('camera' in json.load(open(sys.argv[1])))\n", path),
                c.cameraSection ? "True\n" : "False\n");
      // One further edit makes the scene ask again.
      app->pushScenePropChange("camFov", QVariant(60.0), false);
      EXPECT_TRUE(app->hasUnsavedChanges());
      dialogs.clear();
      // Only the box matters here, so the result is not looked at.
      app->confirmDiscardChanges();
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].title.toStdString(), "Open new scene and lose changes?");
    }
  }
}

// One edit of each kind is made, two for the positions, and every count must appear in the record
// sent by the save. Opening another scene then sends a second record for the scene being closed.
TEST_F(ProjectReplayRoom, TheSceneSaveRecordCountsTheChangesAndTheClosingOneSaysNoSave) {
  app->telemetry()->enabled = true;
  ZUtils::Table<zvdx::MovableUID, 100> one;
  one.setCount(1);
  for (const char* path : {"Props/Crates/Crate 1", "Props/Crates/Crate 2"}) {
    one[0] = idOf(path);
    scene().applyTransformation(&one, ZUtils::Transform(ZUtils::Matrix(), {0, 0.5f, 0}), zvdx::CoordinateSpace::kWorld);
    ToviraApp::markTransformsModified(app.get(), &one);
  }
  one[0] = idOf("Room/Floor");
  scene().setObjectsVisibility(&one, false);
  ToviraApp::gui_updateVisibility(app.get(), &one, false);
  TableOfModifiedMaterialAssignment assignments;
  // The record names the object first and then its new material. Taking the material of Crate 1
  // gives an index that is known to exist in this scene.
  assignments.records.push_back(
      {{}, idOf("Room/Floor"), scene().getObjectMaterial(idOf("Props/Crates/Crate 1")), zvdx::kInvalidMaterialIndex});
  app->applyMaterialAssignments(assignments);
  ASSERT_NO_FATAL_FAILURE(appendBox());
  addSlot("Walk");
  one[0] = idOf("Props/Sphere");
  scene().setPivots(&one, {0.25f, -0.5f, 1}, zvdx::CoordinateSpace::kLocal);
  ToviraApp::markPivotsModified(app.get(), &one);
  app->onObjectsDelete(idOf("Lights/Light back"), true, true);
  // The number so far is remembered and the checks are relative to it, so a record sent while the
  // room was started does not matter.
  const int sent = app->telemetry()->sentSceneSaves;
  saveAs("telemetry.solvane");
  ASSERT_EQ(app->telemetry()->sentSceneSaves, sent + 1);
  const std::string saved = decoded("EventSceneSave", app->telemetry()->lastSentSceneSave);
  // The line break belongs to the searched text: without it "changed_positions: 2" would also be
  // found in "changed_positions: 20".
  for (const char* line : {"changed_positions: 2\n", "changed_visibility: 1\n", "changed_mtls: 1\n",
                           "merged_scenes: 1\n", "saved_cameras: 1\n", "changed_pivots: 1\n",
                           "deleted_objects: 1\n", "settings {"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
  EXPECT_EQ(saved.find("no_save"), std::string::npos) << saved;

  // Opening the room closes the edited scene, which sends one more record. It repeats the counts
  // but carries "no_save: true", even though the scene was saved shortly before.
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ASSERT_EQ(app->telemetry()->sentSceneSaves, sent + 2);
  const std::string closed = decoded("EventSceneSave", app->telemetry()->lastSentSceneSave);
  EXPECT_NE(closed.find("no_save: true\n"), std::string::npos) << closed;
  EXPECT_NE(closed.find("changed_positions: 2\n"), std::string::npos) << closed;
}

// A project with one package and one appended file is saved, the file is moved, and a new
// application opens the project. Saving it once more must give the same import records.
TEST_F(ProjectReplayRoom, APackageAndAnAppendedFileFoundBesideTheSceneSurviveTheRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
  const int32_t oak = app->quaselMaterials.value(QStringLiteral("oak"), zvdx::kInvalidMaterialIndex);
  ASSERT_NE(oak, zvdx::kInvalidMaterialIndex);
  TableOfModifiedMaterialAssignment assignments;
  // The floor gets the package's material, so the replay has to import the package and also
  // connect the new material to an object.
  assignments.records.push_back({{}, idOf("Room/Floor"), oak, zvdx::kInvalidMaterialIndex});
  app->applyMaterialAssignments(assignments);
  ASSERT_NO_FATAL_FAILURE(appendBox());
  const std::string first = saveAs("round.solvane");
  // The appended file moves beside the main scene.
  std::filesystem::rename(box, scenes + "/box.zvscene");

  // A fresh application opens the project.
  log.reset();
  // The test client goes with the application, so "client" is invalid until the new one is stored
  // below. servePackages writes through that pointer and must therefore come after.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(startWithRoom(room));
  auto owned = std::make_unique<TestQuaselClient>();
  client = owned.get();
  app->setQuaselClient(std::move(owned));
  servePackages();
  EXPECT_TRUE(reopen(first));
  EXPECT_TRUE(asked.empty()) << asked.front().text.toStdString();
  // The log gives both places: the path stored in the project, where nothing is left, and the file
  // found beside the main scene.
  EXPECT_TRUE(logHas("Imported file " + box + " resolved to " + scenes + "/box.zvscene")) << logText();
  ASSERT_EQ(app->importedScenes.size(), 2u);
  // The records keep the order in which the imports were made: the package first, then the file.
  EXPECT_TRUE(app->importedScenes[0].quasel);
  EXPECT_FALSE(app->importedScenes[1].quasel);
  const zvdx::MaterialManager::MaterialEx* floor = scene().materialManager->getMaterial(
      scene().getObjectMaterial(idOf("Room/Floor")));
  ASSERT_NE(floor, nullptr);
  // Compared by name, since the new application may give the material another index than the first
  // one did.
  EXPECT_STREQ(floor->sceneName.ptr(), "Oak");

  const std::string second = saveAs("round-again.solvane");
  // The first project's path is made from the second's by turning "round-again" into "round".
  // Equal lists mean that the box's record reads as it did before the move, although the file was
  // found elsewhere; the 2 rules out two empty lists.
  EXPECT_EQ(projecttest::python(folder,
                   "import json, sys\n"
                   "a = json.load(open(sys.argv[1]))['changes']['imports']\n"
                   "b = json.load(open(sys.argv[1].replace('round-again', 'round')))['changes']['imports']\n"
                   "print(a == b, len(a))\n",
                   second),
            "True 2\n");
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// Under the console wrapper nobody can cancel: a batch in which one package
// completes and the other fails ends by itself as soon as the failure is
// reported, and the failed package is counted. The test client reports the
// failure at its third refresh; the agent refuses the download, which the
// first refresh reports.
TEST_F(ProjectReplayRoom, WithoutAUserABatchWithAFailedPackageEndsAtTheFailureAndCountsIt) {
  // Oak can be downloaded and chair cannot. The loop that waits for the downloads must end at the
  // refresh that reports chair's failure, after which oak is imported and chair is left out.
  const struct {
    const char* label;
    bool overAgent;
    int refreshes;
  } cases[] = {{"test client", false, 3}, {"agent", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The test client comes first in the table because useAgent replaces it for the rest of the
    // test.
    if (c.overAgent) useAgent();
    ASSERT_NO_FATAL_FAILURE(openRoom());
    ASSERT_NO_FATAL_FAILURE(importPackage("oak"));
    ASSERT_NO_FATAL_FAILURE(importPackage("chair"));
    const std::string project = saveAs("two.solvane");
    if (c.overAgent) {
      // Both packages go missing after the save. The last argument decides the outcome: oak's
      // download works, chair's is refused.
      agent->makeMissing("oak", 2000000, false);
      agent->makeMissing("chair", 1000000, true);
      agent->mark();
    } else {
      client->missing[QStringLiteral("oak")] = 2000000;
      client->missing[QStringLiteral("chair")] = 1000000;
      client->downloads[QStringLiteral("oak")] = TestQuaselClient::kCompletes;
      client->downloads[QStringLiteral("chair")] = TestQuaselClient::kFails;
      client->failsAtRefresh = 3;
      // The client served the preparing imports as well, so its counters and the list of imported
      // revisions are emptied to show the replay alone.
      client->queued = client->refreshes = 0;
      client->importedRevisions.clear();
    }
    setQuaselServiceRunningForTests(1);
    startedFromConsoleWrapper = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reopen(project));
    // The text is not needed, but the capture has to be ended, because GoogleTest allows only one
    // at a time and the next case starts another.
    testing::internal::GetCapturedStdout();
    startedFromConsoleWrapper = false;
    EXPECT_TRUE(logHas("1 of 2 Quasel package downloads failed")) << logText();
    if (c.overAgent) {
      // Both downloads were asked for, so the refused one counts here too.
      EXPECT_EQ(agent->downloads(), 2);
      EXPECT_EQ(agent->stateQueries(), c.refreshes) << "the loop ends at the refresh that reports the failure";
      EXPECT_EQ(agent->importedRevisions("oak").size(), 1u);
      EXPECT_EQ(agent->importedRevisions("chair").size(), 0u);
      // What follows reads the test client, and that pointer is null once the agent is in use.
      continue;
    }
    client->failsAtRefresh = 1;
    EXPECT_EQ(client->queued, 2);
    EXPECT_EQ(client->refreshes, c.refreshes) << "the loop ends at the refresh that reports the failure";
    // The test client's list is keyed by package id, so 1 means that oak was imported at least
    // once and 0 that chair was not imported at all.
    EXPECT_EQ(client->importedRevisions.count(QStringLiteral("oak")), 1u);
    EXPECT_EQ(client->importedRevisions.count(QStringLiteral("chair")), 0u);
  }
}

}  // namespace
}  // namespace apptest
