// The program's scene outliner on the loaded room: its rows, the selection
// both ways with the viewport, the eyes, picking into an object list, the
// deletions from the tree and the reset when the scene closes. Boxes go
// through the message layer's test hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/undo_stack.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/render_queue_project.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Ids = ZUtils::Table<zvdx::MovableUID, 100>;

// Builds the table type the selection and removal calls take. The order given is kept, which lets
// a test pass ids out of row order.
Ids idTable(std::initializer_list<zvdx::MovableUID> ids) {
  Ids t;
  for (zvdx::MovableUID id : ids) t.append(id);
  return t;
}

// Opens the room before each test and gives access to the scene, the tree and the map from object
// id to row. Tests mostly add their own groups, so that their ids and row positions are known.
class OutlinerApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    // A fatal failure inside a helper returns from that helper alone. The wrapper passes it on, so
    // the room is not opened in an application that failed to start.
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    // Boxes raised while opening the room are forgotten, so that a test counts just those it
    // causes itself.
    asked.clear();
  }
  void TearDown() override {
    // Objects handed to deleteLater are destroyed now, while the application and window still
    // exist, and not during or after the base class's teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProgramWindowAppTest::TearDown();
  }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  ToviraQTreeWidget* tree() const { return window().sidePanels().outliner; }
  // Gives null for an id without a row. The tests use that as the sign that a row was removed or
  // never made.
  QTreeWidgetItem* item(zvdx::MovableUID id) const { return window().objectItems().value(id, nullptr); }
  zvdx::MovableUID idNamed(const char* name) const {
    // Deleted objects keep their record, so the scan runs over all records and skips them. If
    // several live objects share the name, the lowest id wins; without a match the result is the
    // invalid id.
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (!scene().objects.isDeleted(id) && std::string(scene().objects.getName(id).ptr()) == name) return id;
    return zvdx::kInvalidMovableUID;
  }
  // A new group object with `children` children, listed through the
  // application as a model load lists its objects.
  std::vector<zvdx::MovableUID> addGroup(const char* name, int children) {
    zvdx::TransformTree& objects = scene().objects;
    // The parent's id comes first in the result. Child i is named "<name> i", is found at ids[i +
    // 1] and sits at row i below the parent, which is how tests turn an index into a row.
    std::vector<zvdx::MovableUID> ids{
        objects.addObject(ZUtils::Transform(), {}, name, name, zvdx::kInvalidMovableUID, false, -1, 1)};
    for (int i = 0; i < children; ++i) {
      const std::string child = std::string(name) + " " + std::to_string(i);
      ids.push_back(objects.addObject(ZUtils::Transform(), {}, child.c_str(), child.c_str(), ids[0], false, -1, 1));
    }
    // Called once the last child exists, so that this one fill gives the whole group its rows.
    app->fillObjectTree(ids[0]);
    return ids;
  }
  // Direct children in row order, read from the id each row stores under Qt::UserRole, so a
  // comparison checks both membership and order.
  static std::vector<zvdx::MovableUID> rowIds(QTreeWidgetItem* parent) {
    std::vector<zvdx::MovableUID> ids;
    for (int i = 0; i < parent->childCount(); ++i) ids.push_back(parent->child(i)->data(0, Qt::UserRole).toInt());
    return ids;
  }
  // The texts of the context menu opened over the row, closed again.
  QStringList menuAt(QTreeWidgetItem* row) {
    QStringList texts;
    // Queued before the menu opens, because the call below does not return while the menu is up.
    // The timer fires in the menu's event loop, copies the texts and closes it. If no menu
    // appears, the list stays empty.
    QTimer::singleShot(0, qApp, [&texts] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) texts << a->text();
        menu->close();
      }
    });
    // The row's rectangle is in viewport coordinates, so the row has to be scrolled into view
    // before its centre is a usable click position.
    tree()->scrollToItem(row);
    window().onObjectTreeCustomMenu(tree()->visualItemRect(row).center());
    return texts;
  }
  // The right bar's Objects tab (its third) open and pinned.
  void showObjectsPage() {
    SidePanelWidgets& p = window().sidePanels();
    window().show();
    // The 30000 ms are an upper limit and not a delay; the wait ends as soon as the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), 30000));
    p.rightBar->setCurrentIndex(2);
    // This call is a toggle, so calling it on a bar that is already pinned would unpin it.
    if (!p.rightBar->pinned()) p.rightBar->togglePinned();
    p.rightStack->setCurrentWidget(p.objectsTab);
    ASSERT_TRUE(QTest::qWaitFor([this] { return tree()->isVisible(); }, 30000));
  }
};

// --- Filling ---

TEST_F(OutlinerApp, EveryListedObjectHasItsRowNameIdAndLightColour) {
  const zvdx::TransformTree& objects = scene().objects;
  // The counts keep the loop from passing on too little: the end of the test demands at least two
  // lights and one unchecked row, and a row map exactly as large as the number of listed objects.
  int lights = 0, listed = 0, hidden = 0;
  for (zvdx::MovableUID id = 0; id < objects.recordCount(); ++id) {
    if (objects.isDeleted(id) || objects.isHiddenFromOutliner(id)) continue;
    SCOPED_TRACE(objects.getName(id).ptr());
    QTreeWidgetItem* row = item(id);
    ASSERT_NE(row, nullptr);
    ++listed;
    const QString name = QString::fromUtf8(objects.getName(id).ptr());
    EXPECT_EQ(row->text(0), name);
    EXPECT_EQ(row->toolTip(0), name);
    EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), id);
    // The "enabled" parameter where there is one (the default sun's is off).
    const zvdx::Property* enabled = zvdx::findEnabledParam(app->core(), id);
    // An "enabled" parameter decides the eye by itself; the scene's visibility is consulted just
    // for objects without one.
    const bool visible = enabled ? enabled->value.boolValue() : scene().isObjectVisible(id);
    EXPECT_EQ(row->checkState(0), visible ? Qt::Checked : Qt::Unchecked);
    hidden += visible ? 0 : 1;
    EXPECT_FALSE(row->flags().testFlag(Qt::ItemIsEditable)) << "scene-file objects are not renamed";
    // Null for nodes that are no movable object, such as groups; those count as not being a light
    // and must have no colour of their own.
    const zvdx::MovableObject* object = objects.getMovableObject(id);
    const bool light = object && object->kind == zvdx::kObjectLight;
    lights += light ? 1 : 0;
    if (light) {
      EXPECT_EQ(row->foreground(0).color(), QColor(230, 200, 0, 255));
    } else {
      EXPECT_EQ(row->foreground(0).style(), Qt::NoBrush);
    }
  }
  // Equal sizes also rule out rows for deleted or hidden objects, which the loop skips without
  // looking at them.
  EXPECT_EQ(window().objectItems().size(), listed);
  EXPECT_GE(lights, 2) << "the room's two lights";
  EXPECT_GE(hidden, 1) << "an unchecked eye";
}

// The group's row exists from the start but stays hidden while it has no children. Rename follows
// the editable flag: the matte created here has it, and an object from the scene file does not.
TEST_F(OutlinerApp, TheMultiMattesRowShowsWithItsFirstMemberAndOnlyCreatedRowsOfferRename) {
  showObjectsPage();
  QTreeWidgetItem* group = item(scene().multiMattesNode);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 0);
  EXPECT_TRUE(group->isHidden());

  app->onObjectsNew(zvdx::kObjectMultiMatte);
  ASSERT_EQ(group->childCount(), 1);
  EXPECT_FALSE(group->isHidden());
  QTreeWidgetItem* matte = group->child(0);
  EXPECT_TRUE(matte->flags().testFlag(Qt::ItemIsEditable));

  const QStringList deletes = {"Delete THIS object only", "Delete THIS object and its CHILDREN",
                               "Delete SELECTED objects", "Delete SELECTED objects and their CHILDREN"};
  EXPECT_EQ(menuAt(matte), deletes + QStringList{"Rename"});
  QTreeWidgetItem* fromFile = item(idNamed("Light front"));
  ASSERT_NE(fromFile, nullptr);
  // A row below a collapsed parent has no rectangle on the viewport, so its ancestors must be open
  // before a menu can be requested over it.
  window().expandAncestors(fromFile);
  EXPECT_EQ(menuAt(fromFile), deletes);
}

// Tests both sides of the limit: 100001 objects give the message, exactly 100000 do not. The
// message can only be painted if events are processed before the long loop, which is checked as
// well.
TEST_F(OutlinerApp, AFillAboveOneHundredThousandObjectsTellsTheStatusBarAndClearsIt) {
  window().clearSceneUi();
  zvdx::TransformTree& objects = scene().objects;
  const int before = objects.recordCount();
  for (int i = 0; i < 100001; ++i) objects.addObject(ZUtils::Transform(), {}, "n", "n", zvdx::kInvalidMovableUID, false, -1, 1);
  QStringList messages;
  std::vector<bool> pendingRan;  // at each message: whether the pending event had run
  bool ran = false;
  // Queued before the fill, so it runs as soon as the fill processes events. The slot below notes
  // at each message whether that has happened: not yet at the first, but by the time the text is
  // cleared.
  QTimer::singleShot(0, qApp, [&ran] { ran = true; });
  QObject::connect(window().statusStripBar(), &QStatusBar::messageChanged, [&](const QString& m) {
    messages << m;
    pendingRan.push_back(ran);
  });
  window().fillObjectTree(&scene(), zvdx::kInvalidMovableUID, 100001);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.first(), "Processing object list...");
  // Clearing the status bar also emits messageChanged, with an empty text, so the last entry shows
  // that the notice was taken away.
  EXPECT_EQ(messages.last(), QString());
  EXPECT_FALSE(pendingRan.front());
  EXPECT_TRUE(pendingRan.back()) << "pending events were processed once before the loop";
  EXPECT_TRUE(window().statusMessage().isEmpty());
  // The new objects take ids from before to before + 100000, so this is the last of the 100001.
  EXPECT_NE(item(before + 100000), nullptr);
  messages.clear();
  window().fillObjectTree(&scene(), before, 100000);
  EXPECT_TRUE(messages.isEmpty()) << "at the limit no message";
}

// --- Selection and visibility ---

TEST_F(OutlinerApp, ViewportSelectionArrivesAsMergedRangesWithItsAncestorsOpen) {
  // The parent is g[0], and g[1] to g[6] are its rows 0 to 5. An id g[n] therefore sits at row n -
  // 1, which the expected ranges below rely on.
  const std::vector<zvdx::MovableUID> g = addGroup("Shelf", 6);
  QTreeWidgetItem* parent = item(g[0]);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(rowIds(parent), std::vector<zvdx::MovableUID>(g.begin() + 1, g.end()));
  EXPECT_FALSE(parent->isExpanded());
  QSignalSpy changes(tree()->selectionModel(), &QItemSelectionModel::selectionChanged);
  const int steps = app->undoStack()->size();
  // Children at rows 2, 3 and 5, out of order.
  Ids picked = idTable({g[6], g[3], g[4]});
  app->onObjectsSelectionChanged(picked, zvdx::Selection::kReplace);
  // The selection itself is one undo step. If the tree reported the change back as a user's
  // selection, a second step would appear.
  EXPECT_EQ(app->undoStack()->size(), steps + 1) << "no echo back into the application";
  ASSERT_EQ(changes.count(), 1) << "one selection-model call";
  const QItemSelection selection = tree()->selectionModel()->selection();
  ASSERT_EQ(selection.size(), 2);
  EXPECT_EQ(selection[0].top(), 2);
  EXPECT_EQ(selection[0].bottom(), 3);
  EXPECT_EQ(selection[1].top(), 5);
  EXPECT_EQ(selection[1].bottom(), 5);
  EXPECT_TRUE(parent->isExpanded());
  // The topmost selected row becomes current, not the first id in the table, which is g[6].
  EXPECT_EQ(tree()->currentItem(), item(g[3]));
  EXPECT_EQ(tree()->selectedItems().size(), 3) << "making it current changed no selection";

  // Deselecting from the viewport takes the rows out the same way.
  app->onObjectsSelectionChanged(picked = idTable({g[4]}), zvdx::Selection::kRemove);
  EXPECT_FALSE(item(g[4])->isSelected());
  EXPECT_TRUE(item(g[3])->isSelected());
}

// The opposite direction: the change starts in the tree, the application records it and sends it
// back. The undo count and the signal count together show that this round trip stops after one
// pass.
TEST_F(OutlinerApp, ATreeSelectionReachesTheApplicationOnceAndItsEchoChangesNothing) {
  const std::vector<zvdx::MovableUID> g = addGroup("Crates", 3);
  QSignalSpy changes(tree()->selectionModel(), &QItemSelectionModel::selectionChanged);
  const int steps = app->undoStack()->size();
  const QModelIndex first = tree()->indexOfItem(item(g[1])), last = tree()->indexOfItem(item(g[2]));
  // Goes through the selection model with a range, so both rows arrive in a single
  // selectionChanged signal, as when a user drags over them.
  tree()->selectionModel()->select(QItemSelection(first, last), QItemSelectionModel::Select);
  EXPECT_EQ(app->undoStack()->size(), steps + 1) << "one selection step";
  EXPECT_EQ(changes.count(), 1) << "the application's echo selected nothing again";
  EXPECT_TRUE(app->selectedObjects.contains(g[1]));
  EXPECT_TRUE(app->selectedObjects.contains(g[2]));
  EXPECT_FALSE(app->selectedObjects.contains(g[3]));
  EXPECT_EQ(tree()->selectedItems().size(), 2);
}

// The eye of one selected row acts for the whole selection. Setting the other rows' check marks
// must not count as further user changes, or each of them would add an undo step.
TEST_F(OutlinerApp, UncheckingOneEyeOfASelectionHidesTheWholeSelectionInOneStep) {
  const std::vector<zvdx::MovableUID> g = addGroup("Chairs", 4);
  Ids picked = idTable({g[1], g[2], g[3]});
  app->onObjectsSelectionChanged(picked, zvdx::Selection::kReplace);
  const int steps = app->undoStack()->size();
  // Just the middle row is touched; g[1] and g[3] have to follow because they are selected with
  // it.
  item(g[2])->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(app->undoStack()->size(), steps + 1) << "one visibility call";
  for (zvdx::MovableUID id : {g[1], g[2], g[3]}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(item(id)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(app->objectEntries()[size_t(id)].flags & ToviraApp::ObjectEntry::kVisible);
  }
  EXPECT_EQ(item(g[4])->checkState(0), Qt::Checked) << "not selected";

  // An unselected row alone; a partial state is ignored; undo shows again.
  item(g[4])->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(app->undoStack()->size(), steps + 2);
  EXPECT_EQ(item(g[1])->checkState(0), Qt::Unchecked);
  // The tree reports this as a change too, but it stands for neither shown nor hidden, so the undo
  // stack must not grow.
  item(g[4])->setCheckState(0, Qt::PartiallyChecked);
  EXPECT_EQ(app->undoStack()->size(), steps + 2);
  // The first undo takes back g[4] alone, the second the step for the three selected rows.
  app->onEditUndo();
  app->onEditUndo();
  for (zvdx::MovableUID id : {g[1], g[2], g[3]}) EXPECT_EQ(item(id)->checkState(0), Qt::Checked);
}

// While a pick list is set, a click adds the object to the list's graph slot, or removes it with
// Ctrl held. The details panel must not switch to the clicked object, since the user is still
// editing the one shown.
TEST_F(OutlinerApp, WhileAPickListIsActiveClicksPickAndTheDetailsPanelStays) {
  const std::vector<zvdx::MovableUID> g = addGroup("Lamps", 2);
  const zvdx::MovableUID light = idNamed("Light front");
  tree()->setCurrentItem(item(light));
  QWidget* details = window().detailsPanel();
  ASSERT_NE(dynamic_cast<ToviraLightWidget*>(details), nullptr);
  EXPECT_FALSE(window().sidePanels().details->isHidden());

  const zvdx::GraphSlot slot{zvdx::Graph::kObjectNode, g[0], "include"};
  ToviraObjectListWidget list(QString(), app.get(), &scene(), slot, false);
  app->setPickList(&list);
  // A slot without connections may have no list at all, so null counts as zero members.
  const auto members = [&] {
    const zvdx::Graph::ConnectionList* l = scene().graph.connectionsTo(slot);
    return l ? l->count() : 0;
  };
  emit tree()->itemClicked(item(g[1]), 0);
  emit tree()->itemClicked(item(g[2]), 0);
  EXPECT_EQ(members(), 2);
  // The itemClicked signal carries no modifiers, so the key is pressed on the window itself to set
  // the application's keyboard state. The release afterwards clears it again, so that later clicks
  // do not act as removals.
  QTest::keyPress(window().windowHandle(), Qt::Key_Control, Qt::ControlModifier);
  emit tree()->itemClicked(item(g[1]), 0);
  QTest::keyRelease(window().windowHandle(), Qt::Key_Control, Qt::NoModifier);
  EXPECT_EQ(members(), 1) << "Ctrl removes";
  tree()->setCurrentItem(item(g[2]));
  // Compares the widget's address, so a panel rebuilt for the same light would fail too.
  EXPECT_EQ(window().detailsPanel(), details);
  // The list is a local variable, so the application must let go of it before it is destroyed at
  // the end of the test.
  app->setPickList(nullptr);
}

// --- Deletion ---

TEST_F(OutlinerApp, AConfirmationAnsweredNoDeletesNothing) {
  const std::vector<zvdx::MovableUID> g = addGroup("Boxes", 1);
  answerWith(QMessageBox::No);
  // The second argument asks for the children to be deleted as well; the third is true where the
  // user is to be asked first.
  window().onObjectDelete_internal(QList<QTreeWidgetItem*>{item(g[1])}, false, true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Confirm delete");
  EXPECT_EQ(asked[0].text, "This action is irreversible (no undo). Continue?");
  EXPECT_EQ(asked[0].kind, kMessageQuestion);
  EXPECT_NE(item(g[1]), nullptr);
  EXPECT_TRUE(scene().objects.isLiveObject(g[1]));
}

// Deletes a row whose tree position and scene parent differ. The tree is Host with child 0, Outer
// and child 1, and Inner sits between Outer's first two children. Afterwards Inner must stand
// where Outer stood, while Outer's own children are gone.
TEST_F(OutlinerApp, DeletingAParentAloneKeepsItsChildrenInItsPlace) {
  const std::vector<zvdx::MovableUID> host = addGroup("Host", 2);
  const std::vector<zvdx::MovableUID> outer = addGroup("Outer", 3);
  const std::vector<zvdx::MovableUID> inner = addGroup("Inner", 2);
  // Rows nested in the tree only: Outer's row under Host's, between its two
  // children, and Inner's under Outer's, between its first two. The scene
  // keeps the three groups apart, so Inner outlives Outer.
  QTreeWidgetItem* outerRow = tree()->takeTopLevelItem(tree()->indexOfTopLevelItem(item(outer[0])));
  item(host[0])->insertChild(1, outerRow);
  QTreeWidgetItem* innerRow = tree()->takeTopLevelItem(tree()->indexOfTopLevelItem(item(inner[0])));
  outerRow->insertChild(1, innerRow);
  answerWith(QMessageBox::Yes);

  window().onObjectDelete_internal(QList<QTreeWidgetItem*>{outerRow}, false, true);
  EXPECT_EQ(item(outer[0]), nullptr);
  EXPECT_EQ(rowIds(item(host[0])), (std::vector<zvdx::MovableUID>{host[1], inner[0], host[2]}))
      << "a child still in the scene takes the parent's row";
  EXPECT_EQ(rowIds(item(inner[0])), (std::vector<zvdx::MovableUID>{inner[1], inner[2]}));
  for (int i = 1; i <= 3; ++i) {
    // They go although the deletion was for the parent alone, because in the scene they belong to
    // Outer. Inner is not among them, having no scene parent there.
    EXPECT_FALSE(scene().objects.isLiveObject(outer[size_t(i)]));
    EXPECT_EQ(item(outer[size_t(i)]), nullptr) << "no row of an object the scene took with its parent";
  }

  // Host's row leaves the top level and Inner moves up to it, so the count stays the same: one
  // less, one more.
  const int top = tree()->topLevelItemCount();
  window().onObjectDelete_internal(QList<QTreeWidgetItem*>{item(host[0])}, false, true);
  ASSERT_EQ(tree()->topLevelItemCount(), top);
  EXPECT_EQ(tree()->topLevelItem(top - 1)->data(0, Qt::UserRole).toInt(), inner[0]) << "the end of the top level";
  EXPECT_EQ(rowIds(item(inner[0])), (std::vector<zvdx::MovableUID>{inner[1], inner[2]}));
  EXPECT_EQ(item(host[1]), nullptr);
  EXPECT_EQ(item(host[2]), nullptr);
}

// The clone hangs on g[2], a child of the row being deleted, and not on the row itself. The
// refusal must therefore look through the whole subtree, even when the children were not asked
// for.
TEST_F(OutlinerApp, ObjectsWithClonesBelowAreRefusedWithOrWithoutTheirChildren) {
  // The application takes the children with their parent either way.
  const std::vector<zvdx::MovableUID> g = addGroup("Racks", 2);
  const std::vector<zvdx::MovableUID> copy = addGroup("Copy", 0);
  const zvdx::GraphSlot source{zvdx::Graph::kObjectNode, copy[0], "src"};
  const zvdx::GraphSlot clones{zvdx::Graph::kObjectNode, g[2], "clones"};
  // Joining the "src" slot of Copy to the "clones" slot of g[2] is what makes Copy count as a
  // clone.
  scene().graph.connect(source, clones, 0);
  for (bool withChildren : {true, false}) {
    SCOPED_TRACE(withChildren ? "with children" : "without children");
    answerWith(QMessageBox::Yes);
    window().onObjectDelete_internal(QList<QTreeWidgetItem*>{item(g[0])}, withChildren, true);
    // First the question, answered with Yes, then the refusal. An exact count in both passes works
    // because answerWith starts the record of boxes over.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].title, "Cannot complete delete operation");
    EXPECT_EQ(asked[1].text,
              "Some of the selected objects have clones and cannot be deleted !\nPlease, delete their clones first !");
    EXPECT_EQ(asked[1].kind, kMessageInfo);
    EXPECT_NE(item(g[0]), nullptr);
    for (zvdx::MovableUID id : g) EXPECT_TRUE(scene().objects.isLiveObject(id)) << id;
  }

  // Without the clone the parent goes alone, its subtree with it.
  scene().graph.disconnect(source, clones, 0);
  answerWith(QMessageBox::Yes);
  window().onObjectDelete_internal(QList<QTreeWidgetItem*>{item(g[0])}, false, true);
  EXPECT_EQ(asked.size(), 1u) << "only the question";
  EXPECT_EQ(item(g[0]), nullptr);
  // Ties each child's row to the object's life in the scene, without fixing which children
  // survive.
  for (size_t i = 1; i < g.size(); ++i)
    EXPECT_EQ(item(g[i]) != nullptr, scene().objects.isLiveObject(g[i])) << "a child keeps its row while it lives";
}

// Contrasts the user's deletion with the application's own. The first passes over a temporary
// object and deletes the rest of the selection; the second takes that object as well.
TEST_F(OutlinerApp, ATemporaryObjectKeepsItsRowAndRemovalsByIdNeverAsk) {
  const std::vector<zvdx::MovableUID> g = addGroup("Mixed", 3);
  // The connection to the temporary objects node is what marks g[2] as temporary.
  scene().graph.connect({zvdx::Graph::kObjectNode, g[2], nullptr}, {zvdx::Graph::kTemporaryObjectsNode, 0, nullptr},
                        0);
  answerWith(QMessageBox::Yes);
  window().onObjectDelete_internal(QList<QTreeWidgetItem*>{item(g[1]), item(g[2]), item(g[3])}, false, true);
  EXPECT_EQ(item(g[1]), nullptr);
  EXPECT_EQ(item(g[3]), nullptr);
  ASSERT_NE(item(g[2]), nullptr);
  EXPECT_EQ(rowIds(item(g[0])), std::vector<zvdx::MovableUID>{g[2]});

  // The application's own removal: the temporary one too, the clone check
  // skipped, the unknown id passed over, no box.
  scene().graph.connect({zvdx::Graph::kObjectNode, g[0], "src"}, {zvdx::Graph::kObjectNode, g[2], "clones"}, 0);
  asked.clear();
  // The second id belongs to no object of the scene. It must neither stop the removal nor raise a
  // box.
  const Ids ids = idTable({g[2], 999999});
  window().removeOutlinerItems(&ids);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(item(g[2]), nullptr);
  EXPECT_EQ(item(g[0])->childCount(), 0);
}

// A removal by id (a project's replayed deletion, the end of a light
// placement) also reaches objects that have no row.
TEST_F(OutlinerApp, ARemovalByIdDeletesAnObjectWithoutARowToo) {
  zvdx::TransformTree& objects = scene().objects;
  const zvdx::MovableUID unlisted =
      objects.addObject(ZUtils::Transform(), {}, "Unlisted", "Unlisted", zvdx::kInvalidMovableUID, false, -1, 1);
  // Set before the fill, which reads it to decide whether the object gets a row.
  objects.getRecord(unlisted)->hiddenFromOutliner = true;
  app->fillObjectTree(unlisted);
  ASSERT_EQ(item(unlisted), nullptr) << "hidden from the outliner";
  ASSERT_TRUE(objects.isLiveObject(unlisted));
  // Uses the overload that takes ids, since an object without a row has no tree item to pass.
  window().onObjectDelete_internal(QList<int>{unlisted}, false, false);
  EXPECT_FALSE(objects.isLiveObject(unlisted));
}

// --- Closing the scene ---

TEST_F(OutlinerApp, ClosingTheSceneEmptiesTheOutlinerPanelsAndRenderJobs) {
  // Fills each part that closing has to empty: a details panel, a camera group and two render
  // jobs. The checks after clearSceneUi then go through them in turn.
  tree()->setCurrentItem(item(idNamed("Light front")));
  ASSERT_NE(window().detailsPanel(), nullptr);
  app->cameraPanel().onCreateGroup(QStringLiteral("Day"), -1);
  ToviraRenderStartDialog* dialog = app->renderStartDialog();
  const std::shared_ptr<RenderTaskUiData> job = testsupport::newRenderTask();
  job->taskName = QStringLiteral("Closed scene job");
  dialog->appendToQueue(job, true);
  // After this call the next job added goes to the external tasks and no longer to the queue, so
  // both lists hold one job before the scene closes.
  dialog->prepare(QString(), 0, 10, 24.0, true);
  dialog->appendToQueue(testsupport::newRenderTask(), true);
  ASSERT_EQ(dialog->queueTasks().size(), 1u);
  ASSERT_EQ(dialog->externalTasks().size(), 1u);
  testsupport::TempFolder folder;
  const auto savedText = [&](const char* name) {
    const QString path = QString::fromStdString(folder / name);
    // EXPECT is used because ASSERT returns without a value, which a lambda returning the file's
    // contents does not allow.
    EXPECT_TRUE(app->onFileSaveConfigAs(path));
    QFile saved(path);
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
    return saved.readAll();
  };
  // Shows that the job's name can be found in a saved project at all; without that, its absence
  // from the second file would prove nothing.
  ASSERT_TRUE(savedText("before.solvane").contains("Closed scene job")) << "the job is saved while it is queued";

  window().clearSceneUi();
  EXPECT_EQ(tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(window().objectItems().isEmpty());
  EXPECT_EQ(window().detailsPanel(), nullptr);
  EXPECT_TRUE(window().sidePanels().details->isHidden());
  EXPECT_EQ(app->cameraPanel().groups().size(), 0);
  EXPECT_EQ(dialog->queueRowCount, 0);
  EXPECT_TRUE(dialog->queueTasks().empty());
  EXPECT_TRUE(dialog->externalTasks().empty());

  EXPECT_FALSE(savedText("after.solvane").contains("Closed scene job")) << "a project saved afterwards";
}

// --- Picture ---

// Run under a real display with SOLVANE_OUTLINER_PICTURE naming the file.
TEST_F(OutlinerApp, PictureOfTheObjectsPage) {
  // Without the variable the test is skipped, so an ordinary run needs no display.
  const char* out = std::getenv("SOLVANE_OUTLINER_PICTURE");
  if (!out) GTEST_SKIP() << "needs a display and SOLVANE_OUTLINER_PICTURE";
  // The program's look, with which the style sheet draws the eyes.
  ASSERT_NO_FATAL_FAILURE(applyProgramLook());
  window().resize(1280, 800);
  ASSERT_NO_FATAL_FAILURE(showObjectsPage());
  const zvdx::MovableUID light = idNamed("Light front");
  // Opens the light's parent first, then the top-level rows, so that the rows of interest are
  // visible in the picture.
  item(scene().objects.getParent(light))->setExpanded(true);
  for (int i = 0; i < tree()->topLevelItemCount(); ++i) tree()->topLevelItem(i)->setExpanded(true);
  tree()->setCurrentItem(item(light));
  // Gives the picture one closed eye beside the open ones.
  item(idNamed("Light back"))->setCheckState(0, Qt::Unchecked);
  // Lets frames pass and pending events finish, so the grab shows a drawn viewport and a settled
  // layout.
  ASSERT_TRUE(tickFrames(8));
  testsupport::settleEvents();
  ASSERT_TRUE(window().grab().save(QString::fromUtf8(out)));
}

}  // namespace
}  // namespace apptest
