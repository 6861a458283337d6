// The rows above the viewport in a started application: the current tool
// mirrored into the tool bar and the transform pop-ups whoever sets it, Snap
// and the coordinate space beside the transform tools, the select button's
// two tools, the coordinate-space switch and the always-on-top pin.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <array>
#include <string>

#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "main_window_fixture.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace apptest {
namespace {

class ToolBarApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
  }
  AppProps& props() const { return *app->appProps(); }
  std::array<ToviraToolDialog*, 4> transformPanels() const {
    ToviraQMainWindow& w = window();
    return {w.translatePanel, w.rotatePanel, w.scalePanel, w.pivotPanel};
  }
  // Which of the tool actions are checked, as a string of their initials.
  std::string checkedTools() const {
    ToviraQMainWindow& w = window();
    std::string out;
    const std::pair<QAction*, char> tools[] = {{w.selectAction(), 's'}, {w.selectGroupAction(), 'g'},
                                               {w.moveAction(), 'm'},   {w.rotateAction(), 'r'},
                                               {w.scaleAction(), 'c'},  {w.movePivotAction(), 'p'}};
    for (const auto& [a, c] : tools)
      if (a->isChecked()) out += c;
    return out;
  }
  std::string openPanels() const {
    std::string out;
    const char names[] = "trsp";
    for (size_t i = 0; i < 4; ++i)
      if (transformPanels()[i]->isVisible()) out += names[i];
    return out;
  }
};

TEST_F(ToolBarApp, EveryToolIsMirroredIntoTheButtonsAndThePanels) {
  ToviraQMainWindow& w = window();
  const struct {
    int tool;
    const char* checked;
    const char* panels;  // with the Translate pop-up open before
    bool snapShown;
  } cases[] = {{0, "", "", false},  {1, "s", "", true},    {2, "m", "t", true}, {3, "r", "r", true},
               {4, "c", "s", true}, {5, "p", "p", true},   {6, "", "", false},  {7, "", "", false},
               {8, "", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // From Move with its pop-up open: tool 1 keeps what Move showed.
    props().setCurrentTool(2);
    w.translatePanel->show();
    props().setCurrentTool(c.tool);
    EXPECT_EQ(props().currentTool(), c.tool);
    EXPECT_EQ(checkedTools(), c.checked);
    EXPECT_EQ(openPanels(), c.panels);
    for (QAction* a : {w.snapAction(), w.coordinateSpaceAction(), w.snapSeparator()})
      EXPECT_EQ(a->isVisible(), c.snapShown) << a->text().toStdString();
    if (c.snapShown) EXPECT_TRUE(w.snapAction()->isEnabled());
  }
  // At start no tool is checked and Snap is hidden; nothing changed them.
  props().setCurrentTool(0);
  EXPECT_EQ(checkedTools(), "");
}

TEST_F(ToolBarApp, DuringRightButtonNavigationSnapStaysInPlaceButDisabled) {
  ToviraQMainWindow& w = window();
  props().setCurrentTool(3);
  app->fpsNavigationActive = true;
  props().setCurrentTool(0);
  for (QAction* a : {w.snapAction(), w.coordinateSpaceAction()}) {
    EXPECT_TRUE(a->isVisible()) << a->text().toStdString();
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }
  app->fpsNavigationActive = false;
  props().setCurrentTool(4);
  for (QAction* a : {w.snapAction(), w.coordinateSpaceAction()}) {
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  }
}

TEST_F(ToolBarApp, ClickingTheCheckedMoveButtonEndsTheToolAndClosesItsPanels) {
  ToviraQMainWindow& w = window();
  QToolButton* move = w.toolButton(w.moveAction());
  ASSERT_NE(move, nullptr);
  QTest::mouseClick(move, Qt::LeftButton);
  EXPECT_EQ(props().currentTool(), 2);
  EXPECT_TRUE(w.moveAction()->isChecked());
  w.translatePanel->show();
  QTest::mouseClick(move, Qt::LeftButton);
  EXPECT_EQ(props().currentTool(), 0);
  EXPECT_EQ(checkedTools(), "");
  EXPECT_EQ(openPanels(), "");
  EXPECT_FALSE(w.snapAction()->isVisible());
  EXPECT_FALSE(w.coordinateSpaceAction()->isVisible());
  // Move Pivot unchecked by its click closes its pop-up as well.
  QToolButton* pivot = w.toolButton(w.movePivotAction());
  QTest::mouseClick(pivot, Qt::LeftButton);
  w.pivotPanel->show();
  QTest::mouseClick(pivot, Qt::LeftButton);
  EXPECT_EQ(props().currentTool(), 0);
  EXPECT_FALSE(w.pivotPanel->isVisible());
}

TEST_F(ToolBarApp, ThePlaceLightsPanelGoesToTheViewportCornerOnlyTheFirstTime) {
  ToviraQMainWindow& w = window();
  ASSERT_TRUE(w.placeLightsPanel);
  ToviraToolDialog& lights = *w.placeLightsPanel;
  QWidget* viewport = w.viewportWidget();
  const QPoint corner = viewport->mapToGlobal(QPoint(viewport->width() - lights.width(), 0));
  props().setCurrentTool(7);
  EXPECT_TRUE(lights.isVisible());
  EXPECT_EQ(lights.pos(), corner);
  EXPECT_EQ(checkedTools(), "");
  props().setCurrentTool(2);
  EXPECT_FALSE(lights.isVisible());
  lights.move(corner + QPoint(-50, 40));
  props().setCurrentTool(7);
  EXPECT_TRUE(lights.isVisible());
  EXPECT_EQ(lights.pos(), corner + QPoint(-50, 40)) << "later it opens where it was left";
  props().setCurrentTool(0);
  EXPECT_FALSE(lights.isVisible());
}

TEST_F(ToolBarApp, TheSelectButtonShowsTheSelectToolInForce) {
  ToviraQMainWindow& w = window();
  // Set from outside (the keyboard) while group picking is on.
  props().setToolGroupSelect(true);
  props().setCurrentTool(1);
  EXPECT_EQ(checkedTools(), "g");
  EXPECT_EQ(w.selectButton()->defaultAction(), w.selectGroupAction());
  // Switching group picking with tool 1 follows on the button.
  props().setToolGroupSelect(false);
  EXPECT_EQ(checkedTools(), "s");
  EXPECT_EQ(w.selectButton()->defaultAction(), w.selectAction());
  // With Move current it changes nothing in the bar.
  props().setCurrentTool(2);
  props().setToolGroupSelect(true);
  EXPECT_EQ(checkedTools(), "m");
  EXPECT_EQ(w.selectButton()->defaultAction(), w.selectAction());
  // Triggering Select Group picks groups; Select then picks single objects.
  w.selectGroupAction()->trigger();
  EXPECT_EQ(props().currentTool(), 1);
  EXPECT_TRUE(props().toolGroupSelect());
  EXPECT_EQ(w.selectButton()->defaultAction(), w.selectGroupAction());
  w.selectAction()->trigger();
  EXPECT_EQ(props().currentTool(), 1);
  EXPECT_FALSE(props().toolGroupSelect());
  EXPECT_EQ(checkedTools(), "s");
  // The button's menu lists both.
  EXPECT_TRUE(w.selectButton()->actions().contains(w.selectGroupAction()));
  EXPECT_TRUE(w.selectButton()->actions().contains(w.selectAction()));
}

TEST_F(ToolBarApp, SnapSurvivesToolChangesAndTheSpaceSwitchComesBack) {
  ToviraQMainWindow& w = window();
  props().setCurrentTool(2);
  w.snapAction()->trigger();
  ASSERT_TRUE(w.snapAction()->isChecked());
  for (int tool : {3, 4, 5, 1, 0, 2, 8, 4}) {
    props().setCurrentTool(tool);
    EXPECT_TRUE(w.snapAction()->isChecked()) << tool;
  }
  // Triggered by the tool buttons as the user does.
  for (QAction* a : {w.rotateAction(), w.scaleAction(), w.movePivotAction(), w.moveAction()}) {
    a->trigger();
    EXPECT_TRUE(w.snapAction()->isChecked()) << a->text().toStdString();
  }

  QAction* space = w.coordinateSpaceAction();
  EXPECT_EQ(space->toolTip(), "World space");
  space->trigger();
  EXPECT_TRUE(props().useLocalSpace());
  EXPECT_EQ(space->toolTip(), "Local space");
  EXPECT_EQ(space->text(), "Local space");
  space->trigger();
  EXPECT_FALSE(props().useLocalSpace());
  EXPECT_EQ(space->toolTip(), "World space");
  // From outside: the icon and tip follow, nothing else moves.
  const QImage world = space->icon().pixmap(16, 16).toImage();
  const std::string checked = checkedTools();
  props().setUseLocalSpace(true);
  EXPECT_EQ(space->toolTip(), "Local space");
  EXPECT_TRUE(space->property("local").toBool());
  EXPECT_NE(space->icon().pixmap(16, 16).toImage(), world);
  EXPECT_TRUE(props().useLocalSpace());
  EXPECT_EQ(checkedTools(), checked);
  space->trigger();
  EXPECT_FALSE(props().useLocalSpace()) << "the switch starts from what the property said";
}

TEST_F(ToolBarApp, ToolTipsCarryTheirKeysAndThePinFollowsAlwaysOnTop) {
  ToviraQMainWindow& w = window();
  const struct {
    QAction* action;
    const char* tip;
  } tips[] = {{w.selectAction(), "Select [Q]"}, {w.moveAction(), "Move [W]"},   {w.rotateAction(), "Rotate [E]"},
              {w.scaleAction(), "Scale [R]"},   {w.snapAction(), "Snap [S]"},   {w.movePivotAction(), "Move Pivot"}};
  for (const auto& t : tips) EXPECT_EQ(t.action->toolTip().toStdString(), t.tip);

  QPushButton* pin = w.alwaysOnTopButton();
  ASSERT_NE(pin, nullptr);
  EXPECT_TRUE(pin->isCheckable());
  EXPECT_EQ(pin->width(), w.homeButton()->width());
  QTest::mouseClick(pin, Qt::LeftButton);
  EXPECT_TRUE(props().alwaysOnTop());
  props().setAlwaysOnTop(false);
  EXPECT_FALSE(pin->isChecked());
  props().setAlwaysOnTop(true);
  EXPECT_TRUE(pin->isChecked());
  QTest::mouseClick(pin, Qt::LeftButton);
  EXPECT_FALSE(props().alwaysOnTop());
  // Every picture the bar and its pop-ups name is a resource.
  for (const char* icon :
       {":/res/icons/select.svg", ":/res/icons/select_group.svg", ":/res/icons/move.svg", ":/res/icons/rotate.svg",
        ":/res/icons/scale.svg", ":/res/icons/move_pivot.svg", ":/res/icons/snap.svg",
        ":/res/icons/coordinates_world_icon.svg", ":/res/icons/coordinates_local_icon.svg",
        ":/res/icons/pin_icon.svg", ":/res/icons/home_screen_icon.svg", ":res/icons/bottom_pivot_icon.svg",
        ":res/icons/center_pivot_icon.svg", ":res/icons/reset_icon.svg", ":res/icons/value_min_icon.svg",
        ":res/icons/value_center_icon.svg", ":res/icons/value_max_icon.svg"})
    EXPECT_TRUE(QFile::exists(QString::fromLatin1(icon))) << icon;
  // The transform tool bar sits in the tool row.
  EXPECT_EQ(w.transformToolBar()->objectName(), "bgDark");
  EXPECT_TRUE(w.toolRow()->isAncestorOf(w.transformToolBar()));
  EXPECT_TRUE(w.editToolBars.contains(w.transformToolBar()));
}

}  // namespace
}  // namespace apptest
