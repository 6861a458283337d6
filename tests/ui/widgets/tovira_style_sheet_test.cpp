// The application style sheet: Qt reads all of it (one fault drops every
// rule), each object name the window's widgets carry has its rules, and the
// window's pieces take the dark look from it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"
#include "ui_widgets_test_paths.h"

namespace {

// The icons are registered before the sheet's :/res path is opened. A sheet that cannot be opened
// gives an empty string, which the first test rules out before it looks for names.
QString styleSheet() {
  registerWidgetIcons();
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(sheet.readAll());
}

// What Qt says of a sheet it cannot read ("Could not parse application
// stylesheet", "Unknown property ...").
QStringList warnings;
// Qt takes a plain function as message handler, which cannot capture anything; that is why the
// list it fills stands outside it. Messages on other subjects are dropped, so that a remark from
// the platform plugin does not count against the sheet.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && type != QtInfoMsg &&
      (text.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive) ||
       text.contains(QLatin1String("property"))))
    warnings << text;
}

// A window of the pieces the sheet styles: the central ground, a dark bar,
// a side page with its title, a switch and a panel button.
struct Pieces {
  // The layouts give the pieces to the window as their parent, so the raw pointers stay valid as
  // long as this object and need no deleting.
  Pieces() {
    window.setObjectName(QStringLiteral("centralwidget"));
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    // Leaves two columns between the page and the viewport where the window's own ground shows; a
    // test reads its colour there.
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);
    bar = new QToolBar;
    bar->setObjectName(QStringLiteral("bgDark"));
    bar->addAction(QIcon(QStringLiteral(":/res/icons/move.svg")), QStringLiteral("Move"));
    bar->addAction(QIcon(QStringLiteral(":/res/icons/rotate.svg")), QStringLiteral("Rotate"));
    grid->addWidget(bar, 0, 0, 1, 2);
    page = new QWidget;
    page->setObjectName(QStringLiteral("sideTab"));
    auto* pageGrid = new QGridLayout(page);
    pageGrid->setContentsMargins(10, 10, 10, 10);
    title = new QLabel(QStringLiteral("Render settings"));
    title->setObjectName(QStringLiteral("tabLabel"));
    pageGrid->addWidget(title, 0, 0);
    toggle = new QWidget;
    toggle->setObjectName(QStringLiteral("radioSwitch"));
    auto* row = new QHBoxLayout(toggle);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    basic = new QRadioButton(QStringLiteral("Basic"));
    basic->setIcon(QIcon(QStringLiteral(":/res/icons/basic_settings_icon.svg")));
    // One side checked and the other not, so that both looks of the switch can be read from one
    // picture.
    basic->setChecked(true);
    row->addWidget(basic);
    row->addWidget(new QRadioButton(QStringLiteral("Advanced")));
    pageGrid->addWidget(toggle, 1, 0);
    button = new QPushButton(QStringLiteral("Regenerate displacement"));
    button->setObjectName(QStringLiteral("interfaceButton"));
    pageGrid->addWidget(button, 2, 0);
    // The empty row 3 takes the spare height and keeps the pieces at the top, so the page's lower
    // left corner shows its bare ground.
    pageGrid->setRowStretch(3, 1);
    page->setFixedWidth(300);
    grid->addWidget(page, 1, 0);
    viewport = new QWidget;
    viewport->setObjectName(QStringLiteral("vpAspectWrapper"));
    grid->addWidget(viewport, 1, 1);
    window.resize(640, 300);
  }
  QWidget window;
  QToolBar* bar;
  QWidget* page;
  QLabel* title;
  QWidget* toggle;
  QRadioButton* basic;
  QPushButton* button;
  QWidget* viewport;
};

TEST(ToviraStyleSheet, QtReadsAllOfItAndEveryObjectNameOfTheWindowHasRules) {
  QApplication& app = testsupport::testApplication();
  const QString sheet = styleSheet();
  ASSERT_FALSE(sheet.isEmpty());
  // The name must follow a # and be followed by a space, a colon or a comma. A longer name that
  // merely starts the same way, such as #toolBoxes for toolBox, therefore does not pass.
  for (const char* name :
       {"centralwidget", "vpFrame", "vpAspectWrapper", "bgDark", "tabLabel", "sideTab", "radioSwitch",
        "rolloutGroup", "interfaceButton", "toolBox", "secondaryButton", "primaryButton", "rolloutButton"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(sheet.contains(QLatin1Char('#') + QLatin1String(name) + QLatin1Char(' ')) ||
                sheet.contains(QLatin1Char('#') + QLatin1String(name) + QLatin1Char(':')) ||
                sheet.contains(QLatin1Char('#') + QLatin1String(name) + QLatin1Char(',')));
  }
  warnings.clear();
  // Qt may complain when the sheet is set, but also later, when widgets are polished and painted.
  // So the handler stays in place until the pieces have been shown and grabbed.
  const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
  app.setStyleSheet(sheet);
  Pieces pieces;
  pieces.window.show();
  QApplication::processEvents();
  (void)pieces.window.grab();
  // The old handler and an empty sheet go back before the check, because both belong to the whole
  // process and would carry over into later tests.
  qInstallMessageHandler(previous);
  app.setStyleSheet(QString());
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST(ToviraStyleSheet, TheWindowsPiecesTakeTheDarkGroundsOfThePalette) {
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  app.setStyleSheet(styleSheet());
  Pieces pieces;
  pieces.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pieces.window, 30000));
  const QImage image = pieces.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Turns a point of a piece into one of the window's picture. This relies on the picture having
  // one pixel for each logical one.
  auto at = [&](QWidget* w, QPoint p) { return image.pixelColor(w->mapTo(&pieces.window, p)); };
  // Near the right end, beyond the two actions, where nothing covers the bar.
  EXPECT_EQ(at(pieces.bar, QPoint(pieces.bar->width() - 3, 2)), QColor(39, 39, 39)) << "a dark bar";
  EXPECT_EQ(at(pieces.page, QPoint(2, pieces.page->height() - 3)), QColor(39, 39, 39)) << "a side page";
  // The page starts at column 0 and is 300 wide, so right() is 299 and column 300 is the first of
  // the two in the gap.
  EXPECT_EQ(image.pixelColor(pieces.page->geometry().right() + 1, pieces.page->y() + 5), QColor(28, 28, 28))
      << "the central ground in the gap";
  EXPECT_EQ(at(pieces.viewport, QPoint(5, 5)), QColor(28, 28, 28));
  // Lies over the unchecked Advanced side, 3 pixels in from the edge to miss the outline.
  EXPECT_EQ(at(pieces.toggle, QPoint(pieces.toggle->width() - 3, pieces.toggle->height() / 2)),
            QColor(28, 28, 28))
      << "the switch's ground";
  EXPECT_EQ(at(pieces.toggle, QPoint(pieces.toggle->width() / 2, 0)), QColor(71, 71, 71)) << "its outline";
  // Near the right edge of Basic, clear of its icon and text.
  EXPECT_EQ(at(pieces.basic, QPoint(pieces.basic->width() - 4, pieces.basic->height() / 2)),
            QColor(71, 71, 71))
      << "the checked side";
  EXPECT_EQ(at(pieces.button, QPoint(pieces.button->width() / 2, 0)), QColor(130, 130, 130)) << "an outline";
  // Past the outline but before the centred text. The grey is the page's own; the picture test
  // reads the same point and expects 82 with the pointer there.
  EXPECT_EQ(at(pieces.button, QPoint(6, pieces.button->height() / 2)), QColor(39, 39, 39)) << "not filled";
  app.setStyleSheet(QString());
}

TEST(ToviraStyleSheetPicture, OnAnXServerThePanelButtonIsFilledUnderThePointer) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ToviraStyleSheetPictureChild.Draw", {{"SOLVANE_STYLE_PICTURE", "1"}}, folder.path(), 60);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  // The child printed where the panel button stands in the picture.
  const size_t at = run.out.find("button ");
  ASSERT_NE(at, std::string::npos) << run.out;
  int x = 0, y = 0, w = 0, h = 0;
  // sscanf returns how many numbers it filled in; fewer than 4 means the line was cut short or has
  // another form.
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "button %d %d %d %d", &x, &y, &w, &h), 4);
  const QImage image = QImage(QStringLiteral(SOLVANE_STYLE_PICTURE)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(x + 6, y + h / 2), QColor(82, 82, 82)) << "filled under the pointer";
  EXPECT_EQ(image.pixelColor(x + w / 2, y), QColor(130, 130, 130)) << "its outline";
}

TEST(ToviraStyleSheetPictureChild, Draw) {
  if (!std::getenv("SOLVANE_STYLE_PICTURE")) GTEST_SKIP() << "run by ToviraStyleSheetPicture";
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  app.setStyleSheet(styleSheet());
  Pieces pieces;
  pieces.window.move(0, 0);
  pieces.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pieces.window, 30000));
  // Moves the pointer to the button's centre. The button learns of it through events from the
  // server, hence the wait for underMouse() and the settling, which lets the repaint happen before
  // the grab.
  QTest::mouseMove(pieces.button);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pieces.button->underMouse(); }, 30000));
  testsupport::settleEvents();
  EXPECT_TRUE(pieces.button->underMouse());
  EXPECT_TRUE(pieces.window.grab().save(QStringLiteral(SOLVANE_STYLE_PICTURE)));
  // Relative to the window, because the saved picture is of the window and not of the screen.
  const QRect button(pieces.button->mapTo(&pieces.window, QPoint(0, 0)), pieces.button->size());
  // The order and the leading word must match what the parent test scans for.
  std::printf("button %d %d %d %d\n", button.x(), button.y(), button.width(), button.height());
}

}  // namespace
