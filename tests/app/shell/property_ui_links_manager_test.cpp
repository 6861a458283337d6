// The links between described properties and widgets: the mixed state of a
// multi-selection, batched refreshes, undo steps and their merging, links
// that record nothing, and links dissolved with their widgets.
#include "app/wiring/property_ui_links_manager.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/project/core_props_change_action.h"
#include "app/shell/tovira_app.h"
#include "app/project/undo_stack.h"
#include "support/driven_undo_clock.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"

namespace {

// Counts the manager's refresh events.
struct RefreshEventCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Type(PropertyUILinksManager::kRefreshEvent)) ++count;
    // Returning false passes the event on, so counting a refresh does not swallow it before the
    // manager handles it.
    return false;
  }
};

// Counts the values the spin box formats for its display.
class CountingSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  // Qt calls this virtual whenever the box builds its display text, so the count shows how often
  // the widget was really updated.
  QString textFromValue(double v) const override {
    ++formatted;
    return QDoubleSpinBox::textFromValue(v);
  }
  // Mutable because textFromValue is const in Qt's interface and still has to count.
  mutable int formatted = 0;
};

// Sets up two owners of the same described class, one panel with a label and a spin box, and a
// counter on the manager's events. Tests link the box to both owners through linkBoth, then change
// either side and compare values, texts and undo steps.
class PropertyLinksTest : public ::testing::Test {
 protected:
  PropertyLinksTest() {
    // Qt needs an application object before the first widget is created, and the constructor body
    // makes several.
    testsupport::testApplication();
    // Both variables are set before ToviraApp is built, so whatever it looks up through them from
    // then on lands in the temporary folder.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
    app = std::make_unique<ToviraApp>();
    links = app->propertyLinks();
    classSpec.className = descs.getClass("TestLight");
    descs.addPropertyDesc(classSpec, -1, "intensity", zvdx::Variant(1.0f), nullptr)->setLabel("Intensity");
    descs.addPropertyDesc(classSpec, -1, "range", zvdx::Variant(5.0f), nullptr)->setLabel("Range");
    descs.addPropertyDesc(classSpec, -1, "id", zvdx::Variant(int32_t(3)), nullptr)->flags =
        zvdx::PropertyDesc::ReadOnly;
    // Both owners get their properties from the same descriptions, so each starts with intensity
    // 1, range 5 and id 3.
    for (zvdx::PropertyOwner* o : {&first, &second}) {
      o->className = classSpec.className;
      EXPECT_TRUE(descs.createProperties(classSpec.className, o->properties, nullptr));
    }
    panel = std::make_unique<QWidget>();
    label = new QLabel(panel.get());
    spin = new CountingSpinBox(panel.get());
    spin->setRange(0, 100);
    links->installEventFilter(&events);
  }
  // The widgets go first, while the counter, the link tables, the owners and the application all
  // still exist. Left to member order, events would be destroyed before panel.
  ~PropertyLinksTest() override { panel.reset(); }

  zvdx::Property& intensity(zvdx::PropertyOwner& o) { return *o.properties.find("intensity"); }
  // One spin box over the intensity of both owners.
  UIData* linkBoth(int flags = 0) {
    UIData t;
    t.kind = 5;
    t.label = label;
    t.widget = spin;
    t.flags = flags;
    t.group = &group;
    // The first property creates the link, and linkProperties then adds the second owner's
    // matching property through the shared group tables. Both calls must therefore get the same
    // group.
    UIData* link = links->linkUI(t, &intensity(first));
    links->linkProperties(second.properties, &group);
    // Refreshes are posted events. Delivering them here means the widget already shows the values
    // when the caller gets the link.
    QCoreApplication::processEvents();
    return link;
  }
  int undoSteps() const { return app->undoStack()->doneCount(); }

  testsupport::TempFolder folder;
  std::unique_ptr<ToviraApp> app;
  zvdx::PropertyDescriptionsManager descs;
  zvdx::PropertyClassSpec classSpec;
  zvdx::PropertyOwner first, second;
  PropertyUILinksManager* links = nullptr;  // the application's
  // The links are made with a pointer to these tables, so they are a member and outlive the
  // panel's widgets.
  PropertyLinkTables group;
  std::unique_ptr<QWidget> panel;
  QLabel* label = nullptr;
  CountingSpinBox* spin = nullptr;
  RefreshEventCounter events;
};

TEST_F(PropertyLinksTest, DifferentValuesShowMixedAndTypingSetsAllInOneUndoStep) {
  intensity(first).setFloat(10);
  intensity(second).setFloat(20);
  linkBoth();
  EXPECT_EQ(spin->text(), QStringLiteral("<mixed>"));
  EXPECT_EQ(label->text(), QStringLiteral("Intensity"));

  // Selecting everything makes the first key replace the "<mixed>" text instead of being inserted
  // into it.
  spin->selectAll();
  // The box reports a value after each key, first 1 and then 15. Both edits have to merge for the
  // single step checked below.
  QTest::keyClicks(spin, "15");
  EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 15);
  EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 15);
  EXPECT_EQ(undoSteps(), 1);
  EXPECT_STREQ(app->undoStack()->newestDone()->name(), "Change 'Intensity' and 1 more");
  QCoreApplication::processEvents();
  // Qt shows the special text whenever the value equals the minimum, so a leftover "<mixed>" would
  // also appear for a plain 0.
  EXPECT_TRUE(spin->specialValueText().isEmpty());
  EXPECT_EQ(spin->text(), QStringLiteral("15.000"));

  // Each property has its own old value in the step, which is why one undo can bring back 10 and
  // 20 and with them the mixed state.
  ASSERT_TRUE(app->undoStack()->undo());
  EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 10);
  EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 20);
  QCoreApplication::processEvents();
  EXPECT_EQ(spin->text(), QStringLiteral("<mixed>"));
}

TEST_F(PropertyLinksTest, ManyChangesFromCodeGiveOneRefreshEventAndOneUpdate) {
  linkBoth();
  // Linking causes refreshes of its own, so both counters restart here.
  events.count = 0;
  spin->formatted = 0;
  for (int i = 1; i <= 10; ++i) {
    intensity(first).setFloat(float(i));
    intensity(second).setFloat(float(i));
  }
  // The twenty changes above leave the widget untouched until the event loop runs; then one event
  // covers them all and formats just the last value, 10.
  EXPECT_EQ(spin->formatted, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(events.count, 1);
  EXPECT_EQ(spin->formatted, 1);
  EXPECT_EQ(spin->text(), QStringLiteral("10.000"));
  EXPECT_EQ(undoSteps(), 0) << "changes from code are not the user's edits";
}

TEST_F(PropertyLinksTest, EditsWithinASecondMergeIntoOneUndoStep) {
  linkBoth();
  const testsupport::DrivenUndoClock clock;
  // The box already shows the default 1, so setting 1.0 changes nothing. The edits to 2, 3 and 4
  // follow while the driven clock stands still and form one step from 1 to 4.
  for (double v : {1.0, 2.0, 3.0, 4.0}) spin->setValue(v);
  EXPECT_EQ(undoSteps(), 1);
  // After this gap the edit to 5 no longer joins the step before it, so the first undo gives 4 and
  // the second gives 1.
  clock.pass(1100);
  spin->setValue(5.0);
  EXPECT_EQ(undoSteps(), 2);
  ASSERT_TRUE(app->undoStack()->undo());
  EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 4);
  ASSERT_TRUE(app->undoStack()->undo());
  EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 1) << "the merged step undoes to before the drag";
}

TEST_F(PropertyLinksTest, NoUndoLinksAndExcludedListsChangeWithoutRecording) {
  struct Case {
    const char* what;
    int flags;
    bool excludeBoth;
  };
  for (const Case& c : {Case{"link flag 0x08", UIData::NoUndo, false}, Case{"excluded lists", 0, true}}) {
    SCOPED_TRACE(c.what);
    if (c.excludeBoth) {
      // The exclusion is keyed by the address of a property list, so each owner's list has to be
      // entered separately.
      links->undoExcluded.insert(&first.properties);
      links->undoExcluded.insert(&second.properties);
    }
    linkBoth(c.flags);
    spin->setValue(42.0);
    EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 42);
    EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 42);
    EXPECT_EQ(undoSteps(), 0);
    // The second owner still holds 42, so 7 here makes the values differ.
    intensity(first).setFloat(7);
    QCoreApplication::processEvents();
    EXPECT_EQ(spin->text(), QStringLiteral("<mixed>")) << "the widget still follows";
    links->undoExcluded.clear();
    // A fresh panel for the next case.
    panel = std::make_unique<QWidget>();
    // Replacing the panel deleted its old label and spin box, so both raw pointers must be set
    // again before the next linkBoth uses them.
    label = new QLabel(panel.get());
    spin = new CountingSpinBox(panel.get());
    spin->setRange(0, 100);
  }
}

TEST_F(PropertyLinksTest, DestroyingThePanelDissolvesItsLinksAndStopsObserving) {
  linkBoth();
  EXPECT_EQ(links->liveLinks(), 1);
  EXPECT_EQ(links->liveNodes(), 2);
  ASSERT_TRUE(links->isObserving(&first));
  ASSERT_EQ(first.observers.count, 1);
  ASSERT_EQ(first.observers[0], links);

  panel.reset();
  EXPECT_EQ(links->liveLinks(), 0);
  EXPECT_EQ(links->liveNodes(), 0);
  EXPECT_FALSE(links->isObserving(&first));
  EXPECT_FALSE(links->isObserving(&second));
  // The observer's slot is set to null rather than checked for removal, so code walking the
  // observers has to expect null entries.
  EXPECT_EQ(first.observers[0], nullptr);
  events.count = 0;
  intensity(first).setFloat(3);
  QCoreApplication::processEvents();
  EXPECT_EQ(events.count, 0);
}

TEST_F(PropertyLinksTest, RemovedPropertiesLeaveTheLinkWithItsWidgets) {
  linkBoth();
  first.clearProperties();
  // A node stands for one linked property and a link for the widget. Clearing one owner's
  // properties takes the nodes from 2 to 1 but leaves the link to serve the other owner.
  EXPECT_EQ(links->liveNodes(), 1);
  EXPECT_FALSE(links->isObserving(&first));
  EXPECT_EQ(links->liveLinks(), 1);
  spin->setValue(9.0);
  EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 9);
  panel.reset();
  EXPECT_EQ(links->liveLinks(), 0);
}

TEST_F(PropertyLinksTest, UnlinkedPropertiesNoLongerFollowTheWidget) {
  linkBoth();
  links->unlinkProperties(second.properties, &group);
  EXPECT_EQ(links->liveNodes(), 1);
  EXPECT_FALSE(links->isObserving(&second));
  spin->setValue(30.0);
  EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 30);
  // The second intensity keeps its default 1 because the edit to 30 no longer reaches it.
  EXPECT_FLOAT_EQ(intensity(second).value.floatValue(), 1);
}

TEST_F(PropertyLinksTest, ScopeGuardRecordsProgrammaticEditsAsOneStep) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    const int before = undoSteps();
    {
      PropertyUndoAndStatesRAII guard(app.get(), &first, enabled);
      intensity(first).setFloat(2);
      intensity(first).setFloat(3);
    }
    EXPECT_EQ(undoSteps(), before + (enabled ? 1 : 0));
    // Once the guard's scope has ended, the owner has either no observer entries or an empty first
    // slot, whether or not recording was enabled.
    EXPECT_EQ(first.observers.count > 0 && first.observers[0] != nullptr, false);
  }
  // The step recorded in the first round goes from 1 to 3. The second round leaves no step, so
  // this undo restores 1 directly.
  ASSERT_TRUE(app->undoStack()->undo());
  EXPECT_FLOAT_EQ(intensity(first).value.floatValue(), 1);
}

TEST_F(PropertyLinksTest, ActionsMergeOnlyForTheSamePropertiesOrWhileAccumulating) {
  zvdx::Property* a = &intensity(first);
  zvdx::Property* b = first.properties.find("range");
  struct Case {
    const char* what;
    std::vector<zvdx::Property*> top, next;
    bool accumulating;
    bool merges;
  };
  const Case cases[] = {
      {"same property", {a}, {a}, false, true},
      {"other property", {a}, {b}, false, false},
      {"one more property", {a}, {a, b}, false, false},
      {"other property while accumulating", {a}, {b}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorePropsChangeAction top, next;
    for (zvdx::Property* p : c.top) top.addChange(p, zvdx::Variant(0.0f), zvdx::Variant(1.0f), 5);
    for (zvdx::Property* p : c.next) next.addChange(p, zvdx::Variant(1.0f), zvdx::Variant(2.0f), 5);
    top.setCombining(c.accumulating);
    // A result of 0 from merge means that the next action was taken in.
    EXPECT_EQ(top.merge(&next) == 0, c.merges);
  }
  CorePropsChangeAction single;
  single.addChange(b, zvdx::Variant(5.0f), zvdx::Variant(6.0f), 5);
  // A second change to the same property updates its entry instead of adding one: 5 to 6 and then
  // 6 to 7 become 5 to 7.
  single.addChange(b, zvdx::Variant(6.0f), zvdx::Variant(7.0f), 5);
  single.finalize();
  EXPECT_STREQ(single.name(), "Change 'Range'");
  ASSERT_EQ(single.changeCount(), 1);
  EXPECT_FLOAT_EQ(single.changes()[0].oldValue.floatValue(), 5) << "the first old value stays";
  EXPECT_FLOAT_EQ(single.changes()[0].newValue.floatValue(), 7);
}

TEST_F(PropertyLinksTest, ReadOnlyChangesAreNeverRecorded) {
  {
    PropertyUndoAndStatesRAII guard(app.get(), &first, true);
    // The same guard records ordinary edits, so the missing step comes from the ReadOnly flag. The
    // new value 9 still stays.
    first.properties.find("id")->setInt(9);
  }
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_EQ(first.properties.find("id")->value.intValue(), 9);
}

TEST_F(PropertyLinksTest, AccumulatedEditsWaitOutsideTheUndoStack) {
  linkBoth();
  links->accumulate = true;
  const testsupport::DrivenUndoClock clock;
  spin->setValue(11.0);
  clock.pass(1100);
  // This edit comes after the gap that splits steps on the undo stack, yet it goes into the same
  // accumulated action.
  spin->setValue(12.0);
  EXPECT_EQ(undoSteps(), 0);
  ASSERT_TRUE(links->accumulatedAction);
  // Two edits of two properties give two entries, one per property, not four.
  EXPECT_EQ(links->accumulatedAction->changeCount(), 2);
  links->accumulate = false;
  links->accumulatedAction.reset();
}

}  // namespace
