// The colour, date, time and geo-location editors on the offscreen
// platform: the carry of stepped date and time fields against an
// independent calendar, the colour swatch and its encoding, where pop-ups go
// and the map button, whose switch is read once per process.
#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "ui/widgets/tovira_color_map.h"
#include "ui/widgets/tovira_color_picker.h"
#include "ui/widgets/tovira_editor_popups.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

using Date = zvdx::Variant::DateValue;
using Time = zvdx::Variant::TimeValue;

// Fields are joined without zero padding, so expected dates in the tables read "1.1.2021", not
// "01.01.2021".
std::string text(const Date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}
std::string text(const Time& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

// A date editor showing `start`, with every dateChanged recorded.
struct DateEditor {
  // The start date is set before the connection is made, so nothing emitted by setDate can end up
  // in `seen`; the list holds only what later input causes.
  explicit DateEditor(const Date& start) {
    editor.setDate(start);
    // The lambda keeps `this`. The widget member makes the struct uncopyable, so the pointer stays
    // good as long as the connection does.
    QObject::connect(&editor, &ToviraDateWidget::dateChanged, [this](const Date& d) { seen.push_back(text(d)); });
  }
  // The sign of `steps` picks the arrow key and its size the number of key presses, so -2 sends
  // Down twice and 0 sends nothing.
  void step(int field, int steps) {
    for (int i = 0; i < std::abs(steps); ++i)
      QTest::keyClick(editor.spinBox(field), steps > 0 ? Qt::Key_Up : Qt::Key_Down);
  }
  // Members are built in the order they are declared. Moving this below `editor` would construct a
  // QWidget with no QApplication, which Qt answers by aborting.
  QApplication& app = testsupport::testApplication();  // before the widget
  ToviraDateWidget editor;
  std::vector<std::string> seen;
};

// The values are the indices passed to spinBox(), so they must follow the order of the editor's
// fields.
enum Field { Day = 0, Month = 1, Year = 2 };

// Every case starts from a fresh editor, sends real key events to one field and compares the whole
// date, so a carry into the wrong field shows as well as a missing one.
TEST(ToviraDateWidget, ASteppedFieldCarriesIntoTheNextAsACalendarDoes) {
  struct Case {
    Date start;
    int field;
    int steps;
    const char* expected;
  };
  // Month steps keep the day where they can: 31.5 plus a month gives 31.6, which does not exist,
  // so the day drops to 30. Day steps carry instead: 31.12.2020 plus a day wraps the day to 1,
  // which moves the month to 1 and the year to 2021.
  const Case cases[] = {
      {{31, 12, 2020}, Day, 1, "1.1.2021"},
      {{1, 3, 2023}, Day, -1, "28.2.2023"},
      {{1, 3, 2024}, Day, -1, "29.2.2024"},
      {{1, 3, 2100}, Day, -1, "28.2.2100"},  // not a leap year
      {{1, 3, 2000}, Day, -1, "29.2.2000"},  // a leap year
      {{31, 1, 2023}, Month, 1, "28.2.2023"},  // clamped; the month does not move again
      {{31, 3, 2023}, Month, -1, "28.2.2023"},
      {{31, 5, 2023}, Month, 1, "30.6.2023"},
      {{15, 12, 2020}, Month, 1, "15.1.2021"},
      {{1, 1, 2000}, Month, -1, "1.12.1999"},
      {{29, 2, 2024}, Year, 1, "28.2.2025"},
      {{31, 12, 2400}, Day, 1, "1.1.2400"},   // the year does not wrap
      {{1, 1, 1800}, Day, -1, "31.12.1800"},  // nor below its minimum
      {{30, 4, 2023}, Day, 1, "1.5.2023"},
      {{28, 2, 2023}, Day, 1, "1.3.2023"},
      {{28, 2, 2024}, Day, 1, "29.2.2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.start) + " field " + std::to_string(c.field) + " by " + std::to_string(c.steps));
    DateEditor d(c.start);
    d.step(c.field, c.steps);
    EXPECT_EQ(text(d.editor.date()), c.expected);
    // Comparing the whole list also catches half-finished dates. A carry from 31.12.2020 that
    // first reported 1.12.2020 would leave extra entries.
    EXPECT_EQ(d.seen, std::vector<std::string>{c.expected}) << "one dateChanged with the final date";
  }
}

TEST(ToviraDateWidget, TypedValuesCarryNothingAndAStepAfterwardsStillCarries) {
  DateEditor d({31, 1, 2023});
  // Keys typed by a user land in the spin box's inner line edit, so the test types there and not
  // into the spin box.
  QLineEdit* day = d.editor.spinBox(Day)->findChild<QLineEdit*>();
  // With the old text selected, the typed "1" replaces "31" instead of being added to it.
  day->selectAll();
  QTest::keyClicks(day, "1");
  QTest::keyClick(day, Qt::Key_Return);
  EXPECT_EQ(text(d.editor.date()), "1.1.2023") << "31 to 1 typed is no wrap";
  // From 1.1.2023 one step down takes day, month and year along, to 31.12.2022. This shows that
  // the typed edit has not left carrying switched off.
  d.step(Day, -1);
  EXPECT_EQ(text(d.editor.date()), "31.12.2022");
  EXPECT_EQ(d.seen, (std::vector<std::string>{"1.1.2023", "31.12.2022"}));
}

TEST(ToviraDateWidget, RandomDatesSteppedOneDayMatchTheCalendar) {
  // The seed is fixed, so a failing date comes back on the next run with the same standard
  // library.
  std::mt19937 random(125);
  // The range stays a year's end inside the limits 1800 and 2400. One step from either end reaches
  // 31.12.1800 or 1.1.2400, which are still valid, so the stop at the limits never enters here.
  const QDate first(1801, 1, 1), last(2399, 12, 31);
  std::uniform_int_distribution<qint64> pick(0, first.daysTo(last));
  std::bernoulli_distribution up(0.5);
  testsupport::testApplication();
  ToviraDateWidget editor;
  int emissions = 0;
  QObject::connect(&editor, &ToviraDateWidget::dateChanged, [&emissions] { ++emissions; });
  for (int i = 0; i < 1000; ++i) {
    const QDate start = first.addDays(pick(random));
    const int steps = up(random) ? 1 : -1;
    // The same editor serves all passes. The emission count below must grow by exactly one per
    // pass, so setting the start date may not add a signal of its own.
    editor.setDate({start.day(), start.month(), start.year()});
    QTest::keyClick(editor.spinBox(Day), steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    const QDate expected = start.addDays(steps);
    const Date shown = editor.date();
    // QDate does the reference arithmetic. The assertion ends the test at the first mismatch,
    // which spares up to a thousand repeated failures.
    ASSERT_EQ(QDate(shown.year, shown.month, shown.day), expected)
        << start.toString(Qt::ISODate).toStdString() << " stepped " << steps;
    ASSERT_EQ(emissions, i + 1);
  }
}

TEST(ToviraTimeWidget, ASteppedFieldCarriesAsAClockDoesAndTypedValuesDoNot) {
  struct Case {
    Time start;
    int field;  // 0 hours, 1 minutes, 2 seconds
    int key;
    const char* expected;
  };
  const Case cases[] = {
      {{23, 59, 59}, 2, Qt::Key_Up, "0:0:0"},
      {{0, 0, 0}, 2, Qt::Key_Down, "23:59:59"},
      {{10, 0, 0}, 1, Qt::Key_Down, "9:59:0"},
      {{10, 59, 30}, 1, Qt::Key_Up, "11:0:30"},
      {{23, 10, 10}, 0, Qt::Key_Up, "0:10:10"},  // the hours carry nowhere
      {{12, 30, 58}, 2, Qt::Key_Up, "12:30:59"},
  };
  testsupport::testApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.start));
    ToviraTimeWidget editor;
    const int parts[3] = {c.start.hour, c.start.minute, c.start.second};
    for (int i = 0; i < 3; ++i) {
      // Signals stay blocked while the start time is filled in, so no handler of the editor reacts
      // to these values. The blocker ends with each loop pass, and the key press below is handled
      // normally.
      const QSignalBlocker quiet(editor.spinBox(i));
      editor.spinBox(i)->setValue(parts[i]);
    }
    std::vector<std::string> seen;
    QObject::connect(&editor, &ToviraTimeWidget::timeChanged, [&seen](const Time& t) { seen.push_back(text(t)); });
    QTest::keyClick(editor.spinBox(c.field), Qt::Key(c.key));
    EXPECT_EQ(text(editor.time()), c.expected);
    EXPECT_EQ(seen, std::vector<std::string>{c.expected});
  }

  // Seconds going from 59 to 0 look just like an upward wrap. If the typed value were taken for
  // one, 0:59:59 would turn into 1:0:0 instead of 0:59:0.
  ToviraTimeWidget typed;
  typed.spinBox(1)->setValue(59);
  typed.spinBox(2)->setValue(59);
  QLineEdit* seconds = typed.spinBox(2)->findChild<QLineEdit*>();
  seconds->selectAll();
  QTest::keyClicks(seconds, "0");
  QTest::keyClick(seconds, Qt::Key_Return);
  EXPECT_EQ(text(typed.time()), "0:59:0");
}

TEST(ToviraColorButton, ShowsTheEncodedColourAsACircleAndReportsOnlyChanges) {
  testsupport::testApplication();
  ToviraColorButton button;
  EXPECT_EQ(button.color(), QColor(0, 0, 0, 123));
  EXPECT_TRUE(button.styleSheet().isEmpty()) << "no swatch before the first colour";
  std::vector<QColor> seen;
  QObject::connect(&button, &ToviraColorButton::colorChanged, [&seen](const QColor& c) { seen.push_back(c); });
  // Linear 0.5 encodes to 1.055 * 0.5^(1/2.4) - 0.055, about 0.735. Times 255 that is 187.5,
  // rounded to 188, the bc in the expected style sheet.
  const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5);
  button.setColor(grey);
  button.setColor(grey);
  EXPECT_EQ(seen, std::vector<QColor>{grey});
  EXPECT_EQ(button.styleSheet(), QStringLiteral("QPushButton { background-color: #bcbcbc; border-radius: 10 }  "
                                                "QPushButton:!hover { border: 0; }"));
  // QColor compares alpha too: the start colour has alpha 123 and this one 255, so it counts as a
  // change.
  button.setColor(QColor(0, 0, 0));
  EXPECT_EQ(seen.size(), 2u) << "opaque black differs from the start colour";
}

TEST(LinearToSrgb, EncodesEachChannelLinearlyUpToTheThresholdAndByThePowerAbove) {
  const double values[] = {0.0, 0.001, 0.0031308, 0.0032, 0.01, 0.18, 0.5, 0.9, 1.0};
  for (double v : values) {
    SCOPED_TRACE(v);
    // The three channels get different values, so swapped channels would show. The alpha of 0.25
    // goes in to prove that the result comes out opaque.
    const QColor in = QColor::fromRgbF(v, v / 2, 1.0 - v, 0.25);
    const QColor out = linearToSrgb(in);
    // The inputs are read back from the QColor, which has already rounded them to 16 bits, so the
    // expected values start from what the function really receives.
    const double channels[3] = {in.redF(), in.greenF(), in.blueF()};
    const double encoded[3] = {out.redF(), out.greenF(), out.blueF()};
    for (int c = 0; c < 3; ++c) {
      const double x = channels[c];
      const double expected = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
      EXPECT_NEAR(encoded[c], expected, 1.5 / 65535) << "channel " << c;
    }
    EXPECT_EQ(out.alpha(), 255);
  }
  // Here the expectation uses the unrounded input. Half a 16-bit step, about 7.6e-6, grows by
  // 12.92 to about 1e-4, hence the wider tolerance.
  EXPECT_NEAR(linearToSrgb(QColor::fromRgbF(0.0031308, 0, 0)).redF(), 12.92 * 0.0031308, 2.0e-4);
}

// A frameless window at a global position, for anchors and pop-ups.
std::unique_ptr<QWidget> windowAt(const QPoint& at, const QSize& size) {
  // Without a frame, the geometry set here is the widget's own area, so the exact pixel sums in
  // the tests hold. The caller owns the window, and it goes away with the pointer.
  auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  w->setGeometry(QRect(at, size));
  w->show();
  return w;
}

TEST(PlacePopupBeside, GoesToTheSideAwayFromTheScreensMiddleAndAlignsBottomsBelowIt) {
  testsupport::testApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint mid = area.center();
  struct Case {
    const char* where;
    QPoint anchor;
    bool right, below;
  };
  const Case cases[] = {
      {"upper left", area.topLeft() + QPoint(40, 30), false, false},
      {"upper right", QPoint(mid.x() + 60, area.top() + 30), true, false},
      {"lower left", QPoint(area.left() + 40, mid.y() + 50), false, true},
      {"lower right", mid + QPoint(60, 50), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto anchor = windowAt(c.anchor, QSize(20, 20));
    auto popup = windowAt(QPoint(0, 0), QSize(200, 120));
    QApplication::processEvents();
    const QPoint p = anchor->mapToGlobal(QPoint(0, 0));
    placePopupBeside(popup.get(), anchor.get());
    // The pop-up is 200 wide, the anchor 20 and the gap 5. An anchor at x 400 in the right half
    // puts it at 195; one at x 100 in the left half puts it at 125.
    EXPECT_EQ(popup->x(), c.right ? p.x() - 200 - 5 : p.x() + 20 + 5);
    // In the lower half the bottoms meet: an anchor at y 300 ends at 320, so a pop-up 120 high
    // starts at 200.
    EXPECT_EQ(popup->y(), c.below ? p.y() + 20 - 120 : p.y());
  }
}

TEST(ToviraColorButton, AClickOpensThePickerBesideTheButtonAndTakesItsColours) {
  testsupport::testApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The host sits right of and below the middle, which fixes the side on which the picker must
  // appear.
  auto host = windowAt(area.center() + QPoint(100, 80), QSize(40, 40));
  auto* button = new ToviraColorButton(host.get());
  button->move(10, 10);
  button->setColor(QColor(10, 20, 30));
  QApplication::processEvents();
  QTest::mouseClick(button, Qt::LeftButton);
  auto* picker = button->findChild<ToviraColorPicker*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->initialColor, QColor(10, 20, 30));
  EXPECT_EQ(picker->currentSwatch->color(), QColor(10, 20, 30));
  EXPECT_TRUE(picker->isVisible());
  const QPoint p = button->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(picker->pos(), QPoint(p.x() - picker->width() - 5, p.y() + button->height() - picker->height()))
      << "right of and below the middle: to the left, bottoms aligned";
  picker->setColor(QColor(200, 100, 50));
  EXPECT_EQ(button->color(), QColor(200, 100, 50));

  // A creator put in makes the next picker.
  static int made = 0;
  // The counter is static, so the lambda can reach it without a capture.
  installColorPickerCreator([](const QColor& color, QWidget* parent) -> QDialog* {
    ++made;
    return new ToviraColorPicker(color, parent);
  });
  button->click();
  installColorPickerCreator(nullptr);
  EXPECT_EQ(made, 1);
}

// The map button's switch is read once per process: each case runs the
// check below in a process of its own, with the variable as the case wants.
void runGeoCheckInChild(const char* value) {
  testsupport::TempFolder folder;
  testsupport::ChildProcess::Options options;
  // The child reads its mode from this variable and skips when it is absent, so "unset" stands in
  // for a null value.
  options.set = {{"SOLVANE_GEO_CHILD", value ? value : "unset"}, {"QT_QPA_PLATFORM", "offscreen"}};
  if (value) {
    options.set["ZVDX_ENABLE_EXPERIMENTAL_FEATURES"] = value;
  } else {
    // A value inherited from the environment of the test run would otherwise reach the child.
    options.unset = {"ZVDX_ENABLE_EXPERIMENTAL_FEATURES"};
  }
  const testsupport::SelfTestRun run = testsupport::runSelfTest("GeoLocationChild.Check", options, folder.path(), 60);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  // GoogleTest also exits with 0 when a test is skipped, so the exit code alone does not prove
  // that the check ran.
  EXPECT_TRUE(run.passed()) << run.out;
}

TEST(ToviraGeoLocationWidget, WithoutTheExperimentalSwitchOnlyTheTwoFieldsShow) { runGeoCheckInChild(nullptr); }
TEST(ToviraGeoLocationWidget, WithTheSwitchTheMapButtonOpensTheMapAtTheFieldsValues) { runGeoCheckInChild("0x1"); }
TEST(ToviraGeoLocationWidget, ASwitchOfZeroKeepsTheMapButtonHidden) { runGeoCheckInChild("0"); }

std::vector<QPointF> coordinatesAtEmission;

TEST(GeoLocationChild, Check) {
  const char* mode = std::getenv("SOLVANE_GEO_CHILD");
  if (!mode) GTEST_SKIP() << "run by the ToviraGeoLocationWidget cases";
  const bool on = std::string(mode) == "0x1";
  testsupport::testApplication();
  // The handler stores the coordinates as they stand when the signal arrives. A signal sent before
  // the new values were written would record the old ones.
  installMapDialogCreator([](QWidget* parent) -> QDialog* {
    auto* dialog = new PlainMapDialog(parent);
    QObject::connect(dialog, &PlainMapDialog::coordinatesChanged,
                     [dialog] { coordinatesAtEmission.push_back(dialog->coordinates()); });
    return dialog;
  });
  QWidget page;
  auto* geo = new ToviraGeoLocationWidget(&page);
  page.show();
  QApplication::processEvents();
  EXPECT_TRUE(geo->latitude()->isVisible());
  EXPECT_TRUE(geo->longitude()->isVisible());
  EXPECT_EQ(geo->mapButton()->isVisible(), on);
  EXPECT_EQ(geo->mapDialog(), nullptr);
  if (!on) return;
  EXPECT_EQ(geo->mapButton()->size(), QSize(20, 20));
  geo->latitude()->setValue(46.5);
  geo->longitude()->setValue(-7.25);
  QTest::mouseClick(geo->mapButton(), Qt::LeftButton);
  QDialog* map = geo->mapDialog();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->parentWidget(), geo);
  EXPECT_TRUE(map->isVisible());
  // Latitude is x and longitude is y. Both numbers are exact in binary, so comparing them for
  // equality is sound.
  EXPECT_EQ(map->property("coordinates").toPointF(), QPointF(46.5, -7.25));
  EXPECT_EQ(coordinatesAtEmission, std::vector<QPointF>{QPointF(46.5, -7.25)}) << "emitted once written";
  geo->longitude()->setValue(100);
  // The second click must reuse the dialog and still hand over the new longitude, which brings the
  // recorded emissions to two.
  geo->mapButton()->click();
  EXPECT_EQ(geo->mapDialog(), map) << "made once";
  EXPECT_EQ(coordinatesAtEmission.size(), 2u);
  EXPECT_EQ(map->property("coordinates").toPointF(), QPointF(46.5, 100));
}

}  // namespace
