// Saving and opening projects in the application on a copy of the room:
// the whole round trip through a fresh application, how an opened project
// finds its root scene and when it asks, what a damaged file or a failed
// save leaves behind, the defaults file and the view's thumbnail. Boxes are
// answered through the message layer's answerer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>
#include <tuple>
#include <deque>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/shell/test_main_window.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/camera_move_action.h"
#include "app_test_paths.h"
#include "support/child_process.h"
#include "app/project/undo_stack.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/project_compare.h"
#include "app/shell/project_sections.h"
#include "app/shell/project_thumbnail.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/project/undo_clock.h"
#include "support/log_capture.h"
#include "support/project_json.h"
#include "support/render_queue_project.h"
#include "support/run_tool.h"
#include "support/shortest_numbers.h"
#include "support/small_disk.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace project_file {

const std::string kPng = "/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png";
const ZUtils::Vector kEditedView(0.3f, -3.4f, 1.7f);
constexpr const char* kNewerQuestion =
    "The Solvane file was saved with a newer incompatible version of Solvane.\n"
    "Loading it in this version may work incorrectly.\nLoad it anyway?";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// solvane_console (or the program given) with args to its end, with
// application data in a folder of the run's own, in the working folder
// given (else the test's); its exit code, -1 on a timeout.
int runConsole(const testsupport::TempFolder& folder, const std::vector<std::string>& args, const std::string& name,
               const std::string& program = std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console",
               const std::string& workingFolder = std::string()) {
  testsupport::ChildProcess::Options o;
  o.args = args;
  o.workingFolder = workingFolder;
  o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  o.set = {{"XDG_DATA_HOME", folder / ("run-" + name)}, {"TMPDIR", folder.path()}};
  o.stdoutPath = folder / (name + ".out");
  o.stderrPath = folder / (name + ".err");
  testsupport::ChildProcess child(program, o);
  return child.wait(180);
}
std::string runLog(const testsupport::TempFolder& folder, const std::string& name) {
  return readText(folder / ("run-" + name) + "/Morva Group/Solvane/debug_log.txt");
}

// A clock for the undo steps, far apart, so that no two edits merge.
int64_t g_undoNow = 0;
int64_t undoNow() { return g_undoNow += 10000; }

// The comparison of saved projects, with the new objects' ids renamed in
// every section (the timeline's sun keys too), not only in "changes".
std::string compareScript() {
  std::string script = kCompareProjects;
  const std::string only = "refs(d.get(\"changes\", {}))";
  script.replace(script.find(only), only.size(),
                 "refs([v for k, v in d.items() if k not in (\"new_objects\", \"scene_graph\")])");
  return script;
}

class ProjectFileRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    scenes = folder / "scenes";
    std::filesystem::create_directories(scenes);
    const std::filesystem::path sample = std::filesystem::path(kStatesRoom).parent_path();
    for (const char* name : {"room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(sample / name, std::filesystem::path(scenes) / name);
    // The room with a multimatte, an object whose properties a project keeps.
    room = scenes + "/room.zvscene";
    writeText(room, readText(kStatesRoom) + "\nRenderChannelMultiMatte \"matte_a\" {\n  name = string \"Matte A\";\n}\n");
    setMessageAnswerer([this](const MessageRequest& r) {
      asked.push_back(r);
      if (answers.empty()) return QMessageBox::No;
      const QMessageBox::StandardButton a = answers.front();
      answers.pop_front();
      return a;
    });
    ASSERT_NO_FATAL_FAILURE(startWithRoom(room));
    asked.clear();
    captureLog();
  }
  void TearDown() override {
    log.reset();
    setMessageAnswerer(nullptr);
    setUndoClock(nullptr);
    startedFromConsoleWrapper = false;
    RoomAppTest::TearDown();
  }
  void restart(bool withRoom = false) {
    log.reset();
    app.reset();
    if (withRoom) {
      ASSERT_NO_FATAL_FAILURE(startWithRoom(room));
    } else {
      ASSERT_NO_FATAL_FAILURE(start());
    }
    asked.clear();
    captureLog();
  }
  // The application's lines from here on (start-up sets its own handler).
  void captureLog() {
    log.reset();
    log = std::make_unique<testsupport::LogCapture>();
  }
  bool logHas(const std::string& text) const { return log && log->has(text); }
  std::string logText() const {
    std::string out;
    if (log)
      for (const auto& [level, line] : log->snapshot()) out += "\n  [" + std::to_string(level) + "] " + line;
    return out;
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::MovableUID idOf(const std::string& path) { return scene().objects.findObjectByPath(path.c_str()); }
  std::string pathOf(zvdx::MovableUID id) {
    const ZUtils::CharString p = scene().objects.getFullPath(id);
    return p.ptr() ? p.ptr() : "";
  }
  zvdx::CameraParams& view() { return *zvdx::coreActiveCamera(*app->core()); }
  std::string project(const std::string& name, const std::string& json) {
    const std::string path = scenes + "/" + name;
    writeText(path, json);
    return path;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const MessageRequest& r : asked) out.push_back(r.title.toStdString());
    return out;
  }
  static ZUtils::Table<zvdx::MovableUID, 100> ids(std::initializer_list<zvdx::MovableUID> list) {
    ZUtils::Table<zvdx::MovableUID, 100> t;
    for (zvdx::MovableUID id : list) t.append(id);
    return t;
  }
  void move(zvdx::MovableUID id, const ZUtils::Transform& t) {
    const auto one = ids({id});
    scene().applyTransformation(&one, t, zvdx::CoordinateSpace::kWorld);
    ToviraApp::markTransformsModified(app.get(), &one);
  }
  int console(const std::vector<std::string>& args, const std::string& name) {
    return runConsole(folder, args, name);
  }
  std::string consoleLog(const std::string& name) const { return runLog(folder, name); }
  AnimationGroup& track(int i) { return *static_cast<AnimationGroup*>(app->animationRoot()->animations()[i]); }

  // Every kind of change the project keeps, on the loaded room; answers the
  // new lamp's path.
  std::string editRoom() {
    // The view camera and options.
    app->sceneProps()->setCamFov(52.0);
    // The room's own view, a little to the right and higher.
    view().transform = ZUtils::Transform(ZUtils::Matrix({1, 0, 0}, {0, 0.1736482f, 0.9848078f}, {0, -0.9848078f, 0.1736482f}),
                                         kEditedView);
    view().rollDeg = 12.5f;
    testsupport::setModified(*app->core()->rendererOptions->properties, "max_sec_intensity", zvdx::Variant(55.0f));
    // A slot in a group.
    app->cameraPanel().onCreateGroup(QStringLiteral("Day"), -1);
    auto* walk = new CameraConfig(app.get(), -1);
    walk->setObjectName(QStringLiteral("Walk"));
    walk->keys.resize(2);
    walk->keys[1].time = 500.0f;
    walk->groupIndex = 0;
    app->onCamNew(walk);
    // A queued render job from that slot.
    const std::shared_ptr<RenderTaskUiData> job = testsupport::newRenderTask();
    job->taskName = QStringLiteral("Walk job");
    job->camera = walk;
    app->renderStartDialog()->appendToQueue(job, true);
    // An import, new objects linked into the graph, moves, pivots, visibility.
    const float values[12] = {0, 0.5f, 0, -0.5f, 0, 0, 0, 0, 0.5f, 1.25f, -0.75f, 0.125f};
  const ZUtils::Transform placement = transformFromFloats(values);
    EXPECT_TRUE(app->appendScene(kSpider.c_str(), &placement, true, false, nullptr));
    const zvdx::MovableUID props = idOf("Props");
    auto* lamp = static_cast<zvdx::MovableObject*>(
        scene().createExtensionObject(zvdx::kObjectLight, "Lamp", {props, false, false, false}));
    EXPECT_NE(lamp, nullptr);
    ZUtils::Table<zvdx::TransformTree::ClonePair, 100> pairs;
    const zvdx::MovableUID clone =
        scene().objects.cloneObject(idOf("Props/Crates/Crate 1"), props, true, *scene().tlas, pairs);
    app->registerCreatedObjects({lamp->id, clone});
    move(idOf("Props/Crates/Crate 2"), ZUtils::Transform(ZUtils::Matrix({0, 1, 0}, {-2, 0, 0}, {0, 0, 1}), {1.5f, -2, 0.25f}));
    move(lamp->id, ZUtils::Transform(ZUtils::Matrix(), {0.5f, 1, 2.5f}));
    move(clone, ZUtils::Transform(ZUtils::Matrix(), {-1, -1, 0}));
    const auto sphere = ids({idOf("Props/Sphere")});
    scene().setPivots(&sphere, {0.25f, -0.5f, 1}, zvdx::CoordinateSpace::kLocal);
    ToviraApp::markPivotsModified(app.get(), &sphere);
    const auto floor = ids({idOf("Room/Floor")});
    scene().setObjectsVisibility(&floor, false);
    ToviraApp::gui_updateVisibility(app.get(), &floor, false);
    // A light, an object and a material assignment.
    testsupport::setModified(scene().getLightData(idOf("Lights/Light front"))->MovableObject::properties, "intensity",
                             zvdx::Variant(20.0f));
    testsupport::setModified(scene().objects.getMovableObject(idOf("Multi Mattes/Matte A"))->properties, "enabled",
                             zvdx::Variant(false));
    TableOfModifiedMaterialAssignment assignments;
    assignments.records.push_back(
        {{}, idOf("Room/Floor"), scene().getObjectMaterial(idOf("Props/Crates/Crate 1")), zvdx::kInvalidMaterialIndex});
    app->applyMaterialAssignments(assignments);
    // Scene states: every kind captured as "Evening", and a state naming them.
    SceneStatesManager& model = *app->sceneStates();
    for (int kind = 0; kind < 5; ++kind) model.createSubState(QStringLiteral("Evening"), kind);
    const QString evening = QStringLiteral("Evening");
    model.insertSceneState(1, SceneState{evening, evening, evening, evening, evening}, evening);
    // A deletion and a timeline whose sun key names the new lamp.
    app->onObjectsDelete(idOf("Lights/Light back"), true, true);
    track(2).reset();
    app->sunAnimation()->keys.append(SunKey{lamp->id, {21, 6, 2024, 12, 0, 0}, {22, 6, 2024, 18, 30, 15}});
    app->sunAnimation()->setSpan(0.0, 3.0);
    track(2).addAnimation(app->sunAnimation());
    return pathOf(lamp->id);
  }

  std::string scenes, room;
  std::vector<MessageRequest> asked;
  std::deque<QMessageBox::StandardButton> answers;
  std::unique_ptr<testsupport::LogCapture> log;
};

TEST_F(ProjectFileRoom, TheEditedRoomSavedOpenedInAFreshApplicationAndSavedAgainIsTheSameProject) {
  const std::string lamp = editRoom();
  const std::string a = scenes + "/A.solvane", b = scenes + "/B.solvane";
  app->telemetry()->enabled = true;
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), a);
  // What the save counted for the scene's telemetry.
  const ToviraApp::ProjectSaveCounts& counts = app->lastSaveCounts;
  EXPECT_EQ(counts.transforms, 3);  // the moved crate, the new lamp and clone
  EXPECT_EQ(counts.pivots, 1);
  EXPECT_EQ(counts.visibility, 1);
  EXPECT_EQ(counts.materials, 1);
  EXPECT_EQ(counts.lights, 1);
  EXPECT_EQ(counts.imports, 1);
  EXPECT_EQ(counts.deleted, 1);
  EXPECT_EQ(counts.cameraSlots, 1);

  ASSERT_NO_FATAL_FAILURE(restart());
  const size_t general = size_t(app->undoStack()->size()), camera = size_t(app->cameraUndoStack()->size());
  ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(a), true));
  EXPECT_TRUE(asked.empty()) << asked.front().text.toStdString();
  EXPECT_EQ(size_t(app->undoStack()->size()), general);
  EXPECT_EQ(size_t(app->cameraUndoStack()->size()), camera);
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), a);
  EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), room);
  // The sun key found the lamp the replay made, and the view is where it was.
  ASSERT_EQ(app->sunAnimation()->keys.count, 1);
  EXPECT_EQ(pathOf(app->sunAnimation()->keys[0].objectId), lamp);
  EXPECT_EQ(view().transform.offset, kEditedView);
  EXPECT_FLOAT_EQ(view().rollDeg, 12.5f);
  EXPECT_EQ(app->sceneProps()->camFov(), 52.0);
  EXPECT_LT(idOf("Lights/Light back"), 0);
  // The render job came back from its slot, shown again, with the project's folder.
  const ToviraRenderStartDialog& queue = *app->renderStartDialog();
  ASSERT_EQ(queue.queueTasks().size(), 1u);
  EXPECT_EQ(queue.queueTasks()[0]->taskName.toStdString(), "Walk job");
  ASSERT_NE(queue.queueTasks()[0]->camera.data(), nullptr);
  EXPECT_EQ(queue.queueTasks()[0]->camera->objectName().toStdString(), "Walk");
  EXPECT_EQ(queue.queueRowCount, 1) << "shown again in its row";
  EXPECT_EQ(std::filesystem::path(queue.outputFolder.toStdString()), std::filesystem::path(scenes));
  // The scene state came back over its five sub-states, after the one the save captured.
  EXPECT_EQ(app->sceneStates()->sceneStateNames(), QStringList({"ORIGINAL SCENE", "SAVED SCENE", "Evening"}));
  for (int kind = 0; kind < 5; ++kind)
    EXPECT_TRUE(app->sceneStates()->namesOfKind(kind)->contains(QStringLiteral("Evening"))) << kind;
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(b)));
  // A replay onto the open scene pushes nothing either.
  ASSERT_TRUE(app->pushScenePropChange("camFov", QVariant(61.0), false));
  const int generalBefore = app->undoStack()->size(), cameraBefore = app->cameraUndoStack()->size();
  ASSERT_TRUE(app->loadConfig(QString::fromStdString(a), false, true));
  EXPECT_EQ(app->undoStack()->size(), generalBefore);
  EXPECT_EQ(app->cameraUndoStack()->size(), cameraBefore);

  const std::string script = folder / "compare.py";
  writeText(script, compareScript());
  EXPECT_EQ(testsupport::runTool("python3 '" + script + "' '" + a + "' '" + b + "'"), "same\n");

  // Both render headless through onFileOpen, to the same image.
  const std::string pngA = folder / "a.png", pngB = folder / "b.png";
  for (const auto& [project, png, name] : {std::tuple{a, pngA, "a"}, std::tuple{b, pngB, "b"}})
    EXPECT_EQ(console({"-sceneFile", project, "-outputFile", png, "-ow", "320", "-oh", "180", "-samples", "16"}, name),
              0)
        << readText(folder / (std::string(name) + ".out"));
  // The root as the file names it: beside the project.
  EXPECT_NE(consoleLog("a").find("Solvane file '" + a + "' has associated root file: 'room.zvscene'"),
            std::string::npos);
  const std::string measured = projecttest::python(folder,
                                                   "import sys\n"
                                                   "from PIL import Image, ImageChops, ImageStat\n"
                                                   "a = Image.open(sys.argv[1]).convert('RGB')\n"
                                                   "b = Image.open('" + pngB + "').convert('RGB')\n"
                                                   "d = ImageStat.Stat(ImageChops.difference(a, b)).mean\n"
                                                   "print(a.size, b.size, sum(d) / 3 < 1.0, round(sum(d) / 3, 4))\n",
                                                   pngA);
  EXPECT_EQ(measured.substr(0, measured.rfind(' ')), "(320, 180) (320, 180) True") << measured;
  RecordProperty("meanAbsoluteDifference", measured.substr(measured.rfind(' ') + 1, measured.size() - measured.rfind(' ') - 2));
  // For a look at the renders: SOLVANE_KEEP_RENDERS names a folder to copy them to.
  if (const char* keep = std::getenv("SOLVANE_KEEP_RENDERS"))
    for (const std::string& png : {pngA, pngB})
      std::filesystem::copy_file(png, std::string(keep) + "/" + std::filesystem::path(png).filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(projecttest::python(folder,
                                "import json, sys\n"
                                "def keys(v):\n"
                                "    if isinstance(v, dict):\n"
                                "        return (v['sun_keys'] if 'sun_keys' in v else []) + sum((keys(x) for x in v.values()), [])\n"
                                "    return sum((keys(x) for x in v), []) if isinstance(v, list) else []\n"
                                "for p in sys.argv[1:] + ['" + b + "']:\n"
                                "    d = json.load(open(p))\n"
                                "    print(len(keys(d)), [sorted(k) for k in keys(d)][0],\n"
                                "          [e['scene_state_name'] for e in d['scene_states']['states']])\n",
                                a),
            "1 ['object', 'sun_datetime_end', 'sun_datetime_start'] ['ORIGINAL SCENE', 'SAVED SCENE', 'Evening']\n"
            "1 ['object', 'sun_datetime_end', 'sun_datetime_start'] ['ORIGINAL SCENE', 'SAVED SCENE', 'Evening']\n");
}

// Saved from the room, opened in a fresh application and saved again,
// six times over, without an edit: the same bytes each time, the lens as
// the scene gives it, every real the shortest decimal of its float, and
// what this version does not read (at the root, in "camera" and in
// "options") kept as it was.
TEST_F(ProjectFileRoom, SavesWithoutAnEditWriteTheSameBytesAndKeepWhatTheyDoNotRead) {
  const std::string first = scenes + "/first.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(first)));
  const std::string saved = readText(first);
  const std::string checks = folder / "checks.py";
  writeText(checks, std::string(testsupport::kShortestFloatPython) + R"PY(
import json, sys
reals = []
d = json.load(open(sys.argv[1]), parse_float=lambda t: reals.append(t) or float(t))
print(d["camera"]["film_gate"], d["camera"]["focal_length"], d["root_filename"])
print([(c["film_gate"], c["focal_length"]) for c in d["cameras"]])
print("not shortest:", [t for t in reals if not is_shortest_float(t)][:5])
)PY");
  EXPECT_EQ(testsupport::runTool("python3 '" + checks + "' '" + first + "'"),
            "36.0 40.0 room.zvscene\n[(36.0, 40.0)]\nnot shortest: []\n");

  std::string previous = first;
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(previous), true));
    const std::string next = scenes + "/round" + std::to_string(round) + ".solvane";
    ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(next)));
    EXPECT_EQ(readText(next), saved);
    previous = next;
  }

  // Members of a later version, and an option this one does not have.
  const std::string later = scenes + "/later.solvane";
  EXPECT_EQ(projecttest::python(folder,
                                "import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "d['future_section'] = {'list': [1, 2.5, 'x'], 'deep': {'a': None}}\n"
                                "d['camera']['lens_profile'] = 'anamorphic'\n"
                                "d['options']['future_option'] = 3\n"
                                "d['future_flag'] = True\n"
                                "json.dump(d, open('" + later + "', 'w'), indent=4)\n"
                                "print('written')\n",
                                first),
            "written\n");
  std::string kept;
  for (const char* name : {"keptA.solvane", "keptB.solvane"}) {
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(kept.empty() ? later : kept), true));
    const std::string out = scenes + "/" + name;
    ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(out)));
    if (!kept.empty()) EXPECT_EQ(readText(out), readText(kept));
    kept = out;
  }
  EXPECT_EQ(projecttest::python(folder,
                                "import json, sys\n"
                                "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
                                "top = dict(d)\n"
                                "print([k for k, v in d][-5:])\n"
                                "print(top['future_section'], dict(top['camera'])['lens_profile'],\n"
                                "      dict(top['options'])['future_option'])\n",
                                kept),
            "['render_settings', 'future_section', 'future_flag', 'changes', 'version']\n"
            "[('list', [1, 2.5, 'x']), ('deep', [('a', None)])] anamorphic 3\n");
  // A new scene starts without them.
  app->onFileNew();
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(scenes + "/new.solvane")));
  EXPECT_EQ(readText(scenes + "/new.solvane").find("future"), std::string::npos);
}

// A project folder copied elsewhere renders from its own folder, from its
// parent and by an absolute path, its root named relative to the file; an
// older file that names its root relative to another working folder finds
// it beside itself.
TEST_F(ProjectFileRoom, AProjectFolderTravelsAndOpensFromAnyWorkingFolder) {
  std::filesystem::create_directories(scenes + "/sub");
  const std::string a = scenes + "/A.solvane", b = scenes + "/sub/B.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(b)));
  const std::string roots = "import json, sys\nprint(json.load(open(sys.argv[1]))['root_filename'], "
                            "json.load(open('" + b + "'))['root_filename'])\n";
  EXPECT_EQ(projecttest::python(folder, roots, a), "room.zvscene ../room.zvscene\n");

  // The copy is all there is: the original folder goes away.
  const std::string moved = folder / "moved", copy = moved + "/copy";
  std::filesystem::create_directories(moved);
  std::filesystem::copy(scenes, copy, std::filesystem::copy_options::recursive);
  std::filesystem::rename(scenes, folder / "gone");
  // A file of an older save, its root relative to the folder above it.
  writeText(copy + "/old.solvane", "{\"root_filename\": \"copy/room.zvscene\", \"version\": 11}");
  struct Run {
    const char* name;
    std::string workingFolder, project;
  };
  const Run runs[] = {
      {"own", copy, "A.solvane"},
      {"parent", moved, "copy/A.solvane"},
      {"absolute", "/", copy + "/A.solvane"},
      {"sub", copy + "/sub", "B.solvane"},
      {"older", copy, "old.solvane"},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    const std::string png = folder / (std::string(r.name) + ".png");
    EXPECT_EQ(runConsole(folder, {"-sceneFile", r.project, "-outputFile", png, "-ow", "224", "-oh", "128", "-samples", "1"},
                         r.name, std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console", r.workingFolder),
              0)
        << readText(folder / (std::string(r.name) + ".out"));
    EXPECT_TRUE(std::filesystem::exists(png));
    // Only the older file needs the name beside it.
    EXPECT_EQ(consoleLog(r.name).find("Original root path not found") != std::string::npos,
              std::string(r.name) == "older");
  }
  EXPECT_NE(consoleLog("older").find("Using local file " + copy + "/room.zvscene"), std::string::npos);
}

// Without a window, a project that names no scene, and one cut short,
// end the run with exit code 1 and their reason printed once, as an error.
TEST_F(ProjectFileRoom, AConsoleRunStopsOnAProjectWithoutAScenePrintingTheReasonOnce) {
  const std::string a = scenes + "/A.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  const std::string text = readText(a);
  const std::string truncated = project("truncated.solvane", text.substr(0, text.size() / 2));
  const std::string rootless = project("rootless.solvane", "{\"options\": {}, \"version\": 11}");
  struct Run {
    const char* name;
    std::vector<std::string> args;
    std::string reason;  // printed once, on an "ERROR:" line
  };
  const Run runs[] = {
      {"rootless", {"-sceneFile", rootless}, "no scene to render: it has no \"root_filename\"."},
      {"truncated", {"-sceneFile", truncated}, "Failed to parse JSON file " + truncated},
      {"truncated config", {"-sceneFile", room, "-configFile", truncated}, "Failed to parse JSON file " + truncated},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.args;
    for (const char* option : {"-outputFile", "", "-ow", "224", "-oh", "128", "-samples", "1"}) args.push_back(option);
    args[args.size() - 7] = folder / (std::string(r.name) + ".png");
    EXPECT_EQ(runConsole(folder, args, r.name), 1);
    const std::string out = readText(folder / (std::string(r.name) + ".out"));
    size_t count = 0;
    for (size_t at = out.find(r.reason); at != std::string::npos; at = out.find(r.reason, at + 1)) {
      ++count;
      EXPECT_EQ(out.rfind("ERROR: ", at), out.rfind('\n', at) + 1) << out;
    }
    EXPECT_EQ(count, 1u) << out;
  }
}

// How an opened project finds its root scene, and what it asks.
TEST_F(ProjectFileRoom, OpeningFindsTheRootAsksAtMostOnceAndStopsOnBadRoots) {
  const std::string newer = "{\"version\": 12, \"root_filename\": \"" + room +
                            "\", \"camera\": {\"transform\": [1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9]}}";
  std::filesystem::create_directories(folder / "elsewhere");
  struct Case {
    const char* name;
    std::string json;
    bool wrapper;
    std::vector<QMessageBox::StandardButton> answers;
    bool result;
    std::vector<std::string> titles;      // of the boxes asked or shown, in order
    std::string logged;                   // a log line that must be there
    std::string mainScene;                // filenameMainZVScene afterwards ("" unchanged)
    bool viewMoved;                       // the file's view camera was applied
  };
  const std::string relative = "{\"root_filename\": \"room.zvscene\"}";
  const std::string local = scenes + "/room.zvscene";
  const Case cases[] = {
      {"newer, No", newer, false, {QMessageBox::No}, false, {"Load config or abort"}, "", "", false},
      {"newer, Yes", newer, false, {QMessageBox::Yes}, true, {"Load config or abort"}, "", room, true},
      {"newer under the wrapper", newer, true, {}, true, {}, "", room, true},
      {"relative root beside the project", relative, false, {}, true, {}, "", local, false},
      {"absolute root moved", "{\"root_filename\": \"/no/such/folder/room.zvscene\"}", false, {}, true, {},
       "Original root path not found, but filename exists locally. Using local file " + local, local, false},
      {"absolute Windows root moved", "{\"root_filename\": \"D:\\\\scenes\\\\room.zvscene\"}", false, {}, true, {},
       "Original root path not found, but filename exists locally. Using local file " + local, local, false},
      {"missing root", "{\"root_filename\": \"gone/nothing.zvscene\"}", false, {}, false,
       {"Error loading .solvane file"}, "Error: failed to find root file. Aborting.", "", false},
      {"image root", "{\"root_filename\": \"" + kPng + "\"}", false, {}, false, {"Error loading scene"}, "", "", false},
      {"image root under the wrapper", "{\"root_filename\": \"" + kPng + "\"}", true, {}, false, {}, "", "", false},
      {"model root", "{\"root_filename\": \"" + kSpider + "\"}", false, {}, true, {}, "", kSpider, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart());
    startedFromConsoleWrapper = c.wrapper;
    answers.assign(c.answers.begin(), c.answers.end());
    captureLog();
    const std::string path = project("open.solvane", c.json);
    const ZUtils::Vector before = view().transform.offset;
    EXPECT_EQ(app->onFileOpenConfig(QString::fromStdString(path), true), c.result);
    startedFromConsoleWrapper = false;
    EXPECT_EQ(titles(), c.titles);
    if (!asked.empty() && c.titles[0] == "Load config or abort")
      EXPECT_EQ(asked[0].text.toStdString(), kNewerQuestion);
    if (!c.logged.empty()) EXPECT_TRUE(logHas(c.logged)) << logText();
    EXPECT_EQ(app->sceneProps()->filenameMainZVScene().toStdString(), c.mainScene);
    if (!c.mainScene.empty()) {
      EXPECT_FALSE(app->sceneLoadFailed);
      EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), path);
    }
    EXPECT_EQ(view().transform.offset == ZUtils::Vector(7, 8, 9), c.viewMoved) << before.x;
  }
  // The missing root's report names the project and the root as written.
  ASSERT_NO_FATAL_FAILURE(restart());
  app->onFileOpenConfig(QString::fromStdString(project("lost.solvane", "{\"root_filename\": \"gone/x.zvscene\"}")), true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text.toStdString(), "The root file specified by lost.solvane is missing:\n\n\"gone/x.zvscene\"");
  asked.clear();
  app->onFileOpenConfig(QString::fromStdString(project("png.solvane", "{\"root_filename\": \"" + kPng + "\"}")), true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text.toStdString(), "Solvane file refers to a main scene file that is not a zvscene.\nLoading aborted.");
  EXPECT_EQ(asked[0].kind, kMessageWarning);
}

TEST_F(ProjectFileRoom, ARootlessProjectFailsUnderTheWrapperAndAsksOtherwise) {
  const std::string path = project("bare.solvane", "{\"camera\": {\"transform\": [1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9]}}");
  const QString qpath = QString::fromStdString(path);
  const int roomObjects = scene().objects.recordCount();
  struct Case {
    const char* name;
    bool wrapper;
    QMessageBox::StandardButton answer;
    bool result, newScene, applied;
  };
  const Case cases[] = {
      // A run without a window has no scene to render.
      {"wrapper", true, QMessageBox::NoButton, false, false, false},
      {"Yes", false, QMessageBox::Yes, true, true, true},
      {"No keeps the scene", false, QMessageBox::No, true, false, true},
      {"Cancel", false, QMessageBox::Cancel, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart(true));
    startedFromConsoleWrapper = c.wrapper;
    answers = {c.answer};
    EXPECT_EQ(app->onFileOpenConfig(qpath, true), c.result);
    startedFromConsoleWrapper = false;
    if (c.wrapper) {
      EXPECT_TRUE(asked.empty());
      EXPECT_TRUE(logHas("names no scene to render: it has no \"root_filename\".")) << logText();
    } else {
      ASSERT_EQ(titles(), std::vector<std::string>{"Load as new scene?"});
      EXPECT_EQ(asked[0].text.toStdString(),
                "The file is not associated with a zvscene or other supported file.\nPress Yes to open it as a new "
                "scene.\nPress No to apply it to the current scene.");
      EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    }
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), c.newScene ? path : room);
    EXPECT_EQ(scene().objects.recordCount() == roomObjects, !c.newScene);
    EXPECT_EQ(view().transform.offset == ZUtils::Vector(7, 8, 9), c.applied);
  }
}

// A damaged file applies nothing and is reported; a folder that became a file, a failed
// write and a dotted folder name cost nothing that was there.
TEST_F(ProjectFileRoom, ADamagedProjectChangesNothing) {
  editRoom();
  const std::string a = scenes + "/A.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  const std::string text = readText(a);
  const std::string truncated = project("truncated.solvane", text.substr(0, text.size() / 2));
  ASSERT_NO_FATAL_FAILURE(restart(true));
  view().transform = ZUtils::Transform(ZUtils::Matrix(), {4, 5, 6});
  view().rollDeg = 33.0f;
  const int objects = scene().objects.recordCount();
  captureLog();
  for (bool withScene : {true, false}) {
    EXPECT_FALSE(app->onFileOpenConfig(QString::fromStdString(truncated), withScene));
    EXPECT_TRUE(logHas("Error loading Solvane file " + truncated + ": ")) << logText();
    EXPECT_EQ(view().transform.offset, ZUtils::Vector(4, 5, 6));
    EXPECT_EQ(view().rollDeg, 33.0f);
    EXPECT_EQ(scene().objects.recordCount(), objects);
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), room);
    // The user asked for the load: the box tells the log line.
    ASSERT_EQ(titles(), std::vector<std::string>{"Error loading .solvane file"});
    EXPECT_EQ(asked[0].text.toStdString().rfind("Error loading Solvane file " + truncated + ": ", 0), 0u);
    EXPECT_EQ(asked[0].kind, kMessageAlert);
    asked.clear();
  }
}

// File > Save and Save As on a full disk: the box and the log say why, and
// the project saved before stays byte for byte with nothing beside it.
TEST_F(ProjectFileRoom, ASaveOnAFullDiskNamesTheReasonAndKeepsTheOldProject) {
  testsupport::SmallDisk disk(512 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string path = disk / "room.solvane";
  editRoom();
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(path)));
  const std::string old = readText(path);
  ASSERT_GT(old.size(), 1000u);
  ASSERT_TRUE(disk.leaveFree(0));
  for (const bool saveAs : {false, true}) {
    SCOPED_TRACE(saveAs ? "Save As" : "Save");
    app->sceneProps()->setFilenameScene(QString::fromStdString(path));
    asked.clear();
    captureLog();
    EXPECT_FALSE(saveAs ? app->onFileSaveConfigAs(QString::fromStdString(path)) : app->onFileSaveConfig());
    ASSERT_EQ(titles(), std::vector<std::string>{"Error saving Solvane file"});
    EXPECT_NE(asked[0].text.toStdString().find("\nFailed to write JSON file " + path + ": No space left on device"),
              std::string::npos)
        << asked[0].text.toStdString();
    EXPECT_TRUE(logHas("No space left on device")) << logText();
    EXPECT_EQ(readText(path), old);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"room.solvane"});
  }
}

TEST_F(ProjectFileRoom, SavesThatCannotWriteReportAndKeepWhatWasThere) {
  const std::string blocked = scenes + "/blocked";
  writeText(blocked, "a file where a folder was");
  struct Case {
    const char* name;
    std::string sceneFile;  // filenameScene before the save
    std::string saveAs;     // empty: File > Save
    std::string text;
  };
  const Case cases[] = {
      {"beside a scene", blocked + "/room.zvscene", "",
       "Couldn't save next to\n" + blocked + "/room.zvscene\nFailed to open file " + blocked +
           "/room.solvane for writing: Not a directory"},
      {"over a project", blocked + "/p.solvane", "",
       "Couldn't save " + blocked + "/p.solvane\nFailed to open file " + blocked +
           "/p.solvane for writing: Not a directory"},
      {"save as", room, blocked + "/x.solvane",
       "Couldn't save to\n" + blocked + "/x.solvane\nFailed to open file " + blocked +
           "/x.solvane for writing: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->sceneProps()->setFilenameScene(QString::fromStdString(c.sceneFile));
    asked.clear();
    captureLog();
    const bool saved = c.saveAs.empty() ? app->onFileSaveConfig()
                                        : app->onFileSaveConfigAs(QString::fromStdString(c.saveAs));
    EXPECT_FALSE(saved);
    ASSERT_EQ(titles(), std::vector<std::string>{"Error saving Solvane file"});
    EXPECT_EQ(asked[0].text.toStdString(), c.text);
    EXPECT_EQ(asked[0].kind, kMessageWarning);
    EXPECT_TRUE(logHas("Error writing " + (c.saveAs.empty() ? app->projectPathOf(QString::fromStdString(c.sceneFile)).toStdString() : c.saveAs) + ": "))
        << logText();
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), c.sceneFile);
  }
  // Without an answerer, offscreen, the box is printed (and logged).
  setMessageAnswerer(nullptr);
  captureLog();
  EXPECT_FALSE(app->onFileSaveConfigAs(QString::fromStdString(blocked + "/y.solvane")));
  EXPECT_TRUE(logHas("WARNING: Couldn't save to\n" + blocked + "/y.solvane")) << logText();

  // A save that dies of the file-size limit leaves the old project whole.
  const std::string a = scenes + "/A.solvane";
  app->sceneProps()->setFilenameScene(QString::fromStdString(room));
  editRoom();
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  const std::string before = testsupport::runTool("sha256sum < '" + a + "'");
  ASSERT_GT(readText(a).size(), 2048u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(app->saveConfig(QString::fromStdString(a), false, false, false) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  EXPECT_EQ(testsupport::runTool("sha256sum < '" + a + "'"), before);
  EXPECT_TRUE(app->loadConfig(QString::fromStdString(a), false, true));

  // A dotted folder name: the project stays beside the scene.
  testsupport::TempFolder t;
  std::filesystem::create_directories(t / "my.folder");
  app->sceneProps()->setFilenameScene(QString::fromStdString(t / "my.folder/room"));
  ASSERT_TRUE(app->onFileSaveConfig());
  EXPECT_TRUE(std::filesystem::exists(t / "my.folder/roomsolvane"));
  std::set<std::string> inT;
  for (const auto& e : std::filesystem::directory_iterator(t.path())) inT.insert(e.path().filename().string());
  EXPECT_EQ(inT, std::set<std::string>{"my.folder"});
  EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), t / "my.folder/roomsolvane");
}

// What a save does besides writing, in one table.
TEST_F(ProjectFileRoom, SavingMarksTheStacksNamesTheProjectAndUpdatesTheCustomPreset) {
  const std::string preset = folder / "Morva Group/Solvane/custom_quality_preset.json";
  struct Case {
    const char* name;
    std::string sceneFile;
    std::string saveAs;
    bool result;
    std::string sceneFileAfter;
    bool presetWritten;
  };
  setUndoClock(&undoNow);
  double edits = 0.0;
  const Case cases[] = {
      {"unnamed scene", "", "", false, "", false},
      {"save beside the scene", room, "", true, scenes + "/room.solvane", true},
      {"save over the project", scenes + "/room.solvane", "", true, scenes + "/room.solvane", true},
      {"save as", room, scenes + "/other.solvane", true, scenes + "/other.solvane", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(preset);
    std::filesystem::remove(scenes + "/room.solvane");
    app->sceneProps()->setFilenameScene(QString::fromStdString(c.sceneFile));
    // An edit on each stack, so that only the save makes them clean.
    edits += 1.0;
    app->pushScenePropChange("camFov", QVariant(40.0 + edits), false);
    app->pushScenePropChange("camFocusDistance", QVariant(3.0 + edits), true);
    ASSERT_TRUE(app->hasUnsavedChanges());
    const bool saved = c.saveAs.empty() ? app->onFileSaveConfig()
                                        : app->onFileSaveConfigAs(QString::fromStdString(c.saveAs));
    EXPECT_EQ(saved, c.result);
    EXPECT_EQ(app->hasUnsavedChanges(), !c.result);
    EXPECT_EQ(app->cameraUndoStack()->isClean(), c.result);
    EXPECT_EQ(app->sceneProps()->filenameScene().toStdString(), c.sceneFileAfter);
    EXPECT_EQ(std::filesystem::exists(preset), c.presetWritten);
    if (c.sceneFile.empty()) EXPECT_TRUE(asked.empty() || asked.back().title == "Error saving Solvane file");
    asked.clear();
  }
  app->sceneProps()->setFilenameScene(QString());
  EXPECT_FALSE(app->saveConfig(QString(), false, false, true)) << "no scene file name, no path";
}

TEST_F(ProjectFileRoom, AFeatureTestLoadSetsTheTestSettings) {
  const std::string path = project("test.solvane", "{}");
  app->appProps()->setFeatureTestMode(true);
  app->appProps()->setNumTestAASamples(7);
  app->appProps()->setSnapshotSamples(100);
  scene().setDispatchSplitting(true, 2);
  ASSERT_NE(scene().dispatchSplitting, 0);
  ASSERT_TRUE(app->loadConfig(QString::fromStdString(path), false, false));
  EXPECT_EQ(scene().dispatchSplitting, 0);
  EXPECT_EQ(app->appProps()->snapshotSamples(), 7);
  EXPECT_TRUE(app->sceneProps()->isTestScene());
  app->appProps()->setFeatureTestMode(false);
}

// The defaults file: its permissions after a save, what it holds and what
// reading it back applies.
TEST_F(ProjectFileRoom, TheDefaultsFileKeepsTheOwnersAccessAndHoldsOnlyTheViewAndOptions) {
  const std::string defaults = ToviraApp::defaultConfigPath().toStdString();
  EXPECT_EQ(defaults, folder / "Morva Group/Solvane/defaults.solvane");
  std::filesystem::create_directories(std::filesystem::path(defaults).parent_path());
  writeText(defaults, "{}");
  ASSERT_EQ(chmod(defaults.c_str(), 0644), 0);
  editRoom();
  app->sceneProps()->setCamDof(true);
  app->animationRoot()->setTime(1.5, false);
  // Through the main window's command, answered Yes.
  answers = {QMessageBox::Yes};
  ASSERT_TRUE(testWindow(app->mainWindow())->onSaveSceneSettingsAsDefault());
  ASSERT_EQ(titles(), std::vector<std::string>{"Confirm Settings Overwrite"});
  EXPECT_EQ(asked[0].text.toStdString(), "Overwrite default scene settings file with current settings?");
  EXPECT_EQ(testsupport::runTool("stat -c %a '" + defaults + "'"), "644\n");
  EXPECT_EQ(testWindow(app->mainWindow())->cameraResetValues().value(QStringLiteral("camFov")), 52.0);
  EXPECT_EQ(projecttest::python(folder,
                                "import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "print(list(d), 'dof' in d['camera'], 'thumbnail' in d['camera'])\n",
                                defaults),
            "['camera', 'options', 'post_process', 'additional_options', 'version'] False False\n");
  // No owner access at all: the save gives it back, without write for others.
  ASSERT_EQ(chmod(defaults.c_str(), 0006), 0);
  ASSERT_TRUE(app->saveDefaultConfig());
  EXPECT_EQ(testsupport::runTool("stat -c %a '" + defaults + "'"), "604\n");

  // Read back into a fresh application: the camera and the options, no
  // timeline values, no scene changes.
  ASSERT_NO_FATAL_FAILURE(restart(true));
  // A timeline of 1 s, so the time stands where it is put.
  app->sceneAnimation()->setSpan(0.0, 1.0);
  app->animationRoot()->setTime(0.25, false);
  captureLog();
  ASSERT_TRUE(app->loadDefaultConfig());
  EXPECT_TRUE(logHas("Default config loaded successfully.")) << logText();
  EXPECT_EQ(app->sceneProps()->camFov(), 52.0);
  EXPECT_EQ(view().transform.offset, kEditedView);
  EXPECT_EQ(app->core()->rendererOptions->properties->find("max_sec_intensity")->value.floatValue(), 55.0f);
  EXPECT_EQ(app->animationRoot()->time(), 0.25);
  EXPECT_GE(idOf("Lights/Light back"), 0);
  EXPECT_EQ(app->importedScenes.size(), 0u);
  // A failed save of the defaults file is reported by the command.
  std::filesystem::remove(defaults);
  std::filesystem::create_directories(defaults);  // a folder in its place
  answers = {QMessageBox::Yes};
  asked.clear();
  EXPECT_FALSE(testWindow(app->mainWindow())->onSaveSceneSettingsAsDefault());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Confirm Settings Overwrite", "Error"}));
  EXPECT_EQ(asked.back().text.toStdString(), "Failed to write settings");
}

// A newer defaults file loads without a question.
TEST_F(ProjectFileRoom, TheDefaultsFileOfANewerVersionLoadsWithoutAQuestion) {
  const std::string defaults = ToviraApp::defaultConfigPath().toStdString();
  std::filesystem::create_directories(std::filesystem::path(defaults).parent_path());
  writeText(defaults, "{\"version\": 12, \"camera\": {\"hfov_deg\": 33}}");
  EXPECT_TRUE(app->loadDefaultConfig());
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(app->sceneProps()->camFov(), 33.0);
}

// The view's thumbnail: a 144 x 81 PNG of the room after two frames, none
// right after a restart.
TEST_F(ProjectFileRoom, TheViewThumbnailNeedsTwoAccumulatedFrames) {
  app->appProps()->setResolutionFilter(2);  // the request as it is
  app->onResolutionChange(640, 360);
  ASSERT_EQ(QSize(app->core()->outputWidth, app->core()->outputHeight), QSize(640, 360));
  ASSERT_TRUE(tickSamples(2));
  const std::string with = scenes + "/with.solvane", without = scenes + "/without.solvane";
  // Without, then with: a save that changes nothing else keeps the
  // project's thumbnail once it has one.
  app->core()->restartRendering(2, true, false);
  ASSERT_TRUE(app->saveConfig(QString::fromStdString(without), false, false, true));
  // A restart shows previews first: wait for the samples, not for frames.
  ASSERT_TRUE(tickSamples(2));
  ASSERT_TRUE(app->saveConfig(QString::fromStdString(with), false, false, true));
  const std::string png = folder / "thumbnail.png";
  EXPECT_EQ(projecttest::python(folder,
                                "import base64, io, json, sys\n"
                                "from PIL import Image\n"
                                "c = json.load(open(sys.argv[1]))['camera']\n"
                                "i = Image.open(io.BytesIO(base64.b64decode(c['thumbnail'])))\n"
                                "i.save('" + png + "')\n"
                                "print(i.format, i.size, len(set(i.convert('RGB').getdata())) > 50)\n"
                                "print('thumbnail' in json.load(open('" + without + "'))['camera'])\n",
                                with),
            "PNG (144, 81) True\nFalse\n");
  if (const char* keep = std::getenv("SOLVANE_KEEP_RENDERS"))
    std::filesystem::copy_file(png, std::string(keep) + "/thumbnail.png", std::filesystem::copy_options::overwrite_existing);
}

// The view's thumbnail is rendered anew at every save: a save that changes
// nothing else keeps the project's own, so the file stays byte for byte;
// a change writes the view's.
TEST_F(ProjectFileRoom, ASaveThatChangesNothingKeepsTheProjectsThumbnail) {
  app->appProps()->setResolutionFilter(2);
  app->onResolutionChange(640, 360);
  // A change shows previews first: wait for the samples, not for frames.
  ASSERT_TRUE(tickSamples(2));
  const std::string with = scenes + "/with.solvane";
  ASSERT_TRUE(app->saveConfig(QString::fromStdString(with), false, false, true));
  const std::string thumbnailOf = "import json, sys\nprint(json.load(open(sys.argv[1]))['camera'].get('thumbnail', '')[:40])\n";
  const std::string original = projecttest::python(folder, thumbnailOf, with);
  ASSERT_GT(original.size(), 20u) << "the first save has the view's thumbnail";

  const struct {
    const char* name;
    int samples;  // rendered before the save: a view thumbnail of its own from 2
    bool edit;
  } cases[] = {{"at once", 0, false}, {"after frames", 4, false}, {"after an edit", 4, true}};
  std::string previous = with;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(previous), true));
    app->appProps()->setResolutionFilter(2);
    app->onResolutionChange(640, 360);
    if (c.samples > 0) ASSERT_TRUE(tickSamples(c.samples));
    if (c.edit) ASSERT_TRUE(app->pushScenePropChange("camFov", QVariant(61.0), false));
    const std::string next = scenes + "/" + std::string(c.name) + ".solvane";
    ASSERT_TRUE(app->saveConfig(QString::fromStdString(next), false, false, true));
    if (!c.edit) {
      EXPECT_EQ(readText(next), readText(with));
      // Saved twice: the second save keeps what the first wrote.
      ASSERT_TRUE(app->saveConfig(QString::fromStdString(next + ".2"), false, false, true));
      EXPECT_EQ(readText(next + ".2"), readText(with));
    } else {
      EXPECT_NE(readText(next), readText(with));
      const std::string thumbnail = projecttest::python(folder, thumbnailOf, next);
      EXPECT_GT(thumbnail.size(), 20u);
    }
    previous = next;
  }
}

TEST(ProjectThumbnail, TheBitmapIsTopDownWithItsPixelsAtOffset56) {
  // Two rows of blue, green, red, alpha bytes: red and green on top.
  const uint8_t pixels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  const QByteArray bmp = topDownBmp(pixels, 2, 2);
  ASSERT_EQ(bmp.size(), 56 + 16);
  EXPECT_EQ(bmp.left(2), QByteArray("BM"));
  EXPECT_EQ(bmp[10], char(56));
  EXPECT_EQ(bmp[14], char(40));
  const QImage image = QImage::fromData(bmp, "BMP");
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(image.pixel(1, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(image.pixel(0, 1) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(topDownBmp(pixels, 0, 2).isEmpty());
}

TEST(ProjectFileNames, ProjectPathsAndRootSceneFiles) {
  const struct {
    const char* in;
    const char* project;
    bool isProject, isRoot;
  } cases[] = {
      {"/t/room.zvscene", "/t/room.solvane", false, true},
      {"/t/ROOM.ZVSCENE", "/t/ROOM.solvane", false, true},
      {"/t/p.SOLVANE", "/t/p.solvane", true, false},
      {"/t/p.Zvdx", "/t/p.solvane", true, false},
      {"/t/my.folder/room", "/t/my.folder/roomsolvane", false, false},
      {"D:\\my.folder\\room", "D:\\my.folder\\roomsolvane", false, false},
      {"/t/model.obj", "/t/model.solvane", false, true},
      {"/t/model.FBX", "/t/model.solvane", false, true},
      {"/t/cache.zvmesh", "/t/cache.solvane", false, true},
      {"/t/points.bgeo", "/t/points.solvane", false, true},
      {"/t/picture.png", "/t/picture.solvane", false, false},
      {"/t/notes.txt", "/t/notes.solvane", false, false},
  };
  for (const auto& c : cases) {
    const QString in = QString::fromUtf8(c.in);
    EXPECT_EQ(ToviraApp::projectPathOf(in).toStdString(), c.project) << c.in;
    EXPECT_EQ(ToviraApp::isProjectFile(in), c.isProject) << c.in;
    EXPECT_EQ(ToviraApp::isRootSceneFile(in), c.isRoot) << c.in;
  }
}

// The real program under its console wrapper.
class ProjectFileProcess : public ::testing::Test {
 protected:
  // Mean of the image's channels, in levels.
  std::string meanOf(const std::string& png) {
    return projecttest::python(T, "import sys\nfrom PIL import Image, ImageStat\n"
                                  "print('%.3f' % (sum(ImageStat.Stat(Image.open(sys.argv[1]).convert('RGB')).mean) / 3))\n",
                               png);
  }
  testsupport::TempFolder T;
};

// A white diffuse ball in a closed white box with one small light renders
// brighter with four bounces than with the default two, whether the bounces
// come from -configFile, from the project beside the scene, or from a
// project given alone, which brings the scene it names.
TEST_F(ProjectFileProcess, BouncesFromAConfigFileReachTheJob) {
  const std::string roomFolder = std::filesystem::path(kStatesRoom).parent_path().string();
  std::filesystem::create_directories(T / "beside");
  EXPECT_EQ(projecttest::python(T,
                                "import sys, os\n"
                                "sys.path.insert(0, '" + roomFolder + "')\n"
                                "import make_room as m\n"
                                "view = m.transform(((1, 0, 0), (0, 0.1736482, 0.9848078), (0, -0.9848078, 0.1736482)), (0, -1.8, 1.4))\n"
                                "text = m.HEADER + ''.join([\n"
                                "    m.mesh_block('mesh_box', m.box((-2, -2, 0), (2, 2, 3), True, 1.0)),\n"
                                "    m.mesh_block('mesh_ball', m.sphere(0.7, 24, 48)),\n"
                                "    m.brdf('brdf_white', (0.9, 0.9, 0.9)),\n"
                                "    'SettingsUnitsInfo \"units\" {\\n  meters_scale = float 1;\\n  scene_upDir = vector(0 0 1);\\n}\\n\\n',\n"
                                "    'RenderView \"view\" {\\n  transform = %s;\\n  fov = float 1.2;\\n}\\n\\n' % view,\n"
                                "    'CameraPhysical \"camera_physical\" {\\n  f_number = float 8;\\n  shutter_speed = float 60;\\n  ISO = float 200;\\n  exposure = int 0;\\n}\\n\\n',\n"
                                "    m.rect_light('light', 'Light', (0, 0.5, 2.95), (0.3, 0.3), 40),\n"
                                "    m.node('node_box', 'Box', 'scene/Box', 'mesh_box', 'mtl_white', m.transform()),\n"
                                "    m.node('node_ball', 'Ball', 'scene/Ball', 'mesh_ball', 'mtl_white', m.transform(offset=(0, 0.6, 0.7))),\n"
                                "])\n"
                                "for p in (sys.argv[1], os.path.join(os.path.dirname(sys.argv[1]), 'beside', 'S.zvscene')):\n"
                                "    open(p, 'w').write(text)\n"
                                "print('written')\n",
                                T / "S.zvscene"),
            "written\n");
  const std::string bounces = "{\"options\": {\"num_gi_bounces\": 4}, \"version\": 11}";
  writeText(T / "P.solvane", bounces);
  writeText(T / "beside/S.solvane", bounces);
  writeText(T / "Q.solvane", "{\"root_filename\": \"S.zvscene\", \"options\": {\"num_gi_bounces\": 4}, \"version\": 11}");
  const std::vector<std::string> job = {"-outputFile", "", "-ow", "320", "-oh", "180", "-samples", "4"};
  struct Run {
    const char* name;
    std::vector<std::string> scene;
  } runs[] = {
      {"two", {"-sceneFile", T / "S.zvscene"}},
      {"config", {"-sceneFile", T / "S.zvscene", "-configFile", T / "P.solvane"}},
      {"beside", {"-sceneFile", T / "beside/S.zvscene"}},
      {"alone", {"-configFile", T / "Q.solvane"}},
  };
  std::map<std::string, double> mean;
  for (const Run& r : runs) {
    std::vector<std::string> args = r.scene;
    args.insert(args.end(), job.begin(), job.end());
    const std::string png = T / (std::string(r.name) + ".png");
    args[r.scene.size() + 1] = png;
    ASSERT_EQ(runConsole(T, args, r.name), 0) << readText(T / (std::string(r.name) + ".out"));
    mean[r.name] = std::stod(meanOf(png));
    RecordProperty(std::string("mean_") + r.name, std::to_string(mean[r.name]));
  }
  EXPECT_GT(mean["config"], mean["two"] * 1.03 + 1.0) << mean["config"] << " " << mean["two"];
  EXPECT_NEAR(mean["config"], mean["beside"], 0.5);
  EXPECT_NEAR(mean["alone"], mean["beside"], 0.5) << "the project alone renders its scene";
}

// A program-folder defaults file that does not parse gives way to the
// per-user one.
TEST_F(ProjectFileProcess, ADamagedProgramFolderDefaultsFileLetsThePerUserOneLoad) {
  const std::string bin = T / "bin";
  std::filesystem::create_directories(bin);
  for (const char* program : {"solvane", "solvane_console"})
    std::filesystem::copy_file(std::string(SOLVANE_TEST_BIN_DIR) + "/" + program, bin + "/" + program);
  for (const char* beside : {"plugins", "data", "networking"})
    if (std::filesystem::exists(std::string(SOLVANE_TEST_BIN_DIR) + "/" + beside))
      std::filesystem::create_directory_symlink(std::string(SOLVANE_TEST_BIN_DIR) + "/" + beside, bin + "/" + beside);
  writeText(bin + "/defaults.solvane", "{\"camera\": ");
  const std::string user = T / "run-defaults/Morva Group/Solvane";
  std::filesystem::create_directories(user);
  writeText(user + "/defaults.solvane", "{\"camera\": {\"hfov_deg\": 40}, \"version\": 11}");
  ASSERT_EQ(runConsole(T, {"-sceneFile", kStatesRoom, "-outputFile", T / "d.png", "-ow", "128", "-oh", "128",
                           "-samples", "1"},
                       "defaults", bin + "/solvane_console"),
            0)
      << readText(T / "defaults.out");
  const std::string log = runLog(T, "defaults");
  const size_t failed = log.find("Error loading Solvane file " + bin + "/defaults.solvane: ");
  const size_t loaded = log.find("Default config loaded successfully.");
  EXPECT_NE(failed, std::string::npos) << log;
  EXPECT_NE(loaded, std::string::npos) << log;
  EXPECT_LT(failed, loaded);
}

}  // namespace project_file
}  // namespace apptest
