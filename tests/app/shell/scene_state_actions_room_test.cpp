// Sub-state and scene-state actions on the loaded room, and seeded runs of
// random edits of every object, sub-state and scene-state class undone to
// the bottom of the history and redone again.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/project/core_props_change_action.h"
#include "app/project/object_edit_actions.h"
#include "app/project/scene_state_actions.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Loads the room for each test and keeps direct pointers to the scene, the sub-states (m) and the
// scene states (model). The helpers carry out a change and put its action on the undo history, so
// that tests can undo and redo through the application as a user would.
class StatesRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    scene = app->core()->scene;
    m = app->subStatesManager();
    model = app->sceneStates();
    fillObjectRecords();
    // Only rectangle lights that are not deleted are taken. The tests use lights[0] and lights[1]
    // without further checks, hence the ASSERT on exactly two.
    for (zvdx::LightEx* l : scene->lights)
      if (l && !l->deleted && l->lightType() == zvdx::kLightRectangle) lights.push_back(l->intensity);
    ASSERT_EQ(lights.size(), 2u);
    env = app->core()->rendererOptions->env_intensity;
    post = app->core()->postProcessOptions->contrast;
    materialOption = app->core()->rendererOptions->enable_material_override;
  }
  // A property edit as the linked widgets record it: one step of its own.
  void edit(zvdx::Property* p, const zvdx::Variant& v) {
    // The old value is read before setValue, because both the action and recordPropertyChange need
    // it: the action to undo the edit, the manager to note what the value was before.
    const zvdx::Variant old = p->value;
    auto action = std::make_unique<CorePropsChangeAction>(model, m);
    p->setValue(v);
    action->addChange(p, old, v, SubStatesManager::subStateTypeOfProperty(p));
    m->recordPropertyChange(p, old);
    action->finalize();
    app->pushUndoAction(std::move(action));
  }
  void push(std::unique_ptr<Action> action) {
    // The first run of an action is its redo(); only after that does it join the history. Actions
    // whose change was already made by hand are given to pushUndoAction directly and not through
    // here.
    action->redo();
    app->pushUndoAction(std::move(action));
  }
  TableOfModifiedMaterialAssignment assignments() {
    TableOfModifiedMaterialAssignment t;
    app->collectModifiedMaterialAssignments(t);
    return t;
  }
  const QStringList& names(int kind) const { return *model->namesOfKind(kind); }
  const QString& current(int kind) const { return *model->currentOfKind(kind); }
  int steps() const { return app->undoStack()->doneCount(); }
  // Goes straight to the model and not through an action. The state is therefore no step: undoing
  // doesn't remove it, and the returned index stays valid while tests undo and redo.
  int addState(const QString& name, const SceneState& state) {
    model->insertSceneState(model->sceneStates.size(), state, name);
    return model->sceneStates.size() - 1;
  }

  // An object with an instance, and a group: an object without one that has children.
  zvdx::MovableUID instancedObject() const {
    // Lights are passed over, since the tests want an ordinary object. The search goes by id, so
    // calling it again gives the same object as long as the scene keeps its objects.
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
      if (scene->objects.isLiveObject(id) && !scene->getLightData(id) && scene->objects.getInstanceId(id) >= 0)
        return id;
    return zvdx::kInvalidMovableUID;
  }
  zvdx::MovableUID group() {
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id) {
      if (!scene->objects.isLiveObject(id) || scene->getLightData(id) || scene->objects.getInstanceId(id) >= 0)
        continue;
      // The visit counts the start object too, so a total above 1 means that it has something
      // below it. The callback returns false at the third object, as a larger count would tell
      // nothing more.
      int below = 0;
      app->visitSceneObjects([&](zvdx::MovableUID) { return ++below < 3; }, nullptr, id, true);
      if (below > 1) return id;
    }
    return zvdx::kInvalidMovableUID;
  }
  bool shown(zvdx::MovableUID id) { return ToviraApp::objectVisibleBit(app.get(), id); }
  void hide(zvdx::MovableUID id) {
    ObjectIds ids;
    ids.append(id);
    auto action = std::make_unique<ShowHideObjectsAction>(app->core(), m, model, std::move(ids), false,
                                                          &ToviraApp::gui_updateVisibility, app.get());
    // Asks for each object's visibility while it is still unchanged, so this has to come before
    // push(), which runs the action.
    action->setVisibleBefore(&ToviraApp::objectVisibleBit);
    push(std::move(action));
  }
  // Gives the object the material of another instanced object, as the material browser does.
  void assignOther(zvdx::MovableUID id) {
    // Starts as the object's own material, which also keeps the loop going: it runs until an
    // instanced object with another valid material turns up. If there is none, the ASSERT fails,
    // but that leaves only this helper and not the test that called it.
    int32_t other = scene->getObjectMaterial(id);
    for (zvdx::MovableUID u = 0; u < scene->objects.recordCount() && other == scene->getObjectMaterial(id); ++u)
      if (scene->objects.isLiveObject(u) && scene->objects.getInstanceId(u) >= 0 &&
          scene->getObjectMaterial(u) != zvdx::kInvalidMaterialIndex)
        other = scene->getObjectMaterial(u);
    ASSERT_NE(other, scene->getObjectMaterial(id));
    // A reference to the live row, which the action's first run changes. What undo needs, the
    // material, the modified flag and the subtree material, is therefore copied out of it before
    // the push.
    const ToviraApp::ObjectEntry& e = app->objectEntries()[size_t(id)];
    ObjectIds ids;
    ids.append(id);
    MaterialIndices previous, next;
    previous.append(e.currentMaterial);
    next.append(other);
    MaterialEntries previousEntries{{uint8_t((e.flags & ToviraApp::ObjectEntry::kMaterialModified) ? 1 : 0),
                                     e.subtreeMaterial}},
        nextEntries{{1, zvdx::kInvalidMaterialIndex}};
    push(std::make_unique<ApplyMaterialAction>(app->core(), std::move(ids), std::move(previous), std::move(next),
                                               std::move(previousEntries), std::move(nextEntries),
                                               &ToviraApp::materialAssignedCallback, m, model, app.get()));
  }

  zvdx::Scene* scene = nullptr;
  SubStatesManager* m = nullptr;
  SceneStatesManager* model = nullptr;
  std::vector<zvdx::Property*> lights;
  zvdx::Property* env = nullptr;
  zvdx::Property* post = nullptr;
  zvdx::Property* materialOption = nullptr;
};

// --- Sub-state actions ---

// One loaded room per case of a table.
class StatesRoomCase : public StatesRoom, public ::testing::WithParamInterface<int> {};
using SubStateSteps = StatesRoomCase;
using SceneStateSteps = StatesRoomCase;

// Each case runs steps on sub-states of one kind, undoes them, and compares names, current
// sub-state, values and modified bits with what was there before. Only the case picked by the
// parameter runs, so cases can't affect each other.
TEST_P(SubStateSteps, TakeBackExactlyWhatTheyChanged) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a create without a name after two numbers the next and undoes to the name and bit before",
       [&] {
         // Names are numbered from the second one on: the first create takes "Sub State", the next
         // "Sub State 1".
         push(std::make_unique<LigthSubStateCreateAction>(model, QString()));
         push(std::make_unique<LigthSubStateCreateAction>(model, QString()));
         EXPECT_EQ(names(kSubStateLights), QStringList({"ORIGINAL SCENE", "Sub State", "Sub State 1"}));
         // Makes the kind modified, so that the undo further down has a set bit to bring back; the
         // create itself clears it.
         edit(lights[0], zvdx::Variant(5.0f));
         ASSERT_TRUE(m->isModified(kSubStateLights));
         auto create = std::make_unique<LigthSubStateCreateAction>(model, QString());
         // The name is chosen when the action is built and not when it runs, so it can be read
         // before the push.
         EXPECT_EQ(create->newName(), "Sub State 2");
         push(std::move(create));
         EXPECT_EQ(current(kSubStateLights), "Sub State 2");
         EXPECT_FALSE(m->isModified(kSubStateLights));
         app->onEditUndo();
         EXPECT_EQ(names(kSubStateLights), QStringList({"ORIGINAL SCENE", "Sub State", "Sub State 1"}));
         EXPECT_EQ(current(kSubStateLights), "Sub State 1");
         EXPECT_TRUE(m->isModified(kSubStateLights));
       }},
      {"deleting the edited current sub-state keeps the edits; undo brings it back with its references",
       [&] {
         // "Evening" and "Night" are both made while the light is at 7, so both hold 7. The later
         // edit to 9 is never stored in either of them.
         edit(lights[0], zvdx::Variant(7.0f));
         push(std::make_unique<LigthSubStateCreateAction>(model, QStringLiteral("Evening")));
         push(std::make_unique<LigthSubStateCreateAction>(model, QStringLiteral("Night")));
         push(std::make_unique<SubStateChangeAction>(model, kSubStateLights, "Night", "Evening"));
         // A scene state that refers to "Evening", to show that the delete turns the reference
         // into "NONE" and that undo puts the name back.
         const int used = addState("Evening state", SceneState{"Evening", "NONE", "NONE", "NONE", "NONE"});
         edit(lights[0], zvdx::Variant(9.0f));
         push(std::make_unique<LigthSubStateDeleteAction>(model, QStringLiteral("Evening")));
         EXPECT_EQ(current(kSubStateLights), "ORIGINAL SCENE");
         EXPECT_FALSE(names(kSubStateLights).contains("Evening"));
         // The current sub-state falls back to the original scene, yet the light keeps the unsaved
         // 9 and doesn't return to the scene's value.
         EXPECT_EQ(lights[0]->value, zvdx::Variant(9.0f));
         EXPECT_EQ(model->sceneStates[used].lights, "NONE");
         app->onEditUndo();
         EXPECT_EQ(names(kSubStateLights).last(), "Evening");
         EXPECT_EQ(current(kSubStateLights), "Evening");
         EXPECT_EQ(lights[0]->value, zvdx::Variant(9.0f));
         EXPECT_EQ(model->sceneStates[used].lights, "Evening");
         // Evening itself still holds the value it was made with.
         m->clearModified(kSubStateLights);
         model->applySubState("Night", kSubStateLights);
         model->applySubState("Evening", kSubStateLights);
         // Had the delete or its undo written the unsaved edit into "Evening", this would read 9.
         EXPECT_EQ(lights[0]->value, zvdx::Variant(7.0f));
       }},
      {"an update of the original scene stores nothing and still clears the bit",
       [&] {
         edit(lights[1], zvdx::Variant(3.5f));
         // The edit gave it the value from before (a sparse entry).
         const auto stored = m->lightSubStates["ORIGINAL SCENE"];
         push(std::make_unique<LigthSubStateUpdateAction>(model));
         // Compared with a copy taken before the update, so a value added to the original scene
         // would show as well as a changed one.
         EXPECT_EQ(m->lightSubStates["ORIGINAL SCENE"], stored);
         EXPECT_FALSE(m->isModified(kSubStateLights));
         app->onEditUndo();
         EXPECT_TRUE(m->isModified(kSubStateLights));
       }},
      {"an update of a named sub-state stores the values and undoes to the old ones",
       [&] {
         push(std::make_unique<EnvSubStateCreateAction>(model, QStringLiteral("Haze")));
         edit(env, zvdx::Variant(0.25f));
         // A copy, because the update changes the map entry itself. The entry must come back
         // whole, not just for the property that was edited.
         const auto before = m->environmentSubStates["Haze"];
         push(std::make_unique<EnvSubStateUpdateAction>(model));
         EXPECT_EQ(m->environmentSubStates["Haze"].at(env), zvdx::Variant(0.25f));
         app->onEditUndo();
         EXPECT_EQ(m->environmentSubStates["Haze"], before);
       }},
      {"two switches are two steps and undo the edits back in",
       [&] {
         push(std::make_unique<PostSubStateCreateAction>(model, QStringLiteral("Crisp")));
         edit(post, zvdx::Variant(0.75f));
         const int before = steps();
         // The switch away drops the unsaved 0.75, and switching back does not restore it by
         // itself. Only undoing both steps returns to "Crisp" with the edit on top and the
         // modified bit set.
         push(std::make_unique<SubStateChangeAction>(model, kSubStatePost, "Crisp", "ORIGINAL SCENE"));
         push(std::make_unique<SubStateChangeAction>(model, kSubStatePost, "ORIGINAL SCENE", "Crisp"));
         EXPECT_EQ(steps(), before + 2);
         EXPECT_TRUE(model->flags & SceneStatesManager::kModified);
         app->onEditUndo();
         app->onEditUndo();
         EXPECT_EQ(current(kSubStatePost), "Crisp");
         EXPECT_EQ(post->value, zvdx::Variant(0.75f));
         EXPECT_TRUE(m->isModified(kSubStatePost));
         // The two switches set the model's modified flag, so undoing both has to take it down
         // again.
         EXPECT_FALSE(model->flags & SceneStatesManager::kModified);
       }},
      {"a rename keeps the place in the list and undoes",
       [&] {
         push(std::make_unique<ObjSubStateCreateAction>(model, QStringLiteral("Layout")));
         // The state refers to the sub-state by name, so a rename has to change this reference
         // along with the list, and undo has to change both back.
         addState("Layout state", SceneState{"NONE", "NONE", "NONE", "Layout", "NONE"});
         push(std::make_unique<SubStateRenameAction>(kSubStateObjects, "Layout", "Tidy", model));
         EXPECT_EQ(names(kSubStateObjects), QStringList({"ORIGINAL SCENE", "Tidy"}));
         EXPECT_EQ(model->sceneStates.last().objects, "Tidy");
         app->onEditUndo();
         EXPECT_EQ(names(kSubStateObjects), QStringList({"ORIGINAL SCENE", "Layout"}));
         EXPECT_EQ(model->sceneStates.last().objects, "Layout");
         EXPECT_EQ(current(kSubStateObjects), "Layout");
       }},
      {"object steps undone take out the entries their recording gave the sub-states; redone, put them back as they were",
       [&] {
         zvdx::MovableUID o = zvdx::kInvalidMovableUID;
         for (zvdx::MovableUID id = 0; id < scene->objects.recordCount() && o < 0; ++id)
           if (scene->objects.isLiveObject(id) && !scene->getLightData(id) && scene->objects.getInstanceId(id) >= 0)
             o = id;
         ASSERT_GE(o, 0);
         ObjectIds ids;
         ids.append(o);
         push(std::make_unique<ObjSubStateCreateAction>(model, QStringLiteral("Layout")));
         void* a = app.get();
         const std::string layout = "Layout";
         // Tells for the object whether it has a transform, visibility and pivot entry, first in
         // "Layout" and then, in the same order, among the current values. Six false values mean
         // that nothing is recorded.
         auto held = [&] {
           return std::array<bool, 6>{m->objTmSubStates[layout].count(o) != 0,  m->objVisSubStates[layout].count(o) != 0,
                                      m->objPivotSubStates[layout].count(o) != 0, m->currentObjTm.count(o) != 0,
                                      m->currentObjVis.count(o) != 0,           m->currentObjPivots.count(o) != 0};
         };
         // Creating "Layout" must leave all six empty; otherwise the comparison after each undo
         // would prove nothing.
         ASSERT_EQ(held(), (std::array<bool, 6>{}));
         struct Step {
           const char* name;
           std::function<void()> make;
           std::function<bool()> recorded;  // the named entry as the first run left it
         };
         ZUtils::Transform movedFrom;
         ZUtils::Vector pivotFrom;
         // Each step is made, undone, redone and undone again, so the next one starts with no
         // entries for the object.
         const Step steps[] = {
             {"move",
              [&] {
                // Taken before the move: "Layout" must record the transform from before the edit
                // and not the new one.
                movedFrom = scene->objects.getTransform(o);
                const ZUtils::Transform t(ZUtils::Matrix(), {0.5f, 0, 0});
                scene->applyTransformation(&ids, t, zvdx::CoordinateSpace::kWorld);
                app->pushUndoAction(std::make_unique<MoveObjectsAction>(app->core(), m, model, ObjectIds(ids), t, 0,
                                                                        &ToviraApp::markTransformsModified, a));
              },
              [&] { return m->objTmSubStates[layout].at(o) == movedFrom; }},
             {"pivot",
              [&] {
                pivotFrom = scene->objects.getTransform(o).m * scene->objects.getPivot(o);
                const ZUtils::Vector d(0, 0.25f, 0);
                scene->objects.movePivot(o, d, zvdx::CoordinateSpace::kWorld);
                auto action = std::make_unique<MovePivotsAction>(app->core(), m, model, ObjectIds(ids), d, 0,
                                                                 &ToviraApp::markPivotsModified, a);
                m->setObjectsPivot(&ids, d);
                app->pushUndoAction(std::move(action));
              },
              [&] { return m->objPivotSubStates[layout].count(o) != 0; }},
             {"hide",
              [&] {
                auto action = std::make_unique<ShowHideObjectsAction>(app->core(), m, model, ObjectIds(ids), false,
                                                                      &ToviraApp::gui_updateVisibility, a);
                // The visibility is noted before the first run. "Layout" must then hold true for
                // the object, the value from before, although the object is hidden by that time.
                action->setVisibleBefore(&ToviraApp::objectVisibleBit);
                push(std::move(action));
              },
              [&] { return m->objVisSubStates[layout].count(o) && m->objVisSubStates[layout].at(o); }},
         };
         for (const Step& step : steps) {
           SCOPED_TRACE(step.name);
           step.make();
           // What the first run recorded is the measure for the redo, which must give the same
           // entries, neither more nor fewer.
           const auto recorded = held();
           EXPECT_TRUE(step.recorded());
           app->onEditUndo();
           EXPECT_EQ(held(), (std::array<bool, 6>{})) << "nothing of the object is left";
           app->onEditRedo();
           EXPECT_EQ(held(), recorded);
           EXPECT_TRUE(step.recorded());
           app->onEditUndo();
         }
       }},
      {"deleting the edited current objects sub-state keeps the other current values beside the edits",
       [&] {
         const zvdx::MovableUID o = instancedObject();
         ASSERT_GE(o, 0);
         ObjectIds ids;
         ids.append(o);
         const ZUtils::Transform t(ZUtils::Matrix(), {0.5f, 0, 0});
         scene->applyTransformation(&ids, t, zvdx::CoordinateSpace::kWorld);
         // Moved while the original scene is still current, so that one gets a transform entry
         // before "Layout" exists. Without the entry, the delete would have no transform to make
         // current when it falls back to the original scene.
         app->pushUndoAction(std::make_unique<MoveObjectsAction>(app->core(), m, model, ObjectIds(ids), t, 0,
                                                                 &ToviraApp::markTransformsModified, app.get()));
         push(std::make_unique<ObjSubStateCreateAction>(model, QStringLiteral("Layout")));
         const ZUtils::Vector d(0, 0.25f, 0);
         scene->objects.movePivot(o, d, zvdx::CoordinateSpace::kWorld);
         auto pivots = std::make_unique<MovePivotsAction>(app->core(), m, model, ObjectIds(ids), d, 0,
                                                          &ToviraApp::markPivotsModified, app.get());
         m->setObjectsPivot(&ids, d);
         app->pushUndoAction(std::move(pivots));
         // At this point the pivot edit is not stored in any update, so the delete meets a
         // modified kind and has to carry the edit over.
         push(makeSubStateDeleteAction(kSubStateObjects, model, QStringLiteral("Layout")));
         EXPECT_EQ(current(kSubStateObjects), "ORIGINAL SCENE");
         EXPECT_TRUE(m->isModified(kSubStateObjects));
         // The pivot edit stays on top of the sub-state switched to, and the
         // transform that one gave stays current, for a sub-state made next.
         EXPECT_EQ(m->currentObjPivots.count(o), 1u);
         ASSERT_EQ(m->currentObjTm.count(o), 1u);
         EXPECT_EQ(m->currentObjTm.at(o), m->objTmSubStates["ORIGINAL SCENE"].at(o));
       }},
  };
  ASSERT_LT(size_t(GetParam()), cases.size());
  SCOPED_TRACE(cases[size_t(GetParam())].name);
  cases[size_t(GetParam())].run();
}
// The end of the range must equal the number of cases above: a case added without raising it would
// not run.
INSTANTIATE_TEST_SUITE_P(Room, SubStateSteps, ::testing::Range(0, 8));

// Checks the text of each action through the base class, together with two answers that each of
// them has to give: 1 when offered itself for merging, and no kNothingChanged flag.
TEST_F(StatesRoom, EveryStepIsNamedAsInTheMenus) {
  const TableOfModifiedMaterialAssignment none;
  const QVariant state = QVariant::fromValue(SceneState());
  // The actions are built and never run, so names such as "A" and "B" need not exist in the model.
  const std::pair<std::unique_ptr<Action>, const char*> cases[] = {
      {std::make_unique<SubStateChangeAction>(model, 0, "A", "B"), "Change Sub State"},
      {std::make_unique<SubStateRenameAction>(0, "A", "B", model), "Rename Sub State"},
      {std::make_unique<LigthSubStateCreateAction>(model, "A"), "Create Light Sub State"},
      {std::make_unique<LigthSubStateDeleteAction>(model, "A"), "Delete Light Sub State"},
      {std::make_unique<LigthSubStateUpdateAction>(model), "Update Light Sub State"},
      {std::make_unique<EnvSubStateCreateAction>(model, "A"), "Create Environment Sub State"},
      {std::make_unique<EnvSubStateDeleteAction>(model, "A"), "Delete Environment Sub State"},
      {std::make_unique<EnvSubStateUpdateAction>(model), "Update Environment Sub State"},
      {std::make_unique<ObjSubStateCreateAction>(model, "A"), "Create Object Sub State"},
      {std::make_unique<ObjSubStateDeleteAction>(model, "A"), "Delete Object Sub State"},
      {std::make_unique<ObjSubStateUpdateAction>(model), "Update Object Sub State"},
      {std::make_unique<MtlSubStateCreateAction>(model, none, "A"), "Create Material Sub State"},
      {std::make_unique<MtlSubStateDeleteAction>(model, "A"), "Delete Material Sub State"},
      {std::make_unique<MtlSubStateUpdateAction>(model, none), "Update Material Sub State"},
      {std::make_unique<PostSubStateCreateAction>(model, "A"), "Create Post Sub State"},
      {std::make_unique<PostSubStateDeleteAction>(model, "A"), "Delete Post Sub State"},
      {std::make_unique<PostSubStateUpdateAction>(model), "Update Post Sub State"},
      {std::make_unique<SceneStateChangeAction>(model, -1, 0), "Change Scene State"},
      {std::make_unique<SceneStateUpdateAction>(model, 0, state, state, none), "Update Scene State"},
      {std::make_unique<SceneStateDeleteAction>(model, 0, state, "A", std::array<bool, 5>{}),
       "Delete Scene State"},
      {std::make_unique<SceneStateCreateAction>(model, 1, "A", none, true), "Create Scene State"},
      {std::make_unique<SceneStateRenameAction>("A", "B", model), "Rename Scene State"},
  };
  for (const auto& [action, text] : cases) {
    // Compares the characters; two equal texts need not have the same address.
    EXPECT_STREQ(action->name(), text);
    EXPECT_EQ(action->merge(action.get()), 1) << text;
    EXPECT_FALSE(action->flags & Action::kNothingChanged) << text;
  }
}

// --- Scene-state actions ---

TEST_P(SceneStateSteps, BuildTheSubStateStepsOfModifiedKinds) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a switch without modified kinds builds no sub-state switch; with one, undo brings its edits back",
       [&] {
         // The value goes through three stages: original + 2 is stored in "Night", original + 1 is
         // the later unsaved edit on the original scene, and the switch has to replace the second
         // with the first.
         const float originalEnv = env->value.floatValue();
         edit(env, zvdx::Variant(originalEnv + 2.0f));
         push(std::make_unique<EnvSubStateCreateAction>(model, QStringLiteral("Night")));
         const int night = addState("Night", SceneState{"NONE", "Night", "NONE", "NONE", "NONE"});
         push(std::make_unique<SubStateChangeAction>(model, kSubStateEnvironment, "Night", "ORIGINAL SCENE"));
         // Clears what is left of the modified bit, so that the first switch is built while no
         // kind has edits.
         m->clearModified(kSubStateEnvironment);
         {
           // Built only to be looked at and dropped again without a run; the inner steps are
           // already decided in the constructor.
           SceneStateChangeAction quiet(model, 0, night);
           for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(quiet.subStateChange(kind), nullptr) << kind;
         }
         edit(env, zvdx::Variant(originalEnv + 1.0f));
         auto change = std::make_unique<SceneStateChangeAction>(model, 0, night);
         // Only the edited kind gets an inner step. It is what gives original + 1 and the modified
         // bit back on undo.
         EXPECT_NE(change->subStateChange(kSubStateEnvironment), nullptr);
         EXPECT_EQ(change->subStateChange(kSubStateLights), nullptr);
         push(std::move(change));
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv + 2.0f));
         EXPECT_EQ(current(kSubStateEnvironment), "Night");
         app->onEditUndo();
         EXPECT_EQ(current(kSubStateEnvironment), "ORIGINAL SCENE");
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv + 1.0f));
         EXPECT_TRUE(m->isModified(kSubStateEnvironment));
       }},
      {"a create with only objects modified makes one objects sub-state and stores NONE for a none kind",
       [&] {
         ObjectIds first;
         // The 0 only makes room in the list; the loop overwrites it and ends with the last object
         // that has an instance.
         first.append(0);
         for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
           if (scene->objects.getInstanceId(id) >= 0) first[0] = id;
         const ZUtils::Transform step(ZUtils::Matrix(), {0.5f, 0, 0});
         scene->applyTransformation(&first, step, zvdx::CoordinateSpace::kWorld);
         app->pushUndoAction(std::make_unique<MoveObjectsAction>(
             app->core(), m, model, ObjectIds(first), step, 0, &ToviraApp::markTransformsModified, app.get()));
         model->applySubState("NONE", kSubStatePost);  // the post kind's none bit
         // The number of names per kind before the create. Afterwards only the objects kind may
         // have one more, since it alone was modified.
         std::array<int, 5> counts;
         for (int kind = 0; kind < 5; ++kind) counts[size_t(kind)] = names(kind).size();
         ASSERT_NE(app->createSceneState("Kitchen", model->sceneStates.size(), false), nullptr);
         for (int kind = 0; kind < 5; ++kind)
           EXPECT_EQ(names(kind).size(), counts[size_t(kind)] + (kind == kSubStateObjects ? 1 : 0)) << kind;
         const NameSceneStatePair& made = model->sceneStates.last();
         EXPECT_EQ(made.name, "Kitchen");
         // Unmodified kinds keep the name of their current sub-state, the modified one gets the
         // new sub-state "Kitchen", and the kind with the none bit is stored as "NONE" although it
         // still has a current sub-state.
         EXPECT_EQ(made.state(),
                   (SceneState{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE", "Kitchen", "NONE"}));
         EXPECT_EQ(model->currentSceneState, "Kitchen");
         app->onEditUndo();
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
         EXPECT_FALSE(names(kSubStateObjects).contains("Kitchen"));
         EXPECT_TRUE(m->isModified(kSubStateObjects));
         // No scene state was loaded before the create, so undo has to return to the empty name
         // and not to "ORIGINAL SCENE".
         EXPECT_EQ(model->currentSceneState, "");
       }},
      {"an update meeting the original scene while materials are modified points at the sub-state it made",
       [&] {
         // The kind has a sub-state of the state's name already.
         push(std::make_unique<MtlSubStateCreateAction>(model, assignments(), QStringLiteral("Look")));
         // Returns to the original scene, so that the following edit belongs to it and not to
         // "Look".
         push(std::make_unique<SubStateChangeAction>(model, kSubStateMaterials, "Look", "ORIGINAL SCENE"));
         const int look = addState("Look", SceneState{"NONE", "NONE", "ORIGINAL SCENE", "NONE", "NONE"});
         edit(materialOption, zvdx::Variant(true));
         ASSERT_TRUE(m->isModified(kSubStateMaterials));
         const QVariant stored = QVariant::fromValue(model->sceneStates[look].state());
         auto update = std::make_unique<SceneStateUpdateAction>(model, look, stored, stored, assignments());
         // The same stored state is given as old and new, so the changed name comes from the
         // action itself. It is "Look 1" because "Look" is taken, and it is known before the first
         // run.
         EXPECT_EQ(update->newState().materials, "Look 1");
         push(std::move(update));
         EXPECT_EQ(model->sceneStates[look].materials, "Look 1");
         EXPECT_TRUE(names(kSubStateMaterials).contains("Look 1"));
         EXPECT_EQ(m->materialRenderOptionsSubStates["Look 1"].at(materialOption), zvdx::Variant(true));
         EXPECT_FALSE(m->isModified(kSubStateMaterials));
         app->onEditUndo();
         EXPECT_EQ(model->sceneStates[look].materials, "ORIGINAL SCENE");
         EXPECT_FALSE(names(kSubStateMaterials).contains("Look 1"));
         EXPECT_TRUE(m->isModified(kSubStateMaterials));
       }},
      {"a delete with its sub-states, undone, puts the state back at its index and applies it",
       [&] {
         edit(lights[0], zvdx::Variant(4.0f));
         push(std::make_unique<LigthSubStateCreateAction>(model, QStringLiteral("Dusk")));
         addState("Dusk", SceneState{"Dusk", "NONE", "NONE", "NONE", "NONE"});
         addState("Other", SceneState{"ORIGINAL SCENE", "NONE", "NONE", "NONE", "NONE"});
         // The states are "ORIGINAL SCENE" at 0, "Dusk" at 1 and "Other" at 2. Loading "Other"
         // first means that the undo below has to load "Dusk" again and can't simply find it
         // current.
         model->applySceneState(2);
         ASSERT_EQ(lights[0]->value, zvdx::Variant(m->lightSubStates["ORIGINAL SCENE"].count(lights[0])
                                                       ? m->lightSubStates["ORIGINAL SCENE"].at(lights[0])
                                                       : lights[0]->value));
         // No other state names the lights sub-state "Dusk", so deleting it along with the state
         // leaves no reference behind.
         ASSERT_TRUE(model->isSubStateExclusive(1, kSubStateLights));
         const QVariant stored = QVariant::fromValue(model->sceneStates[1].state());
         push(std::make_unique<SceneStateDeleteAction>(
             model, 1, stored, "Dusk", std::array<bool, 5>{false, true, false, false, false}));
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "Other"}));
         EXPECT_FALSE(names(kSubStateLights).contains("Dusk"));
         app->onEditUndo();
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "Dusk", "Other"}));
         EXPECT_EQ(model->sceneStates[1].state(), qvariant_cast<SceneState>(stored));
         EXPECT_TRUE(names(kSubStateLights).contains("Dusk"));
         EXPECT_EQ(model->currentSceneState, "Dusk");
         EXPECT_EQ(current(kSubStateLights), "Dusk");
         // 4 is the value stored in "Dusk", so finding it here shows that the undo applied the
         // state and didn't just put it back into the list.
         EXPECT_EQ(lights[0]->value, zvdx::Variant(4.0f));
       }},
      {"undoing a sub-state switch gives back the none bit the kind had",
       [&] {
         push(std::make_unique<ObjSubStateCreateAction>(model, QStringLiteral("Layout")));
         // "Loose" names "NONE" for objects. Applying it sets that kind's none bit and leaves
         // "Layout" current, which is why the switch below starts from "Layout".
         model->applySceneState(addState("Loose", SceneState{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                                                              "NONE", "ORIGINAL SCENE"}));
         ASSERT_TRUE(kindNoneBit(model, kSubStateObjects));
         push(std::make_unique<SubStateChangeAction>(model, kSubStateObjects, "Layout", "ORIGINAL SCENE"));
         EXPECT_FALSE(kindNoneBit(model, kSubStateObjects));
         app->onEditUndo();
         EXPECT_TRUE(kindNoneBit(model, kSubStateObjects));
         EXPECT_EQ(current(kSubStateObjects), "Layout");
       }},
      {"undoing the deletion of the loaded state leaves the none bits as the deletion found them",
       [&] {
         push(std::make_unique<PostSubStateCreateAction>(model, QStringLiteral("Warm")));
         const int dusk = addState("Dusk", SceneState{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                                                      "ORIGINAL SCENE", "Warm"});
         // Applied while the state still names "Warm", so no none bit is set. The later change of
         // the name to "NONE" alters only the stored state, not the bits.
         model->applySceneState(dusk);
         // The state's post sub-state goes: the state now names "NONE" for post.
         push(std::make_unique<PostSubStateDeleteAction>(model, QStringLiteral("Warm")));
         ASSERT_EQ(model->sceneStates[dusk].post, "NONE");
         push(std::make_unique<SceneStateDeleteAction>(model, dusk, QVariant::fromValue(model->sceneStates[dusk].state()),
                                                       "Dusk", std::array<bool, 5>{}));
         app->onEditUndo();
         EXPECT_EQ(model->currentSceneState, "Dusk");
         // The state put back names "NONE" for post, so an undo that applied it afresh would set
         // that bit.
         for (int kind = 0; kind < 5; ++kind) EXPECT_FALSE(kindNoneBit(model, kind)) << kind;
       }},
      {"undoing a scene state's creation gives back a value its apply replaced",
       [&] {
         const float originalEnv = env->value.floatValue();
         edit(env, zvdx::Variant(originalEnv + 2.0f));
         // "ORIGINAL SCENE" keeps its values: the update clears the bit and stores nothing.
         push(std::make_unique<EnvSubStateUpdateAction>(model));
         ASSERT_FALSE(m->isModified(kSubStateEnvironment));
         // With its last argument true the create also applies the new state. That moves the
         // environment from original + 2 back to original, although no kind counts as modified and
         // so no inner step holds the old value.
         push(std::make_unique<SceneStateCreateAction>(model, model->sceneStates.size(), "State", assignments(),
                                                       true));
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv));
         app->onEditUndo();
         // The create itself has to remember the replaced value: undo gives original + 2, redo
         // gives original again.
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv + 2.0f));
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
         app->onEditRedo();
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv));
       }},
      {"undoing a switch gives back what its apply replaced in kinds the edits left unmodified",
       [&] {
         const float originalEnv = env->value.floatValue();
         edit(env, zvdx::Variant(originalEnv + 2.0f));
         hide(group());
         const zvdx::MovableUID object = instancedObject();
         assignOther(object);
         // A copy and not a reference, because the switch changes the row before it is compared.
         const ToviraApp::ObjectEntry assigned = app->objectEntries()[size_t(object)];
         // "ORIGINAL SCENE" keeps its values: each update clears the bit and stores nothing.
         const TableOfModifiedMaterialAssignment table = assignments();
         // After these updates the hidden group, the other material and the environment value
         // remain in place, but the three kinds no longer count as modified.
         for (int kind : {kSubStateEnvironment, kSubStateObjects, kSubStateMaterials})
           push(makeSubStateUpdateAction(kind, model, &table));
         push(std::make_unique<EnvSubStateCreateAction>(model, QStringLiteral("Night")));
         const int plain = addState("Plain", SceneState{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                                                        "ORIGINAL SCENE", "ORIGINAL SCENE"});
         // -1 means that no scene state is loaded before the switch, so undo has to end with an
         // empty current name.
         auto change = std::make_unique<SceneStateChangeAction>(model, -1, plain);
         for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(change->subStateChange(kind), nullptr) << kind;
         push(std::move(change));
         // The switch must really replace all three changes first; otherwise the checks after the
         // undo would pass without anything having been restored.
         ASSERT_EQ(env->value, zvdx::Variant(originalEnv));
         ASSERT_TRUE(shown(group()));
         ASSERT_NE(app->objectEntries()[size_t(object)].currentMaterial, assigned.currentMaterial);
         app->onEditUndo();
         EXPECT_EQ(env->value, zvdx::Variant(originalEnv + 2.0f));
         EXPECT_EQ(current(kSubStateEnvironment), "Night");
         EXPECT_FALSE(shown(group()));
         const ToviraApp::ObjectEntry& row = app->objectEntries()[size_t(object)];
         // The material is kept in two places, the row and the scene, and undo has to restore both
         // as well as the row's modified flag.
         EXPECT_EQ(row.currentMaterial, assigned.currentMaterial);
         EXPECT_EQ(scene->getObjectMaterial(object), assigned.currentMaterial);
         EXPECT_TRUE(row.flags & ToviraApp::ObjectEntry::kMaterialModified);
         EXPECT_EQ(model->currentSceneState, "");
       }},
      {"undoing the deletion of the loaded state keeps the sub-states made current since it was loaded",
       [&] {
         const SceneState plain{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                                "ORIGINAL SCENE"};
         const int dusk = addState("Dusk", plain);
         const int other = addState("Other", plain);
         model->applySceneState(dusk);
         edit(lights[0], zvdx::Variant(4.0f));
         edit(materialOption, zvdx::Variant(true));
         const zvdx::MovableUID object = instancedObject();
         assignOther(object);
         const ToviraApp::ObjectEntry assigned = app->objectEntries()[size_t(object)];
         // Updating the other state makes sub-states of its name current, with no switch of the loaded one.
         const QVariant stored = QVariant::fromValue(model->sceneStates[other].state());
         // Lights and materials are modified here, so updating "Other" makes sub-states of that
         // name and makes them current, while "Dusk" stays the loaded state.
         push(std::make_unique<SceneStateUpdateAction>(model, other, stored, stored, assignments()));
         ASSERT_EQ(current(kSubStateLights), "Other");
         ASSERT_EQ(model->currentSceneState, "Dusk");
         push(std::make_unique<SceneStateDeleteAction>(
             model, dusk, QVariant::fromValue(model->sceneStates[dusk].state()), "Dusk", std::array<bool, 5>{}));
         app->onEditUndo();
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "Dusk", "Other"}));
         // "Dusk" is loaded again by name only. It refers to the original scene throughout, so
         // applying it would lose the light's 4, the material option and the assignment.
         EXPECT_EQ(model->currentSceneState, "Dusk");
         EXPECT_EQ(current(kSubStateLights), "Other");
         EXPECT_EQ(current(kSubStateMaterials), "Other");
         EXPECT_EQ(lights[0]->value, zvdx::Variant(4.0f));
         EXPECT_EQ(materialOption->value, zvdx::Variant(true));
         const ToviraApp::ObjectEntry& row = app->objectEntries()[size_t(object)];
         EXPECT_EQ(row.currentMaterial, assigned.currentMaterial);
         EXPECT_TRUE(row.flags & ToviraApp::ObjectEntry::kMaterialModified);
       }},
      {"undoing a scene state's creation gives back a hidden group and an assignment its apply replaced",
       [&] {
         // The same loss as with the environment value, for changes kept per object: the updates
         // clear the modified bits, so the create's apply replaces a hidden group and an
         // assignment that no inner step remembers.
         hide(group());
         const zvdx::MovableUID object = instancedObject();
         assignOther(object);
         const ToviraApp::ObjectEntry assigned = app->objectEntries()[size_t(object)];
         const TableOfModifiedMaterialAssignment table = assignments();
         for (int kind : {kSubStateObjects, kSubStateMaterials}) push(makeSubStateUpdateAction(kind, model, &table));
         push(std::make_unique<SceneStateCreateAction>(model, model->sceneStates.size(), "State", assignments(),
                                                       true));
         ASSERT_TRUE(shown(group()));
         ASSERT_NE(app->objectEntries()[size_t(object)].currentMaterial, assigned.currentMaterial);
         app->onEditUndo();
         EXPECT_FALSE(shown(group()));
         const ToviraApp::ObjectEntry& row = app->objectEntries()[size_t(object)];
         EXPECT_EQ(row.currentMaterial, assigned.currentMaterial);
         EXPECT_TRUE(row.flags & ToviraApp::ObjectEntry::kMaterialModified);
         EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
         app->onEditRedo();
         // Redo applies the state once more, so the group has to be visible again.
         EXPECT_TRUE(shown(group()));
       }},
  };
  ASSERT_LT(size_t(GetParam()), cases.size());
  SCOPED_TRACE(cases[size_t(GetParam())].name);
  cases[size_t(GetParam())].run();
}
INSTANTIATE_TEST_SUITE_P(Room, SceneStateSteps, ::testing::Range(0, 10));

using RedoneSteps = StatesRoomCase;

// Runs a chain of steps, undoes the whole chain, redoes it, and compares the scene with the one
// after the first run. The chains are chosen so that a redone step meets other modified bits or
// entries than it did the first time.
TEST_P(RedoneSteps, RepeatTheirFirstRun) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const SceneState original{"ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE", "ORIGINAL SCENE",
                            "ORIGINAL SCENE"};
  const std::vector<Case> cases = {
      // An edit's redo leaves the kind's modified bit clear; the switch
      // still has to reset the edit as it did the first time.
      {"a switch to the sub-state already applied resets an edit made before it",
       [&] {
         // Added outside the history, so the state survives the undoing and the redone switches
         // find it at the same index.
         const int plain = addState("Plain", original);
         push(std::make_unique<SceneStateChangeAction>(model, 0, plain));
         edit(post, zvdx::Variant(post->value.floatValue() + 1.0f));
         push(std::make_unique<SceneStateChangeAction>(model, plain, 0));
       }},
      // Redone, the switch to "Plain" makes the object current through the
      // entry that recording left in "ORIGINAL SCENE", so the move no longer
      // records it in "Warm".
      {"a sub-state created before a move resets the moved object when switched to",
       [&] {
         const TableOfModifiedMaterialAssignment none;
         push(makeSubStateCreateAction(kSubStateObjects, model, QStringLiteral("Warm"), &none));
         const int plain = addState("Plain", original);
         edit(lights[0], zvdx::Variant(lights[0]->value.floatValue() + 1.0f));
         push(std::make_unique<SceneStateChangeAction>(model, 0, plain));
         ObjectIds ids;
         ids.append(1);
         // Selecting is a step of its own. The move after it is given no ids, neither in the scene
         // call nor in the action, unlike the moves in the other tables.
         push(std::make_unique<SelectObjectsAction>(app->core(), std::move(ids), 1,
                                                    &ToviraApp::selectionChangedCallback, app.get()));
         const ZUtils::Transform t(ZUtils::Matrix(), {0.5f, 0.0f, 0.25f});
         scene->applyTransformation(nullptr, t, zvdx::CoordinateSpace::kWorld);
         auto move = std::make_unique<MoveObjectsAction>(app->core(), m, model, ObjectIds(), t, 0,
                                                         &ToviraApp::markTransformsModified, app.get());
         ToviraApp::markTransformsModified(app.get(), nullptr);
         app->pushUndoAction(std::move(move));
         push(std::make_unique<SubStateChangeAction>(model, kSubStateObjects, current(kSubStateObjects), "Warm"));
       }},
  };
  const Case& c = cases[size_t(GetParam())];
  SCOPED_TRACE(c.name);
  // Only the steps made by the case are undone and redone; anything already in the history is left
  // alone.
  const int before = steps();
  c.run();
  auto look = [&] {
    // Two option values come first, then 12 numbers for each object id: 9 of the matrix and 3 of
    // the offset. A failure at value 35 thus means (35 - 2) / 12 = 2, remainder 9: object 2, first
    // offset component.
    std::vector<float> v{post->value.floatValue(), lights[0]->value.floatValue()};
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id) {
      const ZUtils::Transform t = scene->objects.getTransform(id);
      for (int k = 0; k < 9; ++k) v.push_back(t.m.element(k));
      for (int k = 0; k < 3; ++k) v.push_back(t.offset[k]);
    }
    return v;
  };
  const std::vector<float> done = look();
  const int made = steps() - before;
  // The whole chain is undone before the first redo, so each redone step builds on redone ones and
  // not on results of the first run.
  for (int i = 0; i < made; ++i) app->onEditUndo();
  for (int i = 0; i < made; ++i) app->onEditRedo();
  const std::vector<float> redone = look();
  ASSERT_EQ(done.size(), redone.size());
  // A small tolerance, since transforms that are moved back and forth can pick up rounding errors.
  for (size_t i = 0; i < done.size(); ++i) EXPECT_NEAR(done[i], redone[i], 1e-5f) << "value " << i;
}

// The case is picked from the table without a size check, so this range must not go beyond the two
// cases above.
INSTANTIATE_TEST_SUITE_P(Room, RedoneSteps, ::testing::Range(0, 2));

// With its last argument true, createSceneState adds a state that is not recorded as a step, and
// at most one such "CURRENT" exists at a time. With false it adds an ordinary step.
TEST_F(StatesRoom, TheTemporaryCurrentStateIsKeptApartFromTheHistory) {
  const int before = steps();
  SceneStateCreateAction* first =
      app->createSceneState(SceneStatesManager::kCurrent, model->sceneStates.size(), true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "CURRENT"}));
  // A second one takes the place of the first.
  ASSERT_NE(app->createSceneState(SceneStatesManager::kCurrent, model->sceneStates.size(), true), nullptr);
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE", "CURRENT"}));
  app->disposeTemporarySceneState();
  EXPECT_EQ(model->sceneStateNames(), QStringList({"ORIGINAL SCENE"}));
  // A permanent one is a step, and none while recording is suspended.
  ASSERT_NE(app->createSceneState("Kept", model->sceneStates.size(), false), nullptr);
  EXPECT_EQ(steps(), before + 1);
  {
    // Recording is suspended for as long as this object lives. The braces end it before the last
    // count, which has to be the same as before the block.
    ToviraApp::UndoSuspension loading(*app);
    EXPECT_EQ(app->createSceneState("Loaded", model->sceneStates.size(), false), nullptr);
  }
  EXPECT_EQ(steps(), before + 1);
}

TEST_F(StatesRoom, AssignmentsOfTextureOnlyMaterialsReachTheMaterialsSubStates) {
  // Texture-only materials have negative indices.
  ToviraApp::ObjectEntry& entry = app->objectEntries()[1];
  // Written straight into the row, with the flag set by hand below, so that the test doesn't
  // depend on a texture-only material being present in the room. Code that took each negative
  // index for "no material" would drop this row.
  entry.currentMaterial = -3;
  entry.flags |= ToviraApp::ObjectEntry::kMaterialModified;
  const TableOfModifiedMaterialAssignment table = assignments();
  // Only rows with the modified flag are collected, and this is the only one that has it.
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0].currentMaterial, -3);
  // An empty table resets the row first, so that -3 and the flag found at the end can come only
  // from applying the collected table.
  app->applyMaterialAssignments(TableOfModifiedMaterialAssignment());
  EXPECT_FALSE(app->objectEntries()[1].flags & ToviraApp::ObjectEntry::kMaterialModified);
  app->applyMaterialAssignments(table);
  EXPECT_EQ(app->objectEntries()[1].currentMaterial, -3);
  EXPECT_TRUE(app->objectEntries()[1].flags & ToviraApp::ObjectEntry::kMaterialModified);
}

}  // namespace
}  // namespace apptest
