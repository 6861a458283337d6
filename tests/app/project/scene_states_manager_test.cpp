/*
 * Checks how the scene-states model lists, applies, renames, deletes and captures sub-states,
 * using a fake application with a real scene, light and renderer options. The fixture joins the
 * two managers and the scene, edits properties with their old values recorded, and can build two
 * named sets of sub-states. A table of rules runs as one parameterized test per rule, and longer
 * sequences are tests of their own. Warnings are read by swapping the global log handler for a
 * while. The transition tests at the end need only scene states and lists of timeline items,
 * without an application.
 */
#include "app/project/scene_states_manager.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <string>
#include <vector>

#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/scene_states_fixture.h"
#include "support/qt_test_application.h"
#include "support/run_tool.h"
#include "test_data_dir.h"
#include "utils/core/char_string.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_fixture.h"
#pragma pop_macro("slots")

namespace scene_states_test {

using zvdx::Property;
using zvdx::Variant;

// The warnings logged while it lives.
class WarningCapture {
 public:
  // Keeps the global handler and puts one in its place that points at this object; the destructor
  // puts the old one back. Captures that overlap must therefore end in the reverse order of their
  // start, and a copy would not receive the lines.
  WarningCapture() : m_saved(zvdx::logHandler) {
    zvdx::logHandler.userData = this;
    // The lambda captures nothing and finds its object through the first argument, the userData
    // set above.
    zvdx::logHandler.callback = [](void* self, const char* text, int level, int) {
      if (level == zvdx::kLogWarning) {
        std::string line(text);
        // One line end is cut off, so that tests can compare the bare message.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        static_cast<WarningCapture*>(self)->lines.push_back(line);
      }
    };
  }
  ~WarningCapture() { zvdx::logHandler = m_saved; }
  std::vector<std::string> lines;

 private:
  zvdx::LogHandler m_saved;
};

ZUtils::CharString cs(const char* s) { return ZUtils::CharString(s); }

// The members are public because the rules are free lambdas that get the fixture by reference, not
// test bodies derived from it.
class SceneStatesModel : public zvdx::testing::LightSceneTest {
 public:
  // The order matters: the base class makes the scene, the descriptions must be filled before the
  // options are built from them, and m() may be called only once the sub-states manager is set.
  void SetUp() override {
    LightSceneTest::SetUp();
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(optionDescs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(optionDescs);
    app.scene = scene.get();
    model = std::make_unique<SceneStatesManager>(&app);
    model->setSubStatesManager(std::make_unique<SubStatesManager>(&app));
    m().setScene(scene.get());
    light = newLight(zvdx::kLightRectangle);
  }
  void TearDown() override {
    // The model goes first, while the scene is still there: its sub-states are keyed by pointers
    // to properties such as the light's intensity.
    model.reset();
    LightSceneTest::TearDown();
  }
  SubStatesManager& m() { return *model->subStatesManager(); }
  // Stands for an edit by the user. The old value is copied before setValue overwrites it, then
  // handed to the recorder, and last the kind that the property belongs to is marked modified.
  void edit(Property* p, const Variant& v) {
    const Variant old = p->value;
    p->setValue(v);
    m().recordPropertyChange(p, old);
    m().setModified(SubStatesManager::subStateTypeOfProperty(p));
  }
  // Sub-states "A" and "B" of a kind with the environment intensity and the
  // light's intensity at two values, and a scene state of each.
  void twoStates() {
    // initDefaults puts "ORIGINAL SCENE" at index 0, so the new scene states go to 1 and 2. "A"
    // holds environment 2 and light 20, "B" holds 3 and 30, and the scene is left at B's values.
    model->initDefaults();
    edit(renderer->env_intensity, Variant(2.0f));
    edit(light->intensity, Variant(20.0f));
    model->createSubState("A", kSubStateEnvironment);
    model->createSubState("A", kSubStateLights);
    edit(renderer->env_intensity, Variant(3.0f));
    edit(light->intensity, Variant(30.0f));
    model->createSubState("B", kSubStateEnvironment);
    model->createSubState("B", kSubStateLights);
    // SceneState's fields run lights, environment, materials, objects, post, whereas addSceneState
    // takes the environment before the lights.
    model->insertSceneState(1, SceneState{"A", "A", "NONE", "NONE", "NONE"}, "SA");
    model->insertSceneState(2, SceneState{"B", "B", "NONE", "NONE", "NONE"}, "SB");
  }

  zvdx::PropertyDescriptionsManager optionDescs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  FakeSceneStatesApp app;
  std::unique_ptr<SceneStatesManager> model;
  zvdx::LightEx* light = nullptr;
};

// The name becomes part of a test name, so it may hold only letters and digits and must not occur
// twice.
struct RuleCase {
  const char* name;
  std::function<void(SceneStatesModel&)> check;
};

// Each rule on a fresh model, scene and light.
const RuleCase kRules[] = {
    // Apply -1 changes nothing and counts for telemetry only while it is on.
    {"ApplyMinusOneChangesNothingButTelemetry",
     [](SceneStatesModel& f) {
       f.twoStates();
       f.model->loadSceneState("SB");
       const QString current = f.model->currentSceneState;
       f.model->applySceneState(-1);
       EXPECT_EQ(f.model->currentSceneState, current);
       EXPECT_EQ(f.renderer->env_intensity->value, Variant(3.0f));
       // The fake makes its record on the first request with telemetry on, so a null pointer here
       // also covers the loadSceneState before it.
       EXPECT_EQ(f.app.features, nullptr);  // telemetry off: no record
       f.app.telemetryOn = true;
       f.model->applySceneState(-1);
       ASSERT_NE(f.app.features, nullptr);
       const std::string schema = std::string(SOLVANE_TEST_DATA_DIR) + "/../../src/telemetry";
       // The bytes are decoded by protoc itself, and comparing the whole output shows that no
       // other field was set. With 2>&1 an error of the tool ends up in the compared text and can
       // be read in the failure.
       const std::string decoded =
           testsupport::runToolOnBytes("protoc --decode=morvagroup.telemetrics.tovira.FeaturesUsed -I '" +
                                           schema + "' telemetry.proto 2>&1",
                                       f.app.features->SerializeAsString());
       EXPECT_EQ(decoded, "scene_state_changed: true\n");
     }},
    // An environment of NONE keeps the environment and sets its none bit.
    {"EnvironmentNoneKeepsEnvironment",
     [](SceneStatesModel& f) {
       f.twoStates();
       f.model->loadSceneState("SA");
       // "SA" has set environment 2 and light 20. This state names lights "B" and no environment,
       // so loading it must move the light to 30 while the environment stays at 2 and "A" stays
       // its current name.
       f.model->insertSceneState(3, SceneState{"B", "NONE", "NONE", "NONE", "NONE"}, "LightsOnly");
       f.model->loadSceneState("LightsOnly");
       EXPECT_EQ(f.renderer->env_intensity->value, Variant(2.0f));
       EXPECT_EQ(f.model->currentEnvironment, "A");
       EXPECT_TRUE(f.m().kindFlags[kSubStateEnvironment] & SubStatesManager::kNoneBit);
       EXPECT_EQ(f.light->intensity->value, Variant(30.0f));
       EXPECT_EQ(f.model->currentLights, "B");
       EXPECT_FALSE(f.m().kindFlags[kSubStateLights] & SubStatesManager::kNoneBit);
       // Applying a named one again clears the bit.
       f.model->loadSceneState("SB");
       EXPECT_FALSE(f.m().kindFlags[kSubStateEnvironment] & SubStatesManager::kNoneBit);
     }},
    // Deleting a lights sub-state two scene states use gives both NONE.
    {"DeletedLightsSubStateBecomesNone",
     [](SceneStatesModel& f) {
       f.twoStates();
       // Lights "A" is now used by "SA" and "SC", and lights "B" by "SB" alone. The environment
       // sub-state is also called "A": the deletion must go by kind and leave that one in place.
       f.model->insertSceneState(3, SceneState{"A", "B", "NONE", "NONE", "NONE"}, "SC");
       f.model->deleteSubState("A", kSubStateLights, true);
       EXPECT_EQ(f.model->sceneStates[1].lights, "NONE");
       EXPECT_EQ(f.model->sceneStates[3].lights, "NONE");
       EXPECT_EQ(f.model->sceneStates[2].lights, "B");
       EXPECT_EQ(f.model->sceneStates[1].environment, "A");
       EXPECT_EQ(f.model->lightsNames, QStringList({"ORIGINAL SCENE", "B"}));
       EXPECT_EQ(f.m().lightSubStates.count("A"), 0u);
       // switchFirst made the first listed sub-state current and applied it.
       EXPECT_EQ(f.model->currentLights, "ORIGINAL SCENE");
     }},
    // Renaming an objects sub-state keeps its place and renames only its users.
    {"RenamedObjectsSubStateKeepsItsPlace",
     [](SceneStatesModel& f) {
       f.model->initDefaults();
       for (const char* name : {"O1", "O2", "O3"}) f.model->createSubState(name, kSubStateObjects);
       f.model->insertSceneState(1, SceneState{"NONE", "NONE", "NONE", "O2", "NONE"}, "Uses O2");
       f.model->insertSceneState(2, SceneState{"NONE", "NONE", "NONE", "O3", "NONE"}, "Uses O3");
       // Creating the sub-states may already have refreshed the panel, so only the difference is
       // checked: one rename, one refresh.
       const int refreshes = f.app.gizmoRefreshes;
       f.model->renameSubState("O2", "Moved", kSubStateObjects);
       EXPECT_EQ(f.model->objectsNames, QStringList({"ORIGINAL SCENE", "O1", "Moved", "O3"}));
       EXPECT_EQ(f.model->sceneStates[1].objects, "Moved");
       EXPECT_EQ(f.model->sceneStates[2].objects, "O3");
       // "O3" was created last, and creating makes a sub-state current; the rename makes the
       // renamed one current instead.
       EXPECT_EQ(f.model->currentObjects, "Moved");
       EXPECT_EQ(f.m().objTmSubStates.count("O2"), 0u);
       EXPECT_EQ(f.m().objTmSubStates.count("Moved"), 1u);
       EXPECT_EQ(f.app.gizmoRefreshes, refreshes + 1);
       // An old name that the kind does not list changes nothing.
       f.model->renameSubState("Missing", "Other", kSubStateObjects);
       EXPECT_EQ(f.model->objectsNames, QStringList({"ORIGINAL SCENE", "O1", "Moved", "O3"}));
       EXPECT_EQ(f.model->currentObjects, "Moved");
     }},
    // InitDefaults twice adds nothing.
    {"InitDefaultsTwiceAddsNothing",
     [](SceneStatesModel& f) {
       f.model->initDefaults();
       f.model->initDefaults();
       for (int kind = 0; kind < 5; ++kind) {
         EXPECT_EQ(*f.model->namesOfKind(kind), QStringList({"ORIGINAL SCENE"})) << kind;
         EXPECT_EQ(*f.model->currentOfKind(kind), "ORIGINAL SCENE") << kind;
       }
       ASSERT_EQ(f.model->sceneStates.size(), 1);
       EXPECT_EQ(f.model->sceneStates[0].name, "ORIGINAL SCENE");
       // The default scene state names "ORIGINAL SCENE" for all five kinds, unlike a default
       // SceneState, which holds NONE.
       EXPECT_EQ(f.model->sceneStates[0].state(),
                 (SceneState{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                             "ORIGINAL SCENE"}));
     }},
    // An objects sub-state with only visibility values counts as defined.
    {"VisibilityOnlyObjectsSubStateIsDefined",
     [](SceneStatesModel& f) {
       // Fills the visibility map directly, leaving the transform map without a "Vis" entry. The
       // objects kind is kept in these two maps, and a check of the transforms alone would turn
       // the name into NONE with a warning.
       f.m().objVisSubStates["Vis"][3] = false;
       WarningCapture log;
       f.model->addSceneState(cs("S"), cs("NONE"), cs("NONE"), cs("NONE"), cs("Vis"), cs("NONE"), false);
       EXPECT_TRUE(log.lines.empty());
       ASSERT_EQ(f.model->sceneStates.size(), 1);
       EXPECT_EQ(f.model->sceneStates[0].objects, "Vis");
     }},
    // UniqueName counts past the taken names.
    {"UniqueNameCountsPastTakenNames",
     [](SceneStatesModel& f) {
       // With nothing taken the name comes back bare. Once "base" and "base 1" are both in the
       // list, the first free one is "base 2".
       EXPECT_EQ(f.model->uniqueName("base"), "base");
       f.model->insertSceneState(0, SceneState(), "base");
       f.model->insertSceneState(1, SceneState(), "base 1");
       EXPECT_EQ(f.model->uniqueName("base"), "base 2");
     }},
    // IsSubStateExclusive refuses reserved and shared names.
    {"ExclusiveRefusesReservedAndShared",
     [](SceneStatesModel& f) {
       f.twoStates();
       // The indexes are now 0 "ORIGINAL SCENE", 1 "SA", 2 "SB" and 3 "SC". "SC" shares lights "B"
       // with "SB" and names the reserved "SAVED SCENE" as its environment.
       f.model->insertSceneState(3, SceneState{"B", "SAVED SCENE", "NONE", "NONE", "NONE"}, "SC");
       EXPECT_TRUE(f.model->isSubStateExclusive(1, kSubStateLights));        // A, only SA
       EXPECT_FALSE(f.model->isSubStateExclusive(2, kSubStateLights));       // B, also SC
       EXPECT_FALSE(f.model->isSubStateExclusive(0, kSubStateLights));       // ORIGINAL SCENE
       EXPECT_FALSE(f.model->isSubStateExclusive(1, kSubStateMaterials));    // NONE
       EXPECT_FALSE(f.model->isSubStateExclusive(3, kSubStateEnvironment));  // SAVED SCENE
       // An index past the end and a kind that is none of the five must answer false, not reach
       // outside a list.
       EXPECT_FALSE(f.model->isSubStateExclusive(9, kSubStateLights));
       EXPECT_FALSE(f.model->isSubStateExclusive(1, kSubStateNone));
     }},
    // A default SceneState and one from an empty QVariant hold NONE.
    {"DefaultSceneStateHoldsNone",
     [](SceneStatesModel&) {
       const SceneState none{"NONE", "NONE", "NONE", "NONE", "NONE"};
       EXPECT_EQ(SceneState(), none);
       // An empty QVariant casts to a default-constructed value, so the NONE names have to come
       // from SceneState's own defaults.
       EXPECT_EQ(qvariant_cast<SceneState>(QVariant()), none);
       // QMetaType::type looks the name up at run time and gives 0 for an unknown one, so this
       // shows that the type is registered under exactly this name.
       EXPECT_EQ(QMetaType::type("SceneState"), qMetaTypeId<SceneState>());
       const SceneState named{"L", "E", "M", "O", "P"};
       EXPECT_EQ(qvariant_cast<SceneState>(QVariant::fromValue(named)), named);
     }},
    // Sub-state switches tell the application first and NONE never does.
    {"SwitchesTellTheApplicationFirst",
     [](SceneStatesModel& f) {
       f.twoStates();
       // twoStates has already caused switches of its own; only those of the load below count.
       f.app.switches.clear();
       f.model->loadSceneState("SA");
       // The environment is reported before the lights, and the three kinds that "SA" leaves at
       // NONE are not reported at all.
       const std::vector<std::pair<QString, int>> expected = {{"A", kSubStateEnvironment},
                                                              {"A", kSubStateLights}};
       EXPECT_EQ(f.app.switches, expected);
       f.model->applySubState("NONE", kSubStateNone);
       f.model->applySubState("X", kSubStateNone);
       // The two zeros belong to the environment and the lights, which got "A"; the 2s are the
       // none bit on materials, objects and post. Neither call with kSubStateNone may change these
       // flags.
       EXPECT_EQ(f.m().kindFlags, (std::array<uint32_t, 5>{0, 2, 2, 2, 0}));
     }},
    // StoreSubState replaces values, lists a new name once and ignores the reserved ones.
    {"StoreSubStateReplacesAndIgnoresReserved",
     [](SceneStatesModel& f) {
       f.model->initDefaults();
       SubStatesManager::PropertyMap values{{f.light->intensity, Variant(7.0f)}};
       SceneStatesManager::SubStateSnapshot snapshot;
       // The snapshot holds a pointer to the map and not the values, so values must live until the
       // last storeSubState call.
       snapshot.lights = &values;
       f.model->storeSubState("ORIGINAL SCENE", kSubStateLights, snapshot, true);
       // operator[] adds an empty entry if there is none, so this holds whether the name is
       // missing or has no values; it fails only if the 7 was stored under the reserved name.
       EXPECT_TRUE(f.m().lightSubStates["ORIGINAL SCENE"].empty());
       f.model->storeSubState("Stored", kSubStateLights, snapshot, true);
       // The same name again, now with false as the last argument: it must not be listed twice,
       // and it stays current.
       f.model->storeSubState("Stored", kSubStateLights, snapshot, false);
       EXPECT_EQ(f.model->lightsNames, QStringList({"ORIGINAL SCENE", "Stored"}));
       EXPECT_EQ(f.model->currentLights, "Stored");
       EXPECT_EQ(f.m().appliedNames[kSubStateLights], "Stored");
       EXPECT_EQ(f.m().lightSubStates["Stored"][f.light->intensity], Variant(7.0f));
     }},
};

// Joins the fixture to a rule as its parameter, so SetUp and TearDown run around every single
// rule.
class SceneStatesRules : public SceneStatesModel, public ::testing::WithParamInterface<RuleCase> {};

// A failed ASSERT in a rule leaves only its lambda, but nothing follows the call, so the test ends
// there as well.
TEST_P(SceneStatesRules, Hold) { GetParam().check(*this); }

INSTANTIATE_TEST_SUITE_P(Model, SceneStatesRules, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           // Names each test after its rule, where gtest would otherwise just
                           // number them.
                           return std::string(info.param.name);
                         });

TEST_F(SceneStatesModel, UndefinedSubStatesBecomeNoneWithOneWarningEach) {
  WarningCapture log;
  // The arguments are the name, then environment, lights, materials, objects and post. The
  // warnings come lights first, and comparing the whole list pins that order as well as one line
  // for each kind.
  model->addSceneState(cs("S"), cs("E"), cs("L"), cs("M"), cs("O"), cs("P"), false);
  const std::vector<std::string> expected = {
      "Light sub-state \"L\" in Scene-state \"S\" is not defined, \"NONE\" will be used instead.",
      "Environment sub-state \"E\" in Scene-state \"S\" is not defined, \"NONE\" will be used instead.",
      "Material sub-state \"M\" in Scene-state \"S\" is not defined, \"NONE\" will be used instead.",
      "Object sub-state \"O\" in Scene-state \"S\" is not defined, \"NONE\" will be used instead.",
      "Post sub-state \"P\" in Scene-state \"S\" is not defined, \"NONE\" will be used instead.",
  };
  EXPECT_EQ(log.lines, expected);
  // initDefaults was not called, so the list started empty and this scene state is its only entry.
  ASSERT_EQ(model->sceneStates.size(), 1);
  EXPECT_EQ(model->sceneStates[0].name, "S");
  EXPECT_EQ(model->sceneStates[0].state(), SceneState());

  // "NONE" is what the model stores for an undefined name: no warning.
  log.lines.clear();
  // With true as the last argument the new scene state goes to the front: "N" is listed before the
  // earlier "S".
  model->addSceneState(cs("N"), cs("NONE"), cs("NONE"), cs("NONE"), cs("NONE"), cs("NONE"), true);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(model->sceneStateNames(), QStringList({"N", "S"}));
}

// Calls captureSavedScene in three situations on one model, each starting from what the last one
// left, so the steps cannot be reordered.
TEST_F(SceneStatesModel, SavedScene) {
  // No modified kind, no current "SAVED SCENE": stale ones go, the scene state is written at 1.
  model->initDefaults();
  model->createSubState("SAVED SCENE", kSubStateLights);
  model->createSubState("Mine", kSubStateLights);
  model->createSubState("SAVED SCENE", kSubStatePost);
  // Creating a sub-state makes it current, so post is switched back here. Lights are already at
  // "Mine", which leaves "SAVED SCENE" listed in both kinds but current in neither.
  model->applySubState("ORIGINAL SCENE", kSubStatePost);
  model->insertSceneState(1, SceneState(), "Other");
  model->captureSavedScene();
  EXPECT_FALSE(model->lightsNames.contains("SAVED SCENE"));
  EXPECT_FALSE(model->postNames.contains("SAVED SCENE"));
  EXPECT_EQ(m().lightSubStates.count("SAVED SCENE"), 0u);
  // "Other" was at index 1 and has moved to 2: the saved scene is inserted before it and replaces
  // nothing.
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "SAVED SCENE", "Other"}));
  EXPECT_EQ(model->sceneStates[1].state(),
            (SceneState{"Mine", "ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE"}));
  EXPECT_EQ(model->currentSceneState, "SAVED SCENE");

  // A modified objects kind is captured as "SAVED SCENE" and its bit cleared;
  // the scene state is updated in place.
  m().setModified(kSubStateObjects);
  model->captureSavedScene();
  EXPECT_EQ(model->objectsNames, QStringList({"ORIGINAL SCENE", "SAVED SCENE"}));
  EXPECT_FALSE(m().isModified(kSubStateObjects));
  // The captured sub-state must exist in the transform map too, not just in the list of names.
  EXPECT_EQ(m().objTmSubStates.count("SAVED SCENE"), 1u);
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "SAVED SCENE", "Other"}));
  EXPECT_EQ(model->sceneStates[1].objects, "SAVED SCENE");

  // A project whose scene states were all empty left the list empty.
  model->clear();
  ASSERT_TRUE(model->sceneStates.isEmpty());
  model->captureSavedScene();
  // Index 1 would lie outside an empty list, so the saved scene has to go to index 0 here.
  ASSERT_EQ(model->sceneStates.size(), 1);
  EXPECT_EQ(model->sceneStates[0].name, "SAVED SCENE");
}

// A scene opened without a project clears the list: a sub-state switched by
// hand in the last scene leaves no mark on the next.
TEST_F(SceneStatesModel, ClearingForgetsASubStateSwitchedByHand) {
  model->initDefaults();
  // Sets the bit directly, in place of a switch by hand. The check comes after initDefaults
  // because setting up the next scene must not bring the bit back either.
  model->flags |= SceneStatesManager::kModified;
  model->clear();
  model->initDefaults();
  EXPECT_EQ(model->flags & SceneStatesManager::kModified, 0u);
}

// Timeline items around transitions: cameras with scene states, pauses and
// deleted slots.
class SceneStateTransitions : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();  // slots hold pixmaps
    // camera() refers to these by index: 0 names nothing, 1 names all five kinds, and 2 leaves
    // environment and objects at NONE, which is where the two sides of a transition have to fill
    // each other in.
    model.insertSceneState(0, SceneState{"NONE", "NONE", "NONE", "NONE", "NONE"}, "all none");
    model.insertSceneState(1, SceneState{"L1", "E1", "M1", "O1", "P1"}, "one");
    model.insertSceneState(2, SceneState{"L2", "NONE", "M2", "NONE", "P2"}, "two");
  }
  // The slot and the animation get owner as their parent, which deletes them at the end of the
  // test; the slot of a negative or too large index is made in the same way.
  CameraAnimation* camera(int sceneState) {
    auto* slot = new CameraConfig(&owner, -1);
    slot->sceneStateIndex = sceneState;
    return new CameraAnimation(slot, &owner);
  }
  CameraTransitionAnimation* transition() { return new CameraTransitionAnimation(&owner); }
  NullAnimation* pause() { return new NullAnimation(&owner); }

  QObject owner;
  // There is no application behind this model, so the tests here may only use calls that need
  // none.
  SceneStatesManager model{nullptr};
};

TEST_F(SceneStateTransitions, SidesOfEachKind) {
  CameraAnimation* deletedCamera = camera(1);
  // Deletes the slot but keeps the animation, whose guarded pointer then reads null. A deleted
  // QObject leaves its parent's list of children, so owner does not delete it a second time.
  delete deletedCamera->camera.data();
  CameraTransitionAnimation* t = transition();
  struct Case {
    const char* what;
    QList<Animation*> items;
    CameraTransitionAnimation* transition;
    // Where one side says NONE, it takes the other side's name. From "one" to "two", "two" has no
    // environment or objects, so the end is L2, E1, M2, O1, P2. With only "two" to go by, both
    // sides equal "two", and NONE remains where neither names anything.
    SceneState from, to;
  } cases[] = {
      {"both cameras say NONE", {camera(0), t, camera(0)}, t, SceneState(), SceneState()},
      {"only the camera after names sub-states",
       {camera(0), t, camera(2)},
       t,
       {"L2", "NONE", "M2", "NONE", "P2"},
       {"L2", "NONE", "M2", "NONE", "P2"}},
      {"from one to two",
       {camera(1), t, camera(2)},
       t,
       {"L1", "E1", "M1", "O1", "P1"},
       {"L2", "E1", "M2", "O1", "P2"}},
      {"pauses between the cameras are passed over",
       {camera(1), pause(), t, pause(), camera(2)},
       t,
       {"L1", "E1", "M1", "O1", "P1"},
       {"L2", "E1", "M2", "O1", "P2"}},
      {"the nearest camera before that names one",
       {camera(1), transition(), camera(0), t, camera(2)},
       t,
       {"L1", "E1", "M1", "O1", "P1"},
       {"L2", "E1", "M2", "O1", "P2"}},
      {"a deleted slot gives NONE",
       {deletedCamera, t, camera(2)},
       t,
       {"L2", "NONE", "M2", "NONE", "P2"},
       {"L2", "NONE", "M2", "NONE", "P2"}},
      {"a scene-state index outside the list gives NONE",
       {camera(7), t, camera(-1)},
       t,
       SceneState(),
       SceneState()},
      {"a transition not in the list", {camera(1), camera(2)}, t, SceneState(), SceneState()},
      {"no camera after the transition",
       {camera(1), t, pause()},
       t,
       {"L1", "E1", "M1", "O1", "P1"},
       {"L1", "E1", "M1", "O1", "P1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SceneStateTransition s(c.transition, c.items, &model);
    EXPECT_EQ(s.from, c.from);
    EXPECT_EQ(s.to, c.to);
    // indexOf gives -1 for a transition that is not in the list. That case must also leave both
    // sides at NONE, although its cameras do name sub-states.
    EXPECT_EQ(s.index, c.items.indexOf(c.transition));
  }
}

}  // namespace scene_states_test
