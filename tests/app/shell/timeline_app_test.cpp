// The main timeline in the started application with the sample room: its
// three named tracks, playback by the clock until a non-looping end, the
// clips the application's factories make and how they go with their
// neighbours, the animated textures a stop brings to the time reached, and
// the thumbnail the waiting camera slot takes from the rendered image.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>

#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/props/app_props.h"
#include "app/shell/room_app.h"
#include "support/fake_counter.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/light_ex.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

class TimelineApp : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
  }
  AnimationGroup& track(int i) const { return *static_cast<AnimationGroup*>(app->animationRoot()->animations()[i]); }
  CameraConfig* slotWithKeys(const char* name, int keys) {
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(QString::fromLatin1(name));
    c->keys.resize(keys);
    for (int i = 0; i < keys; ++i) c->keys[i].time = float(i * 500);
    app->onCamNew(c);
    return c;
  }
};

TEST_F(TimelineApp, TheMainTimelineHoldsTheSceneCameraAndSunTracksInOrder) {
  AnimationGroupParallel* root = app->animationRoot();
  EXPECT_EQ(root->parent(), app.get());
  ASSERT_EQ(root->animations().size(), 3);
  const char* names[] = {"Scene Animation", "Cameras Animation", "Sun Animation"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(qobject_cast<AnimationGroupSequential*>(&track(i))) << i;
    EXPECT_EQ(track(i).objectName(), QString::fromLatin1(names[i]));
  }
  EXPECT_EQ(&track(1), app->camerasGroup());
  EXPECT_EQ(track(0).animations(), QList<Animation*>{app->sceneAnimation()});
  EXPECT_EQ(track(2).animations(), QList<Animation*>{app->sunAnimation()});
  EXPECT_EQ(app->sceneAnimation()->objectName(), "Scene Animation");
  EXPECT_EQ(app->sunAnimation()->objectName(), "Sun Animation");
  EXPECT_TRUE(track(0).isUnclamped());
  EXPECT_TRUE(app->sceneAnimation()->isUnclamped());
}

TEST_F(TimelineApp, PlaybackAdvancesByTheClockAndStopsAtTheEndUnlessLooping) {
  AnimationGroupParallel* root = app->animationRoot();
  app->sceneAnimation()->setSpan(0.0, 30.0);
  ASSERT_EQ(root->duration(), 30.0);
  root->setTime(0.0, false);
  root->setSpeed(2.0);

  // The test moves the playback clock itself.
  const testsupport::FakeCounter clock;
  const int64_t frequency = ZUtils::Timer().frequency;
  app->onToggleAnimation(true);
  clock.pass(frequency, 40'000);
  app->renderStep();
  EXPECT_NEAR(root->time(), 2.0 * 0.04, 1e-9);
  EXPECT_EQ(app->sceneAnimation()->time(), root->time()) << "the scene clip follows";
  EXPECT_TRUE(app->animationPlaying);

  // Looping: the end wraps and playback goes on.
  root->setLoop(true);
  root->setTime(29.99, false);
  app->onToggleAnimation(true);  // the clock starts again
  clock.pass(frequency, 20'000);
  app->renderStep();
  EXPECT_LT(root->time(), 1.0);
  EXPECT_TRUE(app->animationPlaying);

  // Without loop the end stops playback.
  root->setLoop(false);
  root->setTime(29.99, false);
  app->onToggleAnimation(true);
  clock.pass(frequency, 20'000);
  app->renderStep();
  EXPECT_EQ(root->time(), 30.0);
  EXPECT_FALSE(app->animationPlaying);
  const double stopped = root->time();
  app->renderStep();
  EXPECT_EQ(root->time(), stopped) << "not advanced while stopped";
}

TEST_F(TimelineApp, AStopBringsAnimatedTexturesToTheTimeReachedOnlyWhenObjectsFollowTheTimeline) {
  zvdx::Scene& scene = *app->core()->scene;
  ASSERT_FALSE(scene.assetsById.empty());
  zvdx::Scene::LoadedAsset& asset = *scene.assetsById.begin()->second;
  asset.frameRate = 25.0f;
  zvdx::LightEx* light = scene.allocateLight();
  ASSERT_NE(light, nullptr);
  AnimationGroupParallel* root = app->animationRoot();
  app->sceneAnimation()->setSpan(0.0, 30.0);
  root->setSpeed(25.0);
  const testsupport::FakeCounter clock;
  const int64_t frequency = ZUtils::Timer().frequency;
  for (const bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "objects follow" : "objects stay");
    app->sceneProps()->setAutoUpdateDynamicObjects(follow);
    root->setTime(0.0, false);
    scene.animatedLightTextures[light->slotIndex] = {asset.assetId, -1};
    app->onToggleAnimation(true);
    clock.pass(frequency, 40'000);
    app->renderStep();
    ASSERT_NEAR(root->time(), 1.0, 1e-9);
    EXPECT_EQ(scene.animatedLightTextures[light->slotIndex].frame, -1) << "playback leaves them";
    app->onToggleAnimation(false);
    EXPECT_EQ(scene.animatedLightTextures[light->slotIndex].frame, follow ? 25 : -1);
  }
}

TEST_F(TimelineApp, ClipsFromTheFactoriesAndWhatGoesWithThem) {
  app->appProps()->setCamTransitionTime(0.0f);
  EXPECT_EQ(app->newNullAnimation()->duration(), double(0.1f));
  CameraConfig* still = slotWithKeys("Still", 1);
  CameraConfig* walk = slotWithKeys("Walk", 5);
  CameraAnimation* stillClip = app->newCameraAnimation(still);
  EXPECT_EQ(stillClip->duration(), 0.0);
  EXPECT_EQ(stillClip->frameCount(), 0);
  EXPECT_EQ(stillClip->objectName(), "Still");
  QPointer<CameraAnimation> walkClip = app->newCameraAnimation(walk);
  EXPECT_EQ(walkClip->duration(), 2.0);
  EXPECT_EQ(walkClip->frameCount(), 48);
  QPointer<CameraTransitionAnimation> move = app->newCameraTransitionAnimation(walkClip, stillClip);
  EXPECT_EQ(move->duration(), double(0.1f));
  EXPECT_EQ(move->interpolation, 0);

  AnimationGroup& cameras = track(1);
  for (Animation* clip : std::initializer_list<Animation*>{walkClip, move, stillClip}) cameras.addAnimation(clip);
  EXPECT_EQ(cameras.duration(), 2.0 + double(0.1f));

  // The clip before the transition goes: the transition follows at the next
  // turn of the event loop, and the track loses both.
  delete walkClip.data();
  EXPECT_FALSE(move.isNull());
  EXPECT_EQ(cameras.animations().size(), 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(move.isNull());
  EXPECT_EQ(cameras.animations(), QList<Animation*>{stillClip});
  EXPECT_EQ(cameras.duration(), 0.0);

  // A deleted slot takes its clip along.
  QPointer<CameraAnimation> orphan = stillClip;
  app->onCamDelete(still);
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(orphan.isNull());
  EXPECT_TRUE(cameras.animations().isEmpty());
}

TEST_F(TimelineApp, TheWaitingSlotTakesTheRenderedImageAfterFourSamples) {
  CameraConfig* waiting = app->thumbnailPendingSlot;
  ASSERT_NE(waiting, nullptr) << "the room's first camera waits after the load";
  waiting->thumbnail = QPixmap();
  zvdx::ToviraCore& core = *app->core();
  QElapsedTimer t;
  t.start();
  while (core.samplesDone <= 4 && t.elapsed() < 20000) {
    EXPECT_EQ(app->thumbnailPendingSlot, waiting) << "at " << core.samplesDone << " samples";
    EXPECT_TRUE(waiting->thumbnail.isNull());
    app->onIdleTick();
  }
  ASSERT_GT(core.samplesDone, 4);
  // The frame that passed 4 samples is taken once it has finished, by the
  // next tick before it queues its own frame.
  EXPECT_EQ(app->thumbnailPendingSlot, waiting);
  app->onIdleTick();
  EXPECT_TRUE(app->thumbnailPendingSlot.isNull());
  ASSERT_FALSE(waiting->thumbnail.isNull());
  // The render's aspect kept inside 144 x 81 (the viewport here is not
  // quite 16:9).
  EXPECT_EQ(waiting->thumbnail.size(), QSize(core.outputWidth, core.outputHeight).scaled(144, 81, Qt::KeepAspectRatio));
  EXPECT_TRUE(waiting->thumbnail.width() == 144 || waiting->thumbnail.height() == 81);
  const QImage thumbnail = waiting->thumbnail.toImage();
  int lit = 0;
  for (int y = 0; y < thumbnail.height(); y += 4)
    for (int x = 0; x < thumbnail.width(); x += 4) lit += qGray(thumbnail.pixel(x, y)) > 16 ? 1 : 0;
  EXPECT_GT(lit, 50) << "the room, not a black placeholder";
  for (const CameraConfig* slot : app->cameraSlots()) EXPECT_NE(app->thumbnailPendingSlot, slot);
}

// An animated Alembic archive opened in the window, its objects following
// the timeline.
class MeshFileTimelineApp : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom(std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/animatedCube.abc"));
    app->sceneProps()->setAutoUpdateDynamicObjects(true);
  }
  // Renders until the view holds more than `samples` samples; the view then.
  QImage renderPast(int samples) {
    zvdx::ToviraCore& core = *app->core();
    QElapsedTimer t;
    t.start();
    while (core.samplesDone <= samples && t.elapsed() < 60000) app->onIdleTick();
    EXPECT_GT(core.samplesDone, samples);
    QImage image;
    image.loadFromData(app->viewBitmap(), "BMP");
    return image;
  }
};

// A timeline move shows the archive's sample at the new time from a fresh
// accumulation: its samples start again and the cube stands elsewhere.
TEST_F(MeshFileTimelineApp, ATimelineMoveShowsTheNewFrameFromAFreshImage) {
  zvdx::ToviraCore& core = *app->core();
  const QImage first = renderPast(8);
  ASSERT_FALSE(first.isNull());
  const int before = core.samplesDone;
  // animatedCube moves from x 0 to 1 over its ten samples at 24 per second.
  app->animationRoot()->setTime(9.0 / 24.0, false);
  app->onIdleTick();
  EXPECT_LT(core.samplesDone, before) << "the accumulation starts again";
  EXPECT_LE(core.samplesDone, std::max(core.sampleStep, 1));
  const QImage last = renderPast(8);
  ASSERT_EQ(last.size(), first.size());
  int changed = 0;
  for (int y = 0; y < first.height(); ++y)
    for (int x = 0; x < first.width(); ++x) changed += std::abs(qGray(first.pixel(x, y)) - qGray(last.pixel(x, y))) > 32;
  EXPECT_GT(changed, first.width() * first.height() / 200) << "the view shows the new frame";
}

}  // namespace
}  // namespace apptest
