// Files and materials dragged onto the loaded room's viewport, and File >
// Import: which files a drag takes, which loader each file reaches, what a
// drop queues, and the material preview under the cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/project/action.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/test_quasel_client.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "app/shell/viewport_widget.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.pb.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// An absolute path, so the tests that name a model below it depend on the sample models being
// installed at this place on the machine.
const std::string kModels = "/usr/share/assimp/models";
const QString kMaterialHint =
    QStringLiteral("Hold Ctrl to assign to children or Alt to assign to all objects with the same material.");

// Fixture for imports into a loaded room. Every message box the application raises is recorded in
// asked and answered from the fields below, so a test steers an import by setting an answer first,
// then reads asked, the task queue and the undo count to see what happened. Imports are judged by
// the task they queue, not by a finished load.
class FileDropsRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // Installed before the room is started, so messages raised during start-up are answered too.
    // The request is recorded before any branch is taken, so asked also holds those that fall
    // through to the default answer.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      // One question under two titles: the first for a drop, the second for File > Import. Its
      // answer is a plain number carried as a StandardButton: 0 cancels, 1 opens, 2 places at the
      // drop and 3 merges.
      if (r.title == QStringLiteral("Open or merge scene?") || r.title == QStringLiteral("Import scene?"))
        return QMessageBox::StandardButton(importAnswer);
      if (r.title.startsWith(QStringLiteral("Convert "))) {
        // Plays the converter's part. Answer 0 means a conversion took place, so the output file
        // has to exist by the time the caller looks for it; with any other answer nothing is
        // written.
        if (convertAnswer == 0 && !convertedFile.empty()) std::ofstream(convertedFile) << "converted";
        return QMessageBox::StandardButton(convertAnswer);
      }
      // Any other question offering Yes gets discardAnswer, which is No unless a test changes it,
      // so unsaved work is kept. Messages without a Yes button are simply acknowledged.
      return r.buttons.testFlag(QMessageBox::Yes) ? discardAnswer : QMessageBox::Ok;
    });
    // A fatal failure inside the helper would only leave the helper; the macro makes it end SetUp
    // as well, before the lines below use the window.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    testWindow(app->mainWindow())->show();
    QCoreApplication::processEvents();
    // Forces the import library's one-time notice to be due again, whatever the stored properties
    // say, so a test can count it exactly.
    app->appProps()->setAssimpExperimentalWarned(false);
    // Drops whatever was asked while the room was loading, so the counts start at the test's own
    // actions.
    asked.clear();
  }
  void TearDown() override {
    // The answerer captures this fixture, so it is removed before the fixture goes away, and ahead
    // of the base teardown.
    setMessageAnswerer(nullptr);
    RoomAppTest::TearDown();
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // Creates the file in the test's temporary folder or overwrites it. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk before the path is returned.
  std::string file(const char* name, const char* text = "") {
    const std::string path = (std::filesystem::path(files.path()) / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Counts exact titles; each comparison adds 0 or 1.
  int askedTitled(const QString& title) const {
    int n = 0;
    for (const MessageRequest& r : asked) n += r.title == title;
    return n;
  }
  const BaseTaskInfo* lastTask() const { return app->taskQueue.empty() ? nullptr : app->taskQueue.back().get(); }
  // Looks at the newest task only. The kind is checked before the cast, so a task of another kind
  // gives null, and a test must assert on that before reading the path or placement.
  const AppendSceneTaskInfo* lastAppend() const {
    const BaseTaskInfo* t = lastTask();
    return t && t->kind == 7 ? static_cast<const AppendSceneTaskInfo*>(t) : nullptr;
  }
  // Flattens a task's placement to twelve floats. The overload for a transform below must keep the
  // same layout, nine matrix elements and then the three offsets, or the two cannot be compared.
  static std::vector<float> floatsOf(const AppendSceneTaskInfo& t) { return {t.placement, t.placement + 12}; }
  static std::vector<float> floatsOf(const ZUtils::Transform& t) {
    std::vector<float> out;
    for (int k = 0; k < 9; ++k) out.push_back(t.m.element(k));
    for (int k = 0; k < 3; ++k) out.push_back(t.offset[k]);
    return out;
  }
  zvdx::Property* option(zvdx::PropertyOwner* owner, const char* name) { return owner->properties.find(name); }
  // Number of steps that can be undone. Tests compare it before and after an action: one more
  // means the action was recorded as a single step.
  int steps() { return app->undoStack()->doneCount(); }

  testsupport::TempFolder files;
  std::vector<MessageRequest> asked;
  // The defaults import nothing: 0 cancels the import question and 2 leaves the conversion undone.
  // A test that wants a task from either question has to change them.
  int importAnswer = 0, convertAnswer = 2;
  std::string convertedFile;
  QMessageBox::StandardButton discardAnswer = QMessageBox::No;
};

// Covers two separate gates. canDropFile decides while dragging, by name alone, and onFileImport
// picks the loader afterwards. Their rules differ: /pictures/PHOTO.PNG is refused by the drag but
// accepted by File > Import.
TEST_F(FileDropsRoom, FilesAreTakenByNameWhileDraggedAndGoToTheirLoaderOnImport) {
  const std::string fbx = kModels + "/FBX/boxWithCompressedCTypeArray.FBX";
  // acceptImages matters to pictures but not to scenes and caches: photo.png is taken with it and
  // refused without it, while room.solvane and fluid.bgeo are taken even when it is false. Most of
  // these paths need not exist, since only the name is judged.
  struct Drag {
    std::string path;
    bool acceptImages, accepted;
  } drags[] = {
      {fbx, true, true},  // the model list ignores case
      {"/pictures/PHOTO.PNG", true, false},  // the image list does not
      {"/pictures/photo.png", true, true},
      {"/pictures/photo.png", false, false},
      {"/pictures/photo.jpeg", true, true},
      {"/grades/film.cube", true, true},
      {"/scenes/room.solvane", false, true},
      {"/caches/fluid.BGEO", true, false},
      {"/caches/fluid.bgeo", false, true},
      {"/caches/no extension", true, false},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.path);
    EXPECT_EQ(app->canDropFile(d.path, d.acceptImages), d.accepted);
    // An accepted path leaves a placement preview running, so it is ended after each row to keep
    // the next one independent.
    app->endDropPreview(false);
  }
  // An accepted file drag starts the gizmo's placement preview.
  app->dropTransform = ZUtils::Transform(ZUtils::Matrix(), {1, 2, 3});
  // The offset of 1, 2, 3 planted just before would survive if the drag did not reset the
  // placement, which is what the comparison below looks for.
  ASSERT_TRUE(app->canDropFile(fbx, true));
  EXPECT_TRUE(app->dropPreviewActive);
  EXPECT_EQ(app->dropTransform, ZUtils::Transform()) << "each drag starts unplaced";
  app->endDropPreview(false);
  EXPECT_FALSE(app->dropPreviewActive);

  // Behaviour 2 merges without asking. Under behaviour 0 the import question would come up and the
  // fixture's default answer of 0 would cancel the model rows.
  app->appProps()->setDropBehavior(2);
  // Shares its base name and folder with fluid.bgeo, which is what lets the last row expect the
  // mesh to be imported in place of the cache, without the conversion question.
  const std::string zvmeshBeside = file("fluid.zvmesh");
  const std::string bgeo = file("fluid.bgeo");
  zvdx::PropertyOwner* renderer = app->core()->rendererOptions.get();
  zvdx::PropertyOwner* post = app->core()->postProcessOptions.get();
  struct Import {
    const char* name;
    std::string path;
    bool dropped;
    std::function<void()> check;
  };
  // Declared ahead of the table because the check lambdas capture both by reference. The loop
  // refreshes them before each import, so every row measures from its own start.
  int before = 0;
  size_t queued = 0;
  // Asserts that exactly one append task with this path was added. A failed ASSERT here leaves
  // only the lambda, so the null check protects the path read below it, but the calling check
  // still carries on.
  auto appended = [&](const std::string& path) {
    ASSERT_EQ(app->taskQueue.size(), queued + 1);
    ASSERT_NE(lastAppend(), nullptr);
    EXPECT_EQ(lastAppend()->path, QString::fromStdString(path));
  };
  const Import imports[] = {
      {"File > Import takes an image the drag refuses", "/pictures/PHOTO.PNG", false,
       [&] {
         // The import has to change two options, the switch that turns the texture on and the path
         // itself, yet count as one undo step.
         EXPECT_EQ(option(renderer, "env_use_texture")->value.intValue(), 1);
         EXPECT_STREQ(option(renderer, "env_image_path")->value.stringValue().ptr(), "/pictures/PHOTO.PNG");
         EXPECT_EQ(steps(), before + 1);
         // Undoing inside the check also shows that the path is part of the recorded step. The
         // loop reads the step count afresh for the next row, so the undo does not disturb it.
         app->onEditUndo(false);
         EXPECT_STRNE(option(renderer, "env_image_path")->value.stringValue().ptr(), "/pictures/PHOTO.PNG")
             << "one step undoes both";
       }},
      {"a dropped .jpeg becomes the environment image", "/pictures/photo.jpeg", true,
       [&] { EXPECT_STREQ(option(renderer, "env_image_path")->value.stringValue().ptr(), "/pictures/photo.jpeg"); }},
      {"a look-up table", "/grades/film.cube", true,
       [&] {
         EXPECT_STREQ(option(post, "lut_path")->value.stringValue().ptr(), "/grades/film.cube");
         EXPECT_TRUE(option(post, "apply_lut")->value.boolValue());
         EXPECT_EQ(steps(), before + 1);
       }},
      {"a foreign model goes through the import library", fbx, true,
       [&] {
         appended(fbx);
         // This is the first row to reach the import library, and SetUp cleared the flag, so the
         // notice is due exactly once here and sets the flag again.
         EXPECT_EQ(askedTitled(QStringLiteral("Experimental feature")), 1);
         EXPECT_TRUE(app->appProps()->assimpExperimentalWarned());
       }},
      {".ply is read by the library, not converted", kModels + "/PLY/cube.ply", true,
       [&] {
         appended(kModels + "/PLY/cube.ply");
         // Still 1 because the loop keeps the notice from the .fbx row in asked; a second notice
         // for this file would make it 2.
         EXPECT_EQ(askedTitled(QStringLiteral("Experimental feature")), 1) << "once per installation";
       }},
      {".obj too", kModels + "/OBJ/box.obj", false, [&] { appended(kModels + "/OBJ/box.obj"); }},
      {"a mesh with a .zvmesh beside it imports that one", bgeo, true, [&] { appended(zvmeshBeside); }},
  };
  for (const Import& i : imports) {
    SCOPED_TRACE(i.name);
    // Forgets the previous row's messages except the experimental notice, which has to be counted
    // across rows to show that it appears only once.
    asked.erase(std::remove_if(asked.begin(), asked.end(),
                               [](const MessageRequest& r) { return r.title != QStringLiteral("Experimental feature"); }),
                asked.end());
    before = steps();
    queued = app->taskQueue.size();
    // The last argument tells a drop from File > Import, so the same call covers both ways in.
    app->onFileImport(QString::fromStdString(i.path), Qt::NoModifier, i.dropped);
    i.check();
    for (const MessageRequest& r : asked) EXPECT_FALSE(r.title.startsWith(QStringLiteral("Convert "))) << "no conversion";
  }
}

// Walks the decision after a drop: Ctrl on a project, then the stored drop behaviour, then the
// import question. The queued task's kind shows the outcome: 5 loads a scene, 6 applies a project
// to the current one and 7 appends.
TEST_F(FileDropsRoom, ADropQueuesWhatTheBehaviourOrTheQuestionSays) {
  const std::string project = file("room.solvane", "{}");
  const std::string other = file("other.zvscene");
  // An append without a placement carries twelve zeros, matrix included, and not an identity
  // transform.
  const std::vector<float> zeros(12, 0.0f);
  // A quarter turn with an offset of 4, 5, 6, so a placed append cannot be mistaken for an
  // unplaced or an identity one.
  const ZUtils::Transform dropped(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {4, 5, 6});
  struct Case {
    const char* name;
    // Run just before the row's import, and its effect lasts into later rows. The row for answer 3
    // sets only importAnswer and relies on the row before it having set behaviour 0, so rows
    // cannot be reordered freely.
    std::function<void()> arrange;
    std::string path;
    Qt::KeyboardModifiers modifiers;
    int kind;  // of the task queued; 0 none
    std::vector<float> placement;
    int discardQuestions;
  };
  const Case cases[] = {
      {"a project with Ctrl applies to the scene", [] {}, project, Qt::ControlModifier, 6, {}, 0},
      {"a project without Ctrl loads its scene", [] {}, project, Qt::NoModifier, 5, {}, 0},
      {"behaviour 2 merges unplaced", [&] { app->appProps()->setDropBehavior(2); }, other, Qt::NoModifier, 7, zeros, 0},
      {"behaviour 3 places at the drop", [&] { app->appProps()->setDropBehavior(3); }, other, Qt::NoModifier, 7,
       floatsOf(dropped), 0},
      {"behaviour 1 opens after the discard question", [&] { app->appProps()->setDropBehavior(1); }, other,
       Qt::NoModifier, 0, {}, 1},
      {"the question's 2 places", [&] { app->appProps()->setDropBehavior(0); importAnswer = 2; }, other,
       Qt::NoModifier, 7, floatsOf(dropped), 0},
      {"the question's 3 merges", [&] { importAnswer = 3; }, other, Qt::NoModifier, 7, zeros, 0},
      {"the question's open asks nothing more", [&] { importAnswer = 1; }, other, Qt::NoModifier, 5, {}, 0},
      {"the question cancelled", [&] { importAnswer = 0; }, other, Qt::NoModifier, 0, {}, 0},
      {"nothing while an offline job renders", [&] { app->currentJob.state = kJobRendering; }, project,
       Qt::NoModifier, 0, {}, 0},
  };
  // Unsaved work, so that opening over it would ask.
  app->onObjectsDelete(scene().objects.findObjectByPath("Props/Sphere"), false, true);
  // Guards the discard counts below: in a room without changes, zero questions would prove
  // nothing.
  ASSERT_TRUE(app->hasUnsavedChanges());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    asked.clear();
    // No drag comes before these imports, so the placement the cursor would have given is set by
    // hand, afresh for every row.
    app->dropTransform = dropped;
    const size_t queued = app->taskQueue.size();
    app->onFileImport(QString::fromStdString(c.path), c.modifiers, true);
    // Only the behaviour 1 row expects this question. The fixture answers No, so that row queues
    // nothing, whereas opening through the import question (answer 1) queues kind 5 without a
    // second question.
    EXPECT_EQ(askedTitled(QStringLiteral("Open new scene and lose changes?")), c.discardQuestions);
    if (c.kind == 0) {
      EXPECT_EQ(app->taskQueue.size(), queued);
      continue;
    }
    ASSERT_EQ(app->taskQueue.size(), queued + 1);
    EXPECT_EQ(lastTask()->kind, c.kind);
    // Kinds 5, 6 and 7 are all read through the same base here, since each carries the path it was
    // given.
    EXPECT_EQ(static_cast<const PathTaskInfo*>(lastTask())->path, QString::fromStdString(c.path));
    if (c.kind == 7) EXPECT_EQ(floatsOf(*lastAppend()), c.placement);
  }
  // The last row left the job state at rendering, so it is put back before the fixture is torn
  // down.
  app->currentJob.state = kJobNone;
}

TEST_F(FileDropsRoom, AConversionImportsItsOutputAndACancelledAlembicGoesOnAsAScene) {
  // Switched on because the test reads the conversion counter below.
  app->telemetry()->enabled = true;
  // Merges without the import question, so the conversion question is the only one that decides a
  // row.
  app->appProps()->setDropBehavior(2);
  const std::string bin = file("points.bin");
  const std::string abc = file("shot.abc");
  struct Case {
    const char* name;
    std::string path;
    int answer;
    std::string output;  // what the converter writes
    std::string appended;  // empty: nothing queued
    // A running total over the rows and not a count per row. The one real conversion is the third
    // row, so the cancelled .abc after it still expects 1.
    uint32_t conversions;
  } cases[] = {
      {"result 1 imports nothing", bin, 1, "", "", 0},
      {"nothing converted", bin, 2, "", "", 0},
      {"result 0 imports the output", bin, 0, (std::filesystem::path(files.path()) / "points.zvmesh").string(),
       (std::filesystem::path(files.path()) / "points.zvmesh").string(), 1},
      {"a cancelled .abc is taken as a scene", abc, 1, "", abc, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    convertAnswer = c.answer;
    // Names the file the answerer writes when the answer is 0. It is empty in the other rows, so
    // no output appears there.
    convertedFile = c.output;
    asked.clear();
    const size_t queued = app->taskQueue.size();
    app->onFileImport(QString::fromStdString(c.path), Qt::NoModifier, true);
    // The title uses the bare file name, as in "Convert points.bin to .zvmesh?". At least one is
    // required, so a question that is repeated also passes.
    EXPECT_GE(askedTitled(QStringLiteral("Convert %1 to .zvmesh?").arg(QFileInfo(QString::fromStdString(c.path)).fileName())), 1);
    if (c.appended.empty()) {
      EXPECT_EQ(app->taskQueue.size(), queued);
    } else {
      ASSERT_EQ(app->taskQueue.size(), queued + 1);
      ASSERT_NE(lastAppend(), nullptr);
      EXPECT_EQ(lastAppend()->path, QString::fromStdString(c.appended));
      EXPECT_EQ(floatsOf(*lastAppend()), std::vector<float>(12, 0.0f));
    }
    EXPECT_EQ(app->telemetry()->featuresUsed()->ply2zvmesh_conversions(), c.conversions);
    // A mesh left beside its source would be imported directly by a later import of the same file,
    // and the conversion question would not come up.
    if (!c.output.empty()) std::filesystem::remove(c.output);
  }
}

// The texts of the busy pop-ups shown while it exists, and where they stood.
class BusyPopupRecorder : public QObject {
 public:
  // Filters the whole application, because the pop-ups are created inside the code under test and
  // a test has no pointer to them.
  BusyPopupRecorder() { qApp->installEventFilter(this); }
  ~BusyPopupRecorder() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* popup = qobject_cast<WorkInProgressPopup*>(watched)) {
        const auto* label = popup->findChild<QLabel*>();
        // A pop-up without a label adds an empty text, which keeps shown and over in step, index
        // by index.
        shown << (label ? label->text() : QString());
        over << popup->parentWidget();
      }
    // The event is only observed; returning true would swallow it and keep the pop-up from
    // handling its own show.
    return false;
  }
  QStringList shown;
  QList<QWidget*> over;
};

// Synthetic drags on the room's viewport, as Qt delivers them to it.
class ViewportDrags : public FileDropsRoom {
 protected:
  void SetUp() override {
    FileDropsRoom::SetUp();
    // Looked up after the base SetUp, because the main window exists only once the room has been
    // started.
    viewport = testWindow(app->mainWindow())->viewportWidget();
  }
  // Delivers the event synchronously and reports whether the viewport took it. Both conditions are
  // needed, as an accepted event whose action is Ignore is still a refusal. lastAction is recorded
  // either way, so refused drags can be checked too.
  bool send(QDropEvent& e) {
    QCoreApplication::sendEvent(viewport, &e);
    lastAction = e.dropAction();
    return e.isAccepted() && e.dropAction() != Qt::IgnoreAction;
  }
  // Copy and link are both offered, which leaves the choice to the viewport. Its answer is kept in
  // enterAction because the moves and the drop that follow overwrite lastAction.
  bool enter(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QDragEnterEvent e(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    const bool taken = send(e);
    enterAction = e.dropAction();
    return taken;
  }
  bool moveTo(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              Qt::MouseButtons buttons = Qt::LeftButton) {
    QDragMoveEvent e(at, Qt::CopyAction | Qt::LinkAction, &data, buttons, modifiers);
    return send(e);
  }
  bool dropAt(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QDropEvent e(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    return send(e);
  }
  void leave() {
    QDragLeaveEvent e;
    QCoreApplication::sendEvent(viewport, &e);
  }
  QPoint middle() const { return {viewport->width() / 2, viewport->height() / 2}; }
  QWidget* viewport = nullptr;
  // The events hold a pointer to this object and not a copy, so it is filled before enter() and
  // must stay unchanged until the drop or the leave.
  QMimeData data;
  Qt::DropAction enterAction = Qt::IgnoreAction, lastAction = Qt::IgnoreAction;
};

class MaterialDrags : public ViewportDrags {
 protected:
  // Picks the object under a viewport point, or returns -1 for none. The point is scaled from
  // widget size to render size: with a widget 800 wide and a render 1600 wide, x 400 becomes 400 /
  // 800 * 1600 = 800. Without the conversion to double, the integer division would give 0.
  zvdx::MovableUID objectAt(QPoint at) {
    const int x = int(double(at.x()) / viewport->width() * app->renderResolution.width());
    const int y = int(double(at.y()) / viewport->height() * app->renderResolution.height());
    zvdx::PickPointResult hit;
    app->core()->pickPoint(x, y, hit, false);
    return hit.noHit ? -1 : zvdx::MovableUID(hit.objectId);
  }
  // A snapshot of every object's current material, in the order of the entries, so it can be
  // indexed by the id objectAt returns.
  std::vector<int32_t> materials() {
    std::vector<int32_t> out;
    for (const ToviraApp::ObjectEntry& e : app->objectEntries()) out.push_back(e.currentMaterial);
    return out;
  }
};

// Drags one material over two objects and leaves, then drags it again and drops. Each move must
// first take back the previous preview, so the materials are compared with a snapshot taken before
// the first drag.
TEST_F(MaterialDrags, AListMaterialPreviewsUnderTheCursorAndOnlyADropRecordsIt) {
  const QPoint centre(viewport->width() / 2, viewport->height() / 2);
  const zvdx::MovableUID first = objectAt(centre);
  ASSERT_GE(first, 0);
  QPoint elsewhere;
  zvdx::MovableUID second = -1;
  // Samples the view every 7 pixels and stops both loops at the first object that differs from the
  // first in id and in material. The differing material keeps the Alt step, which spreads over
  // equal materials, apart from the first object.
  for (int y = 2; y < viewport->height() && second < 0; y += 7)
    for (int x = 2; x < viewport->width() && second < 0; x += 7) {
      const zvdx::MovableUID id = objectAt({x, y});
      // The 0 for a miss is only a filler; the id is tested before m is used.
      const int32_t m = id >= 0 ? app->objectEntries()[size_t(id)].currentMaterial : 0;
      if (id >= 0 && id != first && m != app->objectEntries()[size_t(first)].currentMaterial) {
        second = id;
        elsewhere = QPoint(x, y);
      }
    }
  ASSERT_GE(second, 0) << "another object with another material is in view";
  const std::vector<int32_t> original = materials();
  // A material none of the two has.
  int32_t dragged = zvdx::kInvalidMaterialIndex;
  // Keeps the last material that fits. It has to differ from both objects' own, otherwise a
  // preview on them would change nothing that could be seen.
  for (int32_t m : original)
    if (m != original[size_t(first)] && m != original[size_t(second)] && m != zvdx::kInvalidMaterialIndex) dragged = m;
  ASSERT_NE(dragged, zvdx::kInvalidMaterialIndex);
  // The text set below only marks the kind of drag; the material itself is read from the list
  // widget.
  app->materialBrowser()->listWidget()->draggedMaterial = dragged;
  data.setText(QStringLiteral("assign-material-with-ptr"));
  const int before = steps();

  ASSERT_TRUE(enter(centre));
  EXPECT_EQ(enterAction, Qt::LinkAction) << "the link cursor";
  EXPECT_TRUE(app->materialDragActive);
  EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), kMaterialHint);
  EXPECT_TRUE(moveTo(centre));
  EXPECT_EQ(lastAction, Qt::LinkAction) << "moves keep the link cursor";
  EXPECT_EQ(materials()[size_t(first)], dragged);
  moveTo(elsewhere);
  EXPECT_EQ(materials()[size_t(first)], original[size_t(first)]) << "the first is put back";
  EXPECT_EQ(materials()[size_t(second)], dragged);
  moveTo(elsewhere, Qt::AltModifier);
  // Compares against the snapshot and not the live entries, because the preview has already
  // changed those.
  for (size_t id = 0; id < original.size(); ++id)
    if (original[id] == original[size_t(second)]) EXPECT_EQ(materials()[id], dragged) << "same material " << id;
  moveTo(elsewhere, Qt::ControlModifier);
  EXPECT_EQ(app->objectEntries()[size_t(second)].subtreeMaterial, dragged) << "with children";
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(viewport, &leave);
  // Compares all objects, so anything the Alt or Ctrl preview spread to is covered as well.
  EXPECT_EQ(materials(), original) << "leaving undoes every preview";
  EXPECT_EQ(steps(), before);
  EXPECT_FALSE(app->materialDragActive);
  EXPECT_TRUE(testWindow(app->mainWindow())->statusMessage().isEmpty());

  ASSERT_TRUE(enter(centre));
  moveTo(centre);
  QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(send(drop));
  // The drag showed the link action throughout, yet the finished drop reports a copy.
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  // The previews add no steps of their own, so the whole drag counts as one.
  ASSERT_EQ(steps(), before + 1);
  EXPECT_STREQ(app->undoStack()->newestDone()->name(), "Apply Material");
  EXPECT_EQ(materials()[size_t(first)], dragged);
  EXPECT_TRUE(testWindow(app->mainWindow())->statusMessage().isEmpty());
  app->onEditUndo(false);
  // Undo has to lead back to the materials from before the drag, not to a previewed state.
  EXPECT_EQ(materials(), original);

  // Without a material in the list the drag is refused.
  app->materialBrowser()->listWidget()->draggedMaterial = zvdx::kInvalidMaterialIndex;
  EXPECT_FALSE(enter(centre));
}

TEST_F(MaterialDrags, ALibraryMaterialIsImportedOnItsFirstDragAndAFailedImportRefusesIt) {
  auto owned = std::make_unique<TestQuaselClient>();
  // The pointer is taken before ownership moves to the application, and is used afterwards to read
  // the client's counters.
  TestQuaselClient* client = owned.get();
  app->setQuaselClient(std::move(owned));
  QuaselImportResult info;
  info.key = "oak:17";
  info.name = "Oak";
  info.materialAsset = kOakMaterial;
  info.searchPaths = files.path() + ";";
  info.kind = QuaselImportResult::kMaterial;
  // The only package registered, so importing any other id fails; "missing" below relies on this.
  client->packages[QStringLiteral("oak")] = info;
  QuaselImportUserParameters item;
  item.packageId = QStringLiteral("oak");
  MainWindowServices* w = app->mainWindow();
  BusyPopupRecorder popups;

  // Called directly at first, without a viewport event, to look at the import and the drag state
  // it leaves.
  ASSERT_TRUE(app->startMaterialDrag(item));
  EXPECT_EQ(popups.shown, QStringList{QStringLiteral("Loading Quasel material...")});
  EXPECT_EQ(popups.over, QList<QWidget*>{viewport}) << "centred on the viewport";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone with the pop-up";
  EXPECT_EQ(client->imports, 1);
  EXPECT_TRUE(app->quaselMaterials.contains(QStringLiteral("oak")));
  // An imported material is remembered under its package id, and the drag refers to that same
  // entry.
  EXPECT_EQ(app->dragMaterial, app->quaselMaterials.value(QStringLiteral("oak")));
  EXPECT_EQ(app->dragMaterialKey, QStringLiteral("oak"));
  EXPECT_FALSE(app->dragMaterialWasLoaded);
  EXPECT_EQ(w->statusMessage(), kMaterialHint);
  // Ends the drag without a drop. The remembered material stays, which is what makes the next drag
  // of the same item skip the import.
  app->endDropPreview(false);

  ASSERT_TRUE(app->startMaterialDrag(item));
  EXPECT_TRUE(app->dragMaterialWasLoaded) << "known already: no second import";
  EXPECT_EQ(client->imports, 1);
  EXPECT_EQ(popups.shown.size(), 1);
  app->endDropPreview(false);

  item.packageId = QStringLiteral("missing");
  // Cleared so that the count and asked.back() below concern this failed import alone.
  asked.clear();
  EXPECT_FALSE(app->startMaterialDrag(item));
  ASSERT_EQ(askedTitled(QStringLiteral("Failed to import Quasel asset")), 1);
  EXPECT_TRUE(asked.back().text.endsWith(QStringLiteral("ID: missing")));
  EXPECT_FALSE(app->materialDragActive);

  // The same drag from the library's panel, through the viewport: a drop records the assignment.
  client->states[QStringLiteral("oak")] = QuaselImportResult::kMaterial;
  data.setText(QStringLiteral(R"({"id":"oak","kind":"quasel-asset"})"));
  const QPoint centre(viewport->width() / 2, viewport->height() / 2);
  const zvdx::MovableUID target = objectAt(centre);
  ASSERT_GE(target, 0);
  // Taken after the direct drags above, so the checks below cover only the drag through the
  // viewport.
  const int before = steps(), imports = client->imports;
  ASSERT_TRUE(enter(centre));
  // Unlike a material from the list, which shows the link action, a library item is dragged as a
  // copy.
  EXPECT_EQ(enterAction, Qt::CopyAction);
  EXPECT_TRUE(app->materialDragActive);
  moveTo(centre);
  QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(send(drop));
  ASSERT_EQ(steps(), before + 1);
  EXPECT_STREQ(app->undoStack()->newestDone()->name(), "Apply Material");
  EXPECT_EQ(app->objectEntries()[size_t(target)].currentMaterial, app->quaselMaterials.value(QStringLiteral("oak")));
  EXPECT_EQ(client->imports, imports) << "known already";
  // An item the client does not hold yet is placed like a file instead.
  data.setText(QStringLiteral(R"({"id":"chair","kind":"quasel-asset"})"));
  // The client was given a state for "oak" only, so "chair" starts a placement preview and not a
  // material drag.
  ASSERT_TRUE(enter(centre));
  EXPECT_TRUE(app->dropPreviewActive);
  EXPECT_FALSE(app->materialDragActive);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(viewport, &leave);
  EXPECT_FALSE(app->dropPreviewActive);
}

TEST_F(ViewportDrags, ADroppedFileIsImportedWithTheModifiersHeldAtTheDrop) {
  const std::string box = kModels + "/OBJ/box.obj";
  ASSERT_TRUE(std::filesystem::exists(box)) << "the test models are installed";
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(box))});
  // Behaviour 0 makes the drop ask, and the title of the question then tells whether it was
  // treated as a drop.
  app->appProps()->setDropBehavior(0);
  importAnswer = 3;  // merge
  ASSERT_TRUE(enter(middle()));
  EXPECT_EQ(enterAction, Qt::CopyAction);
  EXPECT_TRUE(app->dropPreviewActive) << "placed under the cursor while it is dragged";
  EXPECT_TRUE(moveTo(middle()));
  EXPECT_EQ(lastAction, Qt::CopyAction);
  const size_t queued = app->taskQueue.size();
  ASSERT_TRUE(dropAt(middle()));
  EXPECT_EQ(lastAction, Qt::CopyAction);
  EXPECT_FALSE(app->dropPreviewActive);
  EXPECT_EQ(askedTitled(QStringLiteral("Open or merge scene?")), 1)
      << "asked as a drop, not as File > Import";
  ASSERT_EQ(app->taskQueue.size(), queued + 1);
  ASSERT_NE(lastAppend(), nullptr);
  EXPECT_EQ(lastAppend()->path, QString::fromStdString(box));

  // Ctrl on a project file applies it to the scene; what counts is Ctrl at the drop.
  const std::string project = file("room.solvane", "{}");
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(project))});
  // The keys during the drag and at the drop are set apart on purpose. Pressing Ctrl only at the
  // drop gives 6, releasing it before the drop gives 5, and holding Shift as well does not hide
  // Ctrl.
  struct Case {
    Qt::KeyboardModifiers whileDragged, atDrop;
    int kind;
  } cases[] = {
      {Qt::NoModifier, Qt::ControlModifier, 6},
      {Qt::ControlModifier, Qt::NoModifier, 5},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::ControlModifier | Qt::ShiftModifier, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(enter(middle(), c.whileDragged));
    moveTo(middle(), c.whileDragged);
    // Counted after the enter and the move, so the one new task can only come from the drop.
    const size_t before = app->taskQueue.size();
    ASSERT_TRUE(dropAt(middle(), c.atDrop));
    ASSERT_EQ(app->taskQueue.size(), before + 1);
    EXPECT_EQ(lastTask()->kind, c.kind);
    EXPECT_EQ(static_cast<const PathTaskInfo*>(lastTask())->path, QString::fromStdString(project));
  }
}

// Asset text wins over a file; text that merely names the asset kind does
// not make an asset drag; a drag with nothing the viewport takes is refused.
TEST_F(ViewportDrags, WhatTheDragCarriesDecidesItsActionAndWhereItsDropGoes) {
  // This client has no packages, so an asset drop cannot succeed. It still leaves two traces, the
  // id it tried to import and one failure message, and these show where the drop went.
  auto owned = std::make_unique<TestQuaselClient>();
  TestQuaselClient* client = owned.get();
  app->setQuaselClient(std::move(owned));
  app->appProps()->setDropBehavior(2);
  const QString box = QString::fromStdString(kModels + "/OBJ/box.obj");
  const char* kAsset = R"({"id":"chair","kind":"quasel-asset"})";
  // The same JSON as kAsset apart from a space after the opening brace. The table expects it not
  // to count as an asset, so the text is recognised by how it is written and not by its parsed
  // meaning.
  const char* kNamesTheKind = R"({ "id":"chair","kind":"quasel-asset"})";
  struct Case {
    const char* name;
    const char* text;  // null: none
    bool withFile;
    Qt::DropAction action;
    bool asset, appended;  // what the drop did
  } cases[] = {
      {"a file", nullptr, true, Qt::CopyAction, false, true},
      {"an asset with a file is an asset", kAsset, true, Qt::CopyAction, true, false},
      {"text naming the asset kind, alone", kNamesTheKind, false, Qt::IgnoreAction, false, false},
      {"the same text with a file is a file", kNamesTheKind, true, Qt::CopyAction, false, true},
      {"asset text that is no item", R"({"id": "quasel-asset")", false, Qt::IgnoreAction, false, false},
      {"other text", "box.obj", false, Qt::IgnoreAction, false, false},
      {"nothing", nullptr, false, Qt::IgnoreAction, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the text and the file of the previous row; either one left behind would change what
    // this drag carries.
    data.clear();
    if (c.text) data.setText(QString::fromUtf8(c.text));
    if (c.withFile) data.setUrls({QUrl::fromLocalFile(box)});
    // Emptied so that a row which imports no asset reads back an empty id and not the one from an
    // earlier row.
    client->lastImportedId.clear();
    asked.clear();
    const size_t queued = app->taskQueue.size();
    const bool taken = c.action != Qt::IgnoreAction;
    EXPECT_EQ(enter(middle()), taken);
    EXPECT_EQ(enterAction, c.action);
    // Qt hands the moves and the drop of a refused drag to no widget.
    EXPECT_EQ(moveTo(middle() + QPoint(3, 3)), taken);
    // Saved before the drop, which overwrites lastAction.
    const Qt::DropAction moved = lastAction;
    EXPECT_EQ(dropAt(middle() + QPoint(3, 3)), taken);
    if (taken) {
      EXPECT_EQ(moved, c.action);
      EXPECT_EQ(lastAction, Qt::CopyAction) << "a drop is a copy";
    }
    // The library holds no "chair": its import is tried and fails.
    EXPECT_EQ(client->lastImportedId, c.asset ? QStringLiteral("chair") : QString());
    EXPECT_EQ(askedTitled(QStringLiteral("Failed to import Quasel asset")), c.asset ? 1 : 0);
    ASSERT_EQ(app->taskQueue.size(), queued + (c.appended ? 1 : 0));
    if (c.appended) {
      ASSERT_NE(lastAppend(), nullptr);
      EXPECT_EQ(lastAppend()->path, box);
    }
    EXPECT_FALSE(app->dropPreviewActive);
  }
}

TEST_F(ViewportDrags, OnlyMovesThatChangeThePointOrTheKeysReachTheViewport) {
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kModels + "/OBJ/box.obj"))});
  ASSERT_TRUE(enter(middle()));
  // Every mouse event the viewport handles brings the gizmo's Shift state
  // up to date; cleared before each move, it shows which moves got through.
  const QPoint at = middle(), next = middle() + QPoint(1, 0);
  // Shift is held in every row, so any move that gets through sets the gizmo's flag and one that
  // is held back leaves it false.
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier, both = Qt::ShiftModifier | Qt::ControlModifier;
  // Each row is judged against the move before it, so their order is part of the test. "Held
  // still" is a repeat only because the row above it already pressed Ctrl at that point.
  struct Step {
    const char* name;
    QPoint at;
    Qt::KeyboardModifiers modifiers;
    Qt::MouseButtons buttons;
    bool reaches;
  } moves[] = {
      {"the first move", at, shift, Qt::LeftButton, true},
      {"the same point and keys", at, shift, Qt::LeftButton, false},
      {"Ctrl pressed without moving", at, both, Qt::LeftButton, true},
      {"held still", at, both, Qt::LeftButton, false},
      {"the Meta key is not one the drag reads", at, both | Qt::MetaModifier, Qt::LeftButton, false},
      {"another mouse button", at, both, Qt::LeftButton | Qt::RightButton, true},
      {"one pixel on", next, both, Qt::LeftButton | Qt::RightButton, true},
  };
  for (const Step& s : moves) {
    SCOPED_TRACE(s.name);
    app->gizmoShiftHeld = false;
    moveTo(s.at, s.modifiers, s.buttons);
    EXPECT_EQ(app->gizmoShiftHeld, s.reaches);
  }
  const size_t queued = app->taskQueue.size();
  leave();
  EXPECT_FALSE(app->dropPreviewActive) << "leaving ends the preview";
  EXPECT_EQ(app->taskQueue.size(), queued) << "and imports nothing";

  // Each enter forgets the last point and keys.
  ASSERT_TRUE(enter(next));
  app->gizmoShiftHeld = false;
  // The same point, keys and buttons as the last row of the table. Without the new enter it would
  // count as a repeat and the flag would stay false.
  moveTo(next, both, Qt::LeftButton | Qt::RightButton);
  EXPECT_TRUE(app->gizmoShiftHeld);
  leave();
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// Without a user the two questions of an import print their titles and
// keep their answers that change nothing: no window, no converter.
TEST_F(FileDropsRoom, WithoutAUserTheImportQuestionsArePrintedAndNothingIsImported) {
  // Takes away the answerer that SetUp installed, so the questions follow the path they take
  // outside the tests.
  setMessageAnswerer(nullptr);
  app->appProps()->setDropBehavior(0);
  // A converter beside the test program would leave its mark when run.
  const QString converter = QCoreApplication::applicationDirPath() + QStringLiteral("/ply2zvmesh");
  const std::string mark = file("converter-ran");
  // file() was used only to get a path in the temporary folder. The file is removed so that
  // finding it later means the converter ran.
  std::filesystem::remove(mark);
  // Remembered so that a converter already present is neither overwritten here nor deleted at the
  // end. In that case the mark cannot appear, and the check for fluid.zvmesh covers the
  // conversion.
  const bool hadConverter = QFileInfo::exists(converter);
  if (!hadConverter) {
    std::ofstream(converter.toStdString()) << "#!/bin/sh\ntouch '" << mark << "'\n";
    std::filesystem::permissions(converter.toStdString(), std::filesystem::perms::owner_all);
  }
  const std::string scene = file("dropped.zvscene", "# empty\n");
  const std::string bgeo = file("fluid.bgeo");
  // A global flag that puts the application in its mode without a user. It outlives the test, so
  // it is cleared again below before any expectation is checked.
  startedFromConsoleWrapper = true;
  int windows = 0;
  QTimer watch;
  // The timer fires only while events are processed. A modal dialog runs an event loop of its own,
  // so one opened during an import would be seen and counted even while the import call is
  // blocked.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      windows += w->isVisible() && qobject_cast<QDialog*>(w) != nullptr;
  });
  watch.start(10);
  const size_t queued = app->taskQueue.size();
  // From here until the captured text is fetched nothing may return early, or standard output
  // would stay redirected for later tests.
  testing::internal::CaptureStdout();
  app->onFileImport(QString::fromStdString(scene), Qt::NoModifier, true);
  app->onFileImport(QString::fromStdString(bgeo), Qt::NoModifier, true);
  QCoreApplication::processEvents();
  const std::string printed = testing::internal::GetCapturedStdout();
  watch.stop();
  startedFromConsoleWrapper = false;
  if (!hadConverter) std::filesystem::remove(converter.toStdString());
  // The line break is part of the search, so the title has to end its line.
  EXPECT_NE(printed.find("Open or merge scene?\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Convert fluid.bgeo to .zvmesh?\n"), std::string::npos) << printed;
  EXPECT_EQ(app->taskQueue.size(), queued) << "nothing opened, merged or imported";
  // The default answer must not be stored as the user's preferred drop behaviour.
  EXPECT_EQ(app->appProps()->dropBehavior(), 0);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "no converter ran";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(files.path()) / "fluid.zvmesh"));
  EXPECT_EQ(windows, 0);  // and so nothing waited for an answer
}

}  // namespace
}  // namespace apptest
