// A light placed from the create bar locks the outliner on its row: the row
// current, no selection by clicks, the forbidden cursor and the tree
// disabled; the placing click moves the lock to the next light and Escape
// ends it. Offscreen here, and on a managed X server with the pointer's
// image read from the server.
#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/props/app_props.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/scene/light_ex.h"

namespace apptest {
namespace {

// The pointer as the X server draws it, through the XFixes extension
// (loaded at run time); null image without it.
struct ServerCursor {
  QImage image;
  QPoint topLeft;  // on the screen
};

ServerCursor serverCursor() {
  // XFixesCursorImage of <X11/extensions/Xfixes.h>.
  struct Image {
    short x, y;
    unsigned short width, height, xhot, yhot;
    unsigned long serial;
    unsigned long* pixels;
    unsigned long atom;
    const char* name;
  };
  static void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  static void* xfixes = dlopen("libXfixes.so.3", RTLD_NOW);
  if (!x11 || !xfixes) return {};
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
  auto get = reinterpret_cast<Image* (*)(void*)>(dlsym(xfixes, "XFixesGetCursorImage"));
  if (!open || !close || !release || !get) return {};
  void* display = open(nullptr);
  if (!display) return {};
  ServerCursor cursor;
  if (Image* c = get(display)) {
    cursor.image = QImage(c->width, c->height, QImage::Format_ARGB32_Premultiplied);
    for (int j = 0; j < c->height; ++j)
      for (int i = 0; i < c->width; ++i) cursor.image.setPixel(i, j, uint32_t(c->pixels[j * c->width + i]));
    cursor.topLeft = QPoint(c->x - c->xhot, c->y - c->yhot);
    release(c);
  }
  close(display);
  return cursor;
}

class LightPlacementApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    answerWith(QMessageBox::Ok);
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1280, 800)));
    fillObjectRecords();
    SidePanelWidgets& panels = window().sidePanels();
    panels.rightStack->setCurrentWidget(panels.objectsTab);
    testsupport::settleEvents();
    ASSERT_TRUE(tree().isVisible());
  }
  ToviraQTreeWidget& tree() const { return *window().sidePanels().outliner; }
  QTreeWidgetItem* rowOf(zvdx::MovableUID id) const { return window().objectItems().value(id, nullptr); }
  zvdx::MovableUID placedId() const {
    return app->placedLight ? static_cast<zvdx::MovableObject*>(app->placedLight)->id : zvdx::kInvalidMovableUID;
  }
  // A click on the row, where the user would make it.
  void clickRow(QTreeWidgetItem* row) {
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, Qt::NoModifier, tree().visualItemRect(row).center());
  }
  void expectLockedOn(zvdx::MovableUID id) {
    EXPECT_EQ(window().outlinerLockId, id);
    EXPECT_TRUE(window().inLightPlacementMode());
    EXPECT_EQ(tree().currentItem(), rowOf(id));
    if (rowOf(id)) EXPECT_TRUE(rowOf(id)->data(0, Qt::BackgroundRole).isValid()) << "the row shows it is the one";
    EXPECT_EQ(tintedRows(), rowOf(id) ? 1 : 0);
    EXPECT_EQ(tree().selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(tree().cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_FALSE(tree().isEnabled());
    // Qt shows the pointer of the enabled widget the pointer meets there.
    QWidget* met = widgetOverTheTree();
    ASSERT_TRUE(met);
    EXPECT_TRUE(met->isEnabled());
    EXPECT_EQ(met->cursor().shape(), Qt::ForbiddenCursor);
  }
  QWidget* widgetOverTheTree() const {
    QMainWindow* w = window().asMainWindow();
    return w->childAt(w->mapFromGlobal(tree().mapToGlobal(tree().rect().center())));
  }
  int tintedRows() const {
    int n = 0;
    for (QTreeWidgetItemIterator it(&tree()); *it; ++it) n += (*it)->data(0, Qt::BackgroundRole).isValid() ? 1 : 0;
    return n;
  }
  void expectUnlocked() {
    EXPECT_FALSE(window().inLightPlacementMode());
    EXPECT_EQ(tintedRows(), 0);
    EXPECT_EQ(tree().selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree().cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(tree().isEnabled());
    EXPECT_EQ(widgetOverTheTree(), tree().viewport());
  }

  // Places a point light from the create bar with the pointer over the
  // tree, clicks into the viewport, then leaves with Escape; `atStage` is
  // called while the light follows the cursor ("placement") and once the
  // tree selects again ("after").
  void placeFromTheCreateBar(const std::function<void(const char* stage, QTreeWidgetItem* row)>& atStage) {
    ToviraQMainWindow& w = window();
    // Two rows in sight (a hidden row has an empty rectangle).
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < tree().topLevelItemCount() && rows.size() < 2; ++i)
      if (tree().viewport()->rect().contains(tree().visualItemRect(tree().topLevelItem(i))))
        rows.append(tree().topLevelItem(i));
    ASSERT_EQ(rows.size(), 2);
    QTreeWidgetItem* first = rows[0];
    QTreeWidgetItem* second = rows[1];
    clickRow(first);
    ASSERT_EQ(tree().selectedItems(), QList<QTreeWidgetItem*>{first}) << "an unlocked row takes the click";

    QAction* point = nullptr;
    for (QAction* a : w.createLightAction()->menu()->actions())
      if (a->text() == QLatin1String("Point")) point = a;
    ASSERT_TRUE(point);
    point->trigger();
    const zvdx::MovableUID light = placedId();
    ASSERT_GE(light, 0);
    ASSERT_TRUE(rowOf(light));
    expectLockedOn(light);
    const QList<QTreeWidgetItem*> shown = tree().selectedItems();
    clickRow(second);
    EXPECT_EQ(tree().selectedItems(), shown) << "a locked row takes no click";
    EXPECT_EQ(tree().currentItem(), rowOf(light));
    EXPECT_EQ(placedId(), light);
    if (atStage) atStage("placement", rowOf(light));

    // The placing click: the light stays, the next one follows the cursor.
    QWidget* viewport = w.viewportWidget();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, viewport->rect().center());
    const zvdx::MovableUID next = placedId();
    ASSERT_GE(next, 0);
    EXPECT_NE(next, light);
    ASSERT_TRUE(rowOf(light)) << "the placed light keeps its row";
    EXPECT_TRUE(rowOf(light)->isSelected()) << "the placed light is the selection";
    expectLockedOn(next);

    QTest::keyClick(viewport, Qt::Key_Escape);
    EXPECT_EQ(app->placedLight, nullptr);
    EXPECT_FALSE(rowOf(next)) << "the light that followed the cursor goes";
    expectUnlocked();
    clickRow(second);
    EXPECT_EQ(tree().selectedItems(), QList<QTreeWidgetItem*>{second}) << "the rows select again";
    if (atStage) atStage("after", second);
  }
};

TEST_F(LightPlacementApp, APlacedLightLocksTheOutlinerOnItsRowUntilEscape) {
  ASSERT_NO_FATAL_FAILURE(placeFromTheCreateBar({}));
}

TEST_F(LightPlacementApp, TheSameLockTwiceChangesNothingAndTheAppsLockIsTheWindowsOwn) {
  QTreeWidgetItem* first = tree().topLevelItem(0);
  QTreeWidgetItem* second = tree().topLevelItem(1);
  ASSERT_TRUE(first && second);
  const zvdx::MovableUID firstId = first->data(0, Qt::UserRole).toInt();
  window().setOutlinerLock(firstId);
  expectLockedOn(firstId);
  // Moved by someone else meanwhile, the row stays where it was put.
  tree().setCurrentItem(second);
  window().setOutlinerLock(firstId);
  EXPECT_EQ(tree().currentItem(), second);
  window().setOutlinerLock(-1);
  expectUnlocked();
  // The application's placement goes through the same lock.
  app->onObjectsNew(1, 3, false);
  expectLockedOn(placedId());
  app->appProps()->setCurrentTool(0);
  expectUnlocked();
}

// The same on an X server: the screen with the pointer the server draws
// over the locked tree, and again once the tree selects.
TEST(LightPlacementOnDisplay, TheLockedOutlinerShowsTheForbiddenPointer) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  runChildOnManagedDisplay(
      "LightPlacementApp.ChildPlacesALightAndSavesTheScreen", "1280x800x24",
      [](const std::string& folder) {
        return std::map<std::string, std::string>{{"SOLVANE_LIGHT_PLACEMENT_PICTURES", folder}};
      },
      [](const std::string& folder) {
        for (const char* name : {"shot-placement.png", "shot-after.png"}) {
          SCOPED_TRACE(name);
          EXPECT_FALSE(QImage(QString::fromStdString(folder + "/" + name)).isNull());
          keepBesideTheProgram(folder, name);
        }
      });
}

TEST_F(LightPlacementApp, ChildPlacesALightAndSavesTheScreen) {
  const char* folder = std::getenv("SOLVANE_LIGHT_PLACEMENT_PICTURES");
  if (!folder) GTEST_SKIP() << "run by LightPlacementOnDisplay";
  // The pointer's image over a plain widget of each shape, to tell them apart.
  auto pointerOver = [](QWidget* widget, QPoint at) {
    QCursor::setPos(widget->mapToGlobal(at));
    testsupport::untilHandled([&] { return QCursor::pos() == widget->mapToGlobal(at); });
    testsupport::settleEvents();
    return serverCursor();
  };
  std::map<Qt::CursorShape, QImage> shapes;
  for (Qt::CursorShape shape : {Qt::ArrowCursor, Qt::ForbiddenCursor}) {
    QWidget probe;
    probe.setCursor(shape);
    probe.setGeometry(1100, 650, 60, 60);
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe, 30000));
    shapes[shape] = pointerOver(&probe, QPoint(30, 30)).image;
    if (shapes[shape].isNull()) GTEST_SKIP() << "the X server tells no pointer image (XFixes)";
  }
  ASSERT_NE(shapes[Qt::ArrowCursor], shapes[Qt::ForbiddenCursor]);
  const auto shapeName = [&](const QImage& image) {
    for (const auto& [shape, known] : shapes)
      if (known == image) return shape == Qt::ArrowCursor ? "arrow" : "forbidden";
    return "other";
  };

  ASSERT_NO_FATAL_FAILURE(placeFromTheCreateBar([&](const char* stage, QTreeWidgetItem* row) {
    // The light follows the pointer across the viewport, then the pointer goes to the tree.
    QWidget* viewport = window().viewportWidget();
    if (std::string(stage) == "placement") {
      const QPoint path[] = {viewport->rect().center(), viewport->rect().center() + QPoint(viewport->width() / 5, 40)};
      for (const QPoint& at : path) {
        pointerOver(viewport, at);
        ASSERT_TRUE(tickFrames(4));
      }
    } else {
      ASSERT_TRUE(tickFrames(4));
    }
    const ServerCursor shown = pointerOver(tree().viewport(), tree().visualItemRect(row).center());
    const Qt::CursorShape expected = std::string(stage) == "placement" ? Qt::ForbiddenCursor : Qt::ArrowCursor;
    std::printf("%s: the tree's cursor %d, the server draws the %s pointer at (%d, %d)\n", stage,
                int(tree().cursor().shape()), shapeName(shown.image), shown.topLeft.x(), shown.topLeft.y());
    EXPECT_EQ(shown.image, shapes[expected]) << stage << ": the server draws the " << shapeName(shown.image);
    // A click the server delivers where the pointer is.
    if (!testsupport::programOnPath("xdotool").empty()) {
      const QList<QTreeWidgetItem*> before = tree().selectedItems();
      QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
      testsupport::settleEvents();
      if (std::string(stage) == "placement")
        EXPECT_EQ(tree().selectedItems(), before) << "a click on the locked tree selects nothing";
      else
        EXPECT_EQ(tree().selectedItems(), QList<QTreeWidgetItem*>{row});
    }
    // A grab of the screen holds no pointer: it is drawn in from the server's image.
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QPainter(&screen).drawImage(shown.topLeft, shown.image);
    EXPECT_TRUE(screen.save(QString::fromStdString(std::string(folder) + "/shot-" + stage + ".png")));
  }));
}

}  // namespace
}  // namespace apptest
