// The application's camera slots and timeline items: slot names, lookup and
// merging, the render size new slots take, the three tracks of the timeline
// and the items its factories make, and the playback size from a project.
#include <gtest/gtest.h>

#include <QPointer>

#include "app/project/animation.h"
#include "app/shell/test_main_window.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/shell/started_app.h"

namespace apptest {
namespace {

class CameraSlotsApp : public StartedAppTest {
 protected:
  // The config is parented to the app but is not a camera slot yet: it joins the list only when a
  // test hands it to onCamNew. Tests that look at constructor defaults can therefore use it
  // unregistered.
  CameraConfig* slot(const QString& name) {
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(name);
    return c;
  }
  QStringList names() const {
    QStringList out;
    for (const CameraConfig* c : app->cameraSlots()) out << c->objectName();
    return out;
  }
};

TEST_F(CameraSlotsApp, NewSlotsGetUniqueNamesAndAreFoundByName) {
  make();
  CameraConfig* first = slot(QStringLiteral("Hall"));
  EXPECT_EQ(first->renderWidth, 1280);
  EXPECT_EQ(first->renderHeight, 720);
  app->onCamNew(first);
  // Each of these is a separate object with a taken name, so the list numbers them in order of
  // arrival: the second becomes "Hall #2" and the third "Hall #3". The first keeps its plain name.
  app->onCamNew(slot(QStringLiteral("Hall")));
  app->onCamNew(slot(QStringLiteral("Hall")));
  app->onCamNew(first);  // already a slot
  // An empty name is neither filled in nor numbered; it stays empty in the list, which is why the
  // lookup by empty name below has something it could wrongly match.
  CameraConfig* unnamed = slot(QString());
  app->onCamNew(unnamed);
  EXPECT_EQ(names(), (QStringList{"Hall", "Hall #2", "Hall #3", ""}));
  EXPECT_EQ(app->findCamera(QStringLiteral("Hall")), first);
  EXPECT_EQ(app->findCamera(QStringLiteral("Hall #3")), app->cameraSlots()[2]);
  EXPECT_EQ(app->findCamera(QString()), nullptr) << "an empty name finds no slot";
  EXPECT_EQ(app->findCamera(QStringLiteral("Lobby")), nullptr);

  // A new slot takes the default render size, not the size the view asks for.
  app->requestedResolution = QSize(640, 480);
  const CameraConfig* fresh = slot(QString());
  EXPECT_EQ(QSize(fresh->renderWidth, fresh->renderHeight), QSize(1280, 720));
  EXPECT_EQ(fresh->groupIndex, -1);
  EXPECT_EQ(fresh->sceneStateIndex, -1);
  // The default is read when a config is constructed, so only the slot made after this line is 640
  // wide.
  app->defaultRenderWidth = 640;
  EXPECT_EQ(slot(QString())->renderWidth, 640);
}

TEST_F(CameraSlotsApp, ASlotOfTheSameNameCanTakeTheNewValues) {
  make();
  CameraConfig* existing = slot(QStringLiteral("Hall"));
  app->onCamNew(existing);
  // A QPointer, because the merge disposes of this object and the last check needs to see the
  // pointer turn null instead of dangling.
  QPointer<CameraConfig> fresh = slot(QStringLiteral("Hall"));
  fresh->keys.append(CameraKey{});
  fresh->keys.append(CameraKey{});
  fresh->sceneStateIndex = 2;
  fresh->sceneCameraIndex = 3;
  QSignalSpy sceneState(existing, &CameraConfig::sceneStateUpdated);
  // With true, the name clash is settled by copying the values into the existing slot instead of
  // numbering the newcomer. The list keeps one entry, and pointers to the existing slot stay
  // valid.
  app->onCamNew(fresh, true);
  EXPECT_EQ(app->cameraSlots().size(), 1);
  EXPECT_EQ(existing->keys.size(), 2);
  EXPECT_EQ(existing->sceneStateIndex, 2);
  EXPECT_EQ(existing->sceneCameraIndex, 3) << "a free camera takes the scene camera";
  EXPECT_EQ(sceneState.count(), 1);
  // No event loop runs in the test, so a deleteLater stays queued until deferred deletes are sent
  // explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(fresh.isNull());
}

TEST_F(CameraSlotsApp, TheTimelineHasTheSceneCameraAndSunTracks) {
  make();
  const QList<Animation*>& tracks = app->animationRoot()->animations();
  // Fatal on a wrong count, since the lines below index up to tracks[2].
  ASSERT_EQ(tracks.size(), 3);
  EXPECT_EQ(tracks[1], app->camerasGroup());
  for (Animation* t : tracks) EXPECT_TRUE(qobject_cast<AnimationGroupSequential*>(t));
  EXPECT_EQ(static_cast<AnimationGroup*>(tracks[0])->animations(), QList<Animation*>{app->sceneAnimation()});
  EXPECT_EQ(static_cast<AnimationGroup*>(tracks[2])->animations(), QList<Animation*>{app->sunAnimation()});
  // The scene and sun items are in place, yet with nothing to play the whole timeline lasts zero.
  EXPECT_EQ(app->animationRoot()->duration(), 0.0);
}

TEST_F(CameraSlotsApp, FactoriesMakePausesCameraItemsAndTransitions) {
  make();
  app->appProps()->setCamTransitionTime(0.05f);
  // A transition time of 0.05 is raised to the 0.1 minimum. The expected value is the float 0.1f
  // widened to double, which is not equal to the double 0.1; 1.5 below is exact in both types.
  EXPECT_EQ(app->newNullAnimation()->duration(), double(0.1f));
  app->appProps()->setCamTransitionTime(1.5f);
  EXPECT_EQ(app->newNullAnimation()->duration(), 1.5);

  CameraConfig* path = slot(QStringLiteral("Walk"));
  path->keys.resize(3);
  // Only the last key gets a time. The item's duration comes from it, divided by 1000: 2500 gives
  // 2.5.
  path->keys[2].time = 2500.0f;
  CameraAnimation* walk = app->newCameraAnimation(path);
  EXPECT_EQ(walk->duration(), 2.5);
  EXPECT_EQ(walk->objectName(), "Walk");
  EXPECT_EQ(walk->parent(), app.get());
  CameraConfig* still = slot(QStringLiteral("Still"));
  still->keys.resize(1);
  CameraAnimation* stillItem = app->newCameraAnimation(still);
  EXPECT_EQ(stillItem->duration(), 0.0) << "a single key lasts no time";

  // The target may be null. The duration comes from the transition time set above, 1.5, not from
  // the 2.5 of the source item.
  CameraTransitionAnimation* move = app->newCameraTransitionAnimation(walk, nullptr);
  EXPECT_EQ(move->source, walk);
  EXPECT_TRUE(move->target.isNull());
  EXPECT_EQ(move->interpolation, 0);
  EXPECT_EQ(move->duration(), 1.5);
}

TEST_F(CameraSlotsApp, PlaybackSizeFromAProjectSetsTheEditorsFields) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Held by reference, so the checks after each call read the window's current fields and not a
  // copy from before.
  const TestMainWindow::PlaybackResolution& fields = testWindow(app->mainWindow())->playbackResolution();
  app->onTimelineResolutionChange(1920, 1080, true);
  EXPECT_EQ(app->timelineResolution, QSize(1920, 1080));
  EXPECT_TRUE(fields.enabled);
  EXPECT_EQ(fields.width, 1920);
  EXPECT_EQ(fields.height, 1080);
  EXPECT_DOUBLE_EQ(fields.aspect, 1920.0 / 1080.0);
  // A size of 0 x 0 turns the fields off and is stored as the timeline resolution, while the 1920
  // entered before stays in the width field.
  app->onTimelineResolutionChange(0, 0, true);
  EXPECT_EQ(app->timelineResolution, QSize(0, 0));
  EXPECT_FALSE(fields.enabled);
  EXPECT_EQ(fields.width, 1920) << "the fields keep their values";
}

}  // namespace
}  // namespace apptest
