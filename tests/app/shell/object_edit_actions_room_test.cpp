// Object edit actions on the loaded room, created and pushed as their
// commands do: selection steps, moves and pivots undone to the transforms
// from before, visibility, materials and names given back object by object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/project/core_props_change_action.h"
#include "app/shell/test_main_window.h"
#include "app/project/object_edit_actions.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Entry = ToviraApp::ObjectEntry;
// Second half of a material entry that names no material. Paired with 0 it stands for an object
// without an entry of its own, as for the sphere in the material case below.
constexpr int64_t kNone = zvdx::kInvalidMaterialIndex;

// Keeps the order and any duplicates of the list. The result belongs to the caller, which either
// passes its address to a scene call or moves it into an action.
ObjectIds idsOf(std::initializer_list<zvdx::MovableUID> list) {
  ObjectIds ids;
  for (zvdx::MovableUID id : list) ids.append(id);
  return ids;
}

// The tolerance is absolute, 1e-5 per element, to absorb the float rounding of applying a
// transform and then its inverse. The checks don't stop at the first mismatch, so one failure
// shows every element that is off.
void expectNear(const ZUtils::Transform& a, const ZUtils::Transform& b, const char* what) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m.element(k), b.m.element(k), 1e-5f) << what << " element " << k;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.offset[k], b.offset[k], 1e-5f) << what << " offset " << k;
}

void expectNear(const ZUtils::Vector& a, const ZUtils::Vector& b, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5f) << what << " " << k;
}

// Fixture that starts the app with a room for each test. The raw pointers are borrowed from the
// app and are valid only while it runs.
class ObjectEditsRoom : public RoomAppTest {
 protected:
  // The room has to be loaded before the scene pointer and the names are read. A fatal failure
  // inside startWithRoom() would only leave that function, so the wrapper is needed to stop here
  // as well. A name missing from the room ends the setup, because named() then returns the invalid
  // id, which the check expects to be below zero.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    scene = app->core()->scene;
    subStates = app->subStatesManager();
    model = app->sceneStates();
    fillObjectRecords();
    for (const char* name : {"Crates", "Crate 1", "Crate 2", "Sphere", "Room", "Floor"}) {
      ids[name] = named(name);
      ASSERT_GE(ids[name], 0) << name;
    }
  }
  // Walks all record slots and skips those without a live object, so a deleted object's name can't
  // match. If several live objects share a name, the one with the lowest id is returned.
  zvdx::MovableUID named(const char* name) const {
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
      if (scene->objects.isLiveObject(id) && std::strcmp(scene->objects.getName(id).ptr(), name) == 0)
        return id;
    return zvdx::kInvalidMovableUID;
  }
  // Ask only for names listed in SetUp(). The map's operator[] adds an unknown name with id 0
  // instead of failing, and 0 can be the id of a real object.
  zvdx::MovableUID id(const char* name) { return ids[name]; }
  // Selects directly in the scene without building an action, so that a test can arrange its
  // starting selection apart from the step it examines.
  void select(std::initializer_list<zvdx::MovableUID> list) {
    ObjectIds s = idsOf(list);
    scene->selectObjects(&s, zvdx::Selection::kReplace, nullptr, nullptr);
  }
  bool selected(zvdx::MovableUID i) const { return scene->objects.selection.contains(i); }
  // Reads the app's own record of the object, which is kept apart from the scene's answer in
  // isObjectVisible(). The id is used as an index and must be valid.
  bool visibleBit(zvdx::MovableUID i) { return app->objectEntries()[size_t(i)].flags & Entry::kVisible; }
  // Shown or hidden outside the history, as a loaded project would leave it.
  void setVisible(zvdx::MovableUID i, bool visible) {
    // Both sides are set, the scene and then the app through the same callback the visibility
    // action uses, because the visibility checks compare the two.
    ObjectIds one = idsOf({i});
    scene->setObjectsVisibility(&one, visible);
    ToviraApp::gui_updateVisibility(app.get(), &one, visible);
  }
  // Compare this with a count taken earlier in the same test, not with zero.
  int steps() const { return app->undoStack()->doneCount(); }

  zvdx::Scene* scene = nullptr;
  SubStatesManager* subStates = nullptr;
  SceneStatesManager* model = nullptr;
  std::map<std::string, zvdx::MovableUID> ids;
};

// --- Selection ---

struct WatchedSelect : SelectObjectsAction {
  // The flag is written from the destructor, so the bool must outlive the action, including the
  // time the undo stack owns it.
  WatchedSelect(zvdx::ToviraCore* core, ObjectIds&& ids, int mode, void* app, bool* destroyed)
      : SelectObjectsAction(core, std::move(ids), mode, &ToviraApp::selectionChangedCallback, app),
        destroyed(destroyed) {}
  // The only way to see what became of the action: once it is moved into the stack, the test has
  // no pointer it may still follow.
  ~WatchedSelect() override { *destroyed = true; }
  bool* destroyed;
};

// The selection is {Sphere, Room} throughout. Adding Sphere, or replacing with {Room, Sphere},
// gives the same set, since order doesn't count. Each action must therefore flag itself as
// changing nothing, and the stack must drop it instead of adding an undo step with no effect.
TEST_F(ObjectEditsRoom, SelectionStepsRecordOnlyWhatChanged) {
  select({id("Sphere"), id("Room")});
  const int before = steps();
  struct Case {
    const char* name;
    std::initializer_list<zvdx::MovableUID> ids;
    int mode;
  };
  for (const Case& c :
       {Case{"add what is selected", {id("Sphere")}, zvdx::Selection::kAdd},
        Case{"replace with the same set", {id("Room"), id("Sphere")}, zvdx::Selection::kReplace}}) {
    SCOPED_TRACE(c.name);
    bool destroyed = false;
    auto action = std::make_unique<WatchedSelect>(app->core(), idsOf(c.ids), c.mode, app.get(), &destroyed);
    // Steps are carried out first and pushed afterwards; the push itself doesn't perform them. The
    // flag checked next is the result of this run, and it has to be read before ownership passes
    // to the stack.
    action->redo();
    EXPECT_TRUE(action->flags & Action::kNothingChanged);
    app->pushUndoAction(std::move(action));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(steps(), before);
    EXPECT_TRUE(selected(id("Sphere")) && selected(id("Room")));
  }
}

TEST_F(ObjectEditsRoom, AClickThatMovesTheSelectionIsOneStepAndUndoesBack) {
  const zvdx::MovableUID a = id("Crate 1"), b = id("Sphere");
  select({a});
  const int before = steps();
  // Loading the room may already have refreshed the panel, so the count is taken now and only
  // growth is tested, not an exact number.
  const int refreshes = testWindow(app->mainWindow())->gizmoPanelRefreshes;
  auto click = std::make_unique<SelectObjectsAction>(app->core(), idsOf({b}), zvdx::Selection::kReplace,
                                                     &ToviraApp::selectionChangedCallback, app.get());
  click->redo();
  EXPECT_FALSE(click->flags & Action::kNothingChanged);
  // Replacing {Crate 1} with {Sphere} takes one object out and brings one in. The action keeps
  // these two differences, and they must be read before the push gives it away.
  EXPECT_EQ(click->deselected().count, 1);
  EXPECT_EQ(click->selected().count, 1);
  app->pushUndoAction(std::move(click));
  EXPECT_EQ(steps(), before + 1);
  EXPECT_TRUE(!selected(a) && selected(b));
  EXPECT_GT(testWindow(app->mainWindow())->gizmoPanelRefreshes, refreshes);  // the callback ran
  app->onEditUndo();
  EXPECT_TRUE(selected(a) && !selected(b));
  app->onEditRedo();
  EXPECT_TRUE(!selected(a) && selected(b));
}

// --- Moves, pivots, placement ---

TEST_F(ObjectEditsRoom, UndoOfALocalRotationOfStretchedParentsGivesEveryWorldTransformBack) {
  // Stretched unevenly, the group carries its two crates.
  ObjectIds group = idsOf({id("Crates")});
  // The factors 1.5, 0.6 and 2.0 differ, so the stretch doesn't commute with a later rotation. An
  // undo that applied the inverse turn on the wrong side would give a visibly different transform
  // here, while an even scale would hide the mistake.
  scene->applyTransformation(&group,
                             ZUtils::Transform(ZUtils::Matrix({1.5f, 0, 0}, {0, 0.6f, 0}, {0, 0, 2.0f}), {}),
                             zvdx::CoordinateSpace::kLocal);
  ObjectIds sphere = idsOf({id("Sphere")});
  scene->applyTransformation(&sphere,
                             ZUtils::Transform(ZUtils::Matrix({0.5f, 0, 0}, {0, 1, 0}, {0, 0, 3}), {}),
                             zvdx::CoordinateSpace::kLocal);
  select({id("Crates"), id("Sphere")});
  // The two crates are watched although they aren't selected: they move only through their parent,
  // and undo has to bring them back too.
  const std::vector<const char*> watched = {"Crates", "Crate 1", "Crate 2", "Sphere"};
  std::vector<ZUtils::Transform> before;
  for (const char* n : watched) before.push_back(scene->objects.getTransform(id(n)));

  // Undo must restore the modified mark to what it was before the step, not simply clear it, so
  // both starting states are run.
  for (bool modifiedBefore : {false, true}) {
    SCOPED_TRACE(modifiedBefore ? "modified before" : "unmodified before");
    if (modifiedBefore)
      subStates->setModified(kSubStateObjects);
    else
      subStates->clearModified(kSubStateObjects);
    // 30 degrees about the objects' own z axis, moved live as a drag does.
    const float c = 0.8660254f, s = 0.5f;
    // The turn adds no scale, as 0.866² + 0.5² = 0.75 + 0.25 = 1. The offset makes undo invert a
    // translation along with the rotation.
    const ZUtils::Transform turn(ZUtils::Matrix({c, s, 0}, {-s, c, 0}, {0, 0, 1}), {0.1f, 0, 0.2f});
    // The null list here and the empty id list of the action below both stand for the current
    // selection, so the selection must not change between the two.
    scene->applyTransformation(nullptr, turn, zvdx::CoordinateSpace::kLocal);
    // Built before the transforms are marked as modified, because the action remembers the mark as
    // it finds it. In the other order the unmodified pass would still read as modified after undo.
    auto move = std::make_unique<MoveObjectsAction>(app->core(), subStates, model, ObjectIds(), turn,
                                                    int(zvdx::CoordinateSpace::kLocal),
                                                    &ToviraApp::markTransformsModified, app.get());
    ToviraApp::markTransformsModified(app.get(), nullptr);
    app->pushUndoAction(std::move(move));
    std::vector<ZUtils::Transform> after;
    for (const char* n : watched) after.push_back(scene->objects.getTransform(id(n)));
    EXPECT_TRUE(subStates->isModified(kSubStateObjects));
    EXPECT_TRUE(app->objectEntries()[size_t(id("Sphere"))].flags & Entry::kTransformModified);

    app->onEditUndo();
    for (size_t i = 0; i < watched.size(); ++i)
      expectNear(scene->objects.getTransform(id(watched[i])), before[i], watched[i]);
    EXPECT_EQ(subStates->isModified(kSubStateObjects), modifiedBefore);
    app->onEditRedo();
    for (size_t i = 0; i < watched.size(); ++i)
      expectNear(scene->objects.getTransform(id(watched[i])), after[i], watched[i]);
    // Leaves the scene at the transforms in "before", which were taken once, ahead of the loop,
    // and serve the second pass too.
    app->onEditUndo();
  }
}

TEST_F(ObjectEditsRoom, UndoOfASingularMoveKeepsTheSceneFinite) {
  select({id("Sphere")});
  // The third row is zero, so the determinant is 1 · 1 · 0 = 0 and the matrix has no inverse. A
  // plain division by it would yield infinities or NaN.
  const ZUtils::Transform flat(ZUtils::Matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 0}), {});
  scene->applyTransformation(nullptr, flat, zvdx::CoordinateSpace::kWorld);
  const ZUtils::Transform squashed = scene->objects.getTransform(id("Sphere"));
  app->pushUndoAction(std::make_unique<MoveObjectsAction>(app->core(), subStates, model, ObjectIds(), flat, 0,
                                                          &ToviraApp::markTransformsModified, app.get()));
  app->onEditUndo();
  // The inverse of a matrix without one is the identity: the object stays as it is.
  const ZUtils::Transform now = scene->objects.getTransform(id("Sphere"));
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isfinite(now.m.element(k)));
  expectNear(now, squashed, "Sphere");
  // The transforms stored per sub-state are checked as well as the scene, since a NaN kept there
  // could return to the object later.
  for (const auto& [name, map] : subStates->objTmSubStates)
    for (const auto& [object, t] : map)
      for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isfinite(t.m.element(k))) << name;
}

TEST_F(ObjectEditsRoom, PlacementsAndPivotStepsUndoToWhatWasBeforeTheDrag) {
  const zvdx::MovableUID crate = id("Crate 1"), sphere = id("Sphere");
  select({crate, sphere});
  const ZUtils::Transform crateBefore = scene->objects.getTransform(crate);
  const ZUtils::Transform sphereBefore = scene->objects.getTransform(sphere);
  const ZUtils::Vector pivotBefore = scene->objects.getPivot(crate),
                       spherePivotBefore = scene->objects.getPivot(sphere);

  // Placing objects: built when the drag starts, finished when it ends.
  auto place = std::make_unique<PlaceObjectsAction>(app->core(), subStates, model,
                                                    &ToviraApp::markTransformsModified, app.get());
  ObjectIds one = idsOf({crate});
  // The rows send x to y and y to -x, a quarter turn about z, so both rotation and position have
  // to be restored.
  scene->replaceTransformation(
      &one, ZUtils::Transform(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {2, 2, 0.5f}), true);
  // The one-element list is reused for the second object, which gives each object its own
  // placement within a single step.
  one[0] = sphere;
  scene->replaceTransformation(&one, ZUtils::Transform(ZUtils::Matrix(), {-1, 0.5f, 1}), true);
  const ZUtils::Transform crateAfter = scene->objects.getTransform(crate);
  place->finish();
  app->pushUndoAction(std::move(place));
  app->onEditUndo();
  expectNear(scene->objects.getTransform(crate), crateBefore, "crate placed");
  expectNear(scene->objects.getTransform(sphere), sphereBefore, "sphere placed");
  EXPECT_FALSE(subStates->isModified(kSubStateObjects));
  app->onEditRedo();
  expectNear(scene->objects.getTransform(crate), crateAfter, "crate placed again");
  // Puts the objects back, so that the pivot steps below start from the same state the pivots were
  // read in.
  app->onEditUndo();

  // Placing pivots.
  auto pivots = std::make_unique<PlacePivotsAction>(app->core(), subStates, model, 1,
                                                    &ToviraApp::markPivotsModified, app.get());
  scene->objects.movePivot(crate, {0.3f, -0.2f, 0.4f}, zvdx::CoordinateSpace::kWorld);
  scene->objects.movePivot(sphere, {0, 0, -0.5f}, zvdx::CoordinateSpace::kWorld);
  pivots->finish();
  app->pushUndoAction(std::move(pivots));
  app->onEditUndo();
  expectNear(scene->objects.getPivot(crate), pivotBefore, "crate pivot placed");
  expectNear(scene->objects.getPivot(sphere), spherePivotBefore, "sphere pivot placed");

  // The pivot command: one step of one pivot move per object, each built
  // before its move is recorded, so that it keeps the modified bit from before.
  std::vector<std::unique_ptr<Action>> moves;
  // The first pair is spelled out to fix the element type of the list; the second, in bare braces,
  // relies on it. Each object gets a different offset, so a mix-up between them would show.
  for (auto [object, d] :
       {std::pair{crate, ZUtils::Vector(1, 0, 0)}, {sphere, ZUtils::Vector(0, 0.5f, 0.25f)}}) {
    scene->objects.movePivot(object, d, zvdx::CoordinateSpace::kLocal);
    moves.push_back(std::make_unique<MovePivotsAction>(app->core(), subStates, model, idsOf({object}), d,
                                                       int(zvdx::CoordinateSpace::kLocal),
                                                       &ToviraApp::markTransformsModified, app.get()));
    // Records the move in the sub-states only after the action exists. Doing this first would mark
    // the objects as modified too early, and the final check on the mark would fail.
    ObjectIds single = idsOf({object});
    subStates->setObjectsPivot(&single, d);
  }
  // Wrapping both moves makes them one step, so the single undo below has to revert the two pivots
  // together.
  app->pushUndoAction(std::make_unique<MultiAction>(std::move(moves)));
  app->onEditUndo();
  expectNear(scene->objects.getPivot(crate), pivotBefore, "crate pivot moved");
  expectNear(scene->objects.getPivot(sphere), spherePivotBefore, "sphere pivot moved");
  EXPECT_FALSE(subStates->isModified(kSubStateObjects));
}

// --- Visibility, materials and names ---

TEST_F(ObjectEditsRoom, VisibilityMaterialsAndNamesComeBackObjectByObject) {
  const zvdx::MovableUID a = id("Crate 1"), b = id("Sphere"), c = id("Room");
  auto showHide = [&](ObjectIds ids, bool visible) {
    auto action = std::make_unique<ShowHideObjectsAction>(
        app->core(), subStates, model, std::move(ids), visible, &ToviraApp::gui_updateVisibility, app.get());
    // Handed over before redo() changes anything, so that the action can learn each object's own
    // visibility and undo doesn't have to give all of them the same one.
    action->setVisibleBefore(&ToviraApp::objectVisibleBit);
    return action;
  };
  // Checks the app's record and the scene separately, as an undo that updated only one of them
  // would leave the two in disagreement.
  auto expectVisible = [&](zvdx::MovableUID i, bool visible) {
    EXPECT_EQ(visibleBit(i), visible) << i;
    EXPECT_EQ(scene->isObjectVisible(i), visible) << i;
  };
  auto materialOf = [&](zvdx::MovableUID i) { return scene->getObjectMaterial(i); };

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"hiding visible A and hidden B undoes to A visible, B hidden",
       [&] {
         // Hiding {A, B} changes only A here. An undo that merely showed everything the step had
         // hidden would wrongly reveal B.
         setVisible(b, false);
         auto action = showHide(idsOf({a, b}), false);
         action->redo();
         app->pushUndoAction(std::move(action));
         expectVisible(a, false);
         app->onEditUndo();
         expectVisible(a, true);
         expectVisible(b, false);
       }},
      {"showing a hidden set undoes to hidden",
       [&] {
         setVisible(a, false);
         setVisible(b, false);
         auto action = showHide(idsOf({a, b}), true);
         action->redo();
         app->pushUndoAction(std::move(action));
         expectVisible(b, true);
         app->onEditUndo();
         expectVisible(a, false);
         expectVisible(b, false);
       }},
      {"hiding the visible selection undoes to visible",
       [&] {
         select({a, b});
         // The empty list makes the action work on the selection made just above, here both
         // objects.
         auto action = showHide(ObjectIds(), false);
         action->redo();
         app->pushUndoAction(std::move(action));
         expectVisible(a, false);
         app->onEditUndo();
         expectVisible(a, true);
         expectVisible(b, true);
       }},
      {"the step with the enabled parameters gives them back",
       [&] {
         zvdx::LightEx* light = nullptr;
         // The list can hold null and deleted lights, so both are skipped. If several remain, the
         // last one is used.
         for (zvdx::LightEx* l : scene->lights)
           if (l && !l->deleted) light = l;
         // A failed assertion inside a case leaves only its lambda; the loop at the end still goes
         // on to the next case.
         ASSERT_NE(light, nullptr);
         zvdx::Property* enabled = light->properties.find("enabled");
         ASSERT_NE(enabled, nullptr);
         // Copied before the value is set, because the change needs the old value next to the new
         // one.
         const zvdx::Variant on = enabled->value;
         auto props = std::make_unique<CorePropsChangeAction>(model, subStates);
         enabled->setValue(zvdx::Variant(false));
         props->addChange(enabled, on, zvdx::Variant(false),
                          SubStatesManager::subStateTypeOfProperty(enabled));
         props->finalize();
         auto hide = showHide(idsOf({light->id, a}), false);
         hide->redo();
         std::vector<std::unique_ptr<Action>> both;
         both.push_back(std::move(props));
         both.push_back(std::move(hide));
         // The parameter change and the visibility change share one step, so one undo and one redo
         // must carry both.
         app->pushUndoAction(std::make_unique<MultiAction>(std::move(both)));
         app->onEditUndo();
         EXPECT_EQ(enabled->value, on);
         expectVisible(a, true);
         app->onEditRedo();
         EXPECT_EQ(enabled->value, zvdx::Variant(false));
         expectVisible(a, false);
       }},
      {"undo of a material applied to objects of different materials gives each its own",
       [&] {
         const int32_t mineA = materialOf(a), mineB = materialOf(b), wall = materialOf(c);
         // The materials have to differ for the case to prove anything: with equal ones, an undo
         // giving both objects the same material would pass unnoticed.
         ASSERT_NE(mineA, mineB);
         ASSERT_NE(mineA, wall);
         Entry& ra = app->objectEntries()[size_t(a)];
         ra.subtreeMaterial = mineA;
         ra.flags |= Entry::kMaterialModified;  // a's own entry from an earlier assignment
         // These are copies, not references, since redo() below overwrites the records they are
         // compared with.
         const Entry beforeA = ra, beforeB = app->objectEntries()[size_t(b)];
         MaterialIndices previous, next;
         // The previous materials run parallel to the ids, one for each object, while the single
         // next material serves both. The entries follow the same order: A had its own entry {1,
         // mineA}, B had none {0, kNone}.
         previous.append(mineA);
         previous.append(mineB);
         next.append(wall);
         MaterialEntries previousEntries = {{1, mineA}, {0, kNone}}, nextEntries = {{1, kNone}, {1, kNone}};
         auto apply = std::make_unique<ApplyMaterialAction>(
             app->core(), idsOf({a, b}), std::move(previous), std::move(next), std::move(previousEntries),
             std::move(nextEntries), &ToviraApp::materialAssignedCallback, subStates, model, app.get());
         apply->redo();
         app->pushUndoAction(std::move(apply));
         EXPECT_EQ(materialOf(a), wall);
         EXPECT_EQ(materialOf(b), wall);
         EXPECT_TRUE(subStates->isModified(kSubStateMaterials));
         app->onEditUndo();
         EXPECT_EQ(materialOf(a), mineA);
         EXPECT_EQ(materialOf(b), mineB);
         for (auto [i, was] : {std::pair{a, beforeA}, {b, beforeB}}) {
           const Entry& now = app->objectEntries()[size_t(i)];
           EXPECT_EQ(now.currentMaterial, was.currentMaterial) << i;
           EXPECT_EQ(now.subtreeMaterial, was.subtreeMaterial) << i;
           EXPECT_EQ(now.flags & Entry::kMaterialModified, was.flags & Entry::kMaterialModified) << i;
         }
         // Giving A its earlier entry above wrote only to the record and didn't mark the materials
         // as modified, so the state to return to is unmodified.
         EXPECT_FALSE(subStates->isModified(kSubStateMaterials));
       }},
      {"the assignment mode replaces its pending step and cancelling leaves none",
       [&] {
         const int32_t mineA = materialOf(a), mineB = materialOf(b), wall = materialOf(c);
         const int before = steps();
         // Applies the material at once but doesn't push, so the caller holds the step and decides
         // whether it is undone or recorded.
         auto pending = [&](zvdx::MovableUID i, int32_t own) {
           MaterialIndices previous, next;
           previous.append(own);
           next.append(wall);
           auto action = std::make_unique<ApplyMaterialAction>(
               app->core(), idsOf({i}), std::move(previous), std::move(next), MaterialEntries{{0, kNone}},
               MaterialEntries{{1, kNone}}, &ToviraApp::materialAssignedCallback, subStates, model, app.get());
           action->redo();
           return action;
         };
         auto action = pending(a, mineA);
         EXPECT_EQ(materialOf(a), wall);
         // The pointer moves on to b.
         action->undo();
         action = pending(b, mineB);
         EXPECT_EQ(materialOf(a), mineA);
         EXPECT_EQ(materialOf(b), wall);
         // Cancelled.
         action->undo();
         action.reset();
         EXPECT_EQ(materialOf(b), mineB);
         EXPECT_EQ(steps(), before);
         EXPECT_FALSE(subStates->isModified(kSubStateMaterials));
         // Confirmed: one step.
         app->pushUndoAction(pending(b, mineB));
         EXPECT_EQ(steps(), before + 1);
       }},
      {"a rename onto a sibling's name stores the unique name and undoes to the old one",
       [&] {
         zvdx::ExtensionObjectSpec creation;
         scene->addExtensionObjectNode(ZUtils::CharString("Marker"), creation);
         const zvdx::MovableUID other = scene->addExtensionObjectNode(ZUtils::CharString("Other"), creation);
         // Fetched before the rename, since afterwards the scene no longer has the old name.
         const ZUtils::CharString old = scene->objects.getName(other);
         // The scene may store another name than the one asked for, here because a sibling is
         // already called "Marker". The action gets the stored name, so that redo restores exactly
         // that one.
         const ZUtils::CharString stored = scene->renameObject(other, ZUtils::CharString("Marker"));
         ASSERT_FALSE(stored.isEmpty());
         EXPECT_STRNE(stored.ptr(), "Marker");
         app->pushUndoAction(std::make_unique<RenameObjectAction>(app->core(), other, old, stored,
                                                                  &ToviraApp::objectRenamedCallback, app.get()));
         app->onEditUndo();
         EXPECT_STREQ(scene->objects.getName(other).ptr(), "Other");
         app->onEditRedo();
         EXPECT_STREQ(scene->objects.getName(other).ptr(), stored.ptr());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one room. Visibility and the two modified marks are reset before each, but
    // materials, added nodes, the selection and the undo stack carry over: the assignment case
    // leaves the sphere with the wall's material. A new case must read its starting values itself.
    for (zvdx::MovableUID i : {a, b}) setVisible(i, true);
    subStates->clearModified(kSubStateObjects);
    subStates->clearModified(kSubStateMaterials);
    c.run();
  }
}

TEST_F(ObjectEditsRoom, EveryObjectStepKeepsItsMenuText) {
  ObjectIds none;
  // A plain array, because the pairs own their actions and can't be copied out of an initializer
  // list, as a vector would need. The null collaborators are acceptable only because nothing but
  // name() and merge() is called; don't run these actions.
  const std::pair<std::unique_ptr<Action>, const char*> cases[] = {
      {std::make_unique<SelectObjectsAction>(app->core(), ObjectIds(), 1, nullptr, nullptr),
       "Select Objects"},
      {std::make_unique<MoveObjectsAction>(app->core(), nullptr, nullptr, ObjectIds(), ZUtils::Transform(), 0,
                                           nullptr, nullptr),
       "Move Objects"},
      {std::make_unique<MovePivotsAction>(app->core(), nullptr, nullptr, ObjectIds(), ZUtils::Vector(), 0,
                                          nullptr, nullptr),
       "Move Pivots"},
      {std::make_unique<PlaceObjectsAction>(app->core(), nullptr, nullptr, nullptr, nullptr),
       "Place Objects"},
      {std::make_unique<PlacePivotsAction>(app->core(), nullptr, nullptr, 0, nullptr, nullptr),
       "Place Pivots"},
      {std::make_unique<ShowHideObjectsAction>(app->core(), nullptr, nullptr, ObjectIds(), true, nullptr,
                                               nullptr),
       "Objects Visibility"},
      {std::make_unique<ApplyMaterialAction>(app->core(), ObjectIds(), MaterialIndices(), MaterialIndices(),
                                             MaterialEntries(), MaterialEntries(), nullptr, nullptr, nullptr,
                                             nullptr),
       "Apply Material"},
      {std::make_unique<RenameObjectAction>(app->core(), 0, ZUtils::CharString("a"), ZUtils::CharString("b"),
                                            nullptr, nullptr),
       "Rename Object"},
  };
  for (const auto& [action, text] : cases) {
    EXPECT_STREQ(action->name(), text);
    // Each step is offered itself, the closest match there can be, and must still answer 1.
    EXPECT_EQ(action->merge(action.get()), 1) << text;
  }
}

TEST_F(ObjectEditsRoom, TheDuplicateNameWarningSaysWhyNothingWasAssigned) {
  std::vector<MessageRequest> asked;
  // Answers in place of a real message box and keeps the request for the checks below.
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Ok;
  });
  app->showDuplicateMaterialNameWarning();
  // Removed before the first assertion: the lambda refers to the local vector, and an early return
  // would leave a handler pointing at a destroyed one.
  setMessageAnswerer(nullptr);
  // Has to be fatal, as the checks below index the first element.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Material assignment not allowed");
  // Only the opening line is compared, so the rest of the text may change without breaking the
  // test.
  EXPECT_TRUE(
      asked[0].text.startsWith("This material has the same name as another material in its source scene.\n"));
  EXPECT_EQ(asked[0].kind, kMessageWarning);
}

}  // namespace
}  // namespace apptest
