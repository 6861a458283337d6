// The camera slot commands: names, the overwrite questions, slots from
// scene render views with their size and thumbnail, the merge of a slot of
// the same name, the slot limit (also for a scene with more cameras),
// loading with its scene state and deleting.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/shell/test_main_window.h"
#include "app/project/camera_pose.h"
#include "app/project/scene_state.h"
#include "app/shell/scene_open_fixture.h"

namespace apptest {
namespace {

using scene_open::SceneOpen;

// Runs the slot commands of an application with an opened scene and checks the slot list, the
// view, the status line and the questions asked. Slots come in through addCameraSlot, which names
// them, or through onCamNew with a prepared CameraConfig; onCamOverwrite, onCamLoad, onCamRename
// and onCamDelete then act on them. Answers are set before the command that asks, and an unused
// one is dropped. Deleted and merged slots leave the list at once but are destroyed by a deferred
// delete, so tests that watch their end flush those events first.
class CameraSlotCommands : public SceneOpen {
 protected:
  QStringList names() const { return app->cameraNames(); }
  // A free slot with `keys` keys, each a step further along x.
  CameraConfig* freeSlot(const QString& name, int keys = 1) {
    // The keys are complete before onCamNew, so the slot enters the list ready to load. Three keys
    // give x = 5, 6, 7 at times 0, 100, 200.
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(name);
    for (int i = 0; i < keys; ++i) {
      CameraKey key;
      // Elements 0 to 8 hold the rotation, here the identity, and 9 to 11 the offset. The x of 5
      // is what the loading test looks for.
      key.transform[0] = key.transform[4] = key.transform[8] = 1.0f;
      key.transform[9] = 5.0f + float(i);
      key.time = float(i) * 100.0f;
      key.focalLength = 35.0f;
      c->keys.append(key);
    }
    c->settings = CameraSettings::fromCameraEdit(app->core()->getCameraParams());
    // Closes the getCameraParams() above once the values have been copied; keep the two calls
    // paired.
    app->core()->setCameraParams();
    app->onCamNew(c);
    return c;
  }
  // Every part name carries its state's index, so one look at target() tells which state the names
  // came from.
  void addSceneStates() {
    for (int i = 0; i < 3; ++i) {
      SceneState state;
      state.lights = QStringLiteral("L%1").arg(i);
      state.environment = QStringLiteral("E%1").arg(i);
      state.materials = QStringLiteral("M%1").arg(i);
      state.objects = QStringLiteral("O%1").arg(i);
      state.post = QStringLiteral("P%1").arg(i);
      app->sceneStates()->insertSceneState(i, state, QStringLiteral("State %1").arg(i));
    }
  }
  // Copies the names in their stored order: lights, environment, materials, objects, post.
  QStringList target() const {
    QStringList out;
    for (const QString& n : app->targetSceneStateNames) out << n;
    return out;
  }
};

TEST_F(CameraSlotCommands, SlotNamesAreNumberedAndMadeUnique) {
  // The scene's own camera already fills one slot, so the counts below start at one.
  ASSERT_EQ(names(), QStringList{"Original Camera"});
  struct Step {
    const char* what;
    std::function<void()> run;
    QStringList names;
  };
  CameraConfig* a = nullptr;
  // Each step works on the list the previous one left, so the order matters. An empty name becomes
  // "Camera" plus the number of slots: with three there it is "Camera 3". Deleting B brings the
  // count back to three, that name is taken, and the result is "Camera 3 #2"; the same again after
  // A goes gives "#3". Renaming avoids a clash in the same way, while "camera 3" differs in case
  // and is left as it is.
  const Step steps[] = {
      {"two named slots",
       [&] {
         a = app->addCameraSlot(QStringLiteral("A"));
         app->addCameraSlot(QStringLiteral("B"));
       },
       {"Original Camera", "A", "B"}},
      {"an empty name with three slots", [&] { app->addCameraSlot(QString()); }, {"Original Camera", "A", "B", "Camera 3"}},
      {"three slots again, Camera 3 taken",
       [&] {
         app->onCamDelete(app->findCamera(QStringLiteral("B")));
         app->addCameraSlot(QString());
       },
       {"Original Camera", "A", "Camera 3", "Camera 3 #2"}},
      {"and Camera 3 #2 taken too",
       [&] {
         app->onCamDelete(app->findCamera(QStringLiteral("A")));
         a = nullptr;
         app->addCameraSlot(QString());
       },
       {"Original Camera", "Camera 3", "Camera 3 #2", "Camera 3 #3"}},
      {"renamed to another slot's name",
       [&] { app->onCamRename(app->findCamera(QStringLiteral("Camera 3 #3")), QStringLiteral("Original Camera")); },
       {"Original Camera", "Camera 3", "Camera 3 #2", "Original Camera #2"}},
      {"names compare case by case",
       [&] { app->onCamRename(app->findCamera(QStringLiteral("Camera 3 #2")), QStringLiteral("camera 3")); },
       {"Original Camera", "Camera 3", "camera 3", "Original Camera #2"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(names(), s.names);
  }
  // Unlike addCameraSlot, onCamNew does not make up a name for an unnamed slot.
  auto* unnamed = new CameraConfig(app.get(), -1);
  app->onCamNew(unnamed);
  EXPECT_EQ(names().last(), QString());
  EXPECT_EQ(app->findCamera(QString()), nullptr) << "an empty name finds no slot";
}

TEST_F(CameraSlotCommands, OverwritingAsksWhatALoadedPathOrSceneCameraWouldLose) {
  struct Case {
    const char* name;
    bool sceneCamera;
    int keys;
    QMessageBox::StandardButton answer;
    const char* question;  // null: none
    bool overwritten, onlyResolution;
  };
  // For a scene camera OK takes over the resolution only, Save All overwrites the whole slot, and
  // Cancel changes nothing. A free camera is asked about only when it has more than one key, since
  // a single key holds no path to lose.
  const Case cases[] = {
      {"scene camera, OK", true, 1, QMessageBox::Ok, "Overwrite zvscene camera?", false, true},
      {"scene camera, Save All", true, 1, QMessageBox::SaveAll, "Overwrite zvscene camera?", true, false},
      {"scene camera, Cancel", true, 1, QMessageBox::Cancel, "Overwrite zvscene camera?", false, false},
      {"free camera with one key", false, 1, QMessageBox::Cancel, nullptr, true, false},
      {"recorded path, Yes", false, 4, QMessageBox::Yes, "Discard camera animation?", true, false},
      {"recorded path, No", false, 4, QMessageBox::No, "Discard camera animation?", false, false},
  };
  // The view's x of 1 differs from the 5 in freeSlot, so the first key shows whether the slot was
  // overwritten.
  view().transform.offset = ZUtils::Vector(1, 2, 3);
  app->requestedResolution = QSize(640, 360);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraConfig* slot = freeSlot(QString::fromLatin1(c.name), c.keys);
    // Neither the requested 640 x 360 nor a default, so a kept size can be told from an updated
    // one.
    slot->renderWidth = 300;
    slot->renderHeight = 200;
    if (c.sceneCamera) slot->sceneCameraIndex = 0;
    // The keys as they were, for the cases that must leave them alone.
    const QVector<CameraKey> keys = slot->keys;
    asked.clear();
    answer(c.answer);
    // Empties the status line, or the message of an earlier overwrite would be taken for this
    // one's.
    testWindow(app->mainWindow())->showStatusMessage(QString(), 0);
    app->onCamOverwrite(slot);
    if (c.question) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].title.toStdString(), c.question);
    } else {
      EXPECT_TRUE(asked.empty());
      // Nothing was asked, so this case's answer is still waiting. It is dropped so that it cannot
      // meet the next case's question.
      answers.clear();
    }
    if (c.overwritten) {
      // However many keys the slot had, overwriting leaves one, made from the current view:
      // elements 9 and 11 are the x and z of its offset.
      ASSERT_EQ(slot->keys.size(), 1);
      EXPECT_EQ(slot->keys[0].transform[9], 1.0f);
      EXPECT_EQ(slot->keys[0].transform[11], 3.0f);
      EXPECT_EQ(slot->sceneCameraIndex, -1) << "an overwritten slot is a free camera";
      EXPECT_EQ(QSize(slot->renderWidth, slot->renderHeight), QSize(640, 360));
      EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), QStringLiteral("Updated camera ") + slot->objectName());
      EXPECT_EQ(app->currentCamera.data(), slot);
    } else {
      EXPECT_EQ(slot->keys.size(), keys.size());
      EXPECT_EQ(slot->keys[0].transform[9], keys[0].transform[9]);
      EXPECT_EQ(slot->sceneCameraIndex, c.sceneCamera ? 0 : -1);
      // With OK the keys and the scene camera stay, but the size still becomes 640 x 360.
      EXPECT_EQ(QSize(slot->renderWidth, slot->renderHeight), c.onlyResolution ? QSize(640, 360) : QSize(300, 200));
      EXPECT_TRUE(testWindow(app->mainWindow())->statusMessage().isEmpty());
    }
  }
  // Under the console wrapper nothing is asked.
  startedFromConsoleWrapper = true;
  // With three keys this slot would otherwise raise the discard question; here it is cut to one
  // key straight away.
  CameraConfig* path = freeSlot(QStringLiteral("Path"), 3);
  asked.clear();
  app->onCamOverwrite(path);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(path->keys.size(), 1);
}

TEST_F(CameraSlotCommands, ASceneViewsSlotTakesItsSizeAndABlackThumbnail) {
  struct Case {
    const char* name;
    int sceneCamera, viewKind, sceneWidth, sceneHeight;
    QSize resolution, thumbnail;  // an empty thumbnail size: none
  };
  // The thumbnail is 81 high and keeps the slot's aspect: 81 * 1280 / 720 = 144 and 81 * 800 / 600
  // = 108. A view of kind 2 does not pass on its 800 x 600, and without a usable size the slot
  // keeps 1280 x 720. The last two cases get no thumbnail: one view has no size, the other slot
  // has no scene camera.
  const Case cases[] = {
      {"a view of kind 2", 0, 2, 800, 600, QSize(1280, 720), QSize(144, 81)},
      {"a view with its own size", 0, 0, 800, 600, QSize(800, 600), QSize(108, 81)},
      {"a view without a size", 0, 0, -1, -1, QSize(1280, 720), QSize()},
      {"a free camera", -1, 2, 800, 600, QSize(1280, 720), QSize()},
  };
  // Not what a slot takes: it keeps the default render size.
  app->requestedResolution = QSize(640, 360);
  // The slot is made and named inside the call: its signal is watched from
  // the moment it is named.
  int thumbnailSignals = 0;
  // Declared after the counter, so it is destroyed first, and the connections that use it as
  // context end while the counter still exists.
  struct Watch : QObject {
    std::function<void(QObject*)> onChild;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::ChildAdded) onChild(static_cast<QChildEvent*>(e)->child());
      // Returning false lets the event go on to the application as usual.
      return false;
    }
  } watch;
  // ChildAdded arrives while the child's QObject base is still being constructed, so a cast to
  // CameraConfig would fail then. The cast waits for the name to be set, when the object is
  // complete.
  watch.onChild = [&](QObject* child) {
    QObject::connect(child, &QObject::objectNameChanged, &watch, [&, child] {
      if (auto* slot = qobject_cast<CameraConfig*>(child))
        QObject::connect(slot, &CameraConfig::thumbnailUpdated, &watch, [&] { ++thumbnailSignals; },
                         Qt::UniqueConnection);
    });
  };
  // The filter sits on the application because new slots become its children.
  app->installEventFilter(&watch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view().modeWord = c.viewKind;
    view().sceneWidth = c.sceneWidth;
    view().sceneHeight = c.sceneHeight;
    // The count is per case; the slot's signal fires within addCameraSlot below.
    thumbnailSignals = 0;
    CameraConfig* slot = app->addCameraSlot(QString::fromLatin1(c.name), c.sceneCamera);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->sceneCameraIndex, c.sceneCamera);
    EXPECT_EQ(QSize(slot->renderWidth, slot->renderHeight), c.resolution);
    ASSERT_EQ(slot->keys.size(), 1);
    EXPECT_EQ(slot->keys[0].time, 0.0f);
    EXPECT_EQ(slot->settings.apply, 1);
    if (c.thumbnail.isEmpty()) {
      EXPECT_TRUE(slot->thumbnail.isNull());
      EXPECT_EQ(thumbnailSignals, 0);
    } else {
      EXPECT_EQ(slot->thumbnail.size(), c.thumbnail);
      // A pixel inside the image is read, because a pixmap of the right size could still hold
      // other colours.
      EXPECT_EQ(slot->thumbnail.toImage().pixel(10, 10), qRgb(0, 0, 0));
      EXPECT_EQ(thumbnailSignals, 1);
    }
  }
  // The filter's lambdas refer to locals of this test, so it is removed before they go out of
  // scope.
  app->removeEventFilter(&watch);
}

TEST_F(CameraSlotCommands, ANewSlotOfATakenNameCanUpdateTheOldOne) {
  struct Case {
    const char* name;
    int existingSceneCamera, newSceneCamera, expectedSceneCamera;
  };
  // A free camera takes over the new slot's scene camera 3, while a slot already tied to scene
  // camera 1 keeps it. Everything else is copied in both cases.
  for (const Case& c : {Case{"into a free camera", -1, 3, 3}, Case{"into a scene camera", 1, 3, 1}}) {
    SCOPED_TRACE(c.name);
    CameraConfig* existing = freeSlot(QStringLiteral("Hall"));
    existing->sceneCameraIndex = c.existingSceneCamera;
    QPointer<CameraConfig> fresh = new CameraConfig(app.get(), c.newSceneCamera);
    fresh->setObjectName(QStringLiteral("Hall"));
    // The values differ from those freeSlot gives "Hall", so each check below proves a copy: two
    // keys instead of one, and 500 as the second time.
    fresh->keys = {CameraKey{}, CameraKey{}};
    fresh->keys[1].time = 500.0f;
    fresh->settings.fov = 33.0f;
    fresh->cameraType = 5;
    QPixmap thumbnail(144, 81);
    thumbnail.fill(Qt::red);
    fresh->thumbnail = thumbnail;
    fresh->renderWidth = 320;
    fresh->renderHeight = 240;
    // No group 4 exists here; the number must still be carried over as it is.
    fresh->groupIndex = 4;
    fresh->sceneStateIndex = 2;
    // The spies are attached before the merge, since both signals are sent during onCamNew.
    QSignalSpy thumbnails(existing, &CameraConfig::thumbnailUpdated);
    QSignalSpy states(existing, &CameraConfig::sceneStateUpdated);
    const int count = int(app->cameraSlots().size());
    // With true, a slot of the same name is updated in place: the old object stays in the list and
    // the new one is discarded.
    app->onCamNew(fresh, true);
    EXPECT_EQ(int(app->cameraSlots().size()), count);
    EXPECT_EQ(existing->keys.size(), 2);
    EXPECT_EQ(existing->keys[1].time, 500.0f);
    EXPECT_EQ(existing->settings.fov, 33.0f);
    EXPECT_EQ(existing->cameraType, 5);
    EXPECT_EQ(existing->thumbnail.toImage().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(QSize(existing->renderWidth, existing->renderHeight), QSize(320, 240));
    EXPECT_EQ(existing->groupIndex, 4);
    EXPECT_EQ(existing->sceneStateIndex, 2);
    EXPECT_EQ(existing->sceneCameraIndex, c.expectedSceneCamera);
    EXPECT_EQ(thumbnails.count(), 1);
    ASSERT_EQ(states.count(), 1);
    // The signal carries the scene state index that was just taken over.
    EXPECT_EQ(states[0][0].toInt(), 2);
    EXPECT_FALSE(fresh.isNull()) << "deleted later";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fresh.isNull());
    // Removes the slot so that the next case's "Hall" is the only one of that name.
    app->onCamDelete(existing);
  }
}

TEST_F(CameraSlotCommands, TheHundredAndFirstSlotIsRefused) {
  while (app->cameraSlots().size() < ToviraApp::kMaxCameraSlots) ASSERT_NE(app->addCameraSlot(QString()), nullptr);
  const QStringList before = names();
  // The scene's own camera counts towards the limit, so the loop added 99.
  ASSERT_EQ(before.size(), 100);
  asked.clear();
  EXPECT_EQ(app->addCameraSlot(QStringLiteral("One more")), nullptr);
  EXPECT_EQ(names(), before);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Camera limit reached"));
  EXPECT_EQ(asked[0].text, QStringLiteral("You can't save more than 100 camera slots."));
  EXPECT_EQ(asked[0].buttons, QMessageBox::Ok);

  // Under the console wrapper the slot is still refused with null, only without the message.
  startedFromConsoleWrapper = true;
  asked.clear();
  EXPECT_EQ(app->addCameraSlot(QStringLiteral("One more"), 0), nullptr);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(names(), before);
}

TEST_F(CameraSlotCommands, ASceneWithMoreCamerasThanTheLimitGetsSlotsForItsFirstCameras) {
  const std::string file = scenes + "/many_cameras.dae";
  {
    // The stream lives in its own block so that it is flushed and closed before the application
    // opens the file.
    std::ofstream out(file);
    out << R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_cameras>
    <camera id="lens" name="lens"><optics><technique_common><perspective>
      <xfov sid="xfov">50</xfov><aspect_ratio>1.5</aspect_ratio><znear sid="znear">0.1</znear><zfar sid="zfar">100</zfar>
    </perspective></technique_common></optics></camera>
  </library_cameras>
  <library_visual_scenes><visual_scene id="Scene" name="Scene">
)";
    // 120 cameras exceed the 100 slots by a clear margin. The nodes share one lens and differ in
    // name and in their x offset, which is i.
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "View%03d", i);
      out << "    <node id=\"" << name << "\" name=\"" << name << "\" type=\"NODE\"><matrix sid=\"transform\">1 0 0 "
          << i << " 0 1 0 0 0 0 1 0 0 0 0 1</matrix><instance_camera url=\"#lens\"/></node>\n";
    }
    out << R"(  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";
  }
  answer(QMessageBox::Ok);  // the experimental-format notice
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(file))) << dumpLog();
  const zvdx::Scene& s = scene();
  // At least 120 and not exactly, because the scene may hold cameras besides those in the file.
  ASSERT_GE(s.cameras.size(), 120u);
  ASSERT_EQ(app->cameraSlots().size(), 100);
  EXPECT_EQ(app->cameraSlots()[0]->objectName(), QStringLiteral("Original Camera"));
  // Slot 0 is the original camera. From there slot i belongs to scene camera i, up to 99; cameras
  // from 100 on get no slot.
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(app->cameraSlots()[i]->objectName().toStdString(), std::string(s.cameras[size_t(i)]->name.ptr()));
    EXPECT_EQ(app->cameraSlots()[i]->sceneCameraIndex, i);
  }
}

TEST_F(CameraSlotCommands, LoadingIsSmoothUnlessAskedOrAHeadsetRuns) {
  app->appProps()->setCamTransitionTime(2.0f);
  struct Case {
    bool instantly, headset, smooth;
  };
  // Only a load that is neither instant nor under a running headset plays as a transition.
  for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << "instantly " << c.instantly << ", headset " << c.headset);
    app->vrRunning = c.headset;
    // Puts the view back to the start, or the x of 5 from the previous case would look like an
    // arrival.
    view().transform = ZUtils::Transform();
    CameraConfig* slot = freeSlot(QStringLiteral("Far"));
    app->onCamLoad(slot, c.instantly);
    // While the change plays a step is running and the view has not reached x = 5; otherwise it is
    // there as soon as onCamLoad returns. The current camera and the status line change at once in
    // both cases.
    EXPECT_EQ(app->runningCameraTransitionStep() != nullptr, c.smooth) << "a change that plays has its step";
    EXPECT_EQ(view().transform.offset.x == 5.0f, !c.smooth);
    EXPECT_EQ(app->currentCamera.data(), slot);
    EXPECT_EQ(app->cameraPanel().currentCamera(), slot);
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), QStringLiteral("Switched to camera Far"));
    app->changeCamera(CameraPose(), CameraSettings::fromCameraEdit(app->core()->getCameraParams()), false, false,
                      1);  // ends a running change
    app->core()->setCameraParams();
    // The next case makes its own "Far" and expects exactly that name in the status line.
    app->onCamDelete(slot);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(CameraSlotCommands, ASlotsSceneStateOrItsGroupsIsTheTarget) {
  addSceneStates();
  app->appProps()->setCamTransitionTime(2.0f);
  // The group's state is 1, which no case has as its own, so a target of 1 can only come from the
  // group.
  const int group = app->cameraPanel().onCreateGroup(QStringLiteral("Group"), 1);
  struct Case {
    const char* name;
    int sceneState, group;
    int target;
  };
  // There are three states, so 2 is valid and used as it is, while -1 and 7 both fall back to the
  // group's 1. Without a group there is no target: the index is -1 and all five names read "NONE".
  const Case cases[] = {
      {"its own state", 2, group, 2},
      {"none of its own: its group's", -1, group, 1},
      {"an index past the list: its group's", 7, group, 1},
      {"ungrouped without one", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraConfig* slot = freeSlot(QString::fromLatin1(c.name));
    // Set directly on the slot after it was added; onCamLoad reads both when it picks the target.
    slot->sceneStateIndex = c.sceneState;
    slot->groupIndex = c.group;
    app->onCamLoad(slot, false);  // smooth: the target waits for the end
    EXPECT_EQ(app->targetSceneStateIndex, c.target);
    const QString n = QString::number(c.target);
    const QStringList expected = c.target < 0 ? QStringList{"NONE", "NONE", "NONE", "NONE", "NONE"}
                                              : QStringList{"L" + n, "E" + n, "M" + n, "O" + n, "P" + n};
    EXPECT_EQ(target(), expected);
  }
  // At the end of the change the target state is applied and the cards follow.
  const int refreshes = testWindow(app->mainWindow())->sceneStatesWidgetRefreshes;
  CameraConfig* slot = freeSlot(QStringLiteral("Last"));
  slot->sceneStateIndex = 1;
  app->onCamLoad(slot, true);
  // The instant load has already ended, so the target was applied and cleared back to -1.
  EXPECT_EQ(app->targetSceneStateIndex, -1);
  // The temporary scene state the change blends from refreshes the panel
  // too; the target state's refresh comes on top.
  EXPECT_GT(testWindow(app->mainWindow())->sceneStatesWidgetRefreshes, refreshes + 1);
  EXPECT_EQ(app->cameraPanel().sceneStateLabel(slot), QStringLiteral("State 1"));
}

TEST_F(CameraSlotCommands, ASlotWithoutKeysIsNotLoaded) {
  auto* empty = new CameraConfig(app.get(), -1);
  empty->setObjectName(QStringLiteral("Empty"));
  app->onCamNew(empty);
  // An offset away from the origin, so that a reset of the view would show as well as a move.
  view().transform.offset = ZUtils::Vector(1, 2, 3);
  // The stack's size shows that a refused load also leaves no undo step behind.
  const int steps = app->cameraUndoStack()->size();
  app->onCamLoad(empty, true);
  EXPECT_EQ(view().transform.offset, ZUtils::Vector(1, 2, 3));
  EXPECT_EQ(app->cameraUndoStack()->size(), steps);
  EXPECT_NE(app->currentCamera.data(), empty);
  EXPECT_TRUE(logHas("Camera slot \"Empty\" holds no camera key")) << dumpLog();
}

TEST_F(CameraSlotCommands, DeletingTheRecordedSlotStopsTheRecordingFirst) {
  CameraConfig* walk = freeSlot(QStringLiteral("Walk"), 3);
  QPointer<CameraConfig> watched = walk;
  QAction* record = testWindow(app->mainWindow())->recordAction();
  // The action and the recorded slot are set by hand, which gives the state of a running recording
  // without playing one.
  record->setChecked(true);
  app->recordedCamera = walk;
  app->onCamDelete(walk);
  EXPECT_FALSE(record->isChecked());
  EXPECT_TRUE(app->recordedCamera.isNull());
  // The pointer is only compared here, and the object still exists until the deferred delete is
  // flushed below.
  EXPECT_FALSE(app->cameraSlots().contains(walk)) << "the slot leaves the list at once";
  ASSERT_FALSE(watched.isNull()) << "and is destroyed later";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());

  // Another slot leaves the recording alone.
  record->setChecked(true);
  CameraConfig* other = freeSlot(QStringLiteral("Other"));
  CameraConfig* recorded = freeSlot(QStringLiteral("Recorded"));
  app->recordedCamera = recorded;
  app->onCamDelete(other);
  EXPECT_TRUE(record->isChecked());
  EXPECT_EQ(app->recordedCamera.data(), recorded);
}

}  // namespace
}  // namespace apptest
