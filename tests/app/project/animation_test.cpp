// The timeline model: frame rates with and without kept frames, offsets,
// group order and lengths, and the items the application's factories make.
#include "app/project/animation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "support/qt_test_application.h"

namespace animation_test {
namespace {

// The second argument of setFps chooses what survives a rate change. With false the seconds stay,
// so 1.5 s goes from 36 frames to 72. With true the frame numbers stay, so a start at frame 24
// (0.5 s at 48 fps) and a length of 72 frames become 1.0 s and 3.0 s at 24 fps.
TEST(Animation, FrameRateKeepsTimesOrFrames) {
  Animation item;
  item.setFps(24.0, false);
  item.setSpan(0.5, 1.5);
  EXPECT_EQ(item.frameCount(), 36);
  item.setFps(48.0, false);
  EXPECT_EQ(item.duration(), 1.5);
  EXPECT_EQ(item.frameCount(), 72);
  item.setFps(24.0, true);  // 24 frames from frame 24, now at 24 fps
  EXPECT_DOUBLE_EQ(item.start(), 1.0);
  EXPECT_DOUBLE_EQ(item.duration(), 3.0);
  // A rate of 0 is raised to 1, so a frame still has a finite length.
  item.setFps(0.0, false);
  EXPECT_EQ(item.fps(), 1.0);
}

// The signal carries both trims, head first, whichever of them changed. The item still has its
// default length of zero here, so setting a trim does not cut it to the span. A new span does
// that, as a later test shows.
TEST(Animation, OffsetsSignalOnlyChanges) {
  Animation item;
  QSignalSpy spy(&item, &Animation::offsetsChanged);
  item.setOffsetIn(0.25);
  item.setOffsetIn(0.25);
  item.setOffsetOut(0.5);
  item.setOffsetOut(0.5);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[1][0].toDouble(), 0.25);
  EXPECT_EQ(spy[1][1].toDouble(), 0.5);
}

// The root's rate is set before anything is added, so b can get 25 fps only by taking its group's
// rate on joining. Lengths add up in a sequential group, 1.0 + 2.0 + 0.5 = 3.5 s, and a parallel
// root is as long as its longest child.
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
  // On the heap, so that the test can delete it below while the group still lists it. Its length
  // is zero and adds nothing to the root's 3.5 s.
  scene.addAnimation(new Animation(&root));
  EXPECT_EQ(cameras.animations(), (QList<Animation*>{&a, &b, &c}));
  EXPECT_EQ(b.fps(), 25.0);
  EXPECT_EQ(cameras.duration(), 3.5);
  EXPECT_EQ(root.duration(), 3.5);

  QSignalSpy removed(&cameras, &AnimationGroup::animationRemoved);
  // reset() takes the children out from the back, so c is reported first and a last. The clips
  // themselves survive, being locals of this test.
  cameras.reset();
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
  // The shortest empty clip is the float 0.1f. Widened to double it is not equal to 0.1, so the
  // expected value is written as a widened float too.
  EXPECT_EQ(makeNullAnimation(&app, 0.05f)->duration(), double(0.1f));
  EXPECT_EQ(makeNullAnimation(&app, 2.0f)->duration(), 2.0);

  auto* slot = new CameraConfig(&app, -1);
  slot->setObjectName(QStringLiteral("Hall"));
  // A QPointer turns null when its object dies, which lets the end of the test ask whether the
  // clip is gone without touching freed memory.
  QPointer<CameraAnimation> before = makeCameraAnimation(&app, slot, 4.0);
  auto* after = makeCameraAnimation(&app, nullptr, 0.0);
  EXPECT_EQ(before->objectName(), "Hall");
  EXPECT_EQ(before->duration(), 4.0);
  // The clip does not just copy the name when it is made: it follows a later rename of its slot.
  slot->setObjectName(QStringLiteral("Lobby"));
  EXPECT_EQ(before->objectName(), "Lobby");

  QPointer<CameraTransitionAnimation> transition = makeCameraTransition(&app, before, after, 1.0f);
  EXPECT_EQ(transition->source, before);
  EXPECT_EQ(transition->target, after);
  EXPECT_EQ(transition->interpolation, CameraTransitionAnimation::Linear);
  EXPECT_EQ(transition->duration(), 1.0);

  delete slot;  // its camera item goes, and the transition after it
  // No event loop runs here, so deferred deletions happen only when these events are sent by hand.
  // One round must remove the camera clip. A second round is allowed for the transition, whose end
  // follows from the clip's.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(transition.isNull());
}


// The times a clip is evaluated at, in order.
struct TimeLog {
  // The lambda keeps a pointer to this log, so the log has to stay where it was built. Its QObject
  // member sees to that by making it impossible to copy.
  explicit TimeLog(Animation& a) {
    QObject::connect(&a, &Animation::timeChanged, &owner, [this](double t) { times.push_back(t); });
  }
  // The context object of the connection. When the log dies the connection goes with it, so a clip
  // that lives longer does not write into a dead vector.
  QObject owner;
  std::vector<double> times;
};

TEST(Animation, SpansFramesAndRates) {
  Animation a;
  EXPECT_EQ(a.fps(), 24.0);
  EXPECT_EQ(a.speed(), 1.0);
  EXPECT_TRUE(a.emitTime());
  EXPECT_EQ(a.start() + a.duration() + a.time() + a.offsetIn() + a.offsetOut(), 0.0);
  QSignalSpy spans(&a, &Animation::spanChanged);
  a.setSpan(0.0, 2.0);
  EXPECT_EQ(a.frameCount(), 48);
  ASSERT_EQ(spans.count(), 1);
  EXPECT_EQ(spans[0][0].toDouble(), 0.0);
  EXPECT_EQ(spans[0][1].toDouble(), 2.0);
  a.setSpan(0.0, 2.0);
  EXPECT_EQ(spans.count(), 1) << "the same span says nothing";
  // A third of a second at 24 fps may come out just under 8 in floating point, so the count has to
  // round and not cut off.
  a.setSpan(0.0, 1.0 / 3.0);
  EXPECT_EQ(a.frameCount(), 8) << "7.99999 frames count as 8";
  a.setFps(0.0, false);
  EXPECT_EQ(a.fps(), 1.0);
}

// Where setTime puts a clip spanning [10, 20] trimmed by 1 and 2 (so the
// trimmed span is [11, 18], 7 s long).
TEST(Animation, SetTimeClampsLoopsOrRunsFree) {
  struct Case {
    const char* what;
    bool loop, unclamped;
    double t, want;
  };
  const double eff = 7.0;
  // With a length of 7, a loop wraps by one length at most: 20.1 becomes 13.1 and 8.9 becomes
  // 15.9. At 28.5 one length back is 21.5, still past the end, so the clip stands at 18. Unclamped
  // wins over looping, as 30 stays 30.
  const Case cases[] = {
      {"inside", false, false, 12.5, 12.5},
      {"past the end, stopped", false, false, 18.0 + 0.3 * eff, 18.0},
      {"before the start, stopped", false, false, 3.0, 11.0},
      {"looped once past the end", true, false, 18.0 + 0.3 * eff, 11.0 + 0.3 * eff},
      {"looped before the start", true, false, 11.0 - 0.3 * eff, 18.0 - 0.3 * eff},
      {"1.5 lengths past stays at the end", true, false, 18.0 + 1.5 * eff, 18.0},
      {"unclamped before the start", false, true, -4.0, -4.0},
      {"unclamped past the end", true, true, 30.0, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Animation a;
    a.setSpan(10.0, 10.0);
    a.setOffsetIn(1.0);
    a.setOffsetOut(2.0);
    a.setLoop(c.loop);
    a.setUnclamped(c.unclamped);
    a.setTime(c.t);
    EXPECT_NEAR(a.time(), c.want, 1e-12);
    // Frames count from time zero and not from the clip's start or its head trim: 12.5 s is frame
    // 300.
    EXPECT_EQ(a.frame(), int(a.time() * 24.0 + 0.5));
  }
}

// Setting the same time again is silent unless forced, so three calls leave two entries in the
// log.
TEST(Animation, EvaluatesOnChangeOnForceAndAlwaysWithNothingToPlay) {
  Animation a;
  a.setSpan(0.0, 2.0);
  TimeLog log(a);
  a.setTime(1.0);
  a.setTime(1.0);
  a.setTime(1.0, true);
  EXPECT_EQ(log.times, (std::vector<double>{1.0, 1.0}));

  // Trims that eat the whole clip: every application evaluates.
  Animation eaten;
  eaten.setSpan(0.0, 2.0);
  eaten.setOffsetIn(1.5);
  eaten.setOffsetOut(0.5);
  TimeLog eatenLog(eaten);
  // The trimmed start and end are both 1.5 here, so 7.0 is clamped to 1.5 as well. The time never
  // changes, and yet each call signals.
  eaten.setTime(1.5);
  eaten.setTime(1.5);
  eaten.setTime(7.0);
  EXPECT_EQ(eatenLog.times, (std::vector<double>{1.5, 1.5, 1.5}));

  a.setEmitTime(false);
  a.setTime(0.5);
  EXPECT_EQ(log.times.size(), 2u) << "a muted clip moves without a signal";
  EXPECT_EQ(a.time(), 0.5);
}

// The trimmed span is [1, 3]. Advancing by 5 from 2 stops at 3, the end when playing forward.
// Reversed, the same position is where playing begins, so the clip is no longer finished until it
// reaches 1.
TEST(Animation, FinishesAtTheTrimmedEndForwardAndAtTheTrimmedStartReversed) {
  Animation a;
  a.setSpan(0.0, 4.0);
  a.setOffsetIn(1.0);
  a.setOffsetOut(1.0);
  a.setTime(2.0);
  EXPECT_FALSE(a.isFinished());
  a.advance(5.0);
  EXPECT_EQ(a.time(), 3.0);
  EXPECT_TRUE(a.isFinished());
  a.setLoop(true);
  EXPECT_FALSE(a.isFinished()) << "never while looping";
  a.setLoop(false);

  a.setReverse(true);
  EXPECT_FALSE(a.isFinished());
  a.setSpeed(2.0);
  a.advance(0.5);  // backwards by 1 s
  EXPECT_EQ(a.time(), 2.0);
  // A step follows the direction but not the speed: at speed 2 it still goes from frame 48 to 47.
  a.stepFrame();
  EXPECT_EQ(a.frame(), 47);
  a.advance(10.0);
  EXPECT_EQ(a.time(), 1.0);
  EXPECT_TRUE(a.isFinished());
}

// The head trim is cut first, from 3 to the new length of 2, and the tail trim then gets what is
// left, which is nothing. The time follows from 3.5 to the new trimmed end at 2.
TEST(Animation, AShorterSpanLowersTheTrimsQuietly) {
  Animation a;
  a.setSpan(0.0, 4.0);
  a.setOffsetIn(3.0);
  a.setOffsetOut(0.5);
  a.setTime(3.5);
  QSignalSpy offsets(&a, &Animation::offsetsChanged);
  a.setSpan(0.0, 2.0);
  EXPECT_EQ(a.offsetIn(), 2.0);
  EXPECT_EQ(a.offsetOut(), 0.0) << "no more than what the head trim leaves";
  EXPECT_EQ(offsets.count(), 0);
  EXPECT_EQ(a.time(), 2.0);
}

// The group covers its children from the earliest start to the latest end: [1, 3] and [2, 6] give
// a start of 1 and a length of 5. Without b the end falls back to 3.
TEST(AnimationGroupParallel, SpansItsChildrenAndFollowsARemovalOnABound) {
  AnimationGroupParallel group;
  Animation a, b, inner;
  a.setSpan(1.0, 2.0);
  b.setSpan(2.0, 4.0);
  inner.setSpan(1.5, 1.0);
  group.addAnimation(&a);
  group.addAnimation(&b);
  EXPECT_EQ(group.start(), 1.0);
  EXPECT_EQ(group.duration(), 5.0);
  EXPECT_EQ(group.addAnimation(&inner, 7), 2) << "an index past the end appends";
  group.removeAnimation(&b);
  EXPECT_EQ(group.start(), 1.0);
  EXPECT_EQ(group.duration(), 2.0);
  b.setSpan(0.0, 9.0);
  EXPECT_EQ(group.duration(), 2.0) << "a removed child is not followed";

  // Only a child on a bound re-spans: one inside leaves a span set by hand.
  group.setSpan(0.0, 10.0);
  group.removeAnimation(&inner);
  EXPECT_EQ(group.duration(), 10.0);
  group.removeAnimation(&a);
  EXPECT_EQ(group.duration(), 10.0);
  // Added again so that reset() has a child to drop. This time the span must go back to zero,
  // unlike the removal just above, which left the 10 s in place.
  group.addAnimation(&a);
  group.reset();
  EXPECT_TRUE(group.animations().isEmpty());
  EXPECT_EQ(group.start(), 0.0) << "the last child on the bound leaves no span";
  EXPECT_EQ(group.duration(), 0.0);
}

// A child's local time is the group's time less the group's start and the lengths before it. At 6
// the second child gets 6 - 2 = 4, past its own 3 s, while the first is held at its end of 2. A
// child that has not been reached is not evaluated.
TEST(AnimationGroupSequential, HandsEachChildItsLocalTime) {
  struct Case {
    const char* what;
    double groupStart;
    bool unclamped;
    double t;
    // -1 can serve as the mark because none of the local times expected here is negative.
    double first, second;  // -1: the child was not evaluated
  };
  const Case cases[] = {
      {"inside the first", 0.0, false, 1.0, 1.0, -1.0},
      {"at the boundary the second starts", 0.0, false, 2.0, 2.0, 0.0},
      {"at the end both stand at their ends", 0.0, false, 5.0, 2.0, 3.0},
      {"unclamped past the end", 0.0, true, 6.0, 2.0, 4.0},
      {"a group starting at 10", 10.0, false, 11.0, 1.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnimationGroupSequential group;
    group.setUnclamped(c.unclamped);
    Animation first, second;
    first.setSpan(0.0, 2.0);
    second.setSpan(0.0, 3.0);
    second.setUnclamped(true);  // keeps what it is handed
    group.addAnimation(&first);
    group.addAnimation(&second);
    EXPECT_EQ(group.duration(), 5.0);
    // Moves the group without changing its length. It comes after the children are added, since
    // adding them sets the span.
    group.setSpan(c.groupStart, group.duration());
    TimeLog a(first), b(second);
    group.setTime(c.t, true);
    EXPECT_EQ(a.times.empty() ? -1.0 : a.times.back(), c.first);
    EXPECT_EQ(b.times.empty() ? -1.0 : b.times.back(), c.second);
  }
}

TEST(AnimationGroupSequential, TrimsAndRemovalsReshapeTheTrack) {
  AnimationGroupSequential track;
  Animation a;
  auto* b = new Animation;
  a.setSpan(0.0, 2.0);
  b->setSpan(0.0, 3.0);
  track.addAnimation(&a);
  track.addAnimation(b);
  // The trim leaves 2 of b's 3 s, so the track is 2 + 2 = 4 s long.
  b->setOffsetIn(1.0);
  EXPECT_EQ(track.duration(), 4.0) << "the track follows a trim";
  QSignalSpy removed(&track, &AnimationGroup::animationRemoved);
  delete b;
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(track.animations(), QList<Animation*>{&a});
  EXPECT_EQ(track.duration(), 2.0);
  EXPECT_EQ(track.removeAnimation(&a, -1), 0) << "-1 counts from the end";
  EXPECT_EQ(track.duration(), 0.0);
  EXPECT_EQ(track.removeAnimation(&a), -1);
}

// Muting a track differs from muting a clip: a muted clip still moves, while a muted track does
// not pass the time on, so its clip stays at 0.
TEST(AnimationGroup, AMutedTrackNeitherSignalsNorMovesItsChildren) {
  AnimationGroupParallel root;
  AnimationGroupSequential scene, sun;
  Animation sceneClip, sunClip;
  sceneClip.setSpan(0.0, 4.0);
  sunClip.setSpan(0.0, 4.0);
  root.addAnimation(&scene);
  root.addAnimation(&sun);
  scene.addAnimation(&sceneClip);
  sun.addAnimation(&sunClip);
  sun.setEmitTime(false);
  TimeLog sceneTrack(scene), sunTrack(sun), sunLog(sunClip);
  root.setTime(1.5);
  EXPECT_EQ(sceneTrack.times, std::vector<double>{1.5});
  EXPECT_TRUE(sunTrack.times.empty());
  EXPECT_TRUE(sunLog.times.empty());
  EXPECT_EQ(sunClip.time(), 0.0);
  EXPECT_EQ(sceneClip.time(), 1.5);

  // Muting holds back time but not the rate. The 0 is passed down, and the clip raises it to 1 by
  // itself.
  root.setFps(0.0, false);
  EXPECT_EQ(sunClip.fps(), 1.0) << "the children take the rate as given";
}

TEST(TimelineClips, ResetsClearTheSceneAndSunClips) {
  SceneAnimation scene;
  scene.setSpan(2.0, 8.0);
  scene.setOffsetIn(1.0);
  scene.camIndex = 3;
  scene.categories = 0x3;
  scene.cameraNames = QStringList{"Original Camera", "Top"};
  QSignalSpy cameras(&scene, &SceneAnimation::camIndexChanged);
  scene.reset();
  // The index goes from 3 to 0 and is reported once with the new value. The second reset finds it
  // at 0 already and stays silent.
  ASSERT_EQ(cameras.count(), 1);
  EXPECT_EQ(cameras[0][0].toInt(), 0);
  EXPECT_EQ(scene.camIndex, 0);
  // The cleared state has the nine lowest bits set, so a reset turns categories on and does not
  // empty the mask.
  EXPECT_EQ(scene.categories, 0x1FFu);
  EXPECT_TRUE(scene.cameraNames.isEmpty());
  EXPECT_EQ(scene.duration() + scene.start() + scene.offsetIn(), 0.0);
  scene.reset();
  EXPECT_EQ(cameras.count(), 1) << "a second reset says nothing";

  SunAnimation sun;
  sun.keys.append(SunKey{7, {1, 1, 2024, 12, 0, 0}, {1, 1, 2024, 13, 0, 0}});
  sun.setSpan(0.0, 10.0);
  sun.setOffsetOut(2.0);
  sun.reset();
  EXPECT_EQ(sun.keys.count, 0);
  EXPECT_EQ(sun.duration() + sun.offsetOut(), 0.0);
}

}  // namespace
}  // namespace animation_test
