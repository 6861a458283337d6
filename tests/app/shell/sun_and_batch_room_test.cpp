// The sun clip of the timeline keyed from two suns added to the loaded
// room, and the bracket around a batch of offline renders run as the task
// queue's start and end tasks: the running camera change, the temporary
// "CURRENT" state and the window's always-on-top mode.
#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/jobs/tovira_tasks.h"
#include "app/shell/test_main_window.h"
#include "app/project/animation.h"
#include "app/project/camera_pose.h"
#include "app/project/scene_states_manager.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/shell/room_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// A file-level variable because the clock function handed over in SetUp captures nothing.
int64_t g_clock = 0;

using Date = zvdx::Variant::DateValue;
using Time = zvdx::Variant::TimeValue;

class SunAndBatch : public RoomAppTest {
 protected:
  // The clock is fixed before the room starts, so undo times do not depend on how fast the test
  // runs. The suns are added afterwards, with moments that differ in each field but the seconds of
  // the first being zero.
  void SetUp() override {
    RoomAppTest::SetUp();
    g_clock = 7000000;
    setUndoClock([] { return g_clock; });
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    north = addSun("North sun", {21, 6, 2024}, {12, 30, 0});
    south = addSun("South sun", {1, 1, 2023}, {8, 0, 15});
    // Forgets whatever the set-up left in the undo history, so that the tests begin without
    // earlier steps.
    app->clearUndoForNewScene();
  }
  // The real clock comes back before the base takes the app down, so it is restored for the tests
  // that follow.
  void TearDown() override {
    setUndoClock(nullptr);
    RoomAppTest::TearDown();
  }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  // Builds the light by hand: its properties first, then an object in the scene's table, whose id
  // the light must carry before it is registered.
  zvdx::LightEx* addSun(const char* name, Date date, Time time) {
    zvdx::LightEx* light = scene().allocateLight();
    light->Light::type->setValue(zvdx::Variant(int32_t(zvdx::kLightSun)));
    light->Light::date->setValue(zvdx::Variant(date));
    light->Light::time->setValue(zvdx::Variant(time));
    light->name = name;
    light->id =
        scene().objects.addObject(ZUtils::Transform(), {}, name, name, zvdx::kInvalidMovableUID, false, -1, 1);
    scene().registerLight(light);
    return light;
  }
  // Writes the properties only. The clip's keys stay as they are until onSunGeoAnimationUpdated is
  // called.
  static void setMoment(zvdx::LightEx* sun, Date date, Time time) {
    sun->Light::date->setValue(zvdx::Variant(date));
    sun->Light::time->setValue(zvdx::Variant(time));
  }
  SunAnimation& clip() const { return *app->sunAnimation(); }
  // The key of a sun: {objectId, start[6], end[6]}; objectId -1 without one.
  SunKey keyOf(zvdx::MovableUID id) const {
    // Returns a copy, so the result stays good when the table grows or an entry is moved.
    for (int32_t i = 0; i < clip().keys.count; ++i)
      if (clip().keys.items[i].objectId == id) return clip().keys.items[i];
    return SunKey{-1, {}, {}};
  }
  // Fixes the order of the six fields: 21 June 2024 at 12:30:00 is stored as 21, 6, 2024, 12, 30,
  // 0.
  static void expectMoment(const int32_t (&m)[6], Date d, Time t) {
    const int32_t wanted[6] = {d.day, d.month, d.year, t.hour, t.minute, t.second};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], wanted[i]) << "field " << i;
  }
  // Goes through the task queue as a real batch does, but runs it at once instead of waiting for
  // an idle tick. Kind 14 opens the bracket around a batch and kind 15 closes it.
  void run(int kind) {
    app->queueTask(std::make_shared<BaseTaskInfo>(BaseTaskInfo{kind, -1}));
    app->runTaskQueue();
  }
  zvdx::CameraParams& camera() const { return *zvdx::coreActiveCamera(*app->core()); }
  QStringList stateNames() const { return app->sceneStates()->sceneStateNames(); }
  // What a render of the batch may change: the environment's intensity,
  // recorded in the sub-states as an edit would be.
  void changeLook(zvdx::Property* env, float value) {
    // The old value has to be taken before the write, since the sub-states record the change with
    // it.
    const zvdx::Variant before = env->value;
    env->setValue(zvdx::Variant(value));
    SubStatesManager& m = *app->sceneStates()->subStatesManager();
    m.recordPropertyChange(env, before);
    m.setModified(kSubStateEnvironment);
  }

  zvdx::LightEx* north = nullptr;
  zvdx::LightEx* south = nullptr;
};

// The cases are steps of one story and each starts from the clip the one before left, so they
// cannot be reordered or run alone.
TEST_F(SunAndBatch, TheSunClipTakesAnEntryPerAnimatedSunAndItsSpanFromTheFirst) {
  const zvdx::MovableUID crate = scene().objects.findObjectByPath("Props/Crates/Crate 1");
  struct Case {
    const char* name;
    std::function<void()> act;
    int entries;
    double start, duration;
  };
  const Case cases[] = {
      {"the first sun takes the scene animation's span",
       [&] {
         // The range from 2 to 7 gives a start of 2 and a duration of 5.
         scene().animationRangeStart = 2.0;
         scene().animationRangeEnd = 7.0;
         app->onSunGeoAnimationToggled(north->id, true);
       },
       1, 2.0, 5.0},
      {"enabling it again adds nothing", [&] { app->onSunGeoAnimationToggled(north->id, true); }, 1, 2.0,
       5.0},
      {"the second sun keeps the span",
       [&] {
         // A clip that took its span anew would now last 28 seconds, from 2 to 30. It has to keep
         // 5, because only the first sun sets the span.
         scene().animationRangeEnd = 30.0;
         app->onSunGeoAnimationToggled(south->id, true);
       },
       2, 2.0, 5.0},
      {"an object that is no light gets no entry", [&] { app->onSunGeoAnimationToggled(crate, true); }, 2, 2.0,
       5.0},
      {"disabling the first moves the last into its place",
       [&] { app->onSunGeoAnimationToggled(north->id, false); }, 1, 2.0, 5.0},
      {"disabling a sun without entry changes nothing",
       [&] { app->onSunGeoAnimationToggled(north->id, false); }, 1, 2.0, 5.0},
      {"disabling both resets the clip", [&] { app->onSunGeoAnimationToggled(south->id, false); }, 0, 0.0,
       0.0},
      {"an empty animation range gives 10 s from its start",
       [&] {
         // The clip was emptied by the case before, so this sun counts as the first again and the
         // span is taken anew. A range from 3 to 3 has no length, hence the fallback of 10
         // seconds.
         scene().animationRangeStart = 3.0;
         scene().animationRangeEnd = 3.0;
         app->onSunGeoAnimationToggled(south->id, true);
       },
       1, 3.0, 10.0},
  };
  // The path lookup must have found the crate, or the case of an object that is no light would be
  // tried with an invalid id.
  ASSERT_GE(crate, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(clip().keys.count, c.entries);
    EXPECT_DOUBLE_EQ(clip().start(), c.start);
    EXPECT_DOUBLE_EQ(clip().duration(), c.duration);
    EXPECT_EQ(app->sunGroup()->animations(), QList<Animation*>{&clip()}) << "the group holds the clip alone";
  }
  // After the last case only the south sun is left, in the first place.
  EXPECT_EQ(clip().keys.items[0].objectId, south->id);
  EXPECT_EQ(clip().keys.capacity, 100) << "the table grows by 100";
  const SunKey key = keyOf(south->id);
  // A new entry takes the sun's present moment for both its start and its end, so the sun stands
  // still until one of the keys is set.
  expectMoment(key.start, {1, 1, 2023}, {8, 0, 15});
  expectMoment(key.end, {1, 1, 2023}, {8, 0, 15});
}

TEST_F(SunAndBatch, AKeyTakesTheSunsMomentOnlyForASunWithAnEntry) {
  app->onSunGeoAnimationToggled(north->id, true);
  TestMainWindow* w = testWindow(app->mainWindow());
  struct Case {
    const char* name;
    zvdx::LightEx* sun;
    bool start;
    Date date;
    Time time;
    bool shown;
  };
  const Case cases[] = {
      {"the start key", north, true, {2, 3, 2025}, {6, 45, 10}, true},
      {"the end key", north, false, {4, 5, 2026}, {18, 5, 59}, true},
      {"a sun without entry", south, true, {9, 9, 2029}, {9, 9, 9}, false},
  };
  // The expected keys of the north sun. Both begin at the moment from SetUp, because switching its
  // animation on filled start and end alike.
  Date start{21, 6, 2024}, end{21, 6, 2024};
  Time startTime{12, 30, 0}, endTime{12, 30, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the message of the case before, which could otherwise pass for this one's.
    w->showStatusMessage(QString(), 0);
    setMoment(c.sun, c.date, c.time);
    app->onSunGeoAnimationUpdated(c.sun->id, c.start);
    // Only a sun with an entry changes the expectation, and only the key that was asked for.
    if (c.shown) {
      (c.start ? start : end) = c.date;
      (c.start ? startTime : endTime) = c.time;
      EXPECT_EQ(w->statusMessage(), QStringLiteral("Sun keyframe set"));
      EXPECT_EQ(w->statusMessageTimeout(), 10000);
    } else {
      EXPECT_EQ(w->statusMessage(), QString());
      EXPECT_EQ(keyOf(c.sun->id).objectId, -1) << "still no entry";
    }
    // The north sun is checked in each case: setting one key must leave its other key alone, and
    // the south sun's update must not touch either.
    const SunKey key = keyOf(north->id);
    expectMoment(key.start, start, startTime);
    expectMoment(key.end, end, endTime);
  }
}

// The sun clip's time moves the keyed suns from their start towards their
// end, counted from the clip's own start; a clip without length stays at
// the start.
TEST_F(SunAndBatch, TheSunClipsTimeSetsTheKeyedSunsMoment) {
  // Keys are put in directly, an hour apart, so the expected times do not depend on how toggling
  // fills them.
  app->sunAnimation()->keys.append(SunKey{north->id, {1, 1, 2024, 12, 0, 0}, {1, 1, 2024, 13, 0, 0}});
  // An entry whose id belongs to no object; the clip has to pass over it and still move the north
  // sun.
  app->sunAnimation()->keys.append(SunKey{-5, {1, 1, 2024, 12, 0, 0}, {1, 1, 2024, 13, 0, 0}});
  struct Case {
    const char* what;
    double start, duration, t;
    Time want;
  };
  // The hour between the keys is spread over the clip's length: 5 of 10 seconds gives 1800 s, so
  // 12:30:00. In the truncated case 514 s are 8 minutes and 34 seconds. Without a length there is
  // no fraction to take, and the start moment is used.
  const Case cases[] = {
      {"half way through 10 s", 0.0, 10.0, 5.0, {12, 30, 0}},
      {"at the start of a clip from 10 s to 20 s", 10.0, 10.0, 10.0, {12, 0, 0}},
      {"half way from 10 s", 10.0, 10.0, 15.0, {12, 30, 0}},
      {"whole seconds, truncated", 0.0, 7.0, 1.0, {12, 8, 34}},  // 3600 / 7 = 514.28 s
      {"no length", 0.0, 0.0, 0.0, {12, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A moment unlike any expected one, so a sun that was not moved at all cannot pass.
    setMoment(north, {9, 9, 2020}, {1, 2, 3});
    app->sunAnimation()->setSpan(c.start, c.duration);
    // Through the sun track, as playback reaches it.
    app->sunGroup()->setTime(app->sunGroup()->start() + (c.t - c.start), true);
    EXPECT_EQ(app->sunAnimation()->time(), c.t);
    const Date date = north->Light::date->value.dateValue();
    const Time time = north->Light::time->value.timeValue();
    // Packs day, month and two-digit year into one number: 1 January 2024 is 10000 + 100 + 24 =
    // 10124. The time below is packed the same way, 12:08:34 as 120834.
    EXPECT_EQ(date.day * 10000 + date.month * 100 + date.year % 100, 10124);
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second,
              c.want.hour * 10000 + c.want.minute * 100 + c.want.second);
  }
}

TEST_F(SunAndBatch, ABatchKeepsTheLookAndTheWindowModeAndGivesThemBack) {
  zvdx::Property* env = app->core()->rendererOptions->env_intensity;
  SceneStatesManager& model = *app->sceneStates();
  const float look = env->value.floatValue();
  // Long enough for the glide to be still under way when the batch begins.
  app->appProps()->setCamTransitionTime(3.0f);
  app->appProps()->setAlwaysOnTop(true);
  const int states = int(model.sceneStates.size());

  // A glide that has just begun.
  camera().transform = ZUtils::Transform(ZUtils::Matrix(), {0, 0, 0});
  CameraPose target;
  target.setTransform(ZUtils::Transform(ZUtils::Matrix(), {6, 0, 0}));
  target.sceneRenderView = -1;
  app->changeCamera(target, CameraSettings::fromCameraEdit(app->core()->getCameraParams()), true, false,
                    SmoothChangeCameraAction::kMove);
  // Without a running change the checks after the batch's start would prove nothing.
  ASSERT_NE(app->runningCameraTransition(), nullptr);
  // Counted after the camera change, so a step of its own is included and only steps added by the
  // batch would show.
  const int steps = app->undoStack()->doneCount();

  run(14);
  EXPECT_EQ(app->runningCameraTransition(), nullptr) << "finished at once";
  // Exactly 6: the change is taken to its end and not stopped where it happened to be.
  EXPECT_EQ(camera().transform.offset.x, 6.0f) << "at its target";
  ASSERT_EQ(int(model.sceneStates.size()), states + 1);
  EXPECT_EQ(model.sceneStates.last().name, SceneStatesManager::kCurrent);
  EXPECT_EQ(app->undoStack()->doneCount(), steps) << "no undo step";
  EXPECT_FALSE(app->appProps()->alwaysOnTop());
  EXPECT_TRUE(app->batchSceneStateHeld());

  // The ends run one after another on one batch. The first finds the held state, gives back the
  // look and drops the state. The later ones have no state to apply, so the changed look stays at
  // +3, but they still compare the window mode with the remembered one, which is on top.
  struct End {
    const char* name;
    std::function<void()> end;
    float lookAfter;
    bool onTopBefore, onTopAfter;
  };
  // What the renders changed, each end sees it.
  const End ends[] = {
      {"the end applies the look and takes the state away", [&] { run(15); }, look, false, true},
      {"a second end only compares the window mode", [&] { run(15); }, look + 3.0f, false, true},
      {"and leaves an equal one alone", [&] { run(15); }, look + 3.0f, true, true},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    // Repeated for each end, because the first one puts the look back. Made before the end runs,
    // as a render would have done it.
    changeLook(env, look + 3.0f);
    app->appProps()->setAlwaysOnTop(e.onTopBefore);
    e.end();
    EXPECT_FLOAT_EQ(env->value.floatValue(), e.lookAfter);
    EXPECT_EQ(int(model.sceneStates.size()), states) << "the temporary state is gone";
    EXPECT_EQ(stateNames().count(SceneStatesManager::kCurrent), 0);
    EXPECT_EQ(app->appProps()->alwaysOnTop(), e.onTopAfter);
    EXPECT_FALSE(app->batchSceneStateHeld());
    // Neither the batch nor its ends may leave anything for the user to undo.
    EXPECT_EQ(app->undoStack()->doneCount(), steps);
  }
}

// Each job of a batch loads its camera slot; the temporary state of each
// load shares its name with the batch's own and must still go.
TEST_F(SunAndBatch, CameraLoadsInsideABatchLeaveNoStateBehindAndTheLookComesBack) {
  zvdx::Property* env = app->core()->rendererOptions->env_intensity;
  const float look = env->value.floatValue();
  const int states = int(app->sceneStates()->sceneStates.size());
  // The loads below go by this name, so the room must have such a camera.
  ASSERT_TRUE(app->findCamera(QStringLiteral("Original Camera")));
  // Holds the look from before the jobs; this is the one that has to survive the three loads.
  run(14);
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    auto load = std::make_shared<SetCameraTaskInfo>();
    load->name = QStringLiteral("Original Camera");
    app->queueTask(load);
    app->runTaskQueue();
    // Each job leaves another look, +1, +2 and +3, so a state taken again at a later load would
    // give itself away at the end.
    changeLook(env, look + 1.0f + float(job));
    // Exactly one state of that name may exist at a time. With several of them, the end could pick
    // a wrong one or leave some behind.
    EXPECT_EQ(stateNames().count(SceneStatesManager::kCurrent), 1) << stateNames().join(", ").toStdString();
  }
  run(15);
  // The look from before the batch, not that of the last job or the last camera load.
  EXPECT_FLOAT_EQ(env->value.floatValue(), look);
  EXPECT_EQ(int(app->sceneStates()->sceneStates.size()), states);
  EXPECT_EQ(stateNames().count(SceneStatesManager::kCurrent), 0);
}

// A still aborted before any batch ran has no window mode to go back to.
TEST_F(SunAndBatch, AnAbortedSnapshotWithoutABatchKeepsTheWindowOnTop) {
  // Tried with the mode on and then off, one for each way to abort. A fixed value written back by
  // either would be caught only by the setting that differs from it.
  app->appProps()->setAlwaysOnTop(true);
  app->onFileAbortSnapshot();
  EXPECT_TRUE(app->appProps()->alwaysOnTop());
  app->appProps()->setAlwaysOnTop(false);
  app->onFileAbortSnapshotAndSave();
  EXPECT_FALSE(app->appProps()->alwaysOnTop());
}

// Both aborts go through the same steps on one app, so the second round also shows that a new
// batch can start after an aborted one.
TEST_F(SunAndBatch, AnAbortedSnapshotEndsTheBatchAndDropsTheQueue) {
  zvdx::Property* env = app->core()->rendererOptions->env_intensity;
  const float look = env->value.floatValue();
  const int states = int(app->sceneStates()->sceneStates.size());
  struct Case {
    const char* name;
    // A pointer to a member function, so both cases can share the loop.
    void (ToviraApp::*abort)();
  };
  const Case cases[] = {{"abort", &ToviraApp::onFileAbortSnapshot},
                        {"stop and save", &ToviraApp::onFileAbortSnapshotAndSave}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->appProps()->setAlwaysOnTop(true);
    run(14);
    EXPECT_FALSE(app->appProps()->alwaysOnTop());
    changeLook(env, look + 1.5f);
    // The closing task is only queued and not run, as it would be in mid-batch. The abort
    // therefore has to give back the look and the window mode by itself.
    app->queueTask(std::make_shared<BaseTaskInfo>(BaseTaskInfo{15, -1}));
    (app.get()->*c.abort)();
    EXPECT_FLOAT_EQ(env->value.floatValue(), look);
    EXPECT_EQ(int(app->sceneStates()->sceneStates.size()), states);
    EXPECT_TRUE(app->appProps()->alwaysOnTop());
    // The waiting end task has to go with the rest, or it would run later on a batch that is
    // already over.
    EXPECT_TRUE(app->taskQueue.empty());
  }
}

}  // namespace
}  // namespace apptest
