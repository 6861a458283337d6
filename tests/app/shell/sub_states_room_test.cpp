// Sub-states on a loaded scene: edits of lights, environment, post and
// objects captured under two names and applied back and forth.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/jobs/tovira_tasks.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/room_app.h"
#include "test_data_dir.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using SubStatesRoom = RoomAppTest;

// What one round of edits left behind, kept apart from the manager so that its sub-states can be
// checked against it. The keys are the scene's own properties, valid only while the room is
// loaded.
struct Captured {
  std::map<zvdx::Property*, zvdx::Variant> values;
  ZUtils::Transform moved;
  bool hiddenVisible = true;
};

// Two rounds of edits are captured as "A" and "B", then applied in the order A, B, A. The last
// pass shows that applying B did not change what A holds.
TEST_F(SubStatesRoom, ApplyingABAndAGivesBackWhatWasCaptured) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::Scene& scene = *app->core()->scene;
  SubStatesManager& m = *app->subStatesManager();
  ASSERT_EQ(m.core, app->core());
  // The object table's fill belongs to scene opening; here every object starts visible.
  app->objectEntries().assign(size_t(scene.objects.recordCount()), ToviraApp::ObjectEntry());

  std::vector<zvdx::Property*> lights;
  // The light list can hold null and deleted entries, which are passed over. Exactly two rectangle
  // lights must remain, as the rounds edit both.
  for (zvdx::LightEx* l : scene.lights)
    if (l && !l->deleted && l->lightType() == zvdx::kLightRectangle) lights.push_back(l->intensity);
  ASSERT_EQ(lights.size(), 2u);
  zvdx::Property* env = app->core()->rendererOptions->env_intensity;
  zvdx::Property* postOption = app->core()->postProcessOptions->contrast;
  // Two geometry objects: one moved, one hidden.
  std::vector<zvdx::MovableUID> geometry;
  // Stops at the first two live objects that have no movable object and no children. A leaf keeps
  // each edit to one object, which the checks of the object maps at the end rely on.
  for (zvdx::MovableUID id = 0; id < scene.objects.recordCount() && geometry.size() < 2; ++id) {
    SubStatesManager::ObjectIds children;
    scene.objects.getChildren(id, children, zvdx::kInvalidMovableUID);
    if (scene.objects.isLiveObject(id) && !scene.objects.getMovableObject(id) && children.count == 0)
      geometry.push_back(id);
  }
  ASSERT_EQ(geometry.size(), 2u);
  const zvdx::MovableUID moved = geometry[0], hidden = geometry[1];

  // Follows an edit through its steps: the old value has to be read before setValue replaces it,
  // because the manager is told of the change with it, and then the property's kind is marked as
  // modified.
  auto edit = [&](zvdx::Property* p, const zvdx::Variant& v) {
    const zvdx::Variant old = p->value;
    p->setValue(v);
    m.recordPropertyChange(p, old);
    m.setModified(SubStatesManager::subStateTypeOfProperty(p));
  };
  // Base 3 gives lights of 4 and 5, an environment of 0.3 and a contrast of 0.15; base 7 gives 8,
  // 9, 0.7 and 0.35. The move starts from where the object stands, so the second round adds to the
  // first.
  auto round = [&](float base, const ZUtils::Transform& step, bool visible) {
    SubStatesManager::ObjectIds ids;
    edit(lights[0], zvdx::Variant(base + 1.0f));
    edit(lights[1], zvdx::Variant(base + 2.0f));
    edit(env, zvdx::Variant(base / 10.0f));
    edit(postOption, zvdx::Variant(base / 20.0f));
    ids.append(moved);
    scene.applyTransformation(&ids, step, zvdx::CoordinateSpace(0));
    m.setObjectsTransform(&ids, step, ApplyAndRecord);
    // Reuses the list of one id for the other object, which is only right once both transform
    // calls above are done.
    ids[0] = hidden;
    scene.setObjectsVisibility(&ids, visible);
    ToviraApp::gui_updateVisibility(app.get(), &ids, visible);
    Captured c;
    // Reads the values back from the properties, so the comparison is with what they really hold
    // and not with the numbers passed in.
    for (zvdx::Property* p : {lights[0], lights[1], env, postOption}) c.values[p] = p->value;
    c.moved = scene.objects.getTransform(moved);
    c.hiddenVisible = visible;
    return c;
  };
  auto captureAll = [&](const std::string& name) {
    for (int kind : {kSubStateLights, kSubStateObjects, kSubStatePost, kSubStateEnvironment})
      m.captureSubState(name, kind);
  };
  // The rounds differ in all that is captured, visibility included, so a part that an apply leaves
  // out shows up as the other round's value.
  const Captured a = round(3.0f, ZUtils::Transform(ZUtils::Matrix(), {0.5f, 0, 0}), false);
  captureAll("A");
  const Captured b = round(7.0f, ZUtils::Transform(ZUtils::Matrix(), {0, 0.25f, 0}), true);
  captureAll("B");

  for (const auto& [name, expected] : {std::pair{"A", &a}, {"B", &b}, {"A", &a}}) {
    SCOPED_TRACE(name);
    for (int kind : {kSubStateLights, kSubStateObjects, kSubStatePost, kSubStateEnvironment})
      m.applyNamedSubState(name, kind);
    for (const auto& [p, v] : expected->values) EXPECT_EQ(p->value, v) << p->desc->name.ptr();
    const ZUtils::Transform now = scene.objects.getTransform(moved);
    // Transforms may differ by 1e-6 after their arithmetic, while the property values above have
    // to come back exactly.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(now.m.element(k), expected->moved.m.element(k), 1e-6f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(now.offset[k], expected->moved.offset[k], 1e-6f);
    const bool visible = app->objectEntries()[size_t(hidden)].flags & ToviraApp::ObjectEntry::kVisible;
    EXPECT_EQ(visible, expected->hiddenVisible);
  }

  // Nothing that was never edited entered a sub-state.
  const std::set<zvdx::Property*> edited = {lights[0], lights[1], env, postOption};
  // Capturing must store edits only. Objects are not in this loop because their transforms and
  // visibility are kept in two maps of their own, checked below.
  for (int kind : {kSubStateLights, kSubStatePost, kSubStateEnvironment})
    for (const auto& [name, values] : *m.namedPropertyMaps(kind))
      for (const auto& entry : values)
        EXPECT_TRUE(edited.count(entry.first)) << name << " " << entry.first->desc->name.ptr();
  for (const auto& [name, map] : m.objTmSubStates)
    for (const auto& entry : map) EXPECT_EQ(entry.first, moved) << name;
  for (const auto& [name, map] : m.objVisSubStates)
    for (const auto& entry : map) EXPECT_EQ(entry.first, hidden) << name;
}

// Scene states of the model on the loaded room: one asked for by a queued
// task, and a camera transition of the timeline that blends two of them.
class SceneStatesRoom : public RoomAppTest {
 protected:
  // Both pointers belong to the loaded app, so they are fetched after the start. If the start
  // fails, the test framework skips the test body, which would otherwise use them as null.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    model = app->sceneStates();
    env = app->core()->rendererOptions->env_intensity;
  }
  // An environment sub-state and a scene state of it with the intensity at `value`.
  void setEnvironment(float value) {
    const zvdx::Variant old = env->value;
    env->setValue(zvdx::Variant(value));
    SubStatesManager& m = *model->subStatesManager();
    m.recordPropertyChange(env, old);
    m.setModified(kSubStateEnvironment);
  }
  // The edit comes first because the sub-state is made from the current look. The scene state is
  // inserted at the list's size, which appends it, and names the sub-state for the environment
  // alone. The intensity stays at `value` afterwards.
  void stateWith(const QString& name, float value) {
    setEnvironment(value);
    model->createSubState(name, kSubStateEnvironment);
    model->insertSceneState(int(model->sceneStates.size()), SceneState{"NONE", name, "NONE", "NONE", "NONE"},
                            name);
  }
  // A camera slot that selects the named scene state.
  CameraConfig* slot(const char* name, const char* sceneState) {
    auto* config = new CameraConfig(app.get(), -1);
    config->setObjectName(QString::fromLatin1(name));
    // The name is turned into an index here, so the scene state must have been made before the
    // slot.
    config->sceneStateIndex = model->indexOfSceneState(QString::fromLatin1(sceneState));
    return config;
  }
  SceneStatesManager* model = nullptr;
  zvdx::Property* env = nullptr;
};

TEST_F(SceneStatesRoom, ALoadedSceneStartsFromTheOriginalSceneAndAQueuedTaskAppliesANamedState) {
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(*model->currentOfKind(kind), "ORIGINAL SCENE") << kind;
  const float original = env->value.floatValue();
  stateWith("Bright", original + 4.0f);
  // Moves the intensity away from "Bright", so that the task has something to change: from
  // original + 1 to original + 4.
  setEnvironment(original + 1.0f);
  auto task = std::make_shared<SetSceneStateTaskInfo>();
  task->name = QStringLiteral("Bright");
  app->queueTask(task);
  // Queueing alone changes nothing yet; the idle tick is what runs the task.
  app->onIdleTick();
  EXPECT_EQ(env->value, zvdx::Variant(original + 4.0f));
  EXPECT_EQ(model->currentSceneState, "Bright");
  // Telemetry is off: no record of used features was made.
  EXPECT_EQ(app->telemetry()->featuresUsedRecord(), nullptr);
  // Switched on only now, so the record checked below can come from nothing but the second task.
  app->telemetry()->enabled = true;
  auto back = std::make_shared<SetSceneStateTaskInfo>();
  back->name = QStringLiteral("ORIGINAL SCENE");
  app->queueTask(back);
  app->onIdleTick();
  // The original look returns exactly, although two edits were made since the scene was loaded.
  EXPECT_EQ(env->value, zvdx::Variant(original));
  ASSERT_NE(app->telemetry()->featuresUsedRecord(), nullptr);
  EXPECT_TRUE(app->telemetry()->featuresUsedRecord()->scene_state_changed());
  app->telemetry()->enabled = false;
}

TEST_F(SceneStatesRoom, ACameraTransitionBlendsTheScenesStatesOfItsCameras) {
  stateWith("Dim", 1.0f);
  stateWith("Bright", 3.0f);
  CameraAnimation before(slot("a", "Dim"));
  CameraAnimation after(slot("b", "Bright"));
  CameraTransitionAnimation transition;
  // Two seconds from 0, so time 0.5 is a fraction of 0.25.
  transition.setSpan(0.0, 2.0);
  transition.source = &before;
  transition.setTargetObject(&after);
  for (Animation* item : std::initializer_list<Animation*>{&before, &transition, &after})
    app->camerasGroup()->addAnimation(item);
  app->onCameraTransitionTime(&transition, 0.5);  // a quarter of the way, linear
  // From 1 to 3 at a quarter: 1 + 0.25 * 2 = 1.5.
  EXPECT_EQ(env->value, zvdx::Variant(1.5f));
  transition.interpolation = CameraTransitionAnimation::InOutQuad;
  app->onCameraTransitionTime(&transition, 0.5);  // eased: 2 * 0.25^2 = 0.125
  // The eased fraction gives 1 + 0.125 * 2 = 1.25.
  EXPECT_EQ(env->value, zvdx::Variant(1.25f));
  app->onCameraTransitionTime(&transition, 2.0);
  EXPECT_EQ(env->value, zvdx::Variant(3.0f));
  // Blending writes the property, but must not count as an edit by the user.
  EXPECT_FALSE(model->subStatesManager()->isModified(kSubStateEnvironment));
  // The three items live on the stack, so the group has to let go of them before they are
  // destroyed.
  for (Animation* item : std::initializer_list<Animation*>{&before, &transition, &after})
    app->camerasGroup()->removeAnimation(item);
}

TEST_F(SceneStatesRoom, ATransitionFromTheFactoryBlendsAsTheTimelinePlaysIt) {
  stateWith("Dim", 1.0f);
  stateWith("Bright", 3.0f);
  CameraAnimation* before = app->newCameraAnimation(slot("a", "Dim"));
  CameraAnimation* after = app->newCameraAnimation(slot("b", "Bright"));
  // Set before the transition is made, which takes its length from it: time 0.5 is again a
  // quarter.
  app->appProps()->setCamTransitionTime(2.0f);
  CameraTransitionAnimation* transition = app->newCameraTransitionAnimation(before, after);
  for (Animation* item : std::initializer_list<Animation*>{before, transition, after})
    app->camerasGroup()->addAnimation(item);
  // Only the signal is sent and the app is not called directly, so the blend shows that the
  // factory connected the two.
  emit transition->timeChanged(0.5);  // a quarter of the way, linear
  EXPECT_EQ(env->value, zvdx::Variant(1.5f));
  emit transition->timeChanged(2.0);
  EXPECT_EQ(env->value, zvdx::Variant(3.0f));
  app->camerasGroup()->reset();
}

}  // namespace
}  // namespace apptest
