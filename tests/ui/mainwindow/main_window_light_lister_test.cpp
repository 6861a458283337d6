// The program's light lister on generated scenes of rectangle lights: the
// panels and their controls, the sun's panel apart, the modes and the
// buttons over every panel, the groups of equal lights, deletions from the
// outliner, the selection look, and pictures of the Lights tab in its three
// modes drawn on a real display (Xvfb).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Ids = ZUtils::Table<zvdx::MovableUID, 100>;

// A scene of `count` rectangle lights named "Lamp <i>", each with an
// intensity of its own except the first `equal`, which are alike (one
// light group).
std::string rectangleLightsScene(int count, int equal) {
  std::string text =
      "SettingsUnitsInfo \"units\" {\n  meters_scale = float 1;\n  scene_upDir = vector(0 0 1);\n"
      "  frames_scale = float 24;\n}\n\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "Lamp " + std::to_string(i);
    // The first `equal` lamps share 5 and the rest get 10 + i, so no other two match: with count 4
    // and equal 3 the values are 5, 5, 5 and 13.
    const float intensity = i < equal ? 5.0f : 10.0f + float(i);
    // Lamps stand in rows of ten at height 3, so lamp 35 is at (5, 3, 3). Names and positions
    // differ even among the equal lamps, and the tests still expect those to form one group.
    text += "LightRectangle \"lamp_" + std::to_string(i) + "\" {\n  scene_name = strings [ \"" + name +
            "\" \"scene/Lights/" + name + "\" ];\n  transform = transform(1 0 0 0 1 0 0 0 1 ; " +
            std::to_string(i % 10) + " " + std::to_string(i / 10) + " 3);\n  intensity = float " +
            std::to_string(intensity) + ";\n  u_size = float 0.5;\n  v_size = float 0.5;\n  enabled = bool 1;\n}\n\n";
  }
  return text;
}

// Tests call openScene first, since the other helpers reach through the started program to its
// scene and window. The panel helpers search the window's lightWidgets, which holds the sun's
// panel beside those of the list.
class LightListerApp : public ProgramWindowAppTest {
 protected:
  // Widgets waiting for deleteLater are destroyed here, before the base class takes down the
  // program they belong to.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProgramWindowAppTest::TearDown();
  }
  // Starts the program on a generated scene.
  void openScene(int count, int equal = 0) {
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    answerWith(QMessageBox::Discard);
    const std::string path = folder.path() + "/lamps.zvscene";
    // The unnamed stream is closed when the statement ends, so the load that follows reads a
    // complete file.
    std::ofstream(path, std::ios::binary) << rectangleLightsScene(count, equal);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(path)));
    // Whatever the load itself asked is forgotten, which leaves the record to the test.
    asked.clear();
  }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  // Counts what the scene holds, not the panels, so a test can compare the two. The sun is
  // included.
  int sceneLightCount() const {
    ZUtils::Table<zvdx::LightEx*, 100> lights;
    scene().collectLights(lights);
    return lights.count;
  }
  ToviraLightWidget* panelNamed(const std::string& name) const {
    // The name pointer is tested first because comparing a std::string with a null pointer is
    // undefined. The match is exact, so "Lamp 1" does not find "Lamp 10".
    for (ToviraLightWidget* p : window().lightWidgets)
      if (p->name().ptr() && name == p->name().ptr()) return p;
    return nullptr;
  }
  ToviraLightWidget* sunPanel() const {
    for (ToviraLightWidget* p : window().lightWidgets)
      if (p->isSun()) return p;
    return nullptr;
  }
  std::vector<ToviraLightWidget*> listPanels() const {
    // The result is a separate vector of borrowed pointers; the window keeps the panels, and
    // clearing or deleting them leaves an older result stale.
    std::vector<ToviraLightWidget*> panels;
    for (ToviraLightWidget* p : window().lightWidgets)
      if (!p->isSun()) panels.push_back(p);
    return panels;
  }
  // The window shown with the right bar's Lights tab (its second) open and pinned.
  void showLightsTab() {
    ToviraQMainWindow& w = window();
    SidePanelWidgets& p = w.sidePanels();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    p.rightBar->setCurrentIndex(1);
    // The call flips the state, so it is made just when the bar is not pinned; otherwise it would
    // unpin it.
    if (!p.rightBar->pinned()) p.rightBar->togglePinned();
    p.rightStack->setCurrentWidget(p.lightsTab);
    // The list becomes visible through events, which this wait keeps processing for up to 30
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.lightListScroll()->isVisible(); }, 30000));
  }
  static bool lightOn(const ToviraLightWidget* p) {
    // Reads the light's own property and not the panel's check box, so tests can check that both
    // changed. A panel without a light counts as off.
    const zvdx::LightEx* light = p->light();
    return light && zvdx::LightEx::boolOf(light->Light::enabled);
  }

  testsupport::TempFolder folder;
};

// --- Panels ---

// Rectangle lights in the scene and whether the panels count as many.
struct ManyLightsCase {
  int rectangles;
  bool many;
};

// Runs the same test on either side of the count from which panels are built without their
// controls.
class ManyLightsApp : public LightListerApp, public ::testing::WithParamInterface<ManyLightsCase> {};

TEST_P(ManyLightsApp, ManyLightsShowTheirStatusAndWaitWithTheirControls) {
  const ManyLightsCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(openScene(c.rectangles));
  // The generated file has no sun, so the extra light is one the program added.
  ASSERT_EQ(sceneLightCount(), c.rectangles + 1) << "the lamps and the default sun";
  QStringList messages;
  // Connected after the load, so the messages recorded are those of the rebuild below.
  QObject::connect(window().statusStripBar(), &QStatusBar::messageChanged,
                   [&messages](const QString& text) { messages << text; });
  // The panels once more, as a load builds them.
  window().clearSceneUi();
  window().rebuildLightLister();
  EXPECT_EQ(messages.contains(QStringLiteral("Initializing UI for lights...")), c.many) << messages.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(int(listPanels().size()), c.rectangles);
  for (ToviraLightWidget* p : listPanels()) {
    // With many lights the panels exist but their headers do not yet, and enableBox() is null.
    // Code that walks the panels has to allow for that.
    ASSERT_EQ(p->headerBuilt(), !c.many) << p->name().ptr();
    EXPECT_EQ(p->enableBox() == nullptr, c.many);
  }
}

// The sun is not in these numbers: 99 lamps make 100 lights and still get their controls at once,
// while 100 lamps make 101 and do not.
INSTANTIATE_TEST_SUITE_P(HundredLights, ManyLightsApp,
                         ::testing::Values(ManyLightsCase{99, false}, ManyLightsCase{100, true}));

TEST_F(LightListerApp, EveryLightHasItsPanelWithItsNameAndTheSunItsOwnApart) {
  ASSERT_NO_FATAL_FAILURE(openScene(3));
  ToviraQMainWindow& w = window();
  EXPECT_EQ(w.sidePanels().lightListerBox->title(), "Light lister");
  EXPECT_FALSE(w.sidePanels().lightListerBox->isHidden()) << "shown once a panel exists";
  const struct {
    QAbstractButton* button;
    const char* text;
  } buttons[] = {{w.lightModeButton(1), "Compact"},
                 {w.lightModeButton(2), "Basic"},
                 {w.lightModeButton(3), "Advanced"},
                 {w.enableAllLightsButton(), "Enable all lights"},
                 {w.disableAllLightsButton(), "Disable all lights"},
                 {w.ungroupLightsButton(), "Ungroup selected lights"},
                 {w.expandAllLightsButton(), "Expand all lights"},
                 {w.collapseAllLightsButton(), "Collapse all lights"}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.text);
    // A button that shows just an icon has no text, so its tooltip is compared instead.
    EXPECT_EQ(b.button->text().isEmpty() ? b.button->toolTip() : b.button->text(), b.text);
    // An icon whose resource is not found yields a null pixmap.
    EXPECT_FALSE(b.button->icon().pixmap(16, 16).isNull()) << "its icon is in the resources";
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "Lamp " + std::to_string(i);
    ToviraLightWidget* p = panelNamed(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_TRUE(p->rolloutButton()->text().contains(QString::fromStdString(name)));
    EXPECT_EQ(p->mode(), LightUIMode::Basic);
    EXPECT_EQ(w.lightWidgetOf(p->uid()), p);
  }
  ToviraLightWidget* sun = sunPanel();
  ASSERT_NE(sun, nullptr);
  EXPECT_STREQ(sun->name().ptr(), "Sun light");
  EXPECT_EQ(sun->mode(), LightUIMode::Tabbed);
  // The sun's panel is in lightWidgets like the others but has another parent and takes no row,
  // hence four panels and three rows below.
  EXPECT_FALSE(w.lightListContainer()->isAncestorOf(sun)) << "no place in the list";
  EXPECT_TRUE(w.sidePanels().environmentTab->isAncestorOf(sun)) << "its place is the Sun section";
  for (ToviraLightWidget* p : listPanels()) EXPECT_EQ(p->parentWidget(), w.lightListContainer());
  EXPECT_EQ(w.lightRowCount, 3);
  // A second call finds the panels there.
  w.rebuildLightLister();
  // Three lamps and the sun; a rebuild that added panels again would raise both this and the row
  // count.
  EXPECT_EQ(w.lightWidgets.size(), 4);
  EXPECT_EQ(w.lightRowCount, 3);
}

// --- Modes and buttons ---

TEST_F(LightListerApp, TheModeSwitchesEveryListPanelAndOnlyAChangeCounts) {
  ASSERT_NO_FATAL_FAILURE(openScene(3));
  ToviraQMainWindow& w = window();
  std::vector<LightUIMode> used;
  // The signal is expected when the mode really changes, not at each click, so the recorded list
  // is shorter than the list of clicks.
  QObject::connect(&w, &ToviraQMainWindow::lightModeUsed, [&used](LightUIMode m) { used.push_back(m); });
  EXPECT_TRUE(w.lightModeButton(2)->isChecked()) << "Basic at start";
  const struct {
    int mode;
    bool expandable;
    // A running total over the cases: the second click on mode 1 leaves it at 1, and the first on
    // mode 3 makes it 2.
    size_t uses;
  } cases[] = {{1, false, 1}, {1, false, 1}, {3, true, 2}, {3, true, 2}, {2, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    w.lightModeButton(c.mode)->click();
    EXPECT_EQ(w.lightUiMode, c.mode);
    EXPECT_EQ(w.expandAllLightsButton()->isEnabled(), c.expandable);
    EXPECT_EQ(w.collapseAllLightsButton()->isEnabled(), c.expandable);
    EXPECT_EQ(used.size(), c.uses);
    // The button numbers and the values of LightUIMode must stay equal, since they are compared as
    // integers here.
    for (ToviraLightWidget* p : listPanels()) EXPECT_EQ(int(p->mode()), c.mode);
    EXPECT_EQ(sunPanel()->mode(), LightUIMode::Tabbed);
  }
  EXPECT_EQ(used, (std::vector<LightUIMode>{LightUIMode::Compact, LightUIMode::Advanced, LightUIMode::Basic}));
}

TEST_F(LightListerApp, ALongModeSwitchShowsItsBusyPopupAndLeavesNoCursor) {
  ASSERT_NO_FATAL_FAILURE(openScene(300));
  ToviraQMainWindow& w = window();
  ASSERT_EQ(listPanels().size(), 300u);
  QString shown;
  // The popup is gone once click() returns, so its text has to be read during the switch. This
  // handler runs inside the click, while the popup is still up.
  QObject::connect(&w, &ToviraQMainWindow::lightModeUsed, [&w, &shown](LightUIMode) {
    for (WorkInProgressPopup* popup : w.findChildren<WorkInProgressPopup*>())
      if (popup->isVisible())
        if (auto* label = popup->findChild<QLabel*>()) shown = label->text();
  });
  QElapsedTimer timer;
  timer.start();
  w.lightModeButton(3)->click();
  // The popup depends on the switch taking a while, which is why the scene has 300 lamps. On a
  // machine that finishes sooner the test stops here, with the reason, and not at the text below.
  ASSERT_GT(timer.elapsed(), 100) << "the switch must be long for the pop-up";
  EXPECT_EQ(shown, "Updating UI...");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Popups already given to deleteLater are destroyed first; one that remains as a child of the
  // window must at least be hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (WorkInProgressPopup* popup : w.findChildren<WorkInProgressPopup*>()) EXPECT_FALSE(popup->isVisible());
}

TEST_F(LightListerApp, DisableAllSwitchesUngroupedPanelsOnlyAndExpandFollowsThem) {
  // Lamps 0 to 2 are one group under lamp 0; lamp 3 stands alone.
  ASSERT_NO_FATAL_FAILURE(openScene(4, 3));
  ToviraQMainWindow& w = window();
  ToviraLightWidget* head = panelNamed("Lamp 0");
  ToviraLightWidget* member = panelNamed("Lamp 1");
  ToviraLightWidget* alone = panelNamed("Lamp 3");
  ToviraLightWidget* sun = sunPanel();
  ASSERT_TRUE(head && member && alone && sun);
  ASSERT_EQ(member->leader(), head);
  // The sun is switched on explicitly, so that finding it on after the click shows it was left out
  // and does not hang on its starting state. Processing events lets its panel follow the property.
  sun->light()->Light::enabled->setValue(zvdx::Variant(true));
  QCoreApplication::processEvents();
  w.disableAllLightsButton()->click();
  EXPECT_EQ(head->enableBox()->checkState(), Qt::Unchecked);
  EXPECT_EQ(alone->enableBox()->checkState(), Qt::Unchecked);
  // The box and the light are checked apart, because a box could change without its value reaching
  // the scene.
  EXPECT_FALSE(lightOn(head));
  EXPECT_FALSE(lightOn(alone));
  EXPECT_EQ(member->enableBox()->checkState(), Qt::Checked) << "a member keeps its box";
  EXPECT_EQ(sun->enableBox()->checkState(), Qt::Checked) << "the sun keeps its box";
  EXPECT_TRUE(lightOn(sun));
  w.enableAllLightsButton()->click();
  EXPECT_TRUE(lightOn(head));
  EXPECT_TRUE(lightOn(alone));

  const struct {
    QToolButton* button;
    bool expanded;
  } cases[] = {{w.collapseAllLightsButton(), false}, {w.expandAllLightsButton(), true}};
  // Collapse comes first, so the expanding case starts from closed panels and has something to
  // change. The member stays open through both.
  for (const auto& c : cases) {
    c.button->click();
    EXPECT_EQ(head->rolloutButton()->isChecked(), c.expanded);
    EXPECT_EQ(alone->rolloutButton()->isChecked(), c.expanded);
    EXPECT_TRUE(member->rolloutButton()->isChecked()) << "members are left alone";
  }
}

// --- Groups ---

TEST_F(LightListerApp, EqualLightsShareOnePanelUnlessEveryLightIsAskedFor) {
  ASSERT_NO_FATAL_FAILURE(openScene(4, 3));
  ToviraQMainWindow& w = window();
  ToviraLightWidget* head = panelNamed("Lamp 0");
  ASSERT_NE(head, nullptr);
  const auto visibleCount = [this] {
    int n = 0;
    // The window is not shown in this test, so isVisible() would be false for each panel.
    // isHidden() tells whether the panel itself was hidden.
    for (ToviraLightWidget* p : listPanels()) n += p->isHidden() ? 0 : 1;
    return n;
  };
  // The head is not among its own members: lamps 1 and 2 are.
  EXPECT_EQ(head->members().size(), 2);
  EXPECT_EQ(visibleCount(), 2) << "the group's head and lamp 3";
  // Showing all lights dissolves the panel group, giving 0 members and 4 panels; switching back
  // restores 2 and 2. The property is enough, with no call to regroupLights().
  const struct {
    bool showAll;
    int members, visible;
  } cases[] = {{true, 0, 4}, {false, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showAll);
    app->appProps()->setShowAllLights(c.showAll);
    EXPECT_EQ(head->members().size(), c.members);
    EXPECT_EQ(visibleCount(), c.visible);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Lamp 2 leaves its light group: it leaves the panel group too.
  zvdx::LightGroups& groups = scene().lightGroups;
  ASSERT_EQ(groups.groups.size(), 1u);
  // Lamp 2 is the last entry of the group. The scene's table is changed directly here, so
  // regroupLights() is called to bring the panels in line with it.
  groups.groups[0].pop_back();
  w.regroupLights();
  EXPECT_EQ(head->members().size(), 1);
  EXPECT_EQ(panelNamed("Lamp 2")->leader(), nullptr);
  EXPECT_FALSE(panelNamed("Lamp 2")->isHidden());
}

TEST_F(LightListerApp, UngroupReleasesTheSelectedLightsWhileTheOutlinerHasASelection) {
  ASSERT_NO_FATAL_FAILURE(openScene(4, 3));
  ToviraQMainWindow& w = window();
  ToviraLightWidget* head = panelNamed("Lamp 0");
  ToviraLightWidget* member = panelNamed("Lamp 2");
  ASSERT_TRUE(head && member);
  EXPECT_FALSE(w.ungroupLightsButton()->isEnabled());
  ToviraQTreeWidget* tree = w.sidePanels().outliner;
  // Lamp 2's panel is hidden inside the group, so it cannot be picked in the lister; its outliner
  // row, found by the light's id, still can.
  QTreeWidgetItem* row = w.objectItems().value(member->uid(), nullptr);
  ASSERT_NE(row, nullptr);
  tree->setCurrentItem(row);
  ASSERT_TRUE(w.ungroupLightsButton()->isEnabled());
  // The program's own selection must hold the light too, not just the tree.
  ASSERT_TRUE(app->selectedObjects.contains(member->uid()));
  w.ungroupLightsButton()->click();
  EXPECT_EQ(member->leader(), nullptr);
  EXPECT_FALSE(member->isHidden());
  // Only the selected lamp is released; lamp 1 stays under the head.
  EXPECT_EQ(head->members().size(), 1);
  tree->clearSelection();
  EXPECT_FALSE(w.ungroupLightsButton()->isEnabled());
}

TEST_F(LightListerApp, DeletionsFromTheOutlinerDropPanelsAndAClosedSceneStartsAtRowZero) {
  ASSERT_NO_FATAL_FAILURE(openScene(4, 3));
  ToviraQMainWindow& w = window();
  ToviraLightWidget* member = panelNamed("Lamp 1");
  // The ids are copied before the deletions because the panels they come from are gone afterwards.
  // The pointer to lamp 1's panel stays in use, as that lamp is not deleted.
  const zvdx::MovableUID headId = panelNamed("Lamp 0")->uid();
  const zvdx::MovableUID aloneId = panelNamed("Lamp 3")->uid();
  ASSERT_TRUE(member->isHidden());
  // Deleting the head of a group must free its members; otherwise they would stay hidden under a
  // panel that no longer exists.
  w.onObjectDelete_internal(QList<int>{headId}, false, false);
  EXPECT_EQ(w.lightWidgetOf(headId), nullptr);
  EXPECT_EQ(member->leader(), nullptr);
  EXPECT_FALSE(member->isHidden()) << "a released member shows again";
  w.onObjectDelete_internal(QList<int>{aloneId}, false, false);
  EXPECT_EQ(w.lightWidgetOf(aloneId), nullptr);
  EXPECT_EQ(w.lightWidgets.size(), 3) << "lamps 1 and 2, and the sun";

  // This clears the panels but leaves the scene its lights, so one of them can be given a new
  // panel below.
  w.clearSceneUi();
  EXPECT_TRUE(w.lightWidgets.isEmpty());
  EXPECT_EQ(w.lightRowCount, 0);
  EXPECT_TRUE(w.sidePanels().lightListerBox->isHidden());
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene().collectLights(lights);
  zvdx::LightEx* first = nullptr;
  // Takes the first light that is not the sun, whose panel has no place in the grid.
  for (zvdx::LightEx* l : lights)
    if (!l->sceneSunMark && !first) first = l;
  ASSERT_NE(first, nullptr);
  ToviraLightWidget* again = w.addLightWidget(first, first->name, false);
  ASSERT_NE(again, nullptr);
  int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
  auto* grid = qobject_cast<QGridLayout*>(w.lightListContainer()->layout());
  // The new panel must land in the top row. Had the row counter kept its value from the closed
  // scene, it would be placed further down.
  grid->getItemPosition(grid->indexOf(again), &row, &column, &rowSpan, &columnSpan);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(columnSpan, 2);
  EXPECT_FALSE(w.sidePanels().lightListerBox->isHidden());
}

TEST_F(LightListerApp, WithoutAVersionTwoJobTheLightsAHostSentGetNoPanel) {
  ASSERT_NO_FATAL_FAILURE(openScene(3));
  ToviraQMainWindow& w = window();
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  ASSERT_NE(services, nullptr);
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene().collectLights(lights);
  zvdx::LightEx* sent = nullptr;
  for (zvdx::LightEx* l : lights)
    if (l->name.ptr() && std::string(l->name.ptr()) == "Lamp 1") sent = l;
  // Any lamp serves the test, so the first one that is not the sun is taken if none carries that
  // name.
  if (!sent)
    for (zvdx::LightEx* l : lights)
      if (!l->sceneSunMark && !sent) sent = l;
  ASSERT_NE(sent, nullptr);
  // A nonzero mark makes the light count as sent by a host; the other lamps keep theirs unset and
  // so their panels in each case.
  sent->liveLinkMark = 1;
  struct Active : zvdx::ILiveLink2Manager {
    bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return false; }
    bool isActive() const override { return true; }
  } activeJob;
  const bool wasRunning = services->running;
  const struct {
    const char* what;
    bool running;
    int version2Port;  // 0: the version 2 server does not listen
    bool job;
    bool panel;  // the marked light gets one
  } cases[] = {
      {"not running", false, 0, false, true},
      {"version 1 mode", true, 0, false, true},
      {"version 2 mode without a job", true, 24001, false, false},
      {"version 2 mode with a job", true, 24001, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services->running = c.running;
    // Stopped before each case, so a server left from the previous one cannot decide the result;
    // the last two use the same port.
    services->liveLink2Manager->stop();
    if (c.version2Port) services->liveLink2Manager->start(c.version2Port, "127.0.0.1", {});
    // Without a job the pointer goes to the real manager, which has no host connected and so
    // counts as inactive.
    services->liveLink2 = c.job ? static_cast<zvdx::ILiveLink2Manager*>(&activeJob) : services->liveLink2Manager.get();
    w.clearSceneUi();
    w.rebuildLightLister();
    EXPECT_EQ(w.lightWidgetOf(sent->id) != nullptr, c.panel);
    EXPECT_EQ(w.lightWidgets.size(), c.panel ? 4 : 3) << "the other lamps and the sun keep theirs";
  }
  services->liveLink2 = services->liveLink2Manager.get();
  services->liveLink2Manager->stop();
  services->running = wasRunning;
  sent->liveLinkMark = 0;
}

// --- Selection ---

TEST_F(LightListerApp, SelectedLightsLookSelectedAndTheListScrollsToTheFirst) {
  ASSERT_NO_FATAL_FAILURE(openScene(40, 3));
  ToviraQMainWindow& w = window();
  ASSERT_NO_FATAL_FAILURE(showLightsTab());
  QCoreApplication::processEvents();
  // Lamp 35 has a row of its own far down the list, while lamp 2 is hidden in lamp 0's group; one
  // call covers both situations.
  ToviraLightWidget* far = panelNamed("Lamp 35");
  ToviraLightWidget* member = panelNamed("Lamp 2");
  ToviraLightWidget* head = panelNamed("Lamp 0");
  ASSERT_TRUE(far && member && head);
  QScrollBar* bar = w.lightListScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list must be taller than its view";
  bar->setValue(0);
  // Built in a lambda that is called at once, so the table can be const. Lamp 35 is appended
  // first, which makes it the one to scroll to.
  const Ids none, two = [&] {
    Ids t;
    t.append(far->uid());
    t.append(member->uid());
    return t;
  }();
  // The window is called directly, without a selection in the outliner, so the test covers the
  // panels' reaction alone.
  w.updateSelectedObjects(none, two, none, two);
  EXPECT_TRUE(far->isSelected());
  EXPECT_TRUE(member->isSelected());
  EXPECT_TRUE(head->isHighlighted()) << "the head shows its member's selection";
  EXPECT_GT(bar->value(), 0) << "scrolled to the first";
  const QRect view = w.lightListScroll()->viewport()->rect();
  // The panel's corner is mapped into the viewport's coordinates, where scrolling is already
  // accounted for. Partly in view is enough.
  const QRect shown(far->mapTo(w.lightListScroll()->viewport(), QPoint(0, 0)), far->size());
  EXPECT_TRUE(view.intersects(shown));
  // The ids now go into the third table, and both the selected look and the head's highlight must
  // go.
  w.updateSelectedObjects(none, none, two, none);
  EXPECT_FALSE(far->isSelected());
  EXPECT_FALSE(head->isHighlighted());
}

// --- Pictures ---

TEST_F(LightListerApp, ChildShowsTheLightsTabInItsThreeModes) {
  const char* out = std::getenv("SOLVANE_LIGHTS_TAB_SHOTS");
  if (!out) GTEST_SKIP() << "run by LightListerPicture";
  // The palette and style sheet are set before the program starts, so the window is built with
  // them.
  ASSERT_NO_FATAL_FAILURE(applyProgramLook());
  ASSERT_NO_FATAL_FAILURE(openScene(6, 3));
  ToviraQMainWindow& w = window();
  w.move(0, 0);
  w.resize(1280, 800);
  ASSERT_NO_FATAL_FAILURE(showLightsTab());
  for (const auto& [mode, name] : {std::pair{1, "compact"}, std::pair{2, "basic"}, std::pair{3, "advanced"}}) {
    w.lightModeButton(mode)->click();
    // The mode change alters the panels' layout, so pending events are handled before the picture
    // is taken.
    testsupport::settleEvents();
    // The parent test opens these files by their full names, so a change of prefix or mode name
    // has to be made there as well.
    const QString file = QString::fromLatin1(out) + QStringLiteral("/lights_tab_") + QLatin1String(name) +
                         QStringLiteral(".png");
    // The tab is rendered by itself and not cut from the screen, so nothing lying over it can show
    // in the picture. A failed save does not stop the other modes.
    EXPECT_TRUE(w.sidePanels().lightsTab->grab().save(file)) << file.toStdString();
  }
}

TEST(LightListerPicture, TheLightsTabIsDrawnInEachMode) {
  // No window manager is needed here, and the skip without Xvfb happens inside the call.
  runChildOnDisplay(
      "LightListerApp.ChildShowsTheLightsTabInItsThreeModes", "1280x800x24",
      [](const std::string& folder) { return std::map<std::string, std::string>{{"SOLVANE_LIGHTS_TAB_SHOTS", folder}}; },
      [](const std::string& folder) {
        for (const char* name : {"lights_tab_compact.png", "lights_tab_basic.png", "lights_tab_advanced.png"}) {
          SCOPED_TRACE(name);
          // This proves that each picture exists and can be read, not what it shows; the copies
          // kept beside the program are there for that.
          ASSERT_FALSE(QImage(QString::fromStdString(folder + "/" + name)).isNull());
          keepBesideTheProgram(folder, name);
        }
      });
}

}  // namespace
}  // namespace apptest
