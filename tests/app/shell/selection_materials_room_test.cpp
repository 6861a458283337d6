// Selection, visibility, pick-list and material commands on the loaded room,
// driven through the application's entries as the object tree, the viewport
// and the material browser call them; the hierarchy walk on a deep chain.
#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/assign_material_helper.h"
#include "app/shell/test_main_window.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/object_edit_actions.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "support/log_capture.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Entry = ToviraApp::ObjectEntry;
using Ids = ToviraApp::ObjectIdTable;
using IdSet = std::set<zvdx::MovableUID>;
// Stands for no material. As the subtree value of a row it means that the object hands no material
// down to its children.
constexpr int32_t kNone = zvdx::kInvalidMaterialIndex;

// The set iterates in ascending id order, so the table comes out sorted and without duplicates,
// whatever order a test wrote the ids in. The selection and visibility commands empty the table
// they are given, so each call needs a freshly built one.
Ids idsOf(const IdSet& set) {
  Ids ids;
  for (zvdx::MovableUID id : set) ids.append(id);
  return ids;
}

// Starts the application with the room and checks the object paths that the tests rely on. The
// selection is held twice, by the scene and by the application, and the helpers read each copy
// separately so that a test can require the two to agree.
class SelectionMaterialsRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // A failed start returns from SetUp here, before the scene pointer is read. gtest then skips
    // the test body, so no test runs with a null scene.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    scene = app->core()->scene;
    for (const char* path : {"Props", "Props/Crates", "Props/Crates/Crate 1", "Props/Crates/Crate 2",
                             "Props/Sphere", "Room/Room", "Room/Floor"}) {
      // row() turns an id straight into a vector index, so a path that is not found has to stop
      // the test here: -1 cast to size_t would index far outside the entries.
      ASSERT_GE(idOf(path), 0) << path;
    }
  }
  zvdx::MovableUID idOf(const char* path) const { return scene->objects.findObjectByPath(path); }
  // Scans the records in id order, skips those that are not live and returns the first match. A
  // null name is compared as an empty string, because building a std::string from a null pointer
  // is undefined. Without a match the result is the invalid id, so callers check it before using
  // it as an index.
  zvdx::MovableUID lightNamed(const char* name) const {
    for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
      if (scene->objects.isLiveObject(id) && std::string(scene->objects.getName(id).ptr() ? scene->objects.getName(id).ptr() : "") == name) return id;
    return zvdx::kInvalidMovableUID;
  }
  IdSet sceneSelection() const {
    Ids ids;
    scene->objects.selection.getIds(ids);
    return IdSet(ids.begin(), ids.end());
  }
  // Read from the application's own copy. Like the scene's copy it is compared as a set, so the
  // order in which objects were selected plays no part.
  IdSet appSelection() const {
    IdSet out;
    for (zvdx::MovableUID id : app->selectedObjects) out.insert(id);
    return out;
  }
  // Selects through the ordinary command, so both copies of the selection follow, and then clears
  // the history. Afterwards steps() counts from zero, and steps recorded before this call can no
  // longer be undone. Object changes made by those steps stay in place.
  void selectOutsideHistory(const IdSet& set) {
    Ids ids = idsOf(set);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
    app->clearUndoForNewScene();
  }
  // Counts done steps only: an undo lowers it by one although the undone step is still on the
  // stack for redo. Tests that care about the redo part ask the stack for its size instead.
  int steps() const { return app->undoStack()->doneCount(); }
  QString undoText() const { return testWindow(app->mainWindow())->action(30)->text(); }
  // The reference points into the entries vector and goes stale when that vector grows, so fetch
  // it again after objects have been added.
  Entry& row(zvdx::MovableUID id) { return app->objectEntries()[size_t(id)]; }
  // An object without an instance record answers with all bits set, so a check that the low seven
  // bits are zero cannot pass merely because the record is missing.
  uint32_t instanceMask(zvdx::MovableUID id) {
    zvdx::TLASWrapper::InstanceRecord* instance = scene->tlas->getInstance(scene->objects.getInstanceId(id));
    return instance ? instance->visibilityMask : 0xFFFFFFFFu;
  }

  // Borrowed from the application core; the fixture does not delete it.
  zvdx::Scene* scene = nullptr;
};

// --- Selection ---

TEST_F(SelectionMaterialsRoom, ModesChangeTheSelectionAndASameSelectionRecordsNothing) {
  const zvdx::MovableUID a = idOf("Props/Sphere"), b = idOf("Room/Room"), c = idOf("Room/Floor");
  struct Case {
    const char* name;
    IdSet objects;
    int mode;
    IdSet after;  // from {a, b}
  };
  // Worked example for toggle: from {a, b}, the objects {b, c} take b out because it is selected
  // and bring c in because it is not, which leaves {a, c}. The last three cases end where they
  // began and must record nothing.
  const Case cases[] = {
      {"replace", {c}, zvdx::Selection::kReplace, {c}},
      {"toggle", {b, c}, zvdx::Selection::kToggle, {a, c}},
      {"add", {c}, zvdx::Selection::kAdd, {a, b, c}},
      {"remove", {a}, zvdx::Selection::kRemove, {b}},
      {"replace with the same", {b, a}, zvdx::Selection::kReplace, {a, b}},
      {"add what is selected", {a}, zvdx::Selection::kAdd, {a, b}},
      {"remove what is not selected", {c}, zvdx::Selection::kRemove, {a, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    selectOutsideHistory({a, b});
    // Taken after the history was cleared, so a case that changes nothing is compared with the
    // label of an empty history.
    const QString text = undoText();
    Ids objects = idsOf(k.objects);
    app->onObjectsSelectionChanged(objects, k.mode);
    EXPECT_EQ(objects.count, 0);  // moved into the step
    // Derived from the expected set rather than written into each case: a step is due exactly when
    // the result differs from the starting pair.
    const bool changed = k.after != IdSet{a, b};
    EXPECT_EQ(sceneSelection(), k.after);
    EXPECT_EQ(appSelection(), k.after);
    EXPECT_EQ(steps(), changed ? 1 : 0);
    if (!changed) {
      EXPECT_EQ(undoText(), text);
      continue;
    }
    EXPECT_EQ(undoText(), "&Undo Select Objects");
    app->onEditUndo();
    EXPECT_EQ(sceneSelection(), (IdSet{a, b}));
    EXPECT_EQ(appSelection(), (IdSet{a, b}));
  }
}

TEST_F(SelectionMaterialsRoom, TreeListsSelectNoneAndSelectParent) {
  const zvdx::MovableUID a = idOf("Props/Sphere"), b = idOf("Room/Room"), c = idOf("Room/Floor");
  const zvdx::MovableUID crates = idOf("Props/Crates"), crate = idOf("Props/Crates/Crate 1");
  const zvdx::MovableUID props = idOf("Props");
  struct Case {
    const char* name;
    IdSet before, selected, deselected;
    IdSet after;
    int steps;
  };
  // In the second case a is in both lists: it is removed first and then added again, so the
  // selection ends as it was. A step is recorded all the same, unlike in the mode overload, which
  // leaves no step when the set stays equal. Only two empty lists leave the history alone here.
  const Case cases[] = {
      {"both lists: one step", {a, b}, {c}, {a}, {b, c}, 1},
      {"removal goes first", {a, b}, {a}, {a}, {a, b}, 1},
      {"only selected", {a}, {b}, {}, {a, b}, 1},
      {"only deselected", {a, b}, {}, {b}, {a}, 1},
      {"both empty", {a}, {}, {}, {a}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    selectOutsideHistory(k.before);
    Ids selected = idsOf(k.selected), deselected = idsOf(k.deselected);
    // This overload takes the newly selected objects first and the deselected ones second.
    // Swapping them would turn the first case's {b, c} into {a, b}.
    app->onObjectsSelectionChanged(selected, deselected);
    EXPECT_EQ(sceneSelection(), k.after);
    EXPECT_EQ(appSelection(), k.after);
    EXPECT_EQ(steps(), k.steps);
    if (k.steps == 0) continue;
    app->onEditUndo();
    EXPECT_EQ(appSelection(), k.before);
    EXPECT_EQ(sceneSelection(), k.before);
  }

  // Nothing selected: select none leaves no step.
  selectOutsideHistory({});
  app->selectNone();
  EXPECT_EQ(steps(), 0);
  selectOutsideHistory({a, c});
  app->selectNone();
  EXPECT_EQ(steps(), 1);
  EXPECT_TRUE(appSelection().empty() && sceneSelection().empty());

  // Parents join, children stay; a top-level object has none to add.
  selectOutsideHistory({crate});
  // Only the direct parent joins: from the crate the group above it is added, but not Props, which
  // is one level higher.
  app->onSelectParents();
  EXPECT_EQ(appSelection(), (IdSet{crates, crate}));
  EXPECT_EQ(steps(), 1);
  selectOutsideHistory({props});
  app->onSelectParents();
  EXPECT_EQ(appSelection(), IdSet{props});
  EXPECT_EQ(steps(), 0);
}

TEST_F(SelectionMaterialsRoom, TheSelectionCallbackListsLightsApart) {
  const zvdx::MovableUID light = lightNamed("Light front"), sphere = idOf("Props/Sphere");
  ASSERT_GE(light, 0);
  Ids objects = idsOf({light, sphere});
  app->onObjectsSelectionChanged(objects, zvdx::Selection::kAdd);
  // A reference to the window's latest update, not a copy. The undo below makes the window store a
  // new one, and the later checks read that through the same name.
  const TestMainWindow::SelectionUpdate& shown = testWindow(app->mainWindow())->lastSelectionUpdate;
  // A light appears in both lists: among the added objects, and once more in the list that holds
  // lights alone.
  EXPECT_EQ(IdSet(shown.added.begin(), shown.added.end()), (IdSet{light, sphere}));
  EXPECT_EQ(IdSet(shown.addedLights.begin(), shown.addedLights.end()), IdSet{light});
  EXPECT_EQ(shown.removed.count, 0);
  app->onEditUndo();
  // Undoing an addition reaches the window as a removal, again with the light listed apart, and
  // with nothing in the added list.
  EXPECT_EQ(IdSet(shown.removedLights.begin(), shown.removedLights.end()), IdSet{light});
  EXPECT_EQ(shown.added.count, 0);

  // A scene loaded over this one starts with nothing selected.
  selectOutsideHistory({sphere});
  ASSERT_FALSE(app->selectedObjects.count() == 0);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  EXPECT_EQ(app->selectedObjects.count(), 0u);
  EXPECT_TRUE(sceneSelection().empty());
}

// Runs random commands against a plain std::set model and compares both copies of the selection
// with it after each round. Besides the current set it keeps the set belonging to each step of the
// history, so that undo and redo can be predicted without asking the application.
TEST_F(SelectionMaterialsRoom, RandomSelectionsUndosAndRedosKeepTheCopiesEqual) {
  std::vector<zvdx::MovableUID> pool;
  for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
    if (scene->objects.isLiveObject(id)) pool.push_back(id);
  ASSERT_GE(pool.size(), 8u);
  // The fixed seed makes a failing round repeatable with the same standard library. The
  // distribution's algorithm is left to the library, so another one may draw a different sequence.
  std::mt19937 rng(120);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Draws zero to three times and lets repeated ids fall together, so the empty set is a regular
  // input and the commands are also tried with nothing to do.
  auto someOf = [&] {
    IdSet s;
    for (int n = pick(4); n > 0; --n) s.insert(pool[size_t(pick(int(pool.size())))]);
    return s;
  };
  // The plain set after each done step of the history; [done] is now.
  std::deque<IdSet> states{IdSet{}};
  IdSet model;
  const UndoStack& stack = *app->undoStack();
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const int before = stack.doneCount();
    // A full history keeps its done count: a new step shows as a new newest one.
    const Action* newest = stack.newestDone();
    IdSet next = model;
    const int op = pick(8);
    if (op <= 3) {
      const IdSet s = someOf();
      // Operations 0 to 3 become modes 1 to 4, which relies on the four Selection constants having
      // just these values. With other values the model and the application would apply different
      // modes.
      const int mode = 1 + op;
      if (mode == zvdx::Selection::kReplace) next = s;
      for (zvdx::MovableUID id : s) {
        // erase returns 0 when the id was not in the set, and only then is it inserted. Since s
        // holds no duplicates, each id flips once.
        if (mode == zvdx::Selection::kToggle && !next.erase(id)) next.insert(id);
        if (mode == zvdx::Selection::kAdd) next.insert(id);
        if (mode == zvdx::Selection::kRemove) next.erase(id);
      }
      Ids ids = idsOf(s);
      app->onObjectsSelectionChanged(ids, mode);
    } else if (op == 4) {
      const IdSet selected = someOf(), deselected = someOf();
      // Removal before insertion, as in the tree's command: an id drawn into both sets ends up
      // selected.
      for (zvdx::MovableUID id : deselected) next.erase(id);
      next.insert(selected.begin(), selected.end());
      Ids s = idsOf(selected), d = idsOf(deselected);
      app->onObjectsSelectionChanged(s, d);
    } else if (op == 5) {
      // Walks the old set while inserting into the new one, so a parent that has just been added
      // does not bring in its own parent within the same step.
      for (zvdx::MovableUID id : model) {
        const zvdx::MovableUID parent = scene->objects.getParent(id);
        if (parent >= 0) next.insert(parent);
      }
      app->onSelectParents();
    } else if (op == 6) {
      // states[before] is the present, so one entry earlier is what an undo must give. With
      // nothing done the undo has to leave the selection as it is, and next keeps the current set.
      if (before > 0) next = states[size_t(before - 1)];
      app->onEditUndo();
    } else {
      // There is something to redo only while fewer steps are done than the stack holds. At the
      // end of the history next stays the current set.
      if (before < stack.size()) next = states[size_t(before + 1)];
      app->onEditRedo();
    }
    if (op <= 5 && stack.newestDone() != newest) {
      // A new step: the redo tail goes, the oldest step may fall out.
      states.resize(size_t(before) + 1);
      // Example: with a full history of 3 steps there are 4 sets; the new one makes 5, and the
      // loop below drops the oldest. After that, states[k] is again the set that belongs to k done
      // steps, which the undo and redo branches index by.
      states.push_back(next);
      while (states.size() > size_t(stack.size()) + 1) states.pop_front();
    } else if (op <= 5) {
      // The reverse is allowed: the two-list command may record a step that leaves the set equal,
      // and the branch above then stores the same set once more.
      EXPECT_EQ(next, model) << "a step that changed the selection was not recorded";
    }
    model = next;
    ASSERT_EQ(appSelection(), model);
    ASSERT_EQ(sceneSelection(), model);
  }
}

// --- Visibility ---

TEST_F(SelectionMaterialsRoom, HidingAParentHidesItsSubtreeAndLeavesLightsToEnabled) {
  const zvdx::MovableUID props = idOf("Props");
  std::vector<zvdx::MovableUID> below;
  // The visitor returns true through the comma operator so that the walk goes on downwards. The
  // start object is visited too, so the five ids required below are Props, the crate group, two
  // crates and the sphere.
  app->visitSceneObjects([&](zvdx::MovableUID id) { return below.push_back(id), true; }, props, true);
  ASSERT_GE(below.size(), 5u);
  // A light put under the parent switches through its property.
  zvdx::MovableUID light = lightNamed("Light back");
  ASSERT_GE(light, 0);
  // The ids were collected before this link, so the light is not among them. Its flags and its
  // property are checked separately after the parent has been hidden.
  scene->objects.unlinkFromParent(light);
  scene->objects.linkToParent(props, light, 0);
  const uint32_t lightFlags = row(light).flags;
  zvdx::Property* enabled = zvdx::findEnabledParam(app->core(), light);
  ASSERT_NE(enabled, nullptr);

  Ids ids = idsOf({props});
  app->onObjectsToggleVisibility(&ids, false);
  EXPECT_EQ(steps(), 1);
  for (zvdx::MovableUID id : below) {
    SCOPED_TRACE(scene->objects.getFullPath(id).ptr());
    // Tests two bits at once: the visible bit must be cleared and the modified bit set.
    EXPECT_EQ(row(id).flags & (Entry::kVisible | Entry::kVisibilityModified), Entry::kVisibilityModified);
    // The default of true makes an object that the tree was never told about fail here instead of
    // counting as unchecked.
    EXPECT_FALSE(testWindow(app->mainWindow())->objectTreeChecked.value(id, true));
    // Group nodes have no instance and are judged by their flags alone. Only the low seven mask
    // bits are compared; the bit above them is left out of the check.
    if (scene->objects.getInstanceId(id) >= 0) EXPECT_EQ(instanceMask(id) & 127u, 0u);
  }
  EXPECT_EQ(row(light).flags, lightFlags);
  EXPECT_TRUE(enabled->value.boolValue());
  app->onEditUndo();
  for (zvdx::MovableUID id : below) {
    EXPECT_TRUE(row(id).flags & Entry::kVisible);
    if (scene->objects.getInstanceId(id) >= 0) EXPECT_EQ(instanceMask(id) & 127u, 127u);
  }
}

TEST_F(SelectionMaterialsRoom, ALightAndAMeshHideAsOneStepAndTheSelectionStandsInForNoTable) {
  const zvdx::MovableUID light = lightNamed("Light front"), sphere = idOf("Props/Sphere");
  zvdx::Property* enabled = zvdx::findEnabledParam(app->core(), light);
  ASSERT_NE(enabled, nullptr);
  Ids ids = idsOf({light, sphere});
  app->onObjectsToggleVisibility(&ids, false);
  EXPECT_EQ(ids.count, 0);
  // The light changes through its enabled property and the sphere through its entry flags and
  // instance mask, yet one undo must bring both back.
  EXPECT_EQ(steps(), 1);
  EXPECT_FALSE(enabled->value.boolValue());
  EXPECT_FALSE(row(sphere).flags & Entry::kVisible);
  EXPECT_EQ(instanceMask(sphere) & 127u, 0u);
  app->onEditUndo();
  EXPECT_EQ(steps(), 0);
  EXPECT_TRUE(enabled->value.boolValue());
  EXPECT_TRUE(row(sphere).flags & Entry::kVisible);
  EXPECT_EQ(instanceMask(sphere) & 127u, 127u);

  const zvdx::MovableUID floor = idOf("Room/Floor");
  selectOutsideHistory({floor});
  // A null table means the current selection. The floor is selected and the sphere is not, so the
  // sphere staying visible shows that only the selection was hidden.
  app->onObjectsToggleVisibility(nullptr, false);
  EXPECT_EQ(steps(), 1);
  EXPECT_FALSE(row(floor).flags & Entry::kVisible);
  EXPECT_TRUE(row(sphere).flags & Entry::kVisible);
  EXPECT_EQ(instanceMask(floor) & 127u, 0u);
}

// --- Pick list ---

TEST_F(SelectionMaterialsRoom, PickListModeSwitchesToolCursorsAndTreeAndGivesThemBack) {
  AppProps* props = app->appProps();
  QTreeWidget* tree = testWindow(app->mainWindow())->objectTree();
  QWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  ToviraObjectListWidget list(QString(), app.get(), scene,
                              {zvdx::Graph::kObjectNode, idOf("Props"), "targets"}, false);
  // Switched off first, so that picking visibly turns it on and the check after leaving can tell
  // that the earlier state was restored.
  tree->setMouseTracking(false);
  struct Case {
    const char* name;
    int userTool;  // chosen while picking; 0 none
    int toolAfter;
  };
  // There are two ways out of picking. A caller that clears the list gets tool 3 back, the one
  // active before. A user who picks tool 2 leaves the mode by that very choice and keeps 2, so the
  // remembered tool must not overwrite it.
  for (const Case& c : {Case{"left by the caller", 0, 3}, Case{"the user chose another tool", 2, 2}}) {
    SCOPED_TRACE(c.name);
    props->setCurrentTool(3);
    app->setPickList(&list);
    EXPECT_EQ(props->currentTool(), 6);
    EXPECT_TRUE(list.isPicking());
    EXPECT_TRUE(list.pickButton()->isChecked());
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), "Hold Ctrl to remove the picked object from the list.");
    EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(tree->hasMouseTracking());
    if (c.userTool)
      props->setCurrentTool(c.userTool);  // leaves through the tool handler
    else
      app->setPickList(nullptr);
    EXPECT_EQ(app->pickList(), nullptr);
    EXPECT_EQ(props->currentTool(), c.toolAfter);
    EXPECT_FALSE(list.isPicking());
    EXPECT_FALSE(list.pickButton()->isChecked());
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), "");
    EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(tree->hasMouseTracking());
    // Reset on both ways out, so that a later picking session does not start with a tool
    // remembered from this one.
    EXPECT_EQ(app->toolBeforePickList, 0);
  }
  // The tree locked for a light placement keeps the lock's state.
  testWindow(app->mainWindow())->setOutlinerLock(idOf("Room/Floor"));
  app->setPickList(&list);
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_EQ(tree->cursor().shape(), Qt::ForbiddenCursor);
  app->setPickList(nullptr);
  // Leaving the pick list must not put back a plain cursor while the lock is still on. The lock is
  // lifted only by the call after this.
  EXPECT_EQ(tree->cursor().shape(), Qt::ForbiddenCursor);
  testWindow(app->mainWindow())->setOutlinerLock(-1);
}

// --- Materials ---

class MaterialsRoom : public SelectionMaterialsRoom {
 protected:
  void SetUp() override {
    SelectionMaterialsRoom::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the lines below would go on with unresolved ids or a null scene.
    if (HasFatalFailure()) return;
    p = idOf("Props");
    c = idOf("Props/Crates");
    g = idOf("Props/Crates/Crate 1");
    g2 = idOf("Props/Crates/Crate 2");
    wall = row(idOf("Room/Room")).sceneMaterial;
    crate = row(g).sceneMaterial;
    ball = row(idOf("Props/Sphere")).sceneMaterial;
    floorMaterial = row(idOf("Room/Floor")).sceneMaterial;
    // The four must differ, or an expected row could not tell an object's own material from an
    // inherited or restored one.
    ASSERT_EQ(std::set<int32_t>({wall, crate, ball, floorMaterial}).size(), 4u);
    // Each of the three its own scene material, the groups included.
    for (auto [id, m] : {std::pair{p, wall}, std::pair{c, ball}})
      row(id).currentMaterial = row(id).sceneMaterial = m;
  }
  void select(const IdSet& set) { selectOutsideHistory(set); }
  // What a test compares for one object: the material it shows, the one it hands down to its
  // subtree, and whether its assignment counts as modified. An heir shows the handed-down material
  // but has no subtree value and is not marked.
  struct Row {
    int32_t current, subtree;
    bool modified;
    bool operator==(const Row&) const = default;
  };
  Row rowOf(zvdx::MovableUID id) {
    const Entry& e = row(id);
    return {e.currentMaterial, e.subtreeMaterial, (e.flags & Entry::kMaterialModified) != 0};
  }
  // Returns a copy, so a snapshot taken before a command stays as it was while the command changes
  // the entries.
  std::vector<Entry> rows() { return app->objectEntries(); }
  // Compares the fields that an assignment changes, and the whole flags word with them, so a stray
  // change to the visibility bits would show as well. The scene material is not compared.
  static bool sameRows(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].currentMaterial != b[i].currentMaterial || a[i].subtreeMaterial != b[i].subtreeMaterial ||
          a[i].flags != b[i].flags)
        return false;
    return true;
  }
  // Material records from 0 up, BRDF records from -1 down.
  std::vector<int32_t> allMaterials() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < scene->materialManager->materialCount(); ++i) out.push_back(i);
    // The complement maps 0 to -1 and 1 to -2, so both kinds of record share one id space without
    // colliding.
    for (int32_t i = 0; i < scene->materialManager->brdfCount(); ++i) out.push_back(~i);
    return out;
  }
  zvdx::MovableUID p = -1, c = -1, g = -1, g2 = -1;
  int32_t wall = kNone, crate = kNone, ball = kNone, floorMaterial = kNone;
};

TEST_F(MaterialsRoom, AssignmentsWithAndWithoutChildrenAndTheirUndo) {
  const int32_t m = floorMaterial;
  struct Case {
    const char* name;
    IdSet selected;
    bool withChildren;
    std::vector<std::pair<zvdx::MovableUID, Row>> expected;
  };
  // Before: P wall, C ball, G crate; none assigned.
  const Case cases[] = {
      {"with children, a parent and its child",
       {p, c},
       true,
       {{p, {m, m, true}}, {c, {m, kNone, false}}, {g, {m, kNone, false}}, {g2, {m, kNone, false}}}},
      {"with children, the child first in the set",
       {c, g},
       true,
       {{p, {wall, kNone, false}}, {c, {m, m, true}}, {g, {m, kNone, false}}, {g2, {m, kNone, false}}}},
      {"without children",
       {p, g},
       false,
       {{p, {m, kNone, true}}, {c, {ball, kNone, false}}, {g, {m, kNone, true}}, {g2, {crate, kNone, false}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    select(k.selected);
    const std::vector<Entry> before = rows();
    // With children, a selected object below another selected one ends as a plain heir: in the
    // first case C is selected itself, yet it has no subtree value and no mark. Without children,
    // an unselected object between two selected ones, again C, keeps its material.
    app->onMaterialAssignToSelection(m, k.withChildren);
    EXPECT_EQ(steps(), 1);
    for (const auto& [id, r] : k.expected) {
      SCOPED_TRACE(scene->objects.getFullPath(id).ptr());
      EXPECT_EQ(rowOf(id), r);
      if (scene->objects.getInstanceId(id) >= 0) EXPECT_EQ(scene->getObjectMaterial(id), r.current);
    }
    app->onEditUndo();
    EXPECT_TRUE(sameRows(rows(), before));
    EXPECT_EQ(scene->getObjectMaterial(g), crate);
  }

  // A subtree material stays when the objects' own materials change.
  select({p});
  app->onMaterialAssignToSelection(m, true);
  // Changes only what P shows. The subtree material m stays on P, so the crate goes on showing m,
  // and P's row holds two different materials.
  app->onMaterialAssignToSelection(ball, false);
  EXPECT_EQ(rowOf(p), (Row{ball, m, true}));
  EXPECT_EQ(rowOf(g), (Row{m, kNone, false}));
}

TEST_F(MaterialsRoom, ReplacingASubtreeMaterialKeepsTheInheritorsUnmarked) {
  const int32_t m = floorMaterial;
  select({p});
  app->onMaterialAssignToSelection(m, true);
  // Objects outside P that show m as their own material are replaced too, and marked.
  std::set<zvdx::MovableUID> inherit;
  // Skips P and collects what lies below it. insert reports false for an id seen before, which
  // would end the walk at that object.
  app->visitSceneObjects([&](zvdx::MovableUID id) { return id == p || inherit.insert(id).second; }, p, true);
  ASSERT_EQ(inherit.count(g), 1u);
  std::vector<zvdx::MovableUID> others;
  for (zvdx::MovableUID id = 0; id < zvdx::MovableUID(app->objectEntries().size()); ++id)
    if (scene->objects.isLiveObject(id) && row(id).currentMaterial == m && id != p && !inherit.count(id))
      others.push_back(id);
  ASSERT_FALSE(others.empty());  // the floor
  AssignMaterialHelper helper(*app, app->objectEntries());
  Ids top;
  // The children of the invalid id are the top-level objects. Preparing each of them with the same
  // helper gathers the replacements for the whole scene into one action.
  scene->objects.getChildren(zvdx::kInvalidMovableUID, top, zvdx::kInvalidMovableUID);
  for (zvdx::MovableUID id : top) helper.prepareReplaceMaterial(scene, id, m, wall, false);
  // P, its heirs and the outside objects must each be listed once. An heir listed twice, for
  // itself and through P, would make the count too high.
  ASSERT_EQ(helper.ids.count, 1 + int32_t(inherit.size() + others.size()));
  auto action = std::make_unique<ApplyMaterialAction>(
      app->core(), std::move(helper.ids), std::move(helper.oldMaterials), std::move(helper.newMaterials),
      std::move(helper.oldRecords), std::move(helper.newRecords), &ToviraApp::materialAssignedCallback,
      app->subStatesManager(), app->sceneStates(), app.get());
  // Carried out by hand before it goes on the stack, so the rows below show the replacement and
  // the undo has something to take back.
  action->redo();
  app->pushUndoAction(std::move(action));
  EXPECT_EQ(rowOf(p), (Row{wall, wall, true}));
  for (zvdx::MovableUID id : inherit) EXPECT_EQ(rowOf(id), (Row{wall, kNone, false}));
  for (zvdx::MovableUID id : others) EXPECT_EQ(rowOf(id), (Row{wall, kNone, true}));
  EXPECT_EQ(scene->getObjectMaterial(g), wall);
  app->onEditUndo();
  EXPECT_EQ(rowOf(p), (Row{m, m, true}));
  EXPECT_EQ(rowOf(g), (Row{m, kNone, false}));
}

TEST_F(MaterialsRoom, CollectedAssignmentsRestoreTheSameRowsAndAnEmptyTableTheSceneMaterials) {
  select({p});
  app->onMaterialAssignToSelection(floorMaterial, true);
  select({g, idOf("Room/Room")});
  app->onMaterialAssignToSelection(ball, false);
  const std::vector<Entry> assigned = rows();
  TableOfModifiedMaterialAssignment table;
  // Only marked objects give a record. The crates and the sphere that merely inherit from P are
  // left out, because P's record brings their material back.
  app->collectModifiedMaterialAssignments(table);
  EXPECT_EQ(table.records.size(), 3u);  // P, the crate and the room's wall
  for (const ModifiedMaterialAssignment& r : table.records) EXPECT_TRUE(r.name.isEmpty());

  // An empty table is not a request to do nothing: it takes the existing assignments off and
  // returns each live object to its scene material, unmarked.
  app->applyMaterialAssignments(TableOfModifiedMaterialAssignment());
  for (zvdx::MovableUID id = 0; id < zvdx::MovableUID(app->objectEntries().size()); ++id) {
    if (!scene->objects.isLiveObject(id)) continue;
    EXPECT_EQ(rowOf(id), (Row{row(id).sceneMaterial, kNone, false})) << id;
    if (scene->objects.getInstanceId(id) >= 0 && !scene->objects.getMovableObject(id))
      EXPECT_EQ(scene->getObjectMaterial(id), row(id).sceneMaterial) << id;
  }
  app->applyMaterialAssignments(table);
  EXPECT_TRUE(sameRows(rows(), assigned));
  EXPECT_EQ(scene->getObjectMaterial(g), ball);
  EXPECT_EQ(scene->getObjectMaterial(g2), floorMaterial);
}

TEST_F(MaterialsRoom, RefusedAssignmentsAndSelectByMaterial) {
  // A material whose name its scene holds twice.
  zvdx::MaterialManager::MaterialEx* ex = scene->materialManager->getMaterial(ball);
  ASSERT_NE(ex, nullptr);
  ex->duplicateName = true;
  std::vector<MessageRequest> asked;
  // Takes the place of the message box and answers Ok at once. It holds a reference to the local
  // vector, so it has to be removed before the test ends. That and the reset of the name flag come
  // before the first assertion that could leave the test early.
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Ok;
  });
  select({g});
  app->onMaterialAssignToSelection(ball, true);
  setMessageAnswerer(nullptr);
  ex->duplicateName = false;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Material assignment not allowed");
  EXPECT_TRUE(asked[0].text.contains("For this reason, this operation is not allowed."));
  EXPECT_EQ(steps(), 0);
  EXPECT_EQ(rowOf(g), (Row{crate, kNone, false}));

  // Select by material: exactly the objects that show it.
  select({idOf("Room/Floor")});
  app->onMaterialSelectBy(crate);
  EXPECT_EQ(appSelection(), (IdSet{g, g2}));
  EXPECT_EQ(sceneSelection(), (IdSet{g, g2}));
  EXPECT_EQ(steps(), 1);
  // Looks for the lowest material index that none of the four known ones use. A search without a
  // match must keep the selection and add no step, rather than select nothing.
  int32_t unused = 0;
  while (unused == wall || unused == crate || unused == ball || unused == floorMaterial) ++unused;
  app->onMaterialSelectBy(unused);
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(appSelection(), (IdSet{g, g2}));
}

TEST_F(MaterialsRoom, UnusedLibraryMaterialsGoWithTheirImportsAndTheHistory) {
  // Two appended packages, each with its own scene of materials.
  std::vector<int32_t> materialsOf[2];
  const std::filesystem::path room = std::filesystem::path(kStatesRoom).parent_path();
  std::ifstream geometryFile(room / "room_geometry.zvscene");
  const std::string geometry((std::istreambuf_iterator<char>(geometryFile)), std::istreambuf_iterator<char>());
  for (int k = 0; k < 2; ++k) {
    const std::string package = folder / ("package" + std::to_string(k) + ".zvscene");
    // Each package is the room's geometry followed by a material and a node of its own, differing
    // in the blue value, 0.0 or 0.1. The temporary stream closes at the end of the statement, so
    // the file is complete before it is appended.
    std::ofstream(package) << geometry << "BRDFZorvMtl \"brdf_pkg\" { diffuse = acolor(0.1 0.8 0." << k
                           << " 1); }\nMtlSingleBRDF \"mtl_pkg\" { brdf = ref \"brdf_pkg\"; scene_name = string "
                              "\"Package\"; }\nNode \"node_pkg\" {\n  scene_name = strings [ \"Pkg\" \"scene/Pkg\" ];\n"
                              "  geometry = ref \"mesh_crate\";\n  material = ref \"mtl_pkg\";\n}\n";
    ImportedScene record;
    ASSERT_TRUE(app->appendImportedScene(QString::fromStdString(package), {}, 0, false,
                                         QStringLiteral("Package %1").arg(k), record, false));
    record.quasel = true;
    app->importedScenes.push_back(record);
    // The materials of a package are found by the scene id they carry, BRDF records included, and
    // not by name, since both packages use the same names.
    for (int32_t i : allMaterials()) {
      const zvdx::MaterialManager::MaterialEx* ex = scene->materialManager->getMaterial(i);
      if (ex && ex->assetIndex == record.sceneId) materialsOf[k].push_back(i);
    }
    ASSERT_FALSE(materialsOf[k].empty());
    app->quaselMaterials.insert(QStringLiteral("pkg%1").arg(k), materialsOf[k][0]);
  }
  // An entry without a material. It must survive the clean-up, which takes out only the names of
  // materials that are removed.
  app->quaselMaterials.insert(QStringLiteral("model"), kNone);
  // A copy, because the clean-up erases from the application's list and the scene ids are needed
  // afterwards to tell which import went.
  const std::vector<ImportedScene> imports = app->importedScenes;
  ASSERT_EQ(imports.size(), 2u);
  while (int32_t(app->objectEntries().size()) < scene->objects.recordCount()) app->objectEntries().emplace_back();

  // Both in use: nothing changes, the history stays.
  select({g});
  app->onMaterialAssignToSelection(materialsOf[0][0], false);
  select({idOf("Room/Floor")});
  app->onMaterialAssignToSelection(materialsOf[1][0], false);
  ASSERT_EQ(steps(), 1);  // selecting here starts a new history
  app->onMaterialDeleteUnusedQuasel();
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(app->undoStack()->size(), 1);
  EXPECT_EQ(app->quaselMaterials.size(), 3);
  EXPECT_EQ(app->importedScenes.size(), 2u);

  // The second package's material no longer used: its scene goes.
  app->onEditUndo();
  // Marked as saved first, so that the unsaved state found afterwards can only come from the
  // clean-up itself.
  app->markUndoStacksSaved();
  ASSERT_FALSE(app->hasUnsavedChanges());
  app->onMaterialDeleteUnusedQuasel();
  EXPECT_EQ(app->undoStack()->size(), 0);
  EXPECT_TRUE(app->hasUnsavedChanges());
  EXPECT_EQ(app->quaselMaterials.keys(), QStringList({"model", "pkg0"}));
  ASSERT_EQ(app->importedScenes.size(), 1u);
  EXPECT_EQ(app->importedScenes[0].sceneId, imports[0].sceneId);
  for (int32_t i : allMaterials()) {
    const zvdx::MaterialManager::MaterialEx* ex = scene->materialManager->getMaterial(i);
    // A record may still be found under its index after the removal; it counts as gone once its
    // own index is the invalid one.
    EXPECT_FALSE(ex && ex->ownIndex != kNone && ex->assetIndex == imports[1].sceneId) << i;
  }
  const zvdx::MaterialManager::MaterialEx* kept = scene->materialManager->getMaterial(materialsOf[0][0]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->assetIndex, imports[0].sceneId);
  EXPECT_NE(kept->ownIndex, kNone);
}

TEST_F(MaterialsRoom, ATemporarySceneStateLeavesTheHistoryAndANormalOneIsAStep) {
  SceneStatesManager* model = app->sceneStates();
  // The temporary state is created and returned like a normal one, but the stack must stay empty,
  // while the named state below is a step that undo removes from the model again.
  ASSERT_NE(app->createSceneState(SceneStatesManager::kCurrent, model->sceneStates.size(), true), nullptr);
  EXPECT_EQ(app->undoStack()->size(), 0);
  ASSERT_NE(app->createSceneState("Kept", model->sceneStates.size(), false), nullptr);
  EXPECT_EQ(steps(), 1);
  EXPECT_GE(model->indexOfSceneState("Kept"), 0);
  app->onEditUndo();
  EXPECT_EQ(model->indexOfSceneState("Kept"), -1);
}

TEST_F(MaterialsRoom, TheTimingLinesAppearAboveTenMilliseconds) {
  select({p});
  app->onMaterialAssignToSelection(floorMaterial, true);
  TableOfModifiedMaterialAssignment table;
  app->collectModifiedMaterialAssignments(table);
  // The limit is exclusive: 11 ms is logged and 10 ms is not.
  for (const auto& [took, logged] : {std::pair{11, true}, std::pair{10, false}}) {
    SCOPED_TRACE(took);
    int64_t now = 1000;
    // Every read of the clock moves it on by the time taken.
    const int step = took;  // a copy: clang 14 cannot capture a structured binding
    // exchange returns the old time and stores the new one, so a first read gives 1000 and the
    // next 1011, a measured 11 ms. This holds only while each operation reads the clock once at
    // its start and once at its end.
    app->loadClock = [&] { return std::exchange(now, now + step); };
    testsupport::LogCapture log;
    app->applyMaterialAssignments(table);
    app->collectModifiedMaterialAssignments(table);
    // The clock function refers to now, which ends with this round of the loop, so it must not
    // stay installed.
    app->loadClock = nullptr;
    const std::string n = std::to_string(took);
    EXPECT_EQ(log.has("Restoring saved material assignments took " + n + " ms."), logged);
    EXPECT_EQ(log.has("Collecting modified material assignments took " + n + " ms."), logged);
    // Leaves out the number, so in the 10 ms round a line with any other time would be noticed
    // too.
    EXPECT_EQ(log.has("material assignments took"), logged);
  }
}

// --- Walks ---

TEST_F(SelectionMaterialsRoom, WalksVisitPreAndPostOrderAndStopWherePreSaysSo) {
  const zvdx::MovableUID props = idOf("Props"), crates = idOf("Props/Crates");
  const zvdx::MovableUID crate1 = idOf("Props/Crates/Crate 1"), crate2 = idOf("Props/Crates/Crate 2");
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  struct Case {
    const char* name;
    zvdx::MovableUID skip;  // pre answers false here
    IdSet pre, post;
  };
  // When pre answers false for the group, the group itself has been visited, but its children are
  // not and post is not called for it. Its parent still gets its post call.
  const Case cases[] = {
      {"whole subtree", -1, {props, crates, crate1, crate2, sphere}, {props, crates, crate1, crate2, sphere}},
      {"a skipped group", crates, {props, crates, sphere}, {sphere, props}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<zvdx::MovableUID> pre, post;
    app->visitSceneObjects([&](zvdx::MovableUID id) { return pre.push_back(id), id != k.skip; },
                           [&](zvdx::MovableUID id) { post.push_back(id); }, props, true);
    // The sizes are compared as well because the sets below would hide an object that was visited
    // twice.
    EXPECT_EQ(pre.size(), k.pre.size());
    EXPECT_EQ(post.size(), k.post.size());
    EXPECT_EQ(IdSet(pre.begin(), pre.end()), k.pre);
    EXPECT_EQ(IdSet(post.begin(), post.end()), k.post);
    // Siblings in the graph's order, a parent before its children in pre
    // and after them in post.
    auto at = [](const std::vector<zvdx::MovableUID>& order, zvdx::MovableUID id) {
      // An id that is not in the list gets the position past its end, so the order checks must be
      // limited to ids that were visited.
      return std::find(order.begin(), order.end(), id) - order.begin();
    };
    for (zvdx::MovableUID id : pre) {
      const zvdx::MovableUID parent = scene->objects.getParent(id);
      if (id == props) continue;
      EXPECT_LT(at(pre, parent), at(pre, id));
      if (k.post.count(id)) EXPECT_GT(at(post, parent), at(post, id));
    }
    Ids children;
    scene->objects.getChildren(props, children, zvdx::kInvalidMovableUID);
    for (int32_t i = 1; i < children.count; ++i) EXPECT_LT(at(pre, children[i - 1]), at(pre, children[i]));
  }
  // From the invalid id: every object once, no root.
  std::vector<int> seen(size_t(scene->objects.recordCount()), 0);
  app->visitSceneObjects([&](zvdx::MovableUID id) { return ++seen[size_t(id)], true; }, zvdx::kInvalidMovableUID,
                         true);
  // Records that are no longer live must keep a count of zero, and a live object reached twice
  // would show as 2.
  for (zvdx::MovableUID id = 0; id < scene->objects.recordCount(); ++id)
    EXPECT_EQ(seen[size_t(id)], scene->objects.isLiveObject(id) ? 1 : 0) << id;
}

TEST_F(SelectionMaterialsRoom, AChainOfTwoHundredThousandObjectsIsWalkedWithoutTheCallStack) {
  constexpr int kDepth = 200000;
  // Linked one below the other without entering paths, which would cost
  // the depth for every object.
  std::vector<zvdx::MovableUID> chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    const zvdx::MovableUID id = scene->objects.addObject({}, {}, "n", "n", zvdx::TransformTree::kNotLinked,
                                                         false, -1, 1);
    ASSERT_GE(id, 0);
    // The first object hangs from the invalid id and so becomes a top-level object; each later one
    // is the only child of the one before it.
    scene->objects.linkToParent(chain.empty() ? zvdx::kInvalidMovableUID : chain.back(), id, 1);
    chain.push_back(id);
  }
  // Entries are indexed by object id, so the table is brought to one entry for each record before
  // the walk.
  app->objectEntries().resize(size_t(scene->objects.recordCount()));
  std::vector<zvdx::MovableUID> pre, post;
  pre.reserve(kDepth);
  post.reserve(kDepth);
  // A thread with the default stack size, as the GUI thread may have.
  std::thread walker([&] {
    app->visitSceneObjects([&](zvdx::MovableUID id) { return pre.push_back(id), true; },
                           [&](zvdx::MovableUID id) { post.push_back(id); }, chain.front(), true);
  });
  // The thread writes to the two lists by reference, so they may be read only after the join.
  walker.join();
  ASSERT_EQ(pre.size(), size_t(kDepth));
  ASSERT_EQ(post.size(), size_t(kDepth));
  EXPECT_TRUE(pre == chain);
  // post runs from the deepest object up, which for a single chain is the exact reverse of pre.
  EXPECT_TRUE(std::equal(post.begin(), post.end(), chain.rbegin()));

  // The whole scene: each chain object once, and a pre that stops halfway.
  std::vector<uint8_t> seen(size_t(scene->objects.recordCount()), 0);
  app->visitSceneObjects([&](zvdx::MovableUID id) { return ++seen[size_t(id)], id != chain[kDepth / 2]; },
                         zvdx::kInvalidMovableUID, true);
  // pre answers false at index 100000. That object has been counted by then, so indices 0 to
  // 100000 hold 1 and the ones below it in the chain hold 0.
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(seen[size_t(chain[size_t(i)])], i <= kDepth / 2 ? 1 : 0) << i;
}

}  // namespace
}  // namespace apptest
