// The one scene loader in a started application on the software device:
// the room and foreign models opened, what a failed load leaves, the
// project beside a scene, the load report and its timing line, and the
// scene-start event as protoc decodes it against our schema. Boxes and
// dialogs are answered through the message layer's answerer.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/network/quasel_client_impl.h"
#include "app/shell/scene_open_fixture.h"
#include "app/shell/test_main_window.h"

namespace apptest {
namespace scene_open {

// Opening the room must leave the application in the state it had before and fill the camera
// slots, frame rate, file names and client. The checks read both the stored properties and the
// window, so a value that reaches only one of them fails.
TEST_F(SceneOpen, TheRoomLoadsWithTheStateLoadingSceneAndItsRowsSlotsAndFrameRate) {
  // Set by hand so that the check after the load can tell that the earlier state comes back once
  // LoadingScene is over.
  app->appState = ToviraApp::RenderingInteractivePaused;
  // recordState passes each report on through g_appProgress, so the old callback has to be saved
  // before the recorder is installed; otherwise the first report would call a null pointer.
  g_appProgress = app->core()->progressCallback;
  app->core()->progressCallback = &recordState;
  // The list is a global that outlives a single test, so states recorded earlier have to go first.
  g_statesSeen.clear();
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  // Without this check the loop below would pass on an empty list, that is, if the load reported
  // no progress at all.
  ASSERT_FALSE(g_statesSeen.empty());
  for (int state : g_statesSeen) EXPECT_EQ(state, ToviraApp::LoadingScene);
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractivePaused);
  EXPECT_TRUE(logHas("Scene ready."));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(slotNames(), std::vector<std::string>{"Original Camera"});
  ASSERT_FALSE(app->thumbnailPendingSlot.isNull()) << "a new slot waits for the next rendered frame";
  EXPECT_EQ(app->thumbnailPendingSlot->objectName(), QStringLiteral("Original Camera"));
  EXPECT_EQ(app->sceneCameraNames, QStringList{"Original Camera"});
  EXPECT_EQ(app->appProps()->sequenceFPS(), 24.0f);
  EXPECT_EQ(testWindow(app->mainWindow())->sequenceFpsBox()->value(), 24.0);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);
  EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), room);
  // The cast gives null if another kind of client is installed; the ASSERT then ends the test
  // before importerName() is called through it.
  const auto* client = dynamic_cast<const QuaselClientImpl*>(app->quaselClient());
  ASSERT_NE(client, nullptr) << "start-up installs the agent's client";
  EXPECT_EQ(client->importerName(), QStringLiteral("room"));
  EXPECT_EQ(testWindow(app->mainWindow())->highlightedCameraSlot, 0);
  EXPECT_EQ(testWindow(app->mainWindow())->lastSceneCameraGroup, QStringLiteral("room Cams"));
  EXPECT_TRUE(testWindow(app->mainWindow())->viewportFrame()->isHidden()) << "until more than three frames are rendered";
  EXPECT_EQ(testWindow(app->mainWindow())->viewportFrame()->objectName(), QStringLiteral("vpFrame"));
}

// Every object gets a valid row; a hidden node's row is valid and hidden.
// Objects switched by "enabled" (the environment's sun) follow the switch.
// The loader passes over nodes a file hides, so the sphere is hidden in
// the scene before the table is filled again.
TEST_F(SceneOpen, EveryObjectHasAValidRowVisibleOrHidden) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  // A path that isn't found gives a negative id. The id is used as a table index further down, so
  // the test has to stop here in that case.
  const zvdx::MovableUID sphere = scene().objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(sphere, 0);
  // The round that hides the sphere has to come second, because the sphere stays hidden in the
  // scene afterwards.
  for (bool hideSphere : {false, true}) {
    SCOPED_TRACE(hideSphere ? "sphere hidden" : "as loaded");
    if (hideSphere) {
      ZUtils::Table<zvdx::MovableUID, 100> ids;
      ids.append(sphere);
      scene().setObjectsVisibility(&ids, false);
      // Emptied first, so that the rows checked below come from the new fill and are not left over
      // from the load.
      app->objectEntries().clear();
      app->fillObjectTree(zvdx::kInvalidMovableUID);
    }
    const int objects = scene().objects.recordCount();
    ASSERT_GT(objects, 0);
    // Rows are looked up by object id, so the table needs at least one row for each id below
    // recordCount(), including ids that are no longer live.
    ASSERT_GE(app->objectEntries().size(), size_t(objects));
    int hiddenNodes = 0, visited = 0;
    for (zvdx::MovableUID id = 0; id < objects; ++id) {
      // Ids that are not live still count in recordCount(). That is why the tree's count is
      // compared with visited at the end and not with objects.
      if (!scene().objects.isLiveObject(id)) continue;
      ++visited;
      const ToviraApp::ObjectEntry& row = app->objectEntries()[size_t(id)];
      const ZUtils::CharString path = scene().objects.getFullPath(id);
      SCOPED_TRACE(path.ptr() ? path.ptr() : "?");
      // 1 is a valid row that is hidden, 3 a valid row that is shown. No further flag may be set
      // after a plain fill, so other values such as 0 or 5 fail.
      EXPECT_TRUE(row.flags == 3u || row.flags == 1u) << row.flags;
      const zvdx::Property* enabled = zvdx::findEnabledParam(app->core(), id);
      EXPECT_EQ(row.flags == 3u, enabled ? enabled->value.boolValue() : scene().isObjectVisible(id));
      // Objects with an "enabled" switch are left out of the count, so a sun that is switched off
      // in the file can't disturb the expected 0 and 1.
      if (!enabled && row.flags == 1u) ++hiddenNodes;
      EXPECT_EQ(row.currentMaterial, scene().getObjectMaterial(id));
      EXPECT_EQ(row.sceneMaterial, scene().getObjectMaterial(id));
      EXPECT_EQ(row.subtreeMaterial, zvdx::kInvalidMaterialIndex);
    }
    // Hiding the sphere may touch no other node: 0 hidden nodes as loaded, exactly 1 afterwards.
    EXPECT_EQ(hiddenNodes, hideSphere ? 1 : 0);
    EXPECT_EQ(app->objectEntries()[size_t(sphere)].flags, hideSphere ? 1u : 3u);
    EXPECT_EQ(testWindow(app->mainWindow())->objectTreeCount, visited);
  }
}

// A file with further cameras: one slot each after "Original Camera", and
// slot 0 waits for its thumbnail.
TEST_F(SceneOpen, AFileWithCamerasGetsOneSlotPerFurtherCamera) {
  ASSERT_TRUE(std::filesystem::exists(kCamerasDae)) << "package assimp-testmodels";
  // Has to be queued before the file is opened: with no answer left the answerer replies Cancel.
  answer(QMessageBox::Ok);  // the experimental-format notice
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kCamerasDae))) << dumpLog();
  EXPECT_EQ(titles(), std::vector<std::string>{"Experimental feature"});
  EXPECT_TRUE(app->appProps()->assimpExperimentalWarned());
  const zvdx::Scene& s = scene();
  // With a single camera the loop below would add nothing and the test would say nothing about
  // further cameras.
  ASSERT_GT(s.cameras.size(), 1u);
  // Slot 0 has this fixed name whatever the file calls its first camera, so the loop starts at 1.
  // Cameras A, B and C would give "Original Camera", "B", "C".
  std::vector<std::string> expected{"Original Camera"};
  // The name of a camera can be null, and building a std::string from a null pointer is undefined,
  // hence the empty string.
  for (size_t i = 1; i < s.cameras.size(); ++i) expected.push_back(s.cameras[i]->name.ptr() ? s.cameras[i]->name.ptr() : "");
  EXPECT_EQ(slotNames(), expected);
  for (int i = 0; i < app->cameraSlots().size(); ++i) EXPECT_EQ(app->cameraSlots()[i]->sceneCameraIndex, i);
  EXPECT_EQ(app->thumbnailPendingSlot.data(), app->cameraSlots()[0]);
  EXPECT_EQ(app->sceneCameraNames.size(), int(s.cameras.size()));
  // Cameras only: no stand-in geometry for the file's nodes, which would render.
  for (zvdx::MovableUID id = 0; id < s.objects.recordCount(); ++id)
    if (s.objects.isLiveObject(id)) EXPECT_LT(s.objects.getInstanceId(id), 0) << "object " << id;
  // A second foreign model asks nothing: the notice is shown once.
  asked.clear();
  // The single queued answer was used by the first open, so a notice shown again would be recorded
  // in asked and answered with Cancel.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kCamerasDae)));
  EXPECT_TRUE(asked.empty());
}

// Opens the room and then a foreign model with telemetry on, and reads each event back through
// protoc as text. Each open has to send exactly one start event.
TEST_F(SceneOpen, TheSceneStartEventDecodesWithFormatProjectAndLoadTime) {
  app->telemetry()->enabled = true;
  // One answer is enough for both files: the room asks nothing, so the notice for the second file
  // takes it.
  answer(QMessageBox::Ok);
  struct Case {
    std::string file, format;
  };
  int sent = app->telemetry()->sentSceneStarts;
  for (const Case& c : {Case{room, "zvscene"}, Case{kCamerasDae, "dae"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(c.file)));
    EXPECT_EQ(app->telemetry()->sentSceneStarts, ++sent);
    const std::string text = decodedSceneStart();
    EXPECT_NE(text.find("scene_format: \"" + c.format + "\""), std::string::npos) << text;
    // Tested as the absence of "true", which holds whether a false field is printed or left out of
    // the text.
    EXPECT_EQ(text.find("with_config: true"), std::string::npos) << text;
    EXPECT_NE(text.find("scene_id: \"" + app->currentSceneId.toStdString() + "\""), std::string::npos) << text;
    const size_t at = text.find("load_time_sec: ");
    ASSERT_NE(at, std::string::npos) << text;
    // "load_time_sec: " is 15 characters long, so the substring begins at the number; stod stops
    // at the first character that no longer belongs to it.
    EXPECT_GT(std::stod(text.substr(at + 15)), 0.0) << text;
    EXPECT_NE(text.find("safe_allocations: true"), std::string::npos) << text;
    EXPECT_NE(text.find("engine: "), std::string::npos) << text;
  }
  // The second load closed the scene the first started; the first closed
  // none that telemetry had seen start.
  EXPECT_EQ(app->telemetry()->sentSceneEnds, 1);
}

// The scene id stays empty along with the count, so loading a scene does not by itself give it an
// id.
TEST_F(SceneOpen, WithTelemetryOffNoEventIsFilled) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  EXPECT_EQ(app->telemetry()->sentSceneStarts, 0);
  EXPECT_TRUE(app->currentSceneId.isEmpty());
}

// A failed load ends in the empty scene with its default sun and the
// viewport shown; the user hears of it unless under the console wrapper.
TEST_F(SceneOpen, AFailedLoadEndsInTheEmptyScene) {
  std::string broken = readText(room);
  std::vector<std::string> lines;
  std::stringstream in(broken);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Index 6 is overwritten next, so the file must have that many lines. The rest of the text stays
  // as it was: this file can be read and fails in the parser, while the missing one fails before
  // that, which is why only this case expects a logged error.
  ASSERT_GT(lines.size(), 7u);
  lines[6] = "SettingsUnitsInfo \"broken\" { scale = float ;;; ";
  broken.clear();
  for (const std::string& line : lines) broken += line + "\n";
  const std::string brokenFile = scenes + "/broken.zvscene";
  writeText(brokenFile, broken);
  struct Case {
    std::string name, file;
    bool errorLogged;
  };
  for (const Case& c : {Case{"missing", scenes + "/missing.zvscene", false}, Case{"broken", brokenFile, true}}) {
    for (bool console : {false, true}) {
      SCOPED_TRACE(c.name + (console ? " under the console wrapper" : ""));
      // The room is loaded again for each round, so that the missing "Props/Sphere" below proves
      // that the failed load dropped a scene that was really there.
      ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
      // Cleared only after the good load, so that the boxes and log lines checked below belong to
      // the failed one.
      asked.clear();
      captureLog();
      startedFromConsoleWrapper = console;
      testing::internal::CaptureStdout();
      if (console) {
        // Under the console wrapper the load goes through the task queue, so there is no return
        // value of onFileOpen to test; the result is read from the flags and the captured output.
        auto task = std::make_shared<LoadSceneTaskInfo>();
        task->path = QString::fromStdString(c.file);
        app->queueTask(task);
        app->runTaskQueue();
      } else {
        EXPECT_FALSE(app->onFileOpen(QString::fromStdString(c.file)));
      }
      const std::string out = testing::internal::GetCapturedStdout();
      // Reset before the checks, because the next round begins by opening the room, which should
      // run as an ordinary load.
      startedFromConsoleWrapper = false;
      EXPECT_TRUE(app->sceneLoadFailed);
      EXPECT_TRUE(hasLight("Solvane Default Sun"));
      EXPECT_LT(scene().objects.findObjectByPath("Props/Sphere"), 0);
      // Qt's isVisible() is also false while a parent isn't shown, so a frame that merely hasn't
      // been hidden itself is accepted too.
      EXPECT_TRUE(testWindow(app->mainWindow())->viewportFrame()->isVisible() ||
                  !testWindow(app->mainWindow())->viewportFrame()->isHidden());
      EXPECT_TRUE(app->sceneProps()->filenameScene().isEmpty());
      if (c.errorLogged) {
        EXPECT_TRUE(logHas("Error loading scene: "));
      }
      if (console) {
        EXPECT_TRUE(asked.empty());
        // rfind with start position 0 can match only at the beginning, so this asks whether the
        // output starts with the message; more text may follow.
        EXPECT_EQ(out.rfind("ERROR: Failed to load scene file \"" + c.file + "\"!", 0), 0u) << out;
        // Put back so that an exit code from this round can't carry over into the next.
        app->autoCloseExitCode = -1;
      } else {
        ASSERT_EQ(titles(), std::vector<std::string>{"Error loading scene"});
        EXPECT_EQ(asked[0].text.toStdString(), kFailedLoadText);
        EXPECT_EQ(asked[0].kind, kMessageAlert);
      }
    }
  }
}

// The project beside a scene: ".solvane" first, then ".zvdx"; without one
// the scene states start from their defaults. File names follow how the
// scene was opened.
TEST_F(SceneOpen, TheProjectBesideTheSceneIsApplied) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  // Two marks that only the saved project carries, a view offset of (1, 2, 3) and an option of 55,
  // tell later whether it was applied. It is saved under a name that doesn't match the scene, so
  // it has no effect until it is copied to one that does.
  view().transform = ZUtils::Transform(ZUtils::Matrix(), {1, 2, 3});
  testsupport::setModified(*app->core()->rendererOptions->properties, "max_sec_intensity", zvdx::Variant(55.0f));
  const std::string saved = scenes + "/saved.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(saved)));
  const std::string beside = scenes + "/room.solvane", older = scenes + "/room.zvdx";
  struct Case {
    std::string name;
    bool solvane, zvdx;
  };
  for (const Case& c : {Case{"solvane", true, false}, Case{"zvdx", false, true}, Case{"none", false, false}}) {
    SCOPED_TRACE(c.name);
    // The round before may have left its copy, and the "none" round would then still find a
    // project. Removing a file that isn't there is no error.
    std::filesystem::remove(beside);
    std::filesystem::remove(older);
    if (c.solvane) std::filesystem::copy_file(saved, beside);
    if (c.zvdx) std::filesystem::copy_file(saved, older);
    // Added anew before each open, so that its absence afterwards shows that the load replaced the
    // sub-states.
    app->sceneStates()->createSubState(QStringLiteral("Evening"), 1);
    ASSERT_TRUE(app->sceneStates()->namesOfKind(1)->contains(QStringLiteral("Evening")));
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
    const bool applied = c.solvane || c.zvdx;
    // Comparing the result with applied tests both directions. In the "none" round the view still
    // has the offset (1, 2, 3) from the round before, so the load has to reset it.
    EXPECT_EQ(view().transform.offset == ZUtils::Vector(1, 2, 3), applied);
    EXPECT_EQ(option("max_sec_intensity")->value.floatValue() == 55.0f, applied);
    EXPECT_FALSE(app->sceneStates()->namesOfKind(1)->contains(QStringLiteral("Evening")))
        << "the defaults, or the project's own states";
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room) << "opened directly";
  }
  // Opened through its project, the scene is known by the project's name,
  // and Reload opens the project again.
  std::filesystem::remove(beside);
  std::filesystem::copy_file(saved, beside);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(beside)));
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), beside);
  EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), room);
  // Moves the view away from the saved offset, so that (1, 2, 3) after the reload can come only
  // from the project.
  view().transform = ZUtils::Transform(ZUtils::Matrix(), {7, 7, 7});
  // Switched on only now, so the start event decoded below is the one sent by the reload.
  app->telemetry()->enabled = true;
  captureLog();
  app->onFileReloadScene();
  EXPECT_TRUE(logHas("Solvane file '" + beside + "' has associated root file"));
  EXPECT_EQ(view().transform.offset, ZUtils::Vector(1, 2, 3));
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), beside);
  EXPECT_NE(decodedSceneStart().find("reloaded: true"), std::string::npos) << decodedSceneStart();
  EXPECT_NE(decodedSceneStart().find("with_config: true"), std::string::npos);
  EXPECT_FALSE(app->sceneReloadRequested);
}

TEST_F(SceneOpen, TheLoadReportNamesTheTenStepsInOrderThenTheSum) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  const std::string text = app->loadReportText.toStdString();
  EXPECT_EQ(text.rfind("Total load time: ", 0), 0u) << text;
  // Each search starts at the previous hit, so a step that is present but out of order isn't found
  // and fails like a missing one.
  size_t at = 0;
  for (const char* step : {"Scene parse", "Nodes load", "Instancers load",
                           "waiting for async geometry loading to finish", "animated parameters loading",
                           "copy geometry to GPU", "triangle geometry trees build and compact (BLAS)",
                           "bounding box tree build (TLAS)", "waiting for async RawBitmapBuffer loading to finish",
                           "waiting for async texture loading to finish", "sum of the above"}) {
    const size_t found = text.find(std::string(" s. - ") + step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << text;
    at = found;
  }
  // Compared with the whole rest of the text, so nothing may follow the sum, not even a line
  // break.
  EXPECT_EQ(text.substr(at), " s. - sum of the above") << "the sum ends the text";
  EXPECT_EQ(app->sceneStatsDialog()->loadTimeLabel->text(), app->loadReportText);
}

// The timing line of the object tree, with the load clock's hook: above 5 ms only.
TEST_F(SceneOpen, TheObjectTreeTimingLineAppearsAboveFiveMilliseconds) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  int count = 0;
  for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
    count += scene().objects.isLiveObject(id) ? 1 : 0;
  struct Case {
    int64_t took;
    bool logged;
  };
  for (const Case& c : {Case{6, true}, Case{5, false}, Case{0, false}}) {
    SCOPED_TRACE(c.took);
    // The clock gives 1000 at its first reading and 1000 plus took at the second; further readings
    // repeat the last value. 1006 - 1000 = 6 is above the limit and logged, while exactly 5 is
    // not.
    std::vector<int64_t> times{1000, 1000 + c.took};
    size_t next = 0;
    // The function refers to times and next, which end with this round, so it has to be taken out
    // again before then.
    app->loadClock = [&] { return times[std::min(next++, times.size() - 1)]; };
    captureLog();
    app->fillObjectTree(zvdx::kInvalidMovableUID);
    app->loadClock = nullptr;
    const std::string line =
        "Object tree filled with " + std::to_string(count) + " objects in " + std::to_string(c.took) + " ms !";
    EXPECT_EQ(logHas(line), c.logged);
    // The start of the line is tested on its own as well, so a line with another count or time
    // can't slip through in the rounds that expect none.
    EXPECT_EQ(logHas("Object tree filled with"), c.logged);
  }
}

}  // namespace scene_open
}  // namespace apptest
