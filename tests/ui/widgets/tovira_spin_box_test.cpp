// The numeric fields' typed-text repair, their mixed state and the keys that
// commit or drop what was typed, driven by key clicks on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_spin_box.h"

namespace {

// A shown, active window holding one field (the application made first), so that focus and keys work as
// they do for a user.
struct FieldWindow {
  // The layout makes the window the parent of the field, and the window deletes it when it goes. A
  // test that owns the field itself has to take it out first.
  explicit FieldWindow(QAbstractSpinBox* spinBox) : field(spinBox) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    // The second field gives the focus somewhere to go when Tab leaves the first one.
    layout->addWidget(other);
    window.show();
    // A widget gets the keyboard focus only in the active window, so this comes before setFocus().
    QApplication::setActiveWindow(&window);
    field->setFocus();
  }
  // The spin box keeps its text in a line edit that is its child. Its text includes the suffix and
  // whatever is typed but not committed.
  QLineEdit* edit() const { return field->findChild<QLineEdit*>(); }

  QWidget window;
  QAbstractSpinBox* field;
  QLineEdit* other = new QLineEdit;
};

// One typing session, checked twice: the repaired text before Return, then the text and the value
// after it. The numbers are doubles for both kinds of field and are cast for the integer one.
struct TypedCase {
  const char* what;
  bool floating;
  double minimum, maximum, start;
  const char* suffix;
  int cursorAt;  // -1: the number is selected and typed over
  const char* keys;  // "\b" is a Backspace
  const char* shownWhileTyping;
  const char* shownAfterReturn;
  double committed;
};

TEST(ToviraSpinBox, TypedTextIsRepairedLenientlyAndCommittedOnReturn) {
  testsupport::testApplication();
  // "abc" leaves an empty text, which reads as 0 and is clamped to the minimum 1. In "2.500" a
  // Backspace at cursor 2 removes the point; the text would then be 2500, but the repair keeps the
  // 2. A fourth decimal is cut while typing, and the commit fills up to three, so "1.5" becomes
  // "1.500".
  const TypedCase cases[] = {
      {"letters after digits are cut", false, 0, 100, 50, "", -1, "12abc", "12", "12", 12},
      {"no digits read as 0, the commit clamps", false, 1, 100, 50, "", -1, "abc", "", "1", 1},
      {"a comma is a point", true, 0, 100, 50, "", -1, "1,5", "1.5", "1.500", 1.5},
      {"a fourth decimal is dropped", true, 0, 100, 50, "", -1, "1.2345", "1.234", "1.234", 1.234},
      {"deleting the point drops the fraction", true, 0, 100, 2.5, "", 2, "\b", "2", "2.000", 2},
      {"the suffix stays after a cut", false, 0, 100, 50, ":1", -1, "12abc", "12:1", "12:1", 12},
      {"the suffix stays after no digits", false, 1, 100, 50, ":1", -1, "abc", ":1", "1:1", 1},
      {"the suffix stays after a comma", true, 0, 100, 50, ":1", -1, "1,5", "1.5:1", "1.500:1", 1.5},
      {"the suffix stays after a dropped decimal", true, 0, 100, 50, ":1", -1, "1.2345", "1.234:1", "1.234:1",
       1.234},
      {"the suffix stays after deleting the point", true, 0, 100, 2.5, ":1", 2, "\b", "2:1", "2.000:1", 2},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QAbstractSpinBox> owned;
    std::unique_ptr<QSignalSpy> spyOwned;
    // The two field types share no common value(), so each branch sets a reader that answers a
    // double, and the checks below serve both.
    auto read = std::function<double()>();
    if (c.floating) {
      auto* spin = new ToviraDoubleSpinBox;
      spin->setRange(c.minimum, c.maximum);
      spin->setSuffix(QString::fromLatin1(c.suffix));
      spin->setValue(c.start);
      // The spy starts after the range and the value are set, so that it counts typing only.
      spyOwned = std::make_unique<QSignalSpy>(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
      read = [spin] { return spin->value(); };
      owned.reset(spin);
    } else {
      auto* spin = new ToviraIntSpinBox;
      spin->setRange(int(c.minimum), int(c.maximum));
      spin->setSuffix(QString::fromLatin1(c.suffix));
      spin->setValue(int(c.start));
      spyOwned = std::make_unique<QSignalSpy>(spin, QOverload<int>::of(&QSpinBox::valueChanged));
      read = [spin] { return double(spin->value()); };
      owned.reset(spin);
    }
    QSignalSpy* spy = spyOwned.get();
    FieldWindow w(owned.get());
    if (c.cursorAt < 0) {
      // For a spin box this selects the number without its suffix, which is why ":1" survives
      // being typed over.
      owned->selectAll();
    } else {
      // With a selection, Backspace would delete the selected text and not the single character
      // before the cursor.
      w.edit()->deselect();
      w.edit()->setCursorPosition(c.cursorAt);
    }
    // The keys go in one by one, so the repair runs on each intermediate text, as it does for a
    // user.
    for (const char* k = c.keys; *k; ++k) {
      if (*k == '\b') {
        QTest::keyClick(owned.get(), Qt::Key_Backspace);
      } else {
        QTest::keyClicks(owned.get(), QString(QLatin1Char(*k)));
      }
    }
    EXPECT_EQ(w.edit()->text().toStdString(), c.shownWhileTyping);
    EXPECT_EQ(spy->count(), 0) << "typed text waits for the commit";
    QTest::keyClick(owned.get(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(read(), c.committed);
    EXPECT_EQ(w.edit()->text().toStdString(), c.shownAfterReturn);
    // The window is destroyed before the owning pointer. If the field were still its child, it
    // would be deleted twice.
    w.window.layout()->removeWidget(owned.get());
    owned->setParent(nullptr);
  }
}

TEST(ToviraSpinBox, EscapeAfterTypingRestoresTheShownValueAndLeavesTheField) {
  testsupport::testApplication();
  ToviraDoubleSpinBox* spin = new ToviraDoubleSpinBox;
  spin->setRange(0, 100);
  spin->setValue(42);
  FieldWindow w(spin);
  QSignalSpy changed(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
  ASSERT_TRUE(spin->hasFocus());
  spin->selectAll();
  QTest::keyClicks(spin, QStringLiteral("7.5"));
  ASSERT_EQ(w.edit()->text(), QStringLiteral("7.5"));
  // A spin box interprets its text when it loses the focus. The old text therefore has to be back
  // before the focus leaves, or 7.5, which is within the range, would be applied.
  QTest::keyClick(spin, Qt::Key_Escape);
  EXPECT_EQ(w.edit()->text(), QStringLiteral("42.000"));
  EXPECT_DOUBLE_EQ(spin->value(), 42);
  EXPECT_FALSE(spin->hasFocus());
  EXPECT_EQ(changed.count(), 0) << "the typed value never applied";
}

// Typing the minimum into a "<mixed>" field: without the repair Qt takes the
// minimum for the mixed state and nothing reaches the selected objects.
TEST(ToviraSpinBox, AMixedFieldEmitsNothingWhenTabbedThroughAndTheTypedMinimumOnReturn) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    bool allowMixed;
    const char* typed;
    int emitted;
  };
  // The field already holds its minimum 5, so typing 5 changes no value and normally emits
  // nothing. With allowMixed it must still emit once, since the user has replaced "mixed" by a
  // real 5. 7 is an ordinary change, and tabbing through has to leave the selected objects alone.
  const Case cases[] = {
      {"tabbed through", true, nullptr, 0},
      {"the minimum typed", true, "5", 1},
      {"another value typed", true, "7", 1},
      {"the minimum typed, mixed not allowed", false, "5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool floating : {false, true}) {
      SCOPED_TRACE(floating ? "floating point" : "integer");
      std::unique_ptr<QSignalSpy> changed;
      QAbstractSpinBox* field = nullptr;
      if (floating) {
        auto* spin = new ToviraDoubleSpinBox;
        spin->allowMixed = c.allowMixed;
        spin->setRange(5, 100);
        // Qt shows the special text in place of the number while the value equals the minimum, so
        // a value of 5 in 5..100 puts the field in its mixed state.
        spin->setSpecialValueText(toviraMixedText());
        spin->setValue(5);
        changed = std::make_unique<QSignalSpy>(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
        field = spin;
      } else {
        auto* spin = new ToviraIntSpinBox;
        spin->allowMixed = c.allowMixed;
        spin->setRange(5, 100);
        spin->setSpecialValueText(toviraMixedText());
        spin->setValue(5);
        changed = std::make_unique<QSignalSpy>(spin, QOverload<int>::of(&QSpinBox::valueChanged));
        field = spin;
      }
      FieldWindow w(field);
      ASSERT_EQ(w.edit()->text(), toviraMixedText());
      if (c.typed) {
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
      } else {
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_FALSE(field->hasFocus());
      }
      // An assertion, because the next lines read the first signal. Each case that emits also has
      // typed text, so the conversion there never sees a null pointer.
      ASSERT_EQ(changed->count(), c.emitted);
      if (c.emitted) {
        EXPECT_DOUBLE_EQ(changed->at(0).at(0).toDouble(), QString::fromLatin1(c.typed).toDouble());
      }
      if (!c.typed) {
        EXPECT_EQ(w.edit()->text(), toviraMixedText());
      }
    }
  }
}

TEST(ToviraSpinBox, StepsRecordWhetherTheyWouldHaveLeftTheRange) {
  struct Case {
    int value, steps, flags;
  };
  // Flag 1 stands for passing the maximum and 2 for passing the minimum: 9 + 2 = 11 is over 10, 1
  // - 2 = -1 is under 0, and 5 + 1 = 6 stays inside and gives 0.
  const Case cases[] = {{5, 1, 0}, {9, 2, 1}, {1, -2, 2}, {10, 1, 1}, {0, -1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " by " << c.steps);
    testsupport::testApplication();
    ToviraIntSpinBox spin;
    spin.setRange(0, 10);
    spin.setValue(c.value);
    // Both flags are set beforehand, so the test also shows that a step replaces the old flags and
    // doesn't add to them.
    spin.stepFlags = 3;
    spin.stepBy(c.steps);
    EXPECT_EQ(spin.stepFlags, c.flags);
    EXPECT_EQ(spin.value(), std::clamp(c.value + c.steps, 0, 10));
  }
}

TEST(ToviraSpinBox, StartsAsTheFieldsOfThePanelsNeedIt) {
  testsupport::testApplication();
  ToviraDoubleSpinBox spin;
  EXPECT_EQ(spin.decimals(), 3);
  // The C locale keeps the decimal point whatever the system's language, which the typed-text
  // repair relies on when it turns a comma into a point.
  EXPECT_EQ(spin.locale(), QLocale::c());
  // With tracking off, a typed text emits nothing until it is committed, as the typing test above
  // expects.
  EXPECT_FALSE(spin.keyboardTracking());
  // Strong focus takes clicks and Tab but not the wheel, so scrolling over a field doesn't give it
  // the focus.
  EXPECT_EQ(spin.focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(spin.contextMenuPolicy(), Qt::PreventContextMenu);
  // Tested as a bit, because the alignment can carry a vertical flag as well.
  EXPECT_TRUE(spin.alignment() & Qt::AlignRight);
  EXPECT_FALSE(spin.allowMixed);
  EXPECT_FALSE(spin.spinning());
}

}  // namespace
