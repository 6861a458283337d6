// The camera options' "Regenerate displacement" button (its place across
// rebuilds, what the screen shows while it works, presses that arrive
// during a rebuild), the grouping of a scene file's cameras, and the scene
// state of a camera group an index or a project file names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/camera_config.h"
#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/scene/displacement_view_hook.h"

namespace apptest {
namespace {

// Checks the displacement button and the camera groups of the main window in a started
// application. The button tests put their own function into the displacement hook, so a press can
// be counted, repeated or photographed from inside the rebuild it causes; the hook outlives a test
// and has to be emptied after each. The on-screen test starts a child on an X server and tells it
// through an environment variable that it may run. The camera tests add slots to an emptied
// application and compare the slot list, the camera panel and each camera's group index, which
// have to agree.
constexpr const char* kToolTip =
    "Updates mesh tessellation for the current viewpoint and\nrecalculates displacement if any mesh changed.";

// Replaces the real rebuild with a counting function, so the tests see how often and how deeply
// the button's handler runs it.
class DisplacementButtonApp : public ProgramWindowAppTest {
 protected:
  void TearDown() override {
    // The installed functions capture the fixture or locals of a test, so the hook is emptied
    // before the base class takes the application down.
    zvdx::regenerateDisplacementForViewHook() = nullptr;
    ProgramWindowAppTest::TearDown();
  }
  // Counts the rebuilds and how deep they nest; the first `pressesInside`
  // rebuilds press the button again while they run.
  void countRebuilds() {
    // Events are processed inside the rebuild so that a waiting press has the chance to start
    // another one. If it did, depth would reach 2 and deepest would keep that value. The count of
    // inner presses drops before the click, which bounds the repetition even if the click were
    // handled at once.
    zvdx::regenerateDisplacementForViewHook() = [this] {
      ++rebuilds;
      ++depth;
      deepest = std::max(deepest, depth);
      if (pressesInside > 0) {
        --pressesInside;
        button()->click();
      }
      QCoreApplication::processEvents();
      --depth;
    };
  }
  QPushButton* button() const { return window().regenerateDisplacementButton; }
  // The events are only queued, unlike with QTest::mouseClick, so several presses can wait
  // together and arrive while an earlier one is being handled. The event queue takes ownership of
  // them. The release reports no button as held, since the left one has just gone up.
  static void postClick(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          target,
          new QMouseEvent(type, at, target->mapToGlobal(at.toPoint()), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
  }
  // deepest is never reset, so a later check for 1 covers every rebuild since the test began.
  int rebuilds = 0, depth = 0, deepest = 0, pressesInside = 0;
};

TEST_F(DisplacementButtonApp, TheButtonStaysTheSameLastRowAcrossRebuilds) {
  ASSERT_NO_FATAL_FAILURE(start());
  QPushButton* made = button();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->text(), QStringLiteral("Regenerate displacement"));
  EXPECT_EQ(made->objectName(), QStringLiteral("interfaceButton"));
  // Round 0 checks the first layout, and rounds 1 and 2 each follow a rebuild. The pointer has to
  // stay the same throughout, so the button is moved and not made anew.
  for (int build = 0; build < 3; ++build) {
    SCOPED_TRACE(build);
    if (build > 0) window().relayoutCameraOptions();
    EXPECT_EQ(button(), made);
    EXPECT_EQ(made->toolTip(), QString::fromLatin1(kToolTip));
    QGridLayout* grid = window().sidePanels().cameraOptionsGrid;
    const int at = grid->indexOf(made);
    ASSERT_GE(at, 0);
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    EXPECT_EQ(row, grid->rowCount() - 1);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(columns, 3);
    for (int i = 0; i < grid->count(); ++i) {
      int r = 0, c = 0, rs = 0, cs = 0;
      grid->getItemPosition(i, &r, &c, &rs, &cs);
      // An item may span several rows, so its last row counts: one at row 2 with a span of 2 ends
      // at row 3 and needs the button at row 4 or below.
      if (i != at) EXPECT_LT(r + rs - 1, row) << "every other row comes before it";
    }
  }
}

TEST_F(DisplacementButtonApp, PressesPostedTogetherOrMadeDuringARebuildRunOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Sets the answer for a question box that opening the room may raise.
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  countRebuilds();
  QTest::mouseClick(button(), Qt::LeftButton);
  // The click is handled before mouseClick returns, so this needs no wait; it shows that the
  // button leads to the hook at all.
  EXPECT_EQ(rebuilds, 1) << "a press reaches the rebuild";
  rebuilds = 0;
  // Both presses are queued before either is handled, so the second can be delivered while the
  // first is still at work.
  postClick(button());
  postClick(button());
  EXPECT_TRUE(QTest::qWaitFor([&] { return rebuilds >= 2; }, 30000));
  // The wait above ends at two or more rebuilds. Settling lets a surplus one arrive, so the exact
  // count below means something.
  testsupport::settleEvents();
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(deepest, 1) << "no rebuild ran inside another";
  EXPECT_EQ(button()->text(), QStringLiteral("Regenerate displacement"));

  // Presses made while a rebuild runs wait for it, each in turn.
  rebuilds = 0;
  // The outer press starts rebuild 1, which presses again and leads to rebuild 2, which presses
  // once more and leads to rebuild 3. That makes 1 + 2 = 3, and all of them have run when
  // mouseClick returns.
  pressesInside = 2;
  QTest::mouseClick(button(), Qt::LeftButton);
  EXPECT_EQ(rebuilds, 3);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(button()->text(), QStringLiteral("Regenerate displacement"));
}

// The parent starts an X server; the child presses the button on it and
// compares the screen with the button's own rendering.
TEST(DisplacementButtonScreen, TheBusyLookIsOnScreenDuringTheRebuild) {
  // The display has to be larger than the 1000x960 window the child opens, since only what lies on
  // the screen can be grabbed from it.
  runChildOnDisplay("DisplacementButtonApp.ChildPressesTheButtonOnScreen", "1280x1024x24",
                    [](const std::string&) {
                      return std::map<std::string, std::string>{{"SOLVANE_DISPLACEMENT_SCREEN", "1"}};
                    });
}

// The inside of a picture of the button, clear of its rounded outline.
QImage inside(const QImage& picture) { return picture.copy(picture.rect().adjusted(4, 4, -4, -4)); }

TEST_F(DisplacementButtonApp, ChildPressesTheButtonOnScreen) {
  // In an ordinary run there is no display prepared for it, so the test skips itself unless the
  // parent has set the variable.
  if (!std::getenv("SOLVANE_DISPLACEMENT_SCREEN")) GTEST_SKIP() << "run by DisplacementButtonScreen";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1000, 960)));
  SidePanelWidgets& p = window().sidePanels();
  // The screen shows the button only if its tab is in front and every scroll area around it is
  // scrolled to it, hence the walk up through the parents.
  p.leftStack->setCurrentWidget(p.cameraTab);
  QPushButton* b = button();
  for (QWidget* w = b->parentWidget(); w; w = w->parentWidget())
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(b);
  testsupport::settleEvents();
  ASSERT_TRUE(b->isVisible());
  // Read after the events have settled, because scrolling moves the button.
  const QPoint corner = b->mapToGlobal(QPoint(0, 0));
  // Reads the pixels that are really on the display, which may be older than the widget's state.
  // Both pictures are converted to one format, since images of different formats do not compare
  // equal.
  const auto onScreen = [&] {
    return b->screen()
        ->grabWindow(0, corner.x(), corner.y(), b->width(), b->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  // The window's own rendering of the button's place, with what lies behind it.
  const auto rendered = [&] {
    return b->window()
        ->grab(QRect(b->mapTo(b->window(), QPoint(0, 0)), b->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  // At x = 6 the point also lies within the part that inside() keeps, which starts at 4.
  const QPoint fill(6, b->height() / 2);  // inside the outline, left of the centred text
  const QRgb highlight = qRgb(122, 183, 210);

  QImage busy, screenInRebuild, renderedInRebuild;
  QString textInRebuild;
  // Taken while the handler processes events to paint its busy look.
  QTimer::singleShot(0, b, [&] { busy = rendered(); });
  // Takes the screen, the window's own rendering and the text at the same moment of the rebuild.
  // Rendering goes into a picture and does not repaint the screen, so the two can differ.
  zvdx::regenerateDisplacementForViewHook() = [&] {
    screenInRebuild = onScreen();
    renderedInRebuild = rendered();
    textInRebuild = b->text();
  };
  QTest::mouseClick(b, Qt::LeftButton);
  // Stays null if the handler runs the rebuild without processing events first, as the timer would
  // then have had no chance to fire before it.
  ASSERT_FALSE(busy.isNull());
  ASSERT_FALSE(screenInRebuild.isNull()) << "the rebuild ran";
  EXPECT_EQ(screenInRebuild.pixel(fill), highlight);
  EXPECT_EQ(inside(screenInRebuild), inside(busy)) << "the screen shows \"...updating meshes...\"";
  // The handler has already put its own look back; only the screen lags.
  EXPECT_EQ(textInRebuild, QStringLiteral("Regenerate displacement"));
  // Together with the screen's pixel above, this shows that the busy look stays visible although
  // the button has already left it.
  EXPECT_NE(renderedInRebuild.pixel(fill), highlight);
  EXPECT_NE(inside(renderedInRebuild), inside(screenInRebuild));

  // Once the window repaints, the screen shows the restored button.
  QImage restored;
  // Both pictures are taken anew in each round, because the repaint comes at a time the test does
  // not control.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        restored = onScreen();
        return inside(restored) == inside(rendered());
      },
      30000));
  EXPECT_NE(restored.pixel(fill), highlight);
  EXPECT_EQ(b->text(), QStringLiteral("Regenerate displacement"));
}

class SceneCamerasApp : public ProgramWindowAppTest {
 protected:
  void startEmpty() {
    ASSERT_NO_FATAL_FAILURE(start());
    // Starts the tests without cameras, so that slot numbers and group indexes count from 0.
    app->cameraPanel().clear();
  }
  QStringList groupNames() const {
    QStringList names;
    for (const CameraGroupInfo& g : app->cameraPanel().groupInfos()) names << g.name;
    return names;
  }
  QStringList slotNames() const {
    QStringList names;
    for (const CameraConfig* c : app->cameraSlots()) names << c->objectName();
    return names;
  }
};

TEST_F(SceneCamerasApp, AFilesCamerasAreGroupedUnderItsBaseName) {
  ASSERT_NO_FATAL_FAILURE(startEmpty());
  // The second argument is the camera's index in the scene file: 0 for the original camera, -1 for
  // one that is not from the file, 1 and up for the file's own. Only the last kind is grouped.
  app->addCameraSlot(QStringLiteral("Original Camera"), 0);
  CameraConfig* mine = app->addCameraSlot(QStringLiteral("Mine"), -1);
  CameraConfig* front = app->addCameraSlot(QStringLiteral("Front"), 1);
  CameraConfig* back = app->addCameraSlot(QStringLiteral("Back"), 2);
  app->cameraPanel().setCurrentCamera(back);
  // The folders and the last extension are cut off, so "house.final.zvscene" becomes
  // "house.final", and " Cams" is added to it.
  window().groupSceneCameras(QStringLiteral("C:\\x\\house.final.zvscene"));
  ASSERT_EQ(groupNames(), QStringList{"house.final Cams"});
  EXPECT_EQ(front->groupIndex, 0);
  EXPECT_EQ(back->groupIndex, 0);
  EXPECT_EQ(mine->groupIndex, -1);
  EXPECT_EQ(app->cameraPanel().currentCamera(), back) << "the current camera stays current";
  EXPECT_EQ(slotNames(), (QStringList{"Original Camera", "Mine", "Front", "Back"}));

  // Each file name, after a new camera of the file: a name already grouped
  // takes nothing, a new one takes the ungrouped cameras.
  struct Case {
    const char* file;
    QStringList groups;
    int addedGroup;  // of the camera added before
  };
  // The first name leads to a group that exists, so the new camera stays at -1. The second mixes
  // both separators, has no extension and creates group 1, which takes the camera just added and
  // the one left over from the first. The third comes to "house" again and takes nothing.
  const Case cases[] = {
      {"/x/house.final.zvscene", {"house.final Cams"}, -1},
      {"/x\\y/house", {"house.final Cams", "house Cams"}, 1},
      {"C:\\x\\house", {"house.final Cams", "house Cams"}, -1},
  };
  int sceneIndex = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The index keeps rising from 3, so each added camera counts as one more from the file.
    CameraConfig* added = app->addCameraSlot(QStringLiteral("Added %1").arg(sceneIndex), sceneIndex);
    ++sceneIndex;
    window().groupSceneCameras(QString::fromLatin1(c.file));
    EXPECT_EQ(groupNames(), c.groups);
    EXPECT_EQ(added->groupIndex, c.addedGroup);
  }
}

// A scene's load highlights slot 0 ("Original Camera") after its cameras
// were added, each of which became current in turn.
TEST_F(SceneCamerasApp, AHighlightedSlotIsTheCameraListsCurrentCard) {
  ASSERT_NO_FATAL_FAILURE(startEmpty());
  CameraConfig* original = app->addCameraSlot(QStringLiteral("Original Camera"), 0);
  CameraConfig* front = app->addCameraSlot(QStringLiteral("Front"), 1);
  CameraConfig* back = app->addCameraSlot(QStringLiteral("Back"), 2);
  ToviraCameraGroupsList& panel = app->cameraPanel();
  ASSERT_EQ(panel.currentCamera(), back);
  // The order matters: 3 and -1 lie outside the slots 0 to 2 and follow slot 1, so the front
  // camera has to stay current through both.
  const struct {
    int slot;
    CameraConfig* current;
  } cases[] = {{0, original}, {1, front}, {3, front}, {-1, front}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    window().highlightCameraSlot(c.slot);
    EXPECT_EQ(panel.currentCamera(), c.current) << "a slot outside the list changes nothing";
    EXPECT_EQ(panel.currentCard(), panel.cardFor(c.current));
  }
}

TEST_F(SceneCamerasApp, NoGroupWithoutAnUngroupedCameraOfTheFile) {
  ASSERT_NO_FATAL_FAILURE(startEmpty());
  app->addCameraSlot(QStringLiteral("Original Camera"), 0);
  app->addCameraSlot(QStringLiteral("Mine"), -1);
  window().groupSceneCameras(QStringLiteral("/x/only.zvscene"));
  EXPECT_TRUE(groupNames().isEmpty()) << "only the original camera came from the file";

  // The returned index is what addCamera() needs further down to place the camera in this group.
  const int held = app->cameraPanel().onCreateGroup(QStringLiteral("Held"), -1);
  CameraConfig* grouped = app->addCameraSlot(QStringLiteral("Front"), 1);
  ToviraCameraGroupsList& panel = app->cameraPanel();
  // The card is first taken out of its present place and then handed over with its camera, so it
  // is never in two lists at once.
  panel.addCamera(panel.cardList()->takeCamera(grouped), grouped, held, false);
  window().groupSceneCameras(QStringLiteral("/x/grouped.zvscene"));
  EXPECT_EQ(groupNames(), QStringList{"Held"}) << "the file's cameras are all grouped";
}

TEST_F(SceneCamerasApp, AGroupIndexOutsideTheGroupsHasNoSceneState) {
  ASSERT_NO_FATAL_FAILURE(startEmpty());
  ToviraCameraGroupsList& panel = app->cameraPanel();
  panel.onCreateGroup(QStringLiteral("A"), -1);
  panel.onCreateGroup(QStringLiteral("B"), 3);
  struct Case {
    int index, state;
  };
  // Group 1 was made with state 3 and group 0 with -1. Index 2 is the first one past the end, so
  // -1 answers both for a group without a state and for an index without a group.
  for (const Case& c : {Case{1, 3}, Case{0, -1}, Case{2, -1}, Case{5, -1}, Case{-1, -1}, Case{-7, -1}})
    EXPECT_EQ(window().cameraGroupSceneState(c.index), c.state) << c.index;
}

TEST_F(SceneCamerasApp, AProjectNamingAMissingGroupOpens) {
  ASSERT_NO_FATAL_FAILURE(start());
  answerWith(QMessageBox::Discard);
  testsupport::TempFolder folder;
  const std::string project = folder / "far_group.solvane";
  QFile file(QString::fromStdString(project));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Writes one group entry whose index matches its place in the file.
  const auto group = [](const char* name, int index) {
    return QStringLiteral(
               R"({"camera_group_name": "%1", "camera_group_visible": true, "camera_group_ss_idx": -1,
                              "camera_group_index": %2, "camera_group_count": 0})")
        .arg(QLatin1String(name))
        .arg(index);
  };
  // The camera names group 7 while the file has only groups 0 and 1. The three values are filled
  // in by a single arg() call, so a percent sign within one of them is not taken for a
  // placeholder.
  file.write(QStringLiteral(R"({"root_filename": "%1",
      "cameras": [{"name": "Far", "cam_group_idx": 7, "cam_scene_state": 9}],
      "camera_groups": [%2, %3]})")
                 .arg(QString::fromStdString(kStatesRoom), group("A", 0), group("B", 1))
                 .toUtf8());
  // Closing writes out what is still buffered, which has to happen before the project is read.
  file.close();
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(project)));
  ASSERT_FALSE(app->sceneLoadFailed);
  CameraConfig* far = nullptr;
  for (CameraConfig* c : app->cameraSlots())
    if (c->objectName() == QLatin1String("Far")) far = c;
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(app->cameraPanel().groupInfos().size(), 2);
  // With two groups, 7 is out of range and has to give -1 instead of reaching past the list.
  EXPECT_EQ(window().cameraGroupSceneState(7), -1);
  // Loading the camera goes through its group index as well, and it has to become current all the
  // same.
  app->onCamLoad(far, true);
  EXPECT_EQ(app->cameraPanel().currentCamera(), far);
}

}  // namespace
}  // namespace apptest
