// The object-list editor on the tests' list of any length and its
// single-item list: picks and removals as single undo steps, scene-file
// links that stay read-only, the single-item rules, rows that follow the
// graph in one rebuild, and the hover answer the viewport's cursor shows.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <string>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/test_main_window.h"
#include "object_panel_fixture.h"

namespace paneltest {
namespace {

// Both texts are compared in full, so the wording belongs to the contract. They share the WARNING
// prefix, which lets the silent cases check only that the status does not start with it.
const QString kCannotReplace = QStringLiteral(
    "WARNING: Only a single item is allowed in this object list. Cannot replace external connection.");
const QString kReplacing = QStringLiteral(
    "WARNING: Only a single item is allowed in this object list. Replacing existing connection.");
const QString kReadOnlyTip =
    QStringLiteral("Item relationship defined in external file (e.g. zvscene), so it cannot be removed.");

// Both editors sit on slots of the same owner node and edit one graph. Edits reach the graph at
// once, while the rows change only when settle() lets the posted refresh run, so the tests look at
// members() and rows() separately.
class ObjectListTest : public ObjectPanelFixture {
 public:
  // The second argument makes an editor single-item: targets takes a list of any length, lookAt
  // takes one object.
  ObjectListTest() {
    targets = makeList(kTargetsSlot, false);
    lookAt = makeList(kLookAtSlot, true);
  }
  // Each case starts from empty lists, an empty history and no message.
  void reset() {
    // Pick mode ends first, so no editor is still picking when the next case begins. The history
    // is emptied only after the links are gone, which lets each case count its steps from zero.
    app->setPickList(nullptr);
    for (const char* name : {kTargetsSlot, kLookAtSlot}) scene.graph.removeAllConnections(slot(name));
    settle();
    app->clearUndoForNewScene();
    testWindow(app->mainWindow())->showStatusMessage(QString(), 0);
  }
  ToviraObjectListWidget* targets = nullptr;
  ToviraObjectListWidget* lookAt = nullptr;
};

TEST_F(ObjectListTest, PicksAreOneStepEachAndSceneFileLinksAreNeverReplaced) {
  // The values are bits, so kBoth is kMulti | kSingle, 1 | 2 = 3, and the loop selects the editors
  // with a single & test.
  enum Lists { kMulti = 1, kSingle = 2, kBoth = 3 };
  struct Case {
    const char* name;
    int lists;
    // Writes straight to the graph, which records no step. The last argument of connect is the
    // kind of link: 0 for one the user made, 1 for one from a scene file. Members pairs each id
    // with that same number.
    std::function<void(ObjectListTest&, const char* slotName)> before;  // outside the history
    std::function<void(ObjectListTest&, ToviraObjectListWidget&)> edit;
    std::function<Members(ObjectListTest&)> after;
    int steps;
    QString message;
    // The rows after the edit. They are checked three times: after the edit, after the undo but
    // before its refresh, and after the redo.
    std::function<QStringList(ObjectListTest&)> rows;
  };
  using T = ObjectListTest;
  using W = ToviraObjectListWidget;
  const auto none = [](T&, const char*) {};
  const auto sceneFileCrate = [](T& t, const char* s) {
    t.scene.graph.connect(t.source(t.crate), t.slot(s), 1);
  };
  const Case cases[] = {
      {"picking the owner itself", kBoth, none,
       [](T& t, W& l) {
         // The owner is refused with and without Ctrl, so neither call may link the node to itself
         // or leave a step.
         l.pickObject(t.ownerId, false);
         l.pickObject(t.ownerId, true);
       },
       [](T&) { return Members{}; }, 0, QString(), [](T&) { return QStringList{}; }},
      {"picking an object", kBoth, none, [](T& t, W& l) { l.pickObject(t.crate, false); },
       [](T& t) {
         return Members{{t.crate, 0}};
       },
       1, QString(), [](T&) { return QStringList{"Crate"}; }},
      {"a negative id or an editor that is not picking", kBoth, none,
       [](T& t, W& l) {
         // The negative id is tried while the editor picks. The valid id follows once pick mode is
         // off, so each call has its own single reason to be refused.
         l.pickObject(-1, false);
         t.app->setPickList(nullptr);
         l.pickObject(t.crate, false);
       },
       [](T&) { return Members{}; }, 0, QString(), [](T&) { return QStringList{}; }},
      {"Ctrl on a user-made member takes it out", kBoth,
       [](T& t, const char* s) { t.scene.graph.connect(t.source(t.crate), t.slot(s), 0); },
       [](T& t, W& l) { l.pickObject(t.crate, true); }, [](T&) { return Members{}; }, 1, QString(),
       [](T&) { return QStringList{}; }},
      {"Ctrl on a member only through the scene file", kBoth, sceneFileCrate,
       [](T& t, W& l) { l.pickObject(t.crate, true); },
       [](T& t) {
         return Members{{t.crate, 1}};
       },
       0, QString(), [](T&) { return QStringList{"Crate (read-only)"}; }},
      {"picking a scene-file member adds no second link", kMulti, sceneFileCrate,
       [](T& t, W& l) { l.pickObject(t.crate, false); },
       [](T& t) {
         return Members{{t.crate, 1}};
       },
       0, QString(), [](T&) { return QStringList{"Crate (read-only)"}; }},
      {"picking a member again changes nothing", kMulti,
       [](T& t, const char* s) { t.scene.graph.connect(t.source(t.crate), t.slot(s), 0); },
       [](T& t, W& l) { l.pickObject(t.crate, false); },
       [](T& t) {
         return Members{{t.crate, 0}};
       },
       0, QString(), [](T&) { return QStringList{"Crate"}; }},
      {"members keep the order they joined in", kMulti, none,
       [](T& t, W& l) {
         // Sphere is picked before Crate so that the joining order differs from the order in which
         // the expected members are written below. It is the expected rows that check the joining
         // order.
         l.pickObject(t.sphere, false);
         l.pickObject(t.crate, false);
         l.pickObject(t.floor, false);
       },
       [](T& t) {
         return Members{{t.crate, 0}, {t.sphere, 0}, {t.floor, 0}};
       },
       3, QString(),
       [](T&) {
         return QStringList{"Sphere", "Crate", "Floor"};
       }},
      {"single item: a scene-file member stays", kSingle, sceneFileCrate,
       [](T& t, W& l) { l.pickObject(t.sphere, false); },
       [](T& t) {
         return Members{{t.crate, 1}};
       },
       0, kCannotReplace, [](T&) { return QStringList{"Crate (read-only)"}; }},
      {"single item: a user-made member is replaced in one step", kSingle,
       [](T& t, const char* s) { t.scene.graph.connect(t.source(t.crate), t.slot(s), 0); },
       [](T& t, W& l) { l.pickObject(t.sphere, false); },
       [](T& t) {
         // Taking Crate out and putting Sphere in must share one step. With two steps, a single
         // undo would leave the slot empty instead of bringing Crate back.
         return Members{{t.sphere, 0}};
       },
       1, kReplacing, [](T&) { return QStringList{"Sphere"}; }},
  };
  for (const Case& c : cases) {
    for (ToviraObjectListWidget* list : {targets, lookAt}) {
      // A case for kSingle skips targets because 2 & 1 is 0, and a case for kBoth runs on both
      // editors.
      if (!(c.lists & (list == targets ? kMulti : kSingle))) continue;
      const char* slotName = list == targets ? kTargetsSlot : kLookAtSlot;
      SCOPED_TRACE(std::string(c.name) + " on " + slotName);
      reset();
      c.before(*this, slotName);
      settle();
      // Taken after the prepared links have settled, so this is the state that undo must restore,
      // including links that were never in the history.
      const Members start = members(slotName);
      const QStringList startRows = rows(*list);
      // pickObject does nothing on an editor that is not picking, so without this call the cases
      // that expect no change would pass for the wrong reason.
      app->setPickList(list);
      ASSERT_TRUE(list->isPicking());
      c.edit(*this, *list);
      // Read before settle(): the edit has to be in the graph as soon as pickObject returns.
      EXPECT_EQ(members(slotName), c.after(*this));
      EXPECT_EQ(steps(), c.steps);
      EXPECT_EQ(history().size(), c.steps) << "no step beside the counted ones";
      if (c.message.isEmpty())
        EXPECT_FALSE(status().startsWith(QStringLiteral("WARNING"))) << status().toStdString();
      else
        EXPECT_EQ(status(), c.message);
      settle();
      EXPECT_EQ(rows(*list), c.rows(*this));
      // A case without steps has an empty history, so there is no newest step to name and nothing
      // to undo or redo.
      if (c.steps == 0) continue;
      EXPECT_STREQ(history().newestDone()->name(), "Modify object list");
      // The window's action takes its text from the newest step, so the step's name is also what
      // the user reads in the menu.
      EXPECT_EQ(testWindow(app->mainWindow())->action(30)->text(), QStringLiteral("&Undo Modify object list"));
      // Undo goes back through the graph: the rows follow its notifications
      // on the next pass of the event loop.
      for (int i = 0; i < c.steps; ++i) ASSERT_TRUE(history().undo());
      // All undos run before the event loop gets a turn. In the case with three picks the graph is
      // empty here while the rows still read Sphere, Crate, Floor.
      EXPECT_EQ(members(slotName), start);
      EXPECT_EQ(rows(*list), c.rows(*this)) << "not before the posted refresh";
      settle();
      EXPECT_EQ(rows(*list), startRows);
      // Redo must rebuild the same links from the same number of steps. Checking the members
      // before settle() shows again that the graph does not wait for the rows.
      for (int i = 0; i < c.steps; ++i) ASSERT_TRUE(history().redo());
      EXPECT_EQ(members(slotName), c.after(*this));
      settle();
      EXPECT_EQ(rows(*list), c.rows(*this));
    }
  }
}

// Fills one slot with links of different kinds and checks which get a row, which of those can be
// selected, and what Remove leaves behind.
TEST_F(ObjectListTest, SceneFileRowsAreReadOnlyAndNamelessMembersHaveNoRow) {
  scene.graph.connect(source(crate), slot(kTargetsSlot), 1);
  for (zvdx::MovableUID id : {sphere, nameless, floor})
    scene.graph.connect(source(id), slot(kTargetsSlot), 0);
  // A link from a node that is no object is no member either.
  scene.graph.connect({zvdx::Graph::kLightListNode, 77, nullptr}, slot(kTargetsSlot), 0);
  settle();
  // Five links give three rows: the nameless object and the link from the light list are passed
  // over, and the others keep the order of their connections.
  EXPECT_EQ(rows(*targets), (QStringList{"Crate (read-only)", "Sphere", "Floor"}));
  struct Row {
    int index;
    bool selectable;
    QString toolTip;
  };
  // Row 0 is the scene-file link. It loses only its selectable flag and gains the tool tip that
  // says why; user-made rows have no tool tip.
  for (const Row& r : {Row{0, false, kReadOnlyTip}, Row{1, true, QString()}, Row{2, true, QString()}}) {
    SCOPED_TRACE(r.index);
    QListWidgetItem* item = targets->listWidget()->item(r.index);
    EXPECT_EQ((item->flags() & Qt::ItemIsSelectable) != 0, r.selectable);
    EXPECT_EQ(item->toolTip(), r.toolTip);
  }

  // Remove takes what the user made and can see, nothing else.
  targets->listWidget()->selectAll();
  // selectAll skips items without the selectable flag, so two of the three rows are selected. That
  // flag is what keeps Remove away from scene-file links.
  EXPECT_EQ(targets->listWidget()->selectedItems().size(), 2);
  targets->removeButton()->click();
  // Sphere and Floor go together in one step. The two links without a row stay, because Remove
  // works from the selected rows and not from everything in the slot.
  EXPECT_EQ(members(kTargetsSlot), (Members{{crate, 1}, {nameless, 0}, {77, 0}}));
  EXPECT_EQ(steps(), 1);
  settle();
  EXPECT_EQ(rows(*targets), QStringList{"Crate (read-only)"});
  // With nothing selectable left, Remove records nothing.
  targets->listWidget()->selectAll();
  // The only row left cannot be selected, so the click finds an empty selection and the count
  // stays at the one earlier step.
  targets->removeButton()->click();
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(members(kTargetsSlot), (Members{{crate, 1}, {nameless, 0}, {77, 0}}));
}

// Many graph changes in one go must cost one rebuild, counted here through the resets of the list
// widget's model.
TEST_F(ObjectListTest, RemovingFiveRowsRebuildsTheRowsOnceAndUndoBringsThemBack) {
  QStringList names;
  for (int i = 1; i <= 5; ++i) {
    names << QStringLiteral("Box %1").arg(i);
    // The temporary byte array lives until the end of the full statement, so the character pointer
    // is valid throughout the addObject call.
    scene.graph.connect(source(addObject(names.back().toUtf8().constData())), slot(kTargetsSlot), 0);
  }
  settle();
  ASSERT_EQ(rows(*targets), names);
  // The spy starts after the first fill has settled, so that rebuild is not in its count.
  // QListWidget::clear resets the model, which makes one reset stand for one rebuild.
  QSignalSpy rebuilds(targets->listWidget()->model(), &QAbstractItemModel::modelReset);
  targets->listWidget()->selectAll();
  targets->removeButton()->click();
  EXPECT_TRUE(members(kTargetsSlot).empty());
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(rebuilds.count(), 0) << "the rows wait for the posted refresh";
  settle();
  // Five links were removed but one refresh was posted. A rebuild for each notification would give
  // 5 here.
  EXPECT_EQ(rebuilds.count(), 1);
  EXPECT_TRUE(rows(*targets).isEmpty());
  ASSERT_TRUE(history().undo());
  settle();
  // The undo restores five links and again costs a single rebuild, which takes the count from 1 to
  // 2.
  EXPECT_EQ(rebuilds.count(), 2);
  EXPECT_EQ(rows(*targets), names) << "back in their first order";
}

// hoverObject answers true when the object is not in the list yet. It also moves the current row
// to a member, and both effects need pick mode.
TEST_F(ObjectListTest, HoverAnswersWhetherTheObjectWouldJoinAndShowsAMembersRow) {
  scene.graph.connect(source(crate), slot(kTargetsSlot), 0);
  scene.graph.connect(source(sphere), slot(kTargetsSlot), 1);
  settle();
  struct Case {
    const char* name;
    zvdx::MovableUID object;
    bool picking;
    bool answer;
    QString currentRow;  // empty: none
    // The id the editor remembers as hovered, or -1 when it has let go of it.
    zvdx::MovableUID hover;
  };
  const Case cases[] = {
      {"a user-made member", crate, true, false, "Crate", crate},
      {"a scene-file member", sphere, true, false, "Sphere (read-only)", sphere},
      {"an object that is not in the list", floor, true, true, "", -1},
      {"the owner", ownerId, true, true, "", -1},
      {"no object leaves the row as it was", -1, true, false, "Crate", crate},
      {"a member while not picking", crate, false, false, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case follows one that leaves Crate hovered. Ending pick mode here has to drop both
    // the row and the remembered id, since hoverObject then changes nothing.
    app->setPickList(c.picking ? targets : nullptr);
    // Start from a member's row made current by hovering.
    if (c.picking) targets->hoverObject(crate);
    EXPECT_EQ(targets->hoverObject(c.object), c.answer);
    QListWidgetItem* current = targets->listWidget()->currentItem();
    // No current item is turned into an empty string, so the table can express it without a null
    // pointer.
    EXPECT_EQ(current ? current->text() : QString(), c.currentRow);
    EXPECT_EQ(targets->hoverId(), c.hover);
  }
  // A refresh while picking shows the hovered member's row again.
  app->setPickList(targets);
  // The new link below forces a rebuild that replaces the items. The current row can survive it
  // only because the editor finds Sphere again by its remembered id.
  targets->hoverObject(sphere);
  scene.graph.connect(source(floor), slot(kTargetsSlot), 0);
  settle();
  ASSERT_NE(targets->listWidget()->currentItem(), nullptr);
  EXPECT_EQ(targets->listWidget()->currentItem()->text(), QStringLiteral("Sphere (read-only)"));
  // Ending the pick mode lets go of it.
  app->setPickList(nullptr);
  EXPECT_EQ(targets->listWidget()->currentItem(), nullptr);
}

// Checks the observer's whole life: links made outside the editor arrive through notifications,
// and a cleared graph leaves the editors detached but usable.
TEST_F(ObjectListTest, RowsFollowLinksMadeElsewhereUntilTheGraphIsCleared) {
  EXPECT_TRUE(targets->isObserving());
  scene.graph.connect(source(floor), slot(kTargetsSlot), 0);
  scene.graph.connect(source(crate), slot(kTargetsSlot), 1);
  // The notifications only post a refresh, so two links made in a row show nothing until the event
  // loop runs.
  EXPECT_TRUE(rows(*targets).isEmpty());
  settle();
  EXPECT_EQ(rows(*targets), (QStringList{"Floor", "Crate (read-only)"}));
  EXPECT_TRUE(rows(*lookAt).isEmpty()) << "another slot of the same node";
  // Links made directly in the graph bypass the history, so following them must not create steps.
  EXPECT_EQ(steps(), 0);

  // A cleared graph forgets its observers: the editors stop observing and
  // their destruction leaves the graph alone.
  scene.graph.clear();
  EXPECT_FALSE(targets->isObserving());
  EXPECT_FALSE(lookAt->isObserving());
  EXPECT_EQ(rows(*targets), (QStringList{"Floor", "Crate (read-only)"})) << "until the next refresh";
  // Without an observer no refresh is posted any more. A direct call reads the graph at once and
  // needs no settle().
  targets->refresh();
  EXPECT_TRUE(rows(*targets).isEmpty());
  // Destroys the editors after the graph has dropped them. Both pointers held by the fixture
  // dangle from here on.
  host.reset();
  EXPECT_EQ(scene.graph.observerCount(), 0);
}

}  // namespace
}  // namespace paneltest
