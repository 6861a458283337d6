// The widgets the links build for described properties: the kind each
// property gets, read-only texts, the mixed states, unit and modified
// markers in labels, clamped ranges, group-box margins, a hosted enabling
// check box, and file links with their recent-files menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/project/undo_stack.h"
#include "app/props/tovira_widgets.h"
#include "app/shell/recent_files_and_menu.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/wiring/property_ui_links_manager.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"

namespace {

// Describes one property for each kind of widget and gives two owners a full set. A test picks a
// property by name, lets the manager build its widget in the grid through the cursor, and then
// drives either the property or the widget and checks the other side.
class PropertyWidgetsTest : public ::testing::Test {
 protected:
  PropertyWidgetsTest() {
    // Set before the application is built, so that what it looks up through this variable is in
    // the temporary folder.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    app = std::make_unique<ToviraApp>();
    links = app->propertyLinks();
    classSpec.className = descs.getClass("TestWidgets");
    add("flag", zvdx::Variant(false));
    add("count", zvdx::Variant(int32_t(0)));
    add("amount", zvdx::Variant(1.0f));
    zvdx::PropertyDesc* mode = add("mode", zvdx::Variant(int32_t(0)));
    mode->addEnumItem("First", 0, nullptr);
    // The item's value 7 differs from its index 1, so a test can tell whether the combo box writes
    // the value or the position.
    mode->addEnumItem("Second", 7, nullptr);
    add("tint", zvdx::Variant(ZUtils::Color(1, 0, 0)));
    add("day", zvdx::Variant(zvdx::Variant::DateValue{}));
    add("hour", zvdx::Variant(zvdx::Variant::TimeValue{}));
    add("place", zvdx::Variant(ZUtils::Vector2(0, 0)));
    // The filter is what sets this text property apart from "name" below, which has none and gets
    // no widget.
    add("path", zvdx::Variant(""))->addFileFilter("*.txt");
    add("name", zvdx::Variant("plain"));
    zvdx::PropertyDesc* pixels = add("pixels", zvdx::Variant(int32_t(0)));
    pixels->flags = zvdx::PropertyDesc::ReadOnly;
    pixels->setSuffix(" px");
    zvdx::PropertyDesc* metres = add("metres", zvdx::Variant(0.0f));
    metres->flags = zvdx::PropertyDesc::ReadOnly;
    metres->setSuffix(" m");
    zvdx::PropertyDesc* size = add("size", zvdx::Variant(2.0f));
    size->setSuffix(" cm");
    // Variant 0 is the plain label and suffix set above; 1 and 2 replace both for properties
    // switched to them.
    size->setTextVariant(1, "Size in inches", " in", "Inches");
    size->setTextVariant(2, "Size in metres", " m", "Metres");
    size->textVariants[1].hasTooltip = true;
    add("quiet", zvdx::Variant(0.0f))->flags = zvdx::PropertyDesc::AlwaysSave;
    // The range reaches ten times beyond the limit of one million that the spin box test expects.
    add("wide", zvdx::Variant(int32_t(0)))->setRange(zvdx::Variant(int32_t(-10000000)), zvdx::Variant(int32_t(10000000)));
    for (zvdx::PropertyOwner* o : {&first, &second}) {
      o->className = classSpec.className;
      EXPECT_TRUE(descs.createProperties(classSpec.className, o->properties, nullptr));
    }
    grid = new QGridLayout(&panel);
    cursor.grid = grid;
    cursor.group = &group;
  }

  // Describes one property and returns its description for further settings. The label is the name
  // with its first letter in upper case, so "flag" becomes "Flag", which the label checks rely on.
  // The name must not be empty.
  zvdx::PropertyDesc* add(const char* name, const zvdx::Variant& value) {
    zvdx::PropertyDesc* d = descs.addPropertyDesc(classSpec, -1, name, value, nullptr);
    const std::string label = std::string(1, char(std::toupper(name[0]))) + (name + 1);
    d->setLabel(label.c_str());
    return d;
  }
  // The result of find is dereferenced unchecked, so the name has to be one of those described in
  // the constructor.
  zvdx::Property& of(zvdx::PropertyOwner& o, const char* name) { return *o.properties.find(name); }
  // A widget for the property of the first owner, shared with the second's.
  UIData* linkBoth(const char* name, int placement = PlaceAuto, RecentFilesAndMenu* recent = nullptr) {
    // The widget is built for the first owner's property at the cursor. The second owner's joins
    // through the same group, and the posted refresh is delivered before the link is returned.
    UIData* link = links->createAndLinkUI(cursor, &of(first, name), placement, true, recent);
    links->linkProperties(second.properties, &group);
    QCoreApplication::processEvents();
    return link;
  }
  int undoSteps() const { return app->undoStack()->doneCount(); }

  QApplication& qtApp = testsupport::testApplication();  // before any widget
  testsupport::TempFolder folder;
  std::unique_ptr<ToviraApp> app;
  PropertyUILinksManager* links = nullptr;
  zvdx::PropertyDescriptionsManager descs;
  zvdx::PropertyClassSpec classSpec;
  zvdx::PropertyOwner first, second;
  PropertyLinkTables group;
  // Declared after the application, the owners and the group, so it is destroyed before them and
  // its widgets can still dissolve their links.
  QWidget panel;
  QGridLayout* grid = nullptr;
  // Carries the next free row, the flags for new links and a separator waiting for its link from
  // one call to the next, so the order of calls decides the layout.
  PanelGridCursor cursor;
};

TEST_F(PropertyWidgetsTest, EachPropertyGetsTheWidgetOfItsKindAndPlace) {
  struct Case {
    const char* name;
    int cursorFlags;
    int kind;
    bool hasWidget;
    bool hasLabel;
    // The grid column that must hold the widget: 0 for those that carry their own text or inner
    // label, 1 for those with a separate label. The -1 is not read, since that case has no widget.
    int widgetColumn;
    // Null skips the class check, as for the slider-spinners.
    const char* widgetClass;
  };
  // The SliderSpinner flag changes the kind for a writable int or float, while an enum stays a
  // combo box and a read-only number stays a label. A plain text gets kind 0 and no widget, but
  // still a label and a row.
  const Case cases[] = {
      {"flag", 0, KindCheckBox, true, false, 0, "ToviraTristateCheckBox"},
      {"count", 0, KindIntSpinBox, true, true, 1, "QSpinBox"},
      {"count", UIData::SliderSpinner, KindIntSliderSpinner, true, true, 0, nullptr},
      {"amount", 0, KindFloatSpinBox, true, true, 1, "QDoubleSpinBox"},
      {"amount", UIData::SliderSpinner, KindFloatSliderSpinner, true, true, 0, nullptr},
      {"mode", UIData::SliderSpinner, KindComboBox, true, true, 1, "ToviraComboBox"},
      {"tint", 0, KindColor, true, true, 1, "ToviraColorButton"},
      {"day", 0, KindDate, true, true, 1, "ToviraDateWidget"},
      {"hour", 0, KindTime, true, true, 1, "ToviraTimeWidget"},
      {"place", 0, KindGeoLocation, true, true, 1, "ToviraGeoLocationWidget"},
      {"path", 0, KindFile, true, true, 1, "QPushButton"},
      {"pixels", UIData::SliderSpinner, KindLabel, true, true, 1, "QLabel"},
      {"name", 0, 0, false, true, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.cursorFlags));
    cursor.flags = c.cursorFlags;
    // Kept from before the call, because building the link moves the cursor on and the widget has
    // to be looked up in the row it was given.
    const int row = cursor.row;
    UIData* link = links->createAndLinkUI(cursor, &of(first, c.name));
    EXPECT_EQ(cursor.row, row + 1);
    EXPECT_EQ(link->kind, c.kind);
    EXPECT_EQ(link->flags, c.cursorFlags);
    ASSERT_EQ(link->widget != nullptr, c.hasWidget);
    // A slider-spinner under automatic placement has its inner label, which
    // becomes the link's.
    EXPECT_EQ(link->label != nullptr, c.hasLabel);
    if (!c.hasWidget) continue;
    if (c.widgetClass) EXPECT_TRUE(link->widget->inherits(c.widgetClass)) << link->widget->metaObject()->className();
    QLayoutItem* item = grid->itemAtPosition(row, c.widgetColumn);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->widget(), link->widget);
    if (c.kind == KindFile) {
      EXPECT_TRUE(link->label->inherits("ToviraClickableLabel"));
      EXPECT_EQ(link->widget->width(), 20);
      EXPECT_TRUE(link->widget->property("tighter").toBool());
    }
  }
}

TEST_F(PropertyWidgetsTest, ReadOnlyNumbersShowGroupedDigitsOrThreeDecimalsAndTheirSuffix) {
  struct Case {
    const char* name;
    zvdx::Variant value;
    const char* text;
  };
  const Case cases[] = {
      {"pixels", zvdx::Variant(int32_t(1234567)), "1,234,567  px"},
      {"metres", zvdx::Variant(0.5f), "0.500  m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    of(first, c.name).setValue(c.value);
    of(second, c.name).setValue(c.value);
    UIData* link = linkBoth(c.name);
    // The suffix " px" already begins with a space and the label puts another before it, so
    // 1234567 reads "1,234,567  px" with two spaces.
    EXPECT_EQ(qobject_cast<QLabel*>(link->widget)->text().toStdString(), c.text);
    // The second owner gets 1, which differs from both table values, in the variant type its
    // property holds. The mixed text then stands alone, without the suffix.
    of(second, c.name).setValue(zvdx::Variant(c.value.type == zvdx::Variant::Int ? zvdx::Variant(int32_t(1))
                                                                                  : zvdx::Variant(1.0f)));
    QCoreApplication::processEvents();
    EXPECT_EQ(qobject_cast<QLabel*>(link->widget)->text(), QStringLiteral("<mixed>"));
  }
}

TEST_F(PropertyWidgetsTest, AMixedBoolIsPartialAndAClickChecksItAndSetsEveryProperty) {
  // The second flag keeps its default false, so the two differ.
  of(first, "flag").setValue(zvdx::Variant(true));
  UIData* link = linkBoth("flag");
  auto* box = qobject_cast<QCheckBox*>(link->widget);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Flag"));
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  // From the partial state a click goes to checked. Both properties end up true, although the
  // first already was, and the whole click is one undo step.
  box->click();
  EXPECT_EQ(box->checkState(), Qt::Checked);
  EXPECT_TRUE(of(first, "flag").value.boolValue());
  EXPECT_TRUE(of(second, "flag").value.boolValue());
  EXPECT_EQ(undoSteps(), 1);
  box->click();
  EXPECT_EQ(box->checkState(), Qt::Unchecked) << "a click never makes it partial";
  EXPECT_FALSE(of(second, "flag").value.boolValue());
}

TEST_F(PropertyWidgetsTest, DifferentUnitsShowTheValueWithoutSuffixAndMarkTheLabel) {
  UIData* link = linkBoth("size");
  auto* spin = qobject_cast<QDoubleSpinBox*>(link->widget);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(link->label->text(), QStringLiteral("Size"));
  EXPECT_EQ(spin->suffix(), QStringLiteral(" cm"));
  // The link shows the texts of its first property, the one linked last.
  of(second, "size").setTextVariant(1);
  QCoreApplication::processEvents();
  // One property now has its size in inches and the other in centimetres. The dots mark that the
  // label does not hold for both, and the suffix is dropped because either unit would be wrong for
  // one of them.
  EXPECT_EQ(link->label->text(), QStringLiteral("Size in inches ..."));
  EXPECT_EQ(spin->suffix(), QString());
  EXPECT_EQ(spin->text(), QStringLiteral("2.000")) << "equal values still show";
  // Both properties now use variant 1, so the dots go and the common suffix returns.
  of(first, "size").setTextVariant(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(link->label->text(), QStringLiteral("Size in inches"));
  EXPECT_EQ(spin->suffix(), QStringLiteral(" in"));
  // The tooltip shows because the constructor set hasTooltip for variant 1.
  EXPECT_EQ(spin->toolTip(), QStringLiteral("Inches"));
}

TEST_F(PropertyWidgetsTest, AModifiedPropertyIsMarkedUnlessItsDescriptionSaysNot) {
  struct Case {
    const char* name;
    const char* marked;
    const char* plain;
  };
  // The "quiet" property differs through its AlwaysSave flag, which keeps the star off its label
  // even when it is modified.
  for (const Case& c : {Case{"amount", "Amount *", "Amount"}, Case{"quiet", "Quiet", "Quiet"}}) {
    SCOPED_TRACE(c.name);
    UIData* link = linkBoth(c.name);
    zvdx::Property& p = of(second, c.name);
    // The flag is added to those already set, and through setFlags, after which the link's label
    // is expected to follow.
    p.setFlags(p.flags | zvdx::Property::Modified);
    QCoreApplication::processEvents();
    EXPECT_EQ(link->label->text(), QString::fromLatin1(c.marked));
    // Clears just the modified bit, and the label must lose its star again.
    p.setFlags(p.flags & ~uint32_t(zvdx::Property::Modified));
    QCoreApplication::processEvents();
    EXPECT_EQ(link->label->text(), QString::fromLatin1(c.plain));
  }
}

TEST_F(PropertyWidgetsTest, SpinBoxRangesStopAtOneMillionUnlessTheLinkKeepsItsOwn) {
  for (int flags : {0, int(UIData::KeepRanges)}) {
    SCOPED_TRACE(flags);
    cursor.flags = flags;
    UIData* link = linkBoth("wide");
    auto* spin = qobject_cast<QSpinBox*>(link->widget);
    ASSERT_NE(spin, nullptr);
    // The described range of ten million either way is cut to one million. With KeepRanges the box
    // keeps the 0 to 99 that a QSpinBox starts with.
    EXPECT_EQ(spin->minimum(), flags ? 0 : -1000000);
    EXPECT_EQ(spin->maximum(), flags ? 99 : 1000000);
  }
}

TEST_F(PropertyWidgetsTest, AGroupBoxTopMarginFollowsItsValue) {
  QGridLayout* content = links->createGroupBoxLink(cursor, &of(first, "flag"));
  ASSERT_NE(content, nullptr);
  // The call returns the layout for the box's content, so the group box itself is reached as that
  // layout's parent.
  auto* box = qobject_cast<QGroupBox*>(content->parentWidget());
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isCheckable());
  // The title is filled in by the posted refresh, so it is checked after the events have run.
  QCoreApplication::processEvents();
  EXPECT_EQ(box->title(), QStringLiteral("Flag"));
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    of(first, "flag").setValue(zvdx::Variant(on));
    QCoreApplication::processEvents();
    // A checked box has a top margin of 35 and no minimum height. Unchecked, the margin drops to
    // 10 like the other sides and the minimum height of 35 takes over.
    EXPECT_EQ(content->contentsMargins(), on ? QMargins(10, 35, 10, 10) : QMargins(10, 10, 10, 10));
    EXPECT_EQ(box->minimumHeight(), on ? 0 : 35);
    EXPECT_EQ(box->isChecked(), on);
  }
  // The loop ended with false, so this is a real change and the box has something to write.
  box->setChecked(true);
  EXPECT_TRUE(of(first, "flag").value.boolValue()) << "the box writes its property";
}

TEST_F(PropertyWidgetsTest, AHostedEnablingCheckBoxStaysUsableWhenTheSliderIsDisabled) {
  cursor.flags = UIData::SliderSpinner | UIData::DisableWhenInactive;
  // The first property gets the check box and the second the slider-spinner that hosts it, so
  // together they take one row and the cursor ends at 1.
  const auto [check, slider] = links->createAndLinkUIPair(cursor, &of(first, "flag"), &of(first, "amount"));
  ASSERT_EQ(check->kind, KindCheckBox);
  ASSERT_EQ(slider->kind, KindFloatSliderSpinner);
  EXPECT_TRUE(slider->hostsAnotherWidget);
  auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(slider->widget);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->hostedWidget(), check->widget);
  EXPECT_EQ(cursor.row, 1);
  // With DisableWhenInactive an inactive property leaves its widgets visible but disabled; without
  // the flag they are hidden, as the separator test shows.
  of(first, "amount").setActive(false);
  QCoreApplication::processEvents();
  // The slider and the spin box are disabled one by one. Qt disables children along with their
  // parent, so switching off the whole widget would also take a check box inside it, and the user
  // could not enable it again.
  EXPECT_FALSE(s->slider()->isEnabled());
  EXPECT_FALSE(s->spinBox()->isEnabled());
  EXPECT_TRUE(check->widget->isEnabled());
  of(first, "amount").setActive(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(s->slider()->isEnabled());
}

TEST_F(PropertyWidgetsTest, SliderSpinnerEditsAndValuesBeyondTheSliderRange) {
  cursor.flags = UIData::SliderSpinner;
  UIData* link = linkBoth("amount");
  auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(link->widget);
  ASSERT_NE(s, nullptr);
  // Narrowed after linking, so that 25 lies outside the range when the next refresh arrives.
  s->slider()->setValueRange(0, 10);
  of(first, "amount").setFloat(25);
  of(second, "amount").setFloat(25);
  QCoreApplication::processEvents();
  // 25 is above the maximum of 10, so the range grows to 2 x 25 = 50 and the handle can stand at
  // 25 instead of stopping at the end.
  EXPECT_DOUBLE_EQ(s->slider()->rangeMax(), 50.0) << "the range widens to twice the value";
  EXPECT_DOUBLE_EQ(s->slider()->sliderValue(), 25.0);
  s->spinBox()->setValue(4.0);
  EXPECT_FLOAT_EQ(of(first, "amount").value.floatValue(), 4);
  EXPECT_FLOAT_EQ(of(second, "amount").value.floatValue(), 4);
  // The two values set from code are not recorded, so the edit to 4 is the one step, and it covers
  // both properties.
  EXPECT_EQ(undoSteps(), 1);
}

TEST_F(PropertyWidgetsTest, OtherKindsShowAndWriteTheirValues) {
  UIData* combo = linkBoth("mode");
  UIData* color = linkBoth("tint");
  UIData* date = linkBoth("day");
  auto* box = qobject_cast<QComboBox*>(combo->widget);
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), 0);
  box->setCurrentIndex(1);
  // Index 1 is the item "Second", whose value 7 is written rather than its position.
  EXPECT_EQ(of(second, "mode").value.intValue(), 7);
  // The first owner now has 0 and the second 7. A combo box has no item for that, so the mixed
  // state is an empty selection.
  of(first, "mode").setInt(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(box->currentIndex(), -1) << "mixed";

  auto* button = qobject_cast<ToviraColorButton*>(color->widget);
  EXPECT_EQ(button->color(), QColor::fromRgbF(1, 0, 0));
  button->setColor(QColor::fromRgbF(0, 0, 1));
  // The button's new colour reaches the second owner too, though its link was created from the
  // first one's property.
  EXPECT_FLOAT_EQ(of(second, "tint").value.colorValue().b, 1.0f);

  auto* fields = qobject_cast<ToviraDateWidget*>(date->widget);
  // Both owners get the same date, as different ones would be a mixed state instead of numbers in
  // the fields.
  for (zvdx::PropertyOwner* o : {&first, &second})
    of(*o, "day").setValue(zvdx::Variant(zvdx::Variant::DateValue{24, 12, 2026}));
  QCoreApplication::processEvents();
  // Field 1 holds the month and field 2 the year.
  EXPECT_EQ(fields->spinBox(1)->value(), 12);
  EXPECT_EQ(fields->spinBox(2)->value(), 2026);
}

TEST_F(PropertyWidgetsTest, AnAttachedSeparatorHidesWithItsLinkAndIndentsFollowTheKind) {
  links->addSeparator(cursor, true);
  ASSERT_NE(cursor.pendingSeparator, nullptr);
  // Kept here because the next link takes the separator over and clears the cursor's pointer.
  QObject* line = cursor.pendingSeparator;
  UIData* spin = linkBoth("amount");
  EXPECT_EQ(spin->attachedSeparator, line);
  EXPECT_EQ(cursor.pendingSeparator, nullptr);
  // The separator took row 0 and the spin box row 1, so the next free row is 2.
  EXPECT_EQ(cursor.row, 2) << "the separator has a row of its own";
  // Qt reports a widget as visible only when its parents are shown as well. Without this the
  // checks for hidden widgets would pass for the wrong reason and those for visible ones would
  // fail.
  panel.show();
  // Both properties have to be inactive before the link hides; one active property is enough to
  // bring it back along with its separator.
  of(first, "amount").setActive(false);
  of(second, "amount").setActive(false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(spin->widget->isVisible());
  EXPECT_FALSE(qobject_cast<QWidget*>(line)->isVisible());
  of(second, "amount").setActive(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(spin->widget->isVisible()) << "one active property shows the link";
  EXPECT_TRUE(qobject_cast<QWidget*>(line)->isVisible());
  // The link must drop its pointer when the separator is deleted from outside, or its next change
  // of visibility would use a dead widget.
  delete line;
  EXPECT_EQ(spin->attachedSeparator, nullptr);

  UIData* check = linkBoth("flag");
  // The indent goes where the text is: a check box gets it in its own style sheet, a spin box on
  // its separate label, and a slider-spinner as the indent of its inner label.
  PropertyUILinksManager::indentWidget(*check);
  EXPECT_EQ(check->widget->styleSheet(), QStringLiteral("QCheckBox {padding-left: 19}"));
  PropertyUILinksManager::indentWidget(*spin);
  EXPECT_EQ(spin->label->styleSheet(), QStringLiteral("QLabel {padding-left: 19}"));
  cursor.flags = UIData::SliderSpinner;
  UIData* slider = linkBoth("size");
  PropertyUILinksManager::indentWidget(*slider);
  EXPECT_EQ(dynamic_cast<ToviraFloatSliderSpinner*>(slider->widget)->labelIndent(), 19);
}

TEST_F(PropertyWidgetsTest, ALinkedActionIsCheckableAndWritesItsBool) {
  QAction action(QStringLiteral("keep"), &panel);
  UIData t;
  t.action = &action;
  // Without this flag the action would be open to taking the property's texts; with it the menu
  // text "keep" must survive the refresh.
  t.flags = UIData::KeepTexts;
  links->linkUI(t, &of(first, "flag"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(action.isCheckable());
  EXPECT_EQ(action.text(), QStringLiteral("keep"));
  // Triggering a checkable action toggles it, so the default false becomes true and counts as one
  // user edit.
  action.trigger();
  EXPECT_TRUE(of(first, "flag").value.boolValue());
  EXPECT_EQ(undoSteps(), 1);
  // The other direction: a change from code unchecks the action at the next refresh.
  of(first, "flag").setValue(zvdx::Variant(false));
  QCoreApplication::processEvents();
  EXPECT_FALSE(action.isChecked());
}

// A recent list of three text files and a file link on it.
class PropertyFileLinksTest : public PropertyWidgetsTest {
 protected:
  PropertyFileLinksTest() : recent(QStringLiteral("RecentTest")) {
    // The newest file comes first in the list, so adding them in this order makes a.txt entry 0,
    // b.txt entry 1 and c.txt entry 2.
    for (const char* name : {"c.txt", "b.txt", "a.txt"}) {
      const QString path = QString::fromStdString(folder / name);
      QFile f(path);
      // The files are really created, since the dialog test below needs a path that can be
      // resolved on disk.
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      recent.add(path);
    }
  }
  QString entry(int i) const { return recent.files()[i]; }
  // Returns a copy, so that a path noted during a preview stays the same when the next preview
  // changes the property.
  std::string pathOf(zvdx::PropertyOwner& o) { return of(o, "path").value.stringValue().ptr(); }
  // Opens the menu through the label; `drive` runs as it shows, then it closes.
  void openMenu(UIData* link, const std::function<void(QMenu&)>& drive) {
    QMenu& menu = recent.menu();
    // The hook has to be in place before the click below, because the menu is filled, shown and
    // closed while that signal is being handled.
    const QMetaObject::Connection shown = QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu, drive] {
      drive(menu);
      // The close is posted, not called at once, since the menu is still about to show. It runs
      // from the event loop when the menu is open and ends it without any user.
      QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
    });
    emit qobject_cast<ToviraClickableLabel*>(link->label)->clicked();
    // The menu object is the same for each call, so a connection left behind would run an earlier
    // test step again at the next opening.
    QObject::disconnect(shown);
  }
  // The menu's entry of the list's file `i`, below the "Recent" header and
  // its separator.
  static QAction* recentEntry(QMenu& menu, int i) {
    const QList<QAction*> actions = menu.actions();
    // Looks for the header by its text, as its position depends on what stands above it. With the
    // header at 1 the separator is at 2 and file 2 at 1 + 2 + 2 = 5; the bound check keeps short
    // menus from being read past their end.
    for (int h = 0; h < actions.size(); ++h)
      if (actions[h]->text() == QStringLiteral("Recent") && h + 2 + i < actions.size())
        return actions[h + 2 + i];
    ADD_FAILURE() << "no Recent section";
    return nullptr;
  }
  RecentFilesAndMenu recent;
};

TEST_F(PropertyFileLinksTest, AnEmptyPathShowsNoFileAndAPathItsFileName) {
  UIData* link = linkBoth("path", PlaceAuto, &recent);
  EXPECT_EQ(link->label->text(), QStringLiteral("<no file>"));
  EXPECT_EQ(link->label->toolTip(), QStringLiteral("<no file>"));
  // Both owners get the same path, since different ones would be mixed. The label shortens it to
  // the file name and the tooltip keeps it whole.
  of(first, "path").setString(entry(0).toUtf8().constData());
  of(second, "path").setString(entry(0).toUtf8().constData());
  QCoreApplication::processEvents();
  EXPECT_EQ(link->label->text(), QStringLiteral("a.txt"));
  EXPECT_EQ(link->label->toolTip(), entry(0));
}

TEST_F(PropertyFileLinksTest, PreviewsWithoutAChoiceAreUndoneAndAChoiceIsOneStep) {
  // Set before linking and from code, so the path to return to is known and no undo step exists
  // yet.
  for (zvdx::PropertyOwner* o : {&first, &second}) of(*o, "path").setString("/before.txt");
  UIData* link = linkBoth("path", PlaceAuto, &recent);
  std::vector<std::string> previewed;
  openMenu(link, [&](QMenu& menu) {
    for (int i = 0; i < 3; ++i) {
      QAction* entry = recentEntry(menu, i);
      ASSERT_NE(entry, nullptr);
      // Hovering alone previews the file: the path is written to both properties at once, which
      // the note taken from the second owner shows.
      entry->hover();
      previewed.push_back(pathOf(second));
    }
  });
  EXPECT_EQ(previewed, (std::vector<std::string>{entry(0).toStdString(), entry(1).toStdString(),
                                                 entry(2).toStdString()}));
  // Closing the menu without a choice puts back the path from before the first preview, not that
  // of an earlier hover, and leaves neither an undo step nor an accumulated action.
  EXPECT_EQ(pathOf(first), "/before.txt");
  EXPECT_EQ(pathOf(second), "/before.txt");
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_FALSE(links->accumulatedAction);
  EXPECT_EQ(recent.menu().currentPath, QStringLiteral("/before.txt")) << "the path when it was filled";
  EXPECT_FALSE(recent.menu().chosen);

  openMenu(link, [&](QMenu& menu) {
    recentEntry(menu, 0)->hover();
    recentEntry(menu, 1)->hover();
    // The previews of entries 0 and 1 and this choice have to end as one step that leads from
    // "/before.txt" straight to entry 1.
    recentEntry(menu, 1)->trigger();
  });
  EXPECT_EQ(pathOf(first), entry(1).toStdString());
  EXPECT_EQ(pathOf(second), entry(1).toStdString());
  EXPECT_TRUE(recent.menu().chosen);
  ASSERT_EQ(undoSteps(), 1);
  ASSERT_TRUE(app->undoStack()->undo());
  EXPECT_EQ(pathOf(first), "/before.txt") << "one step back to before the menu";

  // A later menu closed without a choice keeps nothing of its previews.
  openMenu(link, [&](QMenu& menu) { recentEntry(menu, 2)->hover(); });
  EXPECT_EQ(pathOf(first), "/before.txt");
  // The undo above took the one step off the done side, and the discarded preview must not add
  // another.
  EXPECT_EQ(undoSteps(), 0);
  EXPECT_FALSE(recent.menu().chosen) << "cleared when filled again";
}

// The browse button's dialog starts in the folder of the list's most recent
// file; while the list is empty, in its scene folder.
TEST_F(PropertyFileLinksTest, TheOpenDialogStartsInTheLastFolderElseInTheSceneFolder) {
  UIData* link = linkBoth("path", PlaceAuto, &recent);
  RecentFilesAndMenu empty(QStringLiteral("RecentEmpty"));
  // A second link on the same property, differing in its recent list, so the two buttons can start
  // in different folders.
  UIData* other = links->createAndLinkUI(cursor, &of(first, "path"), PlaceAuto, true, &empty);
  std::vector<MessageRequest> asked;
  // Stands in for the dialogs: each request is noted and answered with Cancel, so no window waits
  // for a user and the property keeps its path.
  setMessageAnswerer([&](MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Cancel;
  });
  // Both lists get the scene folder, which shows that the list with files prefers the folder of
  // its newest file.
  for (RecentFilesAndMenu* list : {&recent, &empty}) list->browseFolder = QStringLiteral("/scene/folder");
  for (UIData* l : {link, other}) {
    auto* browse = qobject_cast<QPushButton*>(l->widget);
    ASSERT_NE(browse, nullptr);
    browse->click();
  }
  // The answerer refers to the local list of requests, so it has to be removed before that list
  // goes out of scope.
  setMessageAnswerer(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].dialog, kDialogOpenFile);
  // canonicalPath resolves symbolic links and gives an empty text for a file that does not exist,
  // hence the real files made by the fixture.
  EXPECT_EQ(asked[0].text, QFileInfo(entry(0)).canonicalPath());
  EXPECT_EQ(asked[1].text, QStringLiteral("/scene/folder"));
}

TEST(PanelGridCursorStart, APageCursorBeginsBelowItsSpacerRowWithSliderSpinners) {
  // This test has no fixture, so it has to make sure of the application itself before it creates a
  // widget.
  testsupport::testApplication();
  struct Case {
    const char* what;
    bool layout;
    int filledRows;
    int expectedRow;
  };
  // The expected row is the one below the spacer: in an empty grid the spacer takes row 0 and the
  // cursor starts at 1; with rows 0 to 2 filled it takes row 3 and the cursor starts at 4. Without
  // a layout no spacer is possible and the row stays 0.
  const Case cases[] = {
      {"a new empty grid", true, 0, 1},
      {"a grid with rows 0 to 2", true, 3, 4},
      {"no layout", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget page;
    QGridLayout* grid = c.layout ? new QGridLayout(&page) : nullptr;
    for (int r = 0; r < c.filledRows; ++r) grid->addWidget(new QLabel(QStringLiteral("row")), r, 0);
    // Constructing the cursor already changes the grid, because it adds the spacer row.
    const PanelGridCursor cursor(grid);
    EXPECT_EQ(cursor.grid, grid);
    EXPECT_EQ(cursor.row, c.expectedRow);
    EXPECT_EQ(cursor.flags, 0x10);
    EXPECT_EQ(cursor.flags, int(UIData::SliderSpinner));
    EXPECT_EQ(cursor.scrollArea, nullptr);
    EXPECT_EQ(cursor.rowGrid, nullptr);
    EXPECT_EQ(cursor.pendingSeparator, nullptr);
    EXPECT_EQ(cursor.group, nullptr);
    if (grid) {
      // The spacer sits in column 1, in the row just above the cursor's. The null check must stop
      // the test here, as the next line uses the item.
      ASSERT_NE(grid->itemAtPosition(c.expectedRow - 1, 1), nullptr);
      EXPECT_NE(grid->itemAtPosition(c.expectedRow - 1, 1)->spacerItem(), nullptr) << "the spacer row";
    }
  }
}

}  // namespace
