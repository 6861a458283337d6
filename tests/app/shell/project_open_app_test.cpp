// Opening projects from File > Open in a started application: the root's
// loop flag, which roots are taken, a project without a root, the view
// mode, and what a damaged project or defaults file does.
#include <gtest/gtest.h>

#include "app/shell/scene_open_fixture.h"
#include "app/shell/test_main_window.h"
#include "test_data_dir.h"

namespace apptest {
namespace scene_open {

// Adds to the scene-opening fixture a way to put a project file into the scenes folder, so that a
// relative "root_filename" is looked up beside the room and the other scenes there.
class ProjectOpen : public SceneOpen {
 protected:
  // The text is written as given, so a test can hand in damaged JSON too. Cases of one test reuse
  // a name and rely on the new text replacing the old.
  std::string project(const std::string& name, const std::string& json) {
    const std::string path = scenes + "/" + name;
    writeText(path, json);
    return path;
  }
};

// A mesh root loops unless the project says otherwise.
TEST_F(ProjectOpen, AMeshRootLoopsUnlessTheProjectSaysNot) {
  const std::string mesh = scenes + "/mesh.zvmesh";
  // copy_file throws when its target exists, so the mesh is copied once, ahead of the loop, and
  // the cases share it.
  std::filesystem::copy_file(std::string(SOLVANE_TEST_DATA_DIR) + "/../fuzz/corpus/zvmesh/single.zvmesh", mesh);
  struct Case {
    std::string name, extra;
    bool loops;
  };
  // The extra text is put straight behind the "root_filename" member, so it brings its own leading
  // comma; an empty one leaves the flag out of the project.
  for (const Case& c : {Case{"no flag", "", true}, Case{"flag false", ", \"root_loop_animation\": false", false},
                        Case{"flag true", ", \"root_loop_animation\": true", true}}) {
    SCOPED_TRACE(c.name);
    const std::string file = project("mesh.solvane", "{\"root_filename\": \"mesh.zvmesh\"" + c.extra + "}");
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(file)));
    ASSERT_FALSE(app->sceneLoadFailed) << dumpLog();
    EXPECT_EQ(app->sceneProps()->mainSceneLoopAnimation(), c.loops);
    // Two names are kept apart: the scene's name is the project the user opened, the main scene's
    // is the mesh, resolved from the relative name to a full path.
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), file);
    EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), mesh);
  }
}

// Which roots a project may name: the name test, then a full open.
TEST_F(ProjectOpen, RootsOfTheModelAndMeshFormatsAreTakenAndOthersRefused) {
  struct Name {
    const char* name;
    bool taken;
  };
  // The extension counts whatever its case, and it needs a dot with something behind it: "zvscene"
  // has no dot and "a." has nothing after it, so both are refused.
  for (const Name& n : {Name{"a.zvscene", true}, Name{"a.ZVSCENE", true}, Name{"a.FBX", true}, Name{"a.bgeo", true},
                        Name{"a.zvmesh", true}, Name{"a.ABC", true}, Name{"a.dae", true}, Name{"a.move", false},
                        Name{"a.txt", false}, Name{"zvscene", false}, Name{"a.", false}})
    EXPECT_EQ(ToviraApp::isRootSceneFile(QString::fromLatin1(n.name)), n.taken) << n.name;

  // The content is no geometry at all, yet the bgeo case expects the open to return true: the
  // refusal tested here depends on the kind of file named, not on what is in it.
  const std::string bgeo = scenes + "/points.bgeo";
  writeText(bgeo, "not really points");
  const std::string move = scenes + "/take.move";
  writeText(move, "a move file");
  struct Case {
    std::string name, root;
    bool refused;
  };
  for (const Case& c : {Case{"upper-case FBX", kCompressedFbx, false}, Case{"bgeo", bgeo, false},
                        Case{"move", move, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from the room again, which gives the refused case a known name to find
    // unchanged.
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
    asked.clear();
    captureLog();
    answer(QMessageBox::Ok);  // the experimental-format notice, when one comes
    const std::string file = project("root.solvane", "{\"root_filename\": \"" + c.root + "\"}");
    EXPECT_EQ(app->onFileOpen(QString::fromStdString(file)), !c.refused);
    const std::vector<std::string> t = titles();
    // The title alone would not do, as a load that fails for another reason may use it too, so the
    // text is compared as well. The test for an empty list comes before back(), which needs an
    // element.
    const bool refusal = std::find(t.begin(), t.end(), "Error loading scene") != t.end() && !asked.empty() &&
                         asked.back().text == QStringLiteral("Solvane file refers to a main scene file that is not "
                                                             "a zvscene.\nLoading aborted.");
    EXPECT_EQ(refusal, c.refused);
    EXPECT_EQ(logHas("Solvane file '" + file + "' has associated root file: '" + c.root + "'"), !c.refused);
    if (c.refused) EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room) << "nothing changed";
  }
  // The FBX root really loads.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(project("fbx.solvane", "{\"root_filename\": \"" +
                                                                                  kCompressedFbx + "\"}"))));
  EXPECT_FALSE(app->sceneLoadFailed) << dumpLog();
  EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), kCompressedFbx);
}

// Without a root the user chooses: a new scene, the current one, or nothing.
TEST_F(ProjectOpen, AProjectWithoutARootAsksWhereItGoes) {
  // The first nine numbers are the identity matrix and the last three the offset, so an applied
  // project puts the view at 4, 5, 6.
  const std::string file = project("settings.solvane",
                                   "{\"camera\": {\"transform\": [1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6]}}");
  struct Case {
    QMessageBox::StandardButton answer;
    bool applied;
    std::string filename;  // empty: the room
  };
  for (const Case& c : {Case{QMessageBox::No, true, ""}, Case{QMessageBox::Cancel, false, ""},
                        Case{QMessageBox::Yes, true, file}}) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
    // An offset that is neither the project's nor a likely default shows whether the project was
    // applied: after Cancel the view must not be at 4, 5, 6.
    view().transform = ZUtils::Transform(ZUtils::Matrix(), {9, 9, 9});
    asked.clear();
    answer(c.answer);
    EXPECT_EQ(app->onFileOpen(QString::fromStdString(file)), c.answer != QMessageBox::Cancel);
    ASSERT_EQ(titles(), std::vector<std::string>{"Load as new scene?"});
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(view().transform.offset == ZUtils::Vector(4, 5, 6), c.applied);
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), c.filename.empty() ? room : c.filename);
    // The sphere belongs to the room. It stays for No, which applies the settings to the current
    // scene, and for Cancel, and it is gone after Yes, which starts a new scene.
    EXPECT_EQ(scene().objects.findObjectByPath("Props/Sphere") >= 0, c.answer != QMessageBox::Yes);
  }
}

TEST_F(ProjectOpen, FileOpenOfAProjectReturnsTheViewModeToBeauty) {
  const std::string file = project("settings.solvane", "{\"root_filename\": \"room.zvscene\"}");
  for (const std::string& path : {file, room}) {
    SCOPED_TRACE(path);
    // The mode is changed before each open, so the plain scene has to bring Beauty back by itself
    // and cannot profit from the project opened before it.
    testWindow(app->mainWindow())->viewModeBox()->setCurrentIndex(2);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(path)));
    EXPECT_EQ(testWindow(app->mainWindow())->viewModeBox()->currentText(), QStringLiteral("Beauty"));
  }
}

// A damaged project the user opens is reported with the log line and changes
// nothing; the same file as the program folder's defaults only logs.
TEST_F(ProjectOpen, ADamagedProjectIsReportedButADamagedDefaultsFileOnlyLogs) {
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  const std::string whole = scenes + "/whole.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(whole)));
  const std::string text = readText(whole);
  // Half of a saved project has lost at least its closing brace, so it cannot be parsed as JSON.
  const std::string cut = project("cut.solvane", text.substr(0, text.size() / 2));
  // Saving made the project the current scene name; opening the room again restores the name that
  // is compared after the failed open.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  view().transform = ZUtils::Transform(ZUtils::Matrix(), {4, 5, 6});
  view().rollDeg = 21.0f;
  asked.clear();
  captureLog();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app->onFileOpen(QString::fromStdString(cut)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string line = "Error loading Solvane file " + cut + ": ";
  EXPECT_TRUE(logHas(line)) << dumpLog();
  ASSERT_EQ(titles(), std::vector<std::string>{"Error loading .solvane file"});
  // rfind with position 0 can match only at the start, so the box's text must begin with the log
  // line, whatever reason follows.
  EXPECT_EQ(asked[0].text.toStdString().rfind(line, 0), 0u);
  EXPECT_TRUE(log->has(asked[0].text.toStdString())) << "the box says what the log says";
  EXPECT_EQ(view().transform.offset, ZUtils::Vector(4, 5, 6));
  EXPECT_EQ(view().rollDeg, 21.0f);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);

  const std::string programFolder = folder / "bin";
  std::filesystem::create_directories(programFolder);
  // The same damaged text now serves as the defaults file, so the different outcome comes from the
  // file's role and not from its content.
  std::filesystem::copy_file(cut, programFolder + "/defaults.solvane");
  ToviraApp::setApplicationFolderForTests(QString::fromStdString(programFolder));
  asked.clear();
  captureLog();
  setMessageAnswerer(nullptr);  // a box would be printed
  testing::internal::CaptureStdout();
  // The room must open in spite of the defaults, and the captured output must stay empty, since a
  // box without an answerer would show up there.
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(room)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(logHas("Error loading Solvane file " + programFolder + "/defaults.solvane: "));
  EXPECT_FALSE(app->sceneLoadFailed);
}

}  // namespace scene_open
}  // namespace apptest
