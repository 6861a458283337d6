// Under an X server of its own (Xvfb), the material browser with the sample
// room's materials in two columns, its filter menu open and one item
// current, saved as a picture to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QListWidgetItem>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <filesystem>
#include <string>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "app_materials_test_paths.h"
#include "support/dark_picture_palette.h"
#include "support/editor_pointer.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace apptest {
namespace {

class MaterialBrowserPicture : public RoomAppTest {
 protected:
  // The room's browser on its own on the screen, in the pictures' palette.
  ToviraMaterialBrowserWidget* showRoomsBrowser() {
    startWithRoom();
    if (HasFatalFailure()) return nullptr;
    testWindow(app->mainWindow())->hide();
    QApplication* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
    qapp->setPalette(testsupport::darkPicturePalette());
    ToviraMaterialBrowserWidget* browser = app->materialBrowser();
    page = browser->parentWidget();
    browser->setParent(nullptr);
    browser->setAutoFillBackground(true);
    browser->setGeometry(20, 20, 300, 420);
    browser->show();
    // The hidden main window's loss of focus may reach the program late: were
    // it handled with the menu open, the application would turn inactive and
    // close the menu. The browser holds the focus first.
    browser->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(browser, 30000));
    testsupport::settleEvents();
    return browser;
  }
  void TearDown() override {
    if (ToviraMaterialBrowserWidget* browser = app ? app->materialBrowser() : nullptr; browser && page) {
      browser->hide();
      browser->setParent(page);
    }
    RoomAppTest::TearDown();
  }
  QWidget* page = nullptr;
};

TEST_F(MaterialBrowserPicture, TheRoomsMaterialsInTwoColumnsWithTheFilterMenuOpen) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server";
  ToviraMaterialBrowserWidget* browser = showRoomsBrowser();
  ASSERT_NE(browser, nullptr);

  ToviraMaterialListWidget* list = browser->listWidget();
  ASSERT_EQ(list->columnCount, 2);
  ASSERT_EQ(list->count(), 4) << "the room's four materials";
  list->setCurrentItem(list->item(1));
  const QString current = list->currentItem()->text();
  // Two cells side by side fill the view's width.
  EXPECT_LE(list->gridSize().width() * 2, list->lastSize().width());
  EXPECT_GT(list->gridSize().width() * 3, list->lastSize().width());

  // The menu runs modally: the screen is taken while it is open.
  bool menuShown = false;
  QStringList menuEntries;
  QPixmap screen;
  testsupport::whenNextMenuShows([&](QMenu* menu) {
    menuShown = menu->isVisible();
    for (QAction* action : menu->actions()) {
      auto* widgetAction = qobject_cast<QWidgetAction*>(action);
      auto* box = widgetAction ? qobject_cast<QCheckBox*>(widgetAction->defaultWidget()) : nullptr;
      if (box) menuEntries << box->text();
    }
    screen = QGuiApplication::primaryScreen()->grabWindow(0);
    menu->close();
  });
  browser->filterButton()->showMenu();
  EXPECT_TRUE(menuShown);
  EXPECT_EQ(menuEntries, QStringList({"Generic (4)"}));
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_MATERIAL_BROWSER_PICTURE)));
  // The current item is drawn selected: its cell holds the highlight colour.
  const QImage picture = screen.toImage();
  const QRect cell =
      list->visualItemRect(list->currentItem()).translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
  const QRgb highlight = list->palette().color(QPalette::Highlight).rgb();
  int highlighted = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x)
      highlighted +=
          picture.valid(x, y) && (picture.pixel(x, y) & 0xffffff) == (highlight & 0xffffff) ? 1 : 0;
  EXPECT_GT(highlighted, 50) << "of the cell " << cell.width() << " x " << cell.height();
  EXPECT_EQ(list->currentItem()->text(), current);
}

TEST_F(MaterialBrowserPicture, TheRoomsMaterialsWithRenderedThumbnailsInTwoColumns) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server";
  ToviraMaterialBrowserWidget* browser = showRoomsBrowser();
  ASSERT_NE(browser, nullptr);
  ToviraMaterialListWidget* list = browser->listWidget();
  ASSERT_EQ(list->columnCount, 2);
  ASSERT_EQ(list->count(), 4);
  // The idle tick's work, one thumbnail at a time, until every shown item has its own.
  for (int pass = 0; pass < 3; ++pass) {
    list->viewport()->repaint();
    while (browser->renderNextThumbnail()) {
    }
  }
  testsupport::settleEvents();
  for (int row = 0; row < list->count(); ++row)
    EXPECT_EQ(list->item(row)->data(ToviraMaterialBrowserWidget::kPixmapRole + 2).value<QPixmap>().size(),
              list->delegate().iconSize)
        << row;
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_MATERIAL_THUMBNAILS_PICTURE)));
  // Each cell shows its rendering, not the placeholder: many tones inside it.
  const QImage picture = screen.toImage();
  for (int row = 0; row < list->count(); ++row) {
    const QRect cell = list->visualItemRect(list->item(row)).translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
    QSet<QRgb> tones;
    for (int y = cell.top(); y <= cell.bottom(); y += 2)
      for (int x = cell.left(); x <= cell.right(); x += 2)
        if (picture.valid(x, y)) tones.insert(picture.pixel(x, y));
    EXPECT_GT(tones.size(), 200) << "cell " << row;
  }}

TEST(MaterialBrowserPictureX11, TheBrowserIsDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  std::filesystem::remove(SOLVANE_MATERIAL_BROWSER_PICTURE);
  std::filesystem::remove(SOLVANE_MATERIAL_THUMBNAILS_PICTURE);
  const testsupport::XvfbRun run = testsupport::runOnXvfbServer(
      server, std::filesystem::read_symlink("/proc/self/exe").string(),
      {"--gtest_filter=MaterialBrowserPicture.*"}, folder.path(), 240);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 2 tests."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
  EXPECT_EQ(QImage(QStringLiteral(SOLVANE_MATERIAL_BROWSER_PICTURE)).size(), QSize(640, 480));
  EXPECT_EQ(QImage(QStringLiteral(SOLVANE_MATERIAL_THUMBNAILS_PICTURE)).size(), QSize(640, 480));
}

}  // namespace
}  // namespace apptest
