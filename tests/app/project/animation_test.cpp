// The timeline model: frame rates with and without kept frames, offsets,
// group order and lengths, and the items the application's factories make.
#include "app/project/animation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "support/qt_test_application.h"

namespace animation_test {
namespace {

TEST(Animation, FrameRateKeepsTimesOrFrames) {
  Animation item;
  item.setFps(24.0, false);
  item.setSpan(0.5, 1.5);
  EXPECT_EQ(item.frameCount(), 36);
  item.setFps(48.0, false);
  EXPECT_EQ(item.duration(), 1.5);
  EXPECT_EQ(item.frameCount(), 72);
  item.setFps(24.0, true);  // 24 frames from frame 24, now at 24 fps
  EXPECT_DOUBLE_EQ(item.startTime(), 1.0);
  EXPECT_DOUBLE_EQ(item.duration(), 3.0);
  item.setFps(0.0, false);
  EXPECT_EQ(item.fps(), 1.0);
}

TEST(Animation, OffsetsSignalOnlyChanges) {
  Animation item;
  QSignalSpy spy(&item, &Animation::offsetsChanged);
  item.setHeadOffset(0.25);
  item.setHeadOffset(0.25);
  item.setTailOffset(0.5);
  item.setTailOffset(0.5);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[1][0].toDouble(), 0.25);
  EXPECT_EQ(spy[1][1].toDouble(), 0.5);
}

TEST(AnimationGroup, ChildrenInOrderWithTheGroupsRateAndLength) {
  AnimationGroupParallel root;
  AnimationGroupSequential scene, cameras;
  root.setFps(25.0, false);
  root.addAnimation(&scene);
  root.addAnimation(&cameras);
  Animation a, b, c;
  a.setSpan(0.0, 1.0);
  b.setSpan(0.0, 2.0);
  c.setSpan(0.0, 0.5);
  cameras.addAnimation(&a);
  cameras.addAnimation(&c);
  cameras.addAnimation(&b, 1);
  scene.addAnimation(new Animation(&root));
  EXPECT_EQ(cameras.animations(), (QList<Animation*>{&a, &b, &c}));
  EXPECT_EQ(b.fps(), 25.0);
  EXPECT_EQ(cameras.duration(), 3.5);
  EXPECT_EQ(root.duration(), 3.5);

  QSignalSpy removed(&cameras, &AnimationGroup::animationRemoved);
  cameras.removeAllAnimations();
  ASSERT_EQ(removed.count(), 3);
  EXPECT_EQ(removed[0][0].value<Animation*>(), &c);
  EXPECT_EQ(removed[2][0].value<Animation*>(), &a);
  EXPECT_TRUE(cameras.animations().isEmpty());

  delete scene.animations().first();
  EXPECT_TRUE(scene.animations().isEmpty()) << "a deleted item leaves its group";
}

TEST(TimelineItems, FactoriesGiveSpansNamesAndNeighbours) {
  testsupport::testApplication();
  QObject app;
  EXPECT_EQ(makeNullAnimation(&app, 0.05f)->duration(), double(0.1f));
  EXPECT_EQ(makeNullAnimation(&app, 2.0f)->duration(), 2.0);

  auto* slot = new CameraConfig(&app, -1);
  slot->setObjectName(QStringLiteral("Hall"));
  QPointer<CameraAnimation> before = makeCameraAnimation(&app, slot, 4.0);
  auto* after = makeCameraAnimation(&app, nullptr, 0.0);
  EXPECT_EQ(before->objectName(), "Hall");
  EXPECT_EQ(before->duration(), 4.0);
  slot->setObjectName(QStringLiteral("Lobby"));
  EXPECT_EQ(before->objectName(), "Lobby");

  QPointer<CameraTransitionAnimation> transition = makeCameraTransition(&app, before, after, 1.0f);
  EXPECT_EQ(transition->source, before);
  EXPECT_EQ(transition->target, after);
  EXPECT_EQ(transition->easing, CameraTransitionAnimation::Linear);
  EXPECT_EQ(transition->duration(), 1.0);

  delete slot;  // its camera item goes, and the transition after it
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(transition.isNull());
}

}  // namespace
}  // namespace animation_test
