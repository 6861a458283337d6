// The create tool bar and the Place lights pop-up on the loaded room: what
// each create action passes on and which side page it brings first, the
// camera-slot limit, the light type box and its digit keys, and the
// placement settings in both directions between the pop-up and the
// application's properties.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QScreen>
#include <QtTest>

#include <cstdlib>

#include <string>
#include <vector>

#include "app/panels/tovira_scene_states_widget.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace apptest {
namespace {

// Loads the room for each test and gives short access to the properties, the side panels and the
// right-hand page stack. Tests usually put the Lights page in front first, so that a create
// action's switch to the Objects page is a real change they can observe.
class CreateBarApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    // Set before the room loads, so a box that comes up during loading already has its answer.
    answerWith(QMessageBox::Ok);
    // On failure this returns from SetUp without filling the records, and GoogleTest then skips
    // the test body.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
  }
  AppProps& props() const { return *app->appProps(); }
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  QStackedWidget& rightStack() const { return *panels().rightStack; }
  void showLightsTab() const { rightStack().setCurrentWidget(panels().lightsTab); }
  bool objectsTabInFront() const {
    return rightStack().currentWidget() == panels().objectsTab;
  }
  // Matches the whole text and returns null when there is no such entry, so callers check the
  // result before triggering it.
  QAction* lightMenuEntry(const QString& text) const {
    for (QAction* a : window().createLightAction()->menu()->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
};

TEST_F(CreateBarApp, TheBarHoldsItsActionsInOrderAndTheLightButtonOpensItsMenu) {
  ToviraQMainWindow& w = window();
  QToolBar* bar = w.createToolBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->objectName(), "bgDark");
  EXPECT_TRUE(w.editToolBars.contains(bar));
  const QList<QAction*> expected = {w.assetLibraryAction(),   w.createScatterAction(), w.createFurAction(),
                                    w.createLightAction(),    w.createCameraAction(),  w.createSceneStateAction()};
  // Compares the complete list, so a missing, extra or moved action fails, not just an absent one.
  EXPECT_EQ(bar->actions(), expected);
  // Skips the asset library action, the first in the list; these two checks are made for the
  // create actions alone.
  for (QAction* a : expected.mid(1)) {
    EXPECT_FALSE(a->isCheckable()) << a->text().toStdString();
    EXPECT_EQ(a->toolTip(), a->text());
  }
  std::vector<std::string> entries;
  for (QAction* a : w.createLightAction()->menu()->actions()) entries.push_back(a->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Point", "Spot", "Directional", "Rectangle", "Disc", "Sphere", "IES"}));
  // The tool bar makes its own button for the action, so the pop-up mode has to be read from that
  // widget. InstantPopup opens the menu on a press anywhere on the button.
  auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(w.createLightAction()));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
}

// Each light starts its placement with the Objects page already in front.
TEST_F(CreateBarApp, LightEntriesPassTheirTypeAndDiscFlagAfterTheObjectsTab) {
  // Disc comes directly before Rectangle: both pass type 7, so the second case shows that the flag
  // is also cleared and does not linger from the first.
  const struct {
    const char* entry;
    int lightType;
    bool disc;
  } cases[] = {{"Disc", 7, true}, {"Rectangle", 7, false}, {"Point", 3, false}, {"IES", 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Leaves the placement tool first; otherwise selecting tool 7 again would be no change and the
    // observer below would have nothing to hear.
    props().setCurrentTool(0);
    showLightsTab();
    // Stays false if the tool never changes. The slot runs during the change itself, so it shows
    // which page was in front at that moment; checking after trigger() could not tell which step
    // came first.
    bool tabFirst = false;
    const QMetaObject::Connection seen = QObject::connect(
        &props(), &AppProps::currentToolChanged, [&](int tool) { tabFirst = tool == 7 && objectsTabInFront(); });
    QAction* entry = lightMenuEntry(QString::fromLatin1(c.entry));
    ASSERT_TRUE(entry);
    entry->trigger();
    // The slot refers to tabFirst, which ends with this pass of the loop, so the connection must
    // not outlive it.
    QObject::disconnect(seen);
    EXPECT_TRUE(tabFirst);
    EXPECT_EQ(props().currentTool(), 7);
    EXPECT_EQ(app->placeLightKind, c.lightType);
    EXPECT_EQ(app->placeLightDisc, c.disc);
    EXPECT_TRUE(window().placeLightsPanel->isVisible());
  }
  // Ends the last placement so that the test does not finish with the tool still active.
  props().setCurrentTool(0);
}

TEST_F(CreateBarApp, ScatterAndFurSwitchToTheObjectsTabBeforeTheObjectIsMade) {
  ToviraQMainWindow& w = window();
  for (QAction* create : {w.createScatterAction(), w.createFurAction()}) {
    SCOPED_TRACE(create->text().toStdString());
    showLightsTab();
    zvdx::Scene& scene = *app->core()->scene;
    const int before = scene.objects.recordCount();
    // No record count can be -1, so a page change that never happens fails the comparison below
    // instead of passing by chance.
    int atSwitch = -1;
    const QMetaObject::Connection seen = QObject::connect(
        &rightStack(), &QStackedWidget::currentChanged, [&] { atSwitch = scene.objects.recordCount(); });
    // The observer takes the count during the page change. If the object were made first, it would
    // see before + 1 and not before.
    create->trigger();
    QObject::disconnect(seen);
    EXPECT_TRUE(objectsTabInFront());
    EXPECT_EQ(atSwitch, before) << "the page comes first";
    EXPECT_EQ(scene.objects.recordCount(), before + 1);
  }
}

TEST_F(CreateBarApp, TheCameraActionStopsAtTheSlotLimitAndSceneStateOpensTheNameEditor) {
  ToviraQMainWindow& w = window();
  const int start = app->cameraSlots().size();
  w.createCameraAction()->trigger();
  EXPECT_EQ(app->cameraSlots().size(), start + 1);
  while (app->cameraSlots().size() < ToviraApp::kMaxCameraSlots) app->addCameraSlot(QString(), -1, false);
  // Drops whatever was asked while the slots were being filled, so the size check counts just the
  // box from the refused attempt.
  asked.clear();
  w.createCameraAction()->trigger();
  // The refused attempt must leave the number of slots at the limit, besides showing the message.
  EXPECT_EQ(app->cameraSlots().size(), ToviraApp::kMaxCameraSlots);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Camera limit reached");
  EXPECT_EQ(asked[0].text, "You can't save more than 100 camera slots.");

  ToviraSceneStatesWidget* states = w.sceneStatesWidget();
  ASSERT_TRUE(states);
  // Establishes that the editor is closed beforehand, so its being visible later is the action's
  // doing.
  EXPECT_FALSE(states->createPopup()->isVisible());
  w.createSceneStateAction()->trigger();
  EXPECT_TRUE(states->createPopup()->isVisible());
  // The editor opens with a name already proposed, not with an empty field.
  EXPECT_FALSE(states->nameEdit()->text().isEmpty());
  states->createPopup()->hide();
}

TEST_F(CreateBarApp, TheLightTypeBoxAndItsDigitKeysStartPlacements) {
  SidePanelWidgets& p = panels();
  ToviraComboBox* types = p.lightTypeCombo;
  ASSERT_TRUE(types);
  EXPECT_EQ(window().lightTypeBox(), types) << "the application picks from the pop-up's box";
  std::vector<std::pair<std::string, int>> items;
  for (int i = 0; i < types->count(); ++i) items.emplace_back(types->itemText(i).toStdString(), types->itemData(i).toInt());
  // An item carries a single number, so the disc flag travels as the sign: Disc is -7, which
  // becomes type 7 with the flag set, while Rectangle is plain 7.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{{"Point (1)", 3}, {"Spot (2)", 4}, {"Directional (3)", 5},
                                                              {"Rectangle (4)", 7}, {"Disc (5)", -7},
                                                              {"Sphere (6)", 8}, {"IES (7)", 6}}));

  // Index 4 is Disc, so this checks the negative item end to end: the box's -7 must arrive as type
  // 7 with the disc flag true.
  types->setCurrentIndex(4);
  EXPECT_EQ(props().currentTool(), 7);
  EXPECT_EQ(app->placeLightKind, 7);
  EXPECT_TRUE(app->placeLightDisc);
  ASSERT_TRUE(window().placeLightsPanel->isVisible());

  // Keys reach the application's handling through the pop-up as well.
  const struct {
    Qt::Key key;
    int index, lightType;
    bool disc;
  } keys[] = {{Qt::Key_4, 3, 7, false}, {Qt::Key_8, 3, 7, false}, {Qt::Key_9, 3, 7, false},
              {Qt::Key_0, 3, 7, false}, {Qt::Key_1, 0, 3, false}};
  for (const auto& k : keys) {
    SCOPED_TRACE(QKeySequence(k.key).toString().toStdString());
    QTest::keyClick(window().placeLightsPanel, k.key);
    EXPECT_EQ(types->currentIndex(), k.index);
    EXPECT_EQ(app->placeLightKind, k.lightType);
    EXPECT_EQ(app->placeLightDisc, k.disc);
  }
  // The current entry again: no change, no new light.
  void* light = app->placedLight;
  // A null pointer here would make the comparison below hold even with no light being placed.
  ASSERT_TRUE(light);
  // Index 0 is already current after key 1, and QComboBox reports no index change for it, so the
  // light being placed must remain the same object.
  types->setCurrentIndex(0);
  EXPECT_EQ(app->placedLight, light);
  props().setCurrentTool(0);
}

TEST_F(CreateBarApp, SnapShowsItsDistanceWhoeverSetsIt) {
  SidePanelWidgets& p = panels();
  ASSERT_TRUE(p.lightSnapCheck);
  EXPECT_FALSE(p.lightSnapCheck->isChecked());
  // This test never opens the pop-up, so isVisible() would be false in any case; isHidden() tells
  // whether the box itself has been hidden.
  EXPECT_TRUE(p.lightSnapDistanceSpin->isHidden());
  // Goes through the check box, so this direction covers a user's click reaching the property; the
  // last part of the test sets the property and expects the check box to follow.
  p.lightSnapCheck->click();
  EXPECT_TRUE(props().placeLightsSnapOn());
  EXPECT_FALSE(p.lightSnapDistanceSpin->isHidden());
  p.lightSnapCheck->click();
  EXPECT_FALSE(props().placeLightsSnapOn());
  EXPECT_TRUE(p.lightSnapDistanceSpin->isHidden());
  // From outside the pop-up.
  props().setPlaceLightsSnapOn(true);
  EXPECT_TRUE(p.lightSnapCheck->isChecked());
  EXPECT_FALSE(p.lightSnapDistanceSpin->isHidden());
  props().setPlaceLightsSnapOn(false);
  EXPECT_FALSE(p.lightSnapCheck->isChecked());
  EXPECT_TRUE(p.lightSnapDistanceSpin->isHidden());
}

// The placement tool's wheel writes the properties; the pop-up shows them
// and writes nothing back, while its own edits reach the properties.
TEST_F(CreateBarApp, PlacementSettingsGoBothWaysWithoutEchoes) {
  SidePanelWidgets& p = panels();
  // Counts change signals from the properties, so a pop-up that wrote a different value back while
  // showing a new one would push the total too high.
  int writes = 0;
  // These three signals share one float signature and can be connected in a loop; the orientation
  // mode carries an int and needs a connection of its own.
  for (auto signal : {&AppProps::placeLightsDistanceChanged, &AppProps::placeLightsRotationChanged,
                      &AppProps::placeLightsSnapDistanceChanged})
    QObject::connect(&props(), signal, window().placeLightsPanel, [&](float) { ++writes; });
  QObject::connect(&props(), &AppProps::placeLightsOrientModeChanged, window().placeLightsPanel,
                   [&](int) { ++writes; });
  // The values used here, such as 2.5 and -45, are exact in both float and double, so the box can
  // be compared without a tolerance.
  props().setPlaceLightsDistance(2.5f);
  EXPECT_DOUBLE_EQ(p.lightDistanceSpin->value(), 2.5);
  props().setPlaceLightsRotation(-45.0f);
  EXPECT_DOUBLE_EQ(p.lightRotationSpin->value(), -45.0);
  props().setPlaceLightsSnapDistance(3.0f);
  EXPECT_DOUBLE_EQ(p.lightSnapDistanceSpin->value(), 3.0);
  props().setPlaceLightsOrientMode(3);
  EXPECT_EQ(p.orientModeCombo->currentText(), "Away from surface");
  // The box has to go to no selection without writing that back; an echoed -1 would replace the 9
  // and raise the count.
  props().setPlaceLightsOrientMode(9);
  EXPECT_EQ(p.orientModeCombo->currentIndex(), -1) << "no entry for an unknown mode";
  // Distance, rotation and snap distance give one each, and the orientation modes 3 and 9 give
  // two.
  EXPECT_EQ(writes, 5) << "one change signal per write, none echoed";

  // From here the edits start in the pop-up. The count is no longer checked, since these writes
  // are meant to raise it.
  p.lightDistanceSpin->setValue(4.0);
  EXPECT_FLOAT_EQ(props().placeLightsDistance(), 4.0f);
  p.lightRotationSpin->setValue(90.0);
  EXPECT_FLOAT_EQ(props().placeLightsRotation(), 90.0f);
  p.lightSnapDistanceSpin->setValue(6.0);
  EXPECT_FLOAT_EQ(props().placeLightsSnapDistance(), 6.0f);
  p.orientModeCombo->setCurrentIndex(4);
  EXPECT_EQ(props().placeLightsOrientMode(), 4);
}

TEST_F(CreateBarApp, TheDistanceBoxesFollowTheSceneScale) {
  SidePanelWidgets& p = panels();
  app->sceneProps()->setRenderMetersScale(1.0);
  // Called directly with the same scale that was just stored, so the boxes are refreshed whether
  // or not the setter found a change to announce.
  window().onRenderMetersScaleChanged(1.0);
  // cleanText() leaves out any prefix or suffix, so this checks the number of decimals shown as
  // well as the value.
  EXPECT_EQ(p.lightDistanceSpin->cleanText(), "0.010");
  EXPECT_NEAR(p.lightSnapDistanceSpin->value(), 0.1, 1e-6);
  EXPECT_NEAR(p.lightSnapDistanceSpin->minimum(), 0.01, 1e-6);
  EXPECT_DOUBLE_EQ(p.lightRotationSpin->minimum(), -360.0);
  EXPECT_DOUBLE_EQ(p.lightRotationSpin->maximum(), 360.0);
  // With wrapping, stepping past 360 continues from -360 instead of stopping at the end.
  EXPECT_TRUE(p.lightRotationSpin->wrapping());
  EXPECT_EQ(window().placeLightsPanel->width(), 260);
}

// Run by hand on an X server (platform xcb) with SOLVANE_PLACE_LIGHTS_PICTURE
// naming the picture: the screen while a disc light is being placed, Snap on.
// In a narrow tool row the create bar folds and the pop-up bar stays whole;
// with room enough both show every button. Below 1000 the row cannot hold
// the transform and pop-up bars at all.
class ToolRowWidthApp : public ProgramWindowAppTest,
                        public ::testing::WithParamInterface<int> {};

// A folded tool bar hides the button while its action stays visible, so the widget has to be asked
// and not the action. Separators and hidden actions are passed over, and an action without a
// widget counts as not shown.
bool showsEveryButton(QToolBar* bar) {
  for (QAction* a : bar->actions()) {
    QWidget* shown = bar->widgetForAction(a);
    if (a->isVisible() && !a->isSeparator() && !(shown && shown->isVisible())) return false;
  }
  return true;
}

TEST_P(ToolRowWidthApp, TheCreateBarFoldsBeforeThePopupBar) {
  // The window is really shown, because folding is decided by layout at an actual width;
  // processing events afterwards lets that layout take place before the bars are measured.
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(GetParam(), 700)));
  QCoreApplication::processEvents();
  ToviraQMainWindow& w = window();
  QToolBar* create = w.createToolBar();
  QToolBar* popups = w.popupToolBar();
  ASSERT_TRUE(create && popups);
  EXPECT_TRUE(showsEveryButton(popups)) << "window width " << GetParam() << ", tool row "
                                       << popups->parentWidget()->width() << ", create bar " << create->width();
  // The create bar may shrink but must not stretch beyond its preferred width, even in a wide
  // window.
  EXPECT_LE(create->width(), create->sizeHint().width());
  // Checked at 1600 and 1900 alone. At the smaller widths the create bar may fold but need not,
  // while the pop-up bar must be whole at every width.
  if (GetParam() >= 1600) EXPECT_TRUE(showsEveryButton(create)) << "window width " << GetParam();
}

// These are window widths; the height stays at 700. The list starts at 1000, the least width at
// which the row can hold the bars that must not fold.
INSTANTIATE_TEST_SUITE_P(Widths, ToolRowWidthApp, ::testing::Values(1000, 1100, 1300, 1600, 1900));

class PlaceLightsPictureApp : public ProgramWindowAppTest {};

TEST_F(PlaceLightsPictureApp, ChildPicturesThePopup) {
  const char* path = std::getenv("SOLVANE_PLACE_LIGHTS_PICTURE");
  // Skips before anything is started, so ordinary runs without the variable pay nothing and need
  // no display.
  if (!path) GTEST_SKIP() << "needs SOLVANE_PLACE_LIGHTS_PICTURE and a real display";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1200, 760)));
  fillObjectRecords();
  ToviraQMainWindow& w = window();
  // Index 4 is Disc; choosing it begins the placement, which also brings up the pop-up awaited
  // next.
  w.sidePanels().lightTypeCombo->setCurrentIndex(4);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.placeLightsPanel, 30000));
  // Turning Snap on reveals its distance box. Events are settled afterwards so that the new layout
  // is painted before the screen is taken.
  w.sidePanels().lightSnapCheck->click();
  testsupport::settleEvents();
  // Window id 0 stands for the whole screen, so the picture holds the main window and the separate
  // pop-up together.
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  EXPECT_TRUE(shot.save(QString::fromUtf8(path)));
  app->appProps()->setCurrentTool(0);
}

}  // namespace
}  // namespace apptest
