// What every object panel shares: where a bound control lands by its
// placement and the cursor's options, rows and sub-grids shared by controls
// placed without advancing, edits with and without undo steps and their
// refresh, and the panel's end: after it was deleted or after its object
// discarded its properties.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/panels/objects/object_panel_observer.h"
#include "app/props/tovira_widgets.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "object_panel_fixture.h"
#include "support/child_process.h"

namespace paneltest {
namespace {

// Adds to the fixture fresh property pages, a reader of grid positions and short ways to the
// owner's properties and the link manager, which the table's cases reach through the fixture
// reference they are given.
class FrameTest : public ObjectPanelFixture {
 public:
  PropertyUILinksManager& links() const { return *app->propertyLinks(); }
  // A fresh page owned by the test; its cursor has the page options.
  PanelGridCursor page() {
    PanelGridCursor cursor = createPropertyPage(false);
    // The grid's parent widget is the page itself. Handing it to the host makes it go, with its
    // controls, when the host is replaced; the returned cursor only points into it.
    cursor.grid->parentWidget()->setParent(host.get());
    return cursor;
  }
  // The defaults describe a widget that is not in the grid, which is what the row for an unplaced
  // control expects.
  struct Cell {
    int row = -1, column = -1, columnSpan = 0;
  };
  // Finds direct items of the grid only: a control inside a row's sub-grid gives the defaults
  // here, so its holder has to be looked up instead. The row span is read because Qt's call wants
  // a place for it, and is then dropped.
  static Cell cellOf(QGridLayout* grid, QWidget* w) {
    Cell c;
    const int index = w ? grid->indexOf(w) : -1;
    int rowSpan = 0;
    if (index >= 0) grid->getItemPosition(index, &c.row, &c.column, &rowSpan, &c.columnSpan);
    return c;
  }
  ListTestProperties& props() const { return owner->block; }
};

// The deleted panel's controls stay unreached when the heap scribbles over
// freed blocks: run by the frame's table in a process of its own.
TEST_F(FrameTest, ChildChangesAfterThePanelWent) {
  // In an ordinary run this test skips itself; the table's deletion case sets the variable and
  // starts it by name, so a new name has to be changed there as well.
  if (!std::getenv("SOLVANE_PANEL_CHILD")) GTEST_SKIP() << "run by the frame's table";
  auto* panel = new ListTestPanel(host.get(), app.get(), owner.get(), &scene);
  settle();
  delete panel;
  // Three rounds make each value really change: density goes 2.5, 0, 1, 2, while visible starts
  // true and placed starts 0, so those two first differ in the second round. Settling inside the
  // loop lets refreshes posted by one round run before the next.
  for (int i = 0; i < 3; ++i) {
    props().density->setFloat(float(i));
    props().visible->setValue(zvdx::Variant(i % 2 == 0));
    props().placed->setInt(i);
    scene.graph.connect(source(crate), slot(kTargetsSlot), 0);
    scene.graph.removeAllConnections(slot(kTargetsSlot));
    settle();
  }
  EXPECT_EQ(links().liveLinks(), 0);
}

// All cases run on one fixture, so the owner's values and the undo history carry over from case to
// case; a case that depends on them sets them itself or compares with counts taken at its start.
TEST_F(FrameTest, TheFrameBindsPlacesRecordsAndLetsGo) {
  struct Case {
    const char* name;
    std::function<void(FrameTest&)> run;
  };
  using T = FrameTest;
  const Case cases[] = {
      {"placements by the property's kind and the cursor's options",
       [](T& t) {
         struct Placement {
           const char* name;
           zvdx::Property* property;
           int cursorFlags;
           int placement;
           int kind;
           int labelColumn;  // -1: no label of its own in the grid
           Cell widget;      // row 0 is the cursor's row
         };
         ListTestProperties& p = t.props();
         const int slider = UIData::SliderSpinner;
         const Placement placements[] = {
             {"a bool, automatic: column 0 alone", p.visible, slider, PlaceAuto, KindCheckBox, -1, {0, 0, 1}},
             {"a float with the slider option, automatic: across the row",
              p.density,
              slider,
              PlaceAuto,
              KindFloatSliderSpinner,
              -1,
              {0, 0, 2}},
             {"a float without the option: label and spin box",
              p.density,
              0,
              PlaceAuto,
              KindFloatSpinBox,
              0,
              {0, 1, 1}},
             {"an enum with the slider option still takes a combo box",
              p.mode,
              slider,
              PlaceAuto,
              KindComboBox,
              0,
              {0, 1, 1}},
             {"a read-only value: label and text", p.placed, slider, PlaceAuto, KindLabel, 0, {0, 1, 1}},
             {"label and widget for a bool",
              p.visible,
              slider,
              PlaceLabelAndWidget,
              KindCheckBox,
              0,
              {0, 1, 1}},
             {"label and widget for a float",
              p.density,
              slider,
              PlaceLabelAndWidget,
              KindFloatSliderSpinner,
              0,
              {0, 1, 1}},
             {"right column alone", p.mode, slider, PlaceRightColumn, KindComboBox, -1, {0, 1, 1}},
             {"left column alone", p.mode, slider, PlaceWidgetOnly, KindComboBox, -1, {0, 0, 1}},
             {"not placed", p.density, slider, PlaceNone, KindFloatSliderSpinner, -1, {-1, -1, 0}},
         };
         for (const Placement& c : placements) {
           SCOPED_TRACE(c.name);
           PanelGridCursor cursor = t.page();
           // Replaces the page's options instead of adding to them, so a row with 0 really runs
           // without the slider option.
           cursor.flags = c.cursorFlags;
           const int row = cursor.row;
           UIData* link = t.links().createAndLinkUI(cursor, c.property, c.placement, true);
           // An unplaced control is its caller's to keep.
           if (!link->widget->parent()) link->widget->setParent(t.host.get());
           settle();
           EXPECT_EQ(link->kind, c.kind);
           // The row advances even for a control that was not placed, since advancing was asked
           // for in the call.
           EXPECT_EQ(cursor.row, row + 1);
           const Cell at = cellOf(cursor.grid, link->widget);
           EXPECT_EQ(at.row, c.widget.row < 0 ? -1 : row + c.widget.row);
           EXPECT_EQ(at.column, c.widget.column);
           EXPECT_EQ(at.columnSpan, c.widget.columnSpan);
           if (c.labelColumn < 0) {
             if (c.placement != PlaceNone) {
               // Looks at the other of the two columns: column 1 for a control in column 0, and
               // the reverse. A control spanning both would be found there itself, which is why a
               // span of 2 is let through below.
               QLayoutItem* other = cursor.grid->itemAtPosition(row, c.widget.column == 0 ? 1 : 0);
               EXPECT_TRUE(c.widget.columnSpan == 2 || !other) << "the control is alone in its row";
             }
           } else {
             ASSERT_NE(link->label, nullptr);
             EXPECT_EQ(cellOf(cursor.grid, link->label).column, c.labelColumn);
             EXPECT_EQ(cellOf(cursor.grid, link->label).row, row);
             EXPECT_EQ(link->label->text(), QString::fromUtf8(c.property->desc->label.ptr()));
           }
           // Without a label in the grid the slider-spinner shows the property's label itself, and
           // link->label refers to that one.
           if (c.kind == KindFloatSliderSpinner && c.labelColumn < 0 && c.placement != PlaceNone) {
             ASSERT_NE(link->label, nullptr) << "the slider-spinner's own label";
             EXPECT_EQ(link->label->text(), QStringLiteral("Density"));
           }
           // A check box alone in its row shows the property's label as its own text.
           if (c.kind == KindCheckBox && c.labelColumn < 0)
             EXPECT_EQ(qobject_cast<QCheckBox*>(link->widget)->text(), QStringLiteral("Visible in renders"));
         }
       }},
      {"a check box without advance and the next control share a row",
       [](T& t) {
         PanelGridCursor cursor = t.page();
         const int row = cursor.row;
         // The last argument keeps the cursor on this row, so the combo box placed in the right
         // column next lands beside the check box instead of below it.
         UIData* box = t.links().createAndLinkUI(cursor, t.props().visible, PlaceAuto, false);
         EXPECT_EQ(cursor.row, row);
         UIData* combo = t.links().createAndLinkUI(cursor, t.props().mode, PlaceRightColumn, true);
         EXPECT_EQ(cursor.row, row + 1);
         EXPECT_EQ(cellOf(cursor.grid, box->widget).row, row);
         EXPECT_EQ(cellOf(cursor.grid, box->widget).column, 0);
         EXPECT_EQ(cellOf(cursor.grid, combo->widget).row, row);
         EXPECT_EQ(cellOf(cursor.grid, combo->widget).column, 1);
         EXPECT_EQ(box->widget->minimumHeight(), combo->widget->minimumHeight()) << "one row height";
       }},
      {"three sub-columns share one sub-grid, dropped when the row advances",
       [](T& t) {
         PanelGridCursor cursor = t.page();
         const int row = cursor.row;
         zvdx::Property* properties[] = {t.props().visible, t.props().density, t.props().mode};
         UIData* links[3] = {};
         // The sub-column placements follow each other in value, so PlaceRowGrid0 + i is
         // sub-column i. Only the last call advances; advancing earlier would drop the shared
         // sub-grid and split the three controls over several rows.
         for (int i = 0; i < 3; ++i)
           links[i] = t.links().createAndLinkUI(cursor, properties[i], PlaceRowGrid0 + i, i == 2);
         QWidget* holder = links[0]->widget->parentWidget();
         ASSERT_NE(holder, nullptr);
         auto* sub = qobject_cast<QGridLayout*>(holder->layout());
         ASSERT_NE(sub, nullptr);
         for (int i = 0; i < 3; ++i) {
           SCOPED_TRACE(i);
           EXPECT_EQ(links[i]->widget->parentWidget(), holder);
           EXPECT_EQ(cellOf(sub, links[i]->widget).column, i);
           EXPECT_EQ(cellOf(sub, links[i]->widget).columnSpan, 1);
           EXPECT_EQ(sub->columnStretch(i), 1);
         }
         const Cell at = cellOf(cursor.grid, holder);
         EXPECT_EQ(at.row, row);
         EXPECT_EQ(at.column, 0);
         EXPECT_EQ(at.columnSpan, 2);
         EXPECT_EQ(cursor.row, row + 1);
         // A sub-grid kept past the advance would take in the controls of the next row, which the
         // fresh holder below rules out.
         EXPECT_EQ(cursor.rowGrid, nullptr);
         UIData* next = t.links().createAndLinkUI(cursor, t.props().visible, PlaceRowGrid0, true);
         EXPECT_NE(next->widget->parentWidget(), holder) << "the next row has a sub-grid of its own";
         EXPECT_EQ(cellOf(cursor.grid, next->widget->parentWidget()).row, row + 1);
       }},
      {"edits record one step unless bound without undo; undo comes back through the refresh",
       [](T& t) {
         // An edit goes through the widget, as a user's would, and shown reads the widget back as
         // a Variant of the property's own type so the two can be compared directly.
         struct Edit {
           const char* name;
           zvdx::Property* property;
           std::function<void(UIData&)> change;
           std::function<zvdx::Variant(UIData&)> shown;
         };
         // Each change has to differ from the default that is restored first: true becomes false,
         // mode 0 becomes 2 and density 2.5 becomes 7.5, which lies in its range of 0 to 10 and is
         // exact as a float.
         const Edit edits[] = {
             {"check box", t.props().visible, [](UIData& l) { qobject_cast<QCheckBox*>(l.widget)->click(); },
              [](UIData& l) { return zvdx::Variant(qobject_cast<QCheckBox*>(l.widget)->isChecked()); }},
             {"combo box", t.props().mode,
              [](UIData& l) { qobject_cast<QComboBox*>(l.widget)->setCurrentIndex(2); },
              [](UIData& l) {
                auto* combo = qobject_cast<QComboBox*>(l.widget);
                return zvdx::Variant(int32_t(combo->currentData().toInt()));
              }},
             {"slider-spinner", t.props().density,
              [](UIData& l) { dynamic_cast<ToviraFloatSliderSpinner*>(l.widget)->spinBox()->setValue(7.5); },
              [](UIData& l) {
                return zvdx::Variant(
                    float(dynamic_cast<ToviraFloatSliderSpinner*>(l.widget)->spinBox()->value()));
              }},
         };
         for (const Edit& e : edits) {
           for (const bool noUndo : {false, true}) {
             SCOPED_TRACE(std::string(e.name) + (noUndo ? " without undo" : " with undo"));
             // An empty history lets the sizes below count this edit alone, and the default undoes
             // what an earlier pass without undo left behind. The property is set before it is
             // bound, so the new control starts from it.
             t.app->clearUndoForNewScene();
             e.property->setValue(e.property->desc->defaultValue);
             PanelGridCursor cursor = t.page();
             // Added to the page's options, not put in their place: density must still get its
             // slider-spinner, which the edit casts to.
             cursor.flags |= noUndo ? int(UIData::NoUndo) : 0;
             UIData* link = t.links().createAndLinkUI(cursor, e.property);
             settle();
             const zvdx::Variant before = e.property->value;
             ASSERT_TRUE(e.shown(*link) == before);
             e.change(*link);
             const zvdx::Variant after = e.property->value;
             EXPECT_FALSE(after == before) << "the edit reached the property";
             EXPECT_TRUE(e.shown(*link) == after);
             EXPECT_EQ(t.history().size(), noUndo ? 0 : 1);
             EXPECT_EQ(t.steps(), noUndo ? 0 : 1);
             if (noUndo) continue;
             ASSERT_TRUE(t.history().undo());
             EXPECT_TRUE(e.property->value == before);
             // Undo writes the property at once but the control only follows with the posted
             // refresh, so for a moment the two differ.
             EXPECT_TRUE(e.shown(*link) == after) << "the control waits for the posted refresh";
             settle();
             EXPECT_TRUE(e.shown(*link) == before);
             EXPECT_EQ(t.steps(), 0) << "the refresh records nothing";
             // The undone step stays in the history for redo, so size is 1 while no step is done.
             // Had the refresh counted as an edit, a step would be done again.
             EXPECT_EQ(t.history().size(), 1);
           }
         }
       }},
      {"after the panel is deleted its controls are reached no more",
       [](T& t) {
         // Counts are compared with those before the panel. It adds four links, for visible,
         // density, mode and placed, and two graph observers, one for each list editor.
         const int links = t.links().liveLinks();
         const int observers = t.scene.graph.observerCount();
         QPointer<ListTestPanel> panel =
             new ListTestPanel(t.host.get(), t.app.get(), t.owner.get(), &t.scene);
         settle();
         EXPECT_EQ(t.links().liveLinks(), links + 4);
         EXPECT_TRUE(t.links().isObserving(t.owner.get()));
         EXPECT_EQ(t.scene.graph.observerCount(), observers + 2);
         delete panel.data();
         EXPECT_EQ(t.links().liveLinks(), links);
         EXPECT_FALSE(t.links().isObserving(t.owner.get()));
         EXPECT_EQ(t.scene.graph.observerCount(), observers);
         // A property change and a graph change, each followed by what would be a refresh, now
         // find no panel. The connection is removed again so the list is left empty.
         t.props().density->setFloat(4.0f);
         t.scene.graph.connect(t.source(t.crate), t.slot(kTargetsSlot), 0);
         settle();
         t.scene.graph.removeAllConnections(t.slot(kTargetsSlot));
         // Once more where freed blocks are scribbled over.
         testsupport::ChildProcess::Options options;
         // The first variable lifts the child's skip and the offscreen platform spares it a
         // display. The two malloc settings are glibc's: freed bytes are overwritten with 165, so
         // a use of the deleted controls reads garbage instead of their old, still plausible
         // contents.
         options.set = {{"SOLVANE_PANEL_CHILD", "1"},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"MALLOC_PERTURB_", "165"},
                        {"MALLOC_CHECK_", "3"}};
         const testsupport::SelfTestRun run = testsupport::runSelfTest(
             "FrameTest.ChildChangesAfterThePanelWent", options, t.folder.path(), 120);
         ASSERT_TRUE(run.started);
         EXPECT_TRUE(run.passed()) << run.out << run.err;
       }},
      {"after the object discards its properties the panel leaves its observer table alone",
       [](T& t) {
         auto* panel = new ListTestPanel(t.host.get(), t.app.get(), t.owner.get(), &t.scene);
         ZUtils::Table<zvdx::PropertyObserver*, 100>& table = t.owner->observers;
         const auto entriesOfPanel = [&] {
           int n = 0;
           // The panel has several base classes; the comparison converts it to its observer base,
           // whose address is the one the table holds.
           for (zvdx::PropertyObserver* o : table) n += o == panel ? 1 : 0;
           return n;
         };
         EXPECT_TRUE(panel->isRegistered());
         EXPECT_EQ(entriesOfPanel(), 1);
         // The case before left 4, so this is a real change, and it reaches the panel directly,
         // without waiting for posted events.
         t.props().density->setFloat(6.0f);
         ASSERT_EQ(panel->changed.size(), 1u);
         EXPECT_EQ(panel->changed[0], t.props().density);
         // Another observer of the same object must not enter the panel a second time.
         ObjectPanelObserver second(t.owner.get());
         EXPECT_EQ(entriesOfPanel(), 1) << "registered once";

         // Tells the observers that the properties go. The panel has to count it and drop its
         // registration now, because later it may no longer reach into the object.
         t.owner->notifyPropertiesDestroyed(t.owner->properties);
         EXPECT_EQ(panel->discarded, 1);
         EXPECT_FALSE(panel->isRegistered());
         EXPECT_EQ(entriesOfPanel(), 0);
         // The panel's address in the table stands for whatever took its
         // place there since: the panel's end must not touch it.
         zvdx::PropertyObserver* const entry = panel;
         table.append(entry);
         const int count = table.count;
         delete panel;
         // The next lines index the last entry, so a changed count has to stop the case here.
         ASSERT_EQ(table.count, count);
         EXPECT_EQ(table[count - 1], entry);
         // The entry points to a deleted panel; clearing it keeps later notifications of the owner
         // from calling through it.
         table[count - 1] = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the old host takes its pages and panels along, which also ends their links before
    // the next case counts any.
    host = std::make_unique<QWidget>();  // the pages of the case before go
    c.run(*this);
  }
}

}  // namespace
}  // namespace paneltest
