// The colour picker in use on a display of its own (Xvfb), where the focus
// moves between real windows: a colour button opens it, edits reach the
// button at once, focus elsewhere closes and deletes it and remembers the
// colour, and the next picker opens as the last one was left. The last case
// takes the pictures of the picker in each colour space and range.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_color_map.h"
#include "ui/widgets/tovira_color_picker.h"
#include "ui/widgets/tovira_color_slider.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_value_editors.h"
#include "ui/widgets/widget_icons.h"
#include "ui_widgets_test_paths.h"

namespace {

constexpr const char* kPickerDisplayVariable = "SOLVANE_PICKER_DISPLAY";

// Runs `child` (one test of this program) on an X server of its own.
void runOnPickerDisplay(const char* child) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1024x768x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run =
      testsupport::runSelfTestOnXvfbServer(server, std::string("ColorPickerDisplayChild.") + child,
                                           {{kPickerDisplayVariable, "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

bool onPickerDisplay() { return std::getenv(kPickerDisplayVariable) != nullptr; }

// A window with a colour button and a field, and a second window: what the
// focus moves to.
struct PickerDesk {
  PickerDesk() {
    colorPickerMemory() = ColorPickerMemory();
    main.setWindowTitle(QStringLiteral("panel"));
    auto* layout = new QVBoxLayout(&main);
    button = new ToviraColorButton;
    field = new QLineEdit;
    layout->addWidget(button);
    layout->addWidget(field);
    main.setGeometry(620, 420, 200, 120);
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(40, 600, 200, 100);
    other.show();
    main.show();
    activate(&main);
  }
  ~PickerDesk() { colorPickerMemory() = ColorPickerMemory(); }

  // Asks the X server for the focus, as a window manager would give it.
  static bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitFor([window] { return QGuiApplication::focusWindow() == window->windowHandle(); },
                           30000);
  }
  ToviraColorPicker* open() {
    QTest::mouseClick(button, Qt::LeftButton);
    picker = button->findChild<ToviraColorPicker*>();
    // A tool window shares its parent's activation, so the widget's own
    // answer comes too early: the X server's focus is what counts.
    if (picker)
      QTest::qWaitFor([this] { return picker && QGuiApplication::focusWindow() == picker->windowHandle(); },
                      30000);
    return picker;
  }
  // Focus to the other window, then time for the deferred deletion.
  void focusElsewhere() {
    activate(&other);
    testsupport::settleEvents();
  }
  void pick(const QColor& c) {
    if (picker) picker->setColor(c);
  }

  QApplication& app = testsupport::testApplication();
  QWidget main;
  QWidget other;
  ToviraColorButton* button = nullptr;
  QLineEdit* field = nullptr;
  QPointer<ToviraColorPicker> picker;
};

TEST(ColorPickerDisplay, TheClickOpensThePickerBesideTheButtonAndEachChangeReachesIt) {
  runOnPickerDisplay("OpensBesideTheButtonAndChangesReachIt");
}
TEST(ColorPickerDisplay, FocusElsewhereOrReturnClosesAndDeletesItAndEscapeDoesNot) {
  runOnPickerDisplay("FocusElsewhereOrReturnClosesItAndEscapeDoesNot");
}
TEST(ColorPickerDisplay, TheRecentColoursTakeNewColoursFirstAndHoldTwenty) {
  runOnPickerDisplay("TheRecentColoursTakeNewColoursFirstAndHoldTwenty");
}
TEST(ColorPickerDisplay, ANewPickerOpensInTheLastChosenSpaceAndRange) {
  runOnPickerDisplay("ANewPickerOpensInTheLastChosenSpaceAndRange");
}

TEST(ColorPickerDisplayChild, OpensBesideTheButtonAndChangesReachIt) {
  if (!onPickerDisplay()) GTEST_SKIP() << "run by ColorPickerDisplay";
  PickerDesk desk;
  desk.button->setColor(QColor::fromRgbF(0.2, 0.3, 0.4));
  QSignalSpy reached(desk.button, &ToviraColorButton::colorChanged);
  ASSERT_NE(desk.open(), nullptr);
  ToviraColorPicker& picker = *desk.picker;
  EXPECT_TRUE(picker.isVisible());
  EXPECT_EQ(QGuiApplication::focusWindow(), picker.windowHandle()) << "activated";
  EXPECT_TRUE(picker.isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(picker.parentWidget(), desk.button);
  EXPECT_EQ(picker.initialColor, QColor::fromRgbF(0.2, 0.3, 0.4));
  // The button lies right of and below the screen's middle: the picker
  // opens to its left, bottoms aligned.
  const QPoint p = desk.button->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(picker.pos(),
            QPoint(p.x() - picker.width() - 5, p.y() + desk.button->height() - picker.height()));
  EXPECT_EQ(reached.count(), 0) << "opening changes nothing";

  // A click into the field, a drag of a slider and a swatch: each change
  // is the button's at once, and the picker stays open.
  QTest::mouseClick(picker.colorMap, Qt::LeftButton, {}, QPoint(200, 60));
  ASSERT_EQ(reached.count(), 1);
  EXPECT_EQ(desk.button->color(), picker.colorMap->color());
  QTest::mouseClick(picker.greenSlider, Qt::LeftButton, {}, QPoint(158, 10));
  ASSERT_EQ(reached.count(), 2);
  EXPECT_EQ(desk.button->color().greenF(), 1.0);
  QTest::mouseClick(picker.previousSwatch, Qt::LeftButton);
  ASSERT_EQ(reached.count(), 3);
  EXPECT_EQ(desk.button->color(), QColor::fromRgbF(0.2, 0.3, 0.4));
  EXPECT_TRUE(picker.isVisible()) << "clicks inside keep it open";
}

TEST(ColorPickerDisplayChild, FocusElsewhereOrReturnClosesItAndEscapeDoesNot) {
  if (!onPickerDisplay()) GTEST_SKIP() << "run by ColorPickerDisplay";
  PickerDesk desk;
  ASSERT_NE(desk.open(), nullptr);
  const QColor teal = QColor::fromRgbF(0.1, 0.6, 0.5);
  desk.pick(teal);
  QTest::keyClick(desk.picker, Qt::Key_Escape);
  testsupport::settleEvents();
  ASSERT_TRUE(desk.picker);
  EXPECT_TRUE(desk.picker->isVisible()) << "Escape does not close it";

  desk.focusElsewhere();
  EXPECT_TRUE(desk.picker.isNull()) << "hidden and deleted";
  EXPECT_EQ(desk.button->color(), teal);
  ASSERT_FALSE(colorPickerMemory().recentColors.isEmpty());
  EXPECT_EQ(colorPickerMemory().recentColors.front(), teal);

  // Return accepts as well: typed into a field, the value is taken first.
  PickerDesk::activate(&desk.main);
  ASSERT_NE(desk.open(), nullptr);
  desk.picker->rangeCombo->setCurrentIndex(1);
  desk.picker->redIntBox->setFocus();
  desk.picker->redIntBox->selectAll();
  QTest::keyClicks(desk.picker->redIntBox, QStringLiteral("255"));
  QTest::keyClick(desk.picker->redIntBox, Qt::Key_Return);
  (void)QTest::qWaitFor([&] { return desk.picker.isNull(); }, 30000);
  EXPECT_TRUE(desk.picker.isNull()) << "Return closed and deleted it";
  EXPECT_EQ(desk.button->color().red(), 255);
  ASSERT_FALSE(colorPickerMemory().recentColors.isEmpty());
  EXPECT_EQ(colorPickerMemory().recentColors.front(), desk.button->color());
}

TEST(ColorPickerDisplayChild, TheRecentColoursTakeNewColoursFirstAndHoldTwenty) {
  if (!onPickerDisplay()) GTEST_SKIP() << "run by ColorPickerDisplay";
  PickerDesk desk;
  const QList<QColor>& recent = colorPickerMemory().recentColors;
  const auto cycle = [&desk](const QColor* c) {
    PickerDesk::activate(&desk.main);
    if (!desk.open()) return false;
    if (c) desk.pick(*c);
    desk.focusElsewhere();
    return desk.picker.isNull();
  };
  ASSERT_TRUE(cycle(nullptr));
  EXPECT_TRUE(recent.isEmpty()) << "opened and closed without a change";

  QList<QColor> picked;
  for (int i = 0; i < 21; ++i) picked.append(QColor::fromHsv(i * 17, 200, 100 + i * 5));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cycle(&picked[i]));
  EXPECT_EQ(recent, (QList<QColor>{picked[2], picked[1], picked[0]}));
  // A colour already there stays where it is; so does the button's own.
  ASSERT_TRUE(cycle(&picked[0]));
  EXPECT_EQ(recent, (QList<QColor>{picked[2], picked[1], picked[0]}));
  ASSERT_TRUE(cycle(nullptr));
  EXPECT_EQ(recent.size(), 3);

  for (int i = 3; i < 20; ++i) ASSERT_TRUE(cycle(&picked[i]));
  ASSERT_EQ(recent.size(), 20);
  EXPECT_EQ(recent.back(), picked[0]);
  ASSERT_TRUE(cycle(&picked[20]));
  ASSERT_EQ(recent.size(), 20);
  EXPECT_EQ(recent.front(), picked[20]);
  EXPECT_EQ(recent.back(), picked[1]) << "the 21st colour pushed the oldest out";
  EXPECT_FALSE(recent.contains(picked[0]));

  // The next picker shows them, newest first.
  PickerDesk::activate(&desk.main);
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.picker->recentSwatches[0]->color(), picked[20]);
  EXPECT_EQ(desk.picker->recentSwatches[19]->color(), picked[1]);
}

TEST(ColorPickerDisplayChild, ANewPickerOpensInTheLastChosenSpaceAndRange) {
  if (!onPickerDisplay()) GTEST_SKIP() << "run by ColorPickerDisplay";
  PickerDesk desk;
  desk.button->setColor(QColor::fromRgbF(0.5, 0, 0));
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.picker->colorSpaceCombo->currentIndex(), 0);
  EXPECT_EQ(desk.picker->rangeCombo->currentIndex(), 0);
  desk.picker->colorSpaceCombo->setCurrentIndex(1);
  desk.picker->rangeCombo->setCurrentIndex(1);
  desk.focusElsewhere();
  ASSERT_TRUE(desk.picker.isNull());

  PickerDesk::activate(&desk.main);
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.picker->colorSpaceCombo->currentIndex(), 1);
  EXPECT_EQ(desk.picker->rangeCombo->currentIndex(), 1);
  EXPECT_EQ(desk.picker->channelStacks[0]->currentWidget(), desk.picker->redIntBox);
  EXPECT_EQ(desk.picker->redIntBox->value(), 188) << "shown encoded from the start";
  EXPECT_EQ(desk.button->color(), QColor::fromRgbF(0.5, 0, 0)) << "choosing a view changes no colour";
}

// The pictures: the picker as the screen shows it, in each colour space and
// range, with a few recent colours and a preset chosen.
TEST(ColorPickerPicture, ThePickerInEachColourSpaceAndRange) {
  runOnPickerDisplay("DrawPictures");
  for (const char* file : {"color_picker_linear_fractions.png", "color_picker_linear_bytes.png",
                           "color_picker_display_fractions.png", "color_picker_display_bytes.png"}) {
    SCOPED_TRACE(file);
    const QImage image(QStringLiteral(SOLVANE_COLOR_PICKER_PICTURES "/") + QLatin1String(file));
    ASSERT_FALSE(image.isNull());
    // The framed box's dark background fills the window, and the spectrum
    // strip shows its full red at the bottom.
    int box = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        box += image.pixelColor(x, y) == QColor(39, 39, 39);
        red += image.pixelColor(x, y) == QColor(255, 0, 0);
      }
    EXPECT_GT(box, image.width() * image.height() / 3);
    EXPECT_GT(red, 18);
  }
}

TEST(ColorPickerDisplayChild, DrawPictures) {
  if (!onPickerDisplay()) GTEST_SKIP() << "run by ColorPickerPicture";
  // As the application looks: its palette and style sheet.
  QApplication& app = testsupport::testApplication();
  registerWidgetIcons();
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  colorPickerMemory() = ColorPickerMemory();
  colorPickerMemory().recentColors = {QColor::fromRgbF(0.8, 0.1, 0.1), QColor::fromRgbF(0.1, 0.5, 0.9),
                                      QColor::fromRgbF(0.9, 0.8, 0.2), QColor::fromRgbF(0.3, 0.3, 0.3),
                                      QColor::fromRgbF(0.05, 0.4, 0.1)};
  const struct {
    int space, range;
    const char* file;
  } shots[] = {{0, 0, "color_picker_linear_fractions.png"},
               {0, 1, "color_picker_linear_bytes.png"},
               {1, 0, "color_picker_display_fractions.png"},
               {1, 1, "color_picker_display_bytes.png"}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.file);
    colorPickerMemory().colorSpace = shot.space;
    colorPickerMemory().range = shot.range;
    auto* picker = new ToviraColorPicker(QColor::fromRgbF(0.25, 0.5, 0.1), nullptr);
    picker->naturalPresetCombo->setCurrentIndex(shot.space == 0 ? 3 : -1);
    if (shot.space == 1) picker->setColor(QColor::fromRgbF(0.5, 0.18, 0.06));
    picker->move(40, 40);
    picker->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker, 30000));
    testsupport::settleEvents();
    const QPixmap shown =
        picker->screen()->grabWindow(0, picker->x(), picker->y(), picker->width(), picker->height());
    EXPECT_TRUE(shown.save(QStringLiteral(SOLVANE_COLOR_PICKER_PICTURES "/") + QLatin1String(shot.file)));
    delete picker;
  }
  colorPickerMemory() = ColorPickerMemory();
}

}  // namespace
