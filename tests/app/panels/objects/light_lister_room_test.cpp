// The light lister of the main window on the loaded room: a panel per light
// in the lister's mode, the scene sun's tabbed panel, a group of equal
// lights, the current light's tabbed panel; the sun panel's position modes
// and key buttons with two suns added to the room; and pictures of the
// lister and the sun panel drawn on a real display (Xvfb).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/animation.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/wiring/property_ui_links_manager.h"
#include "app_panels_objects_test_paths.h"
#include "support/child_process.h"
#include "support/dark_picture_palette.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_value_editors.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace paneltest {
namespace {

using Date = zvdx::Variant::DateValue;
using Time = zvdx::Variant::TimeValue;

// Checks the main window's light lister through the widgets of its panels, with lights the fixture
// adds to the room's scene. A light added there gets its panel in the lister when
// rebuildLightLister() runs, and regroupLights() then joins equal ones. The pictures take two
// processes: LightListerPicture starts an Xvfb server and runs ChildDrawsTheListerAndTheSunPanel
// on it with an environment variable set, the child saves the PNG files, and the parent loads them
// again. Both find the files through picturePath(), which puts them beside the configured picture.
QString picturePath(const char* name) {
  return QFileInfo(QStringLiteral(SOLVANE_OBJECT_PANEL_PICTURE)).dir().filePath(QString::fromLatin1(name));
}

class LightListerRoom : public apptest::RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    window = testWindow(app->mainWindow());
    registerSceneStateColors();  // as the program's start does
  }
  void TearDown() override {
    window->onObjectCurrentChanged_internal(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RoomAppTest::TearDown();
  }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  zvdx::LightEx* addLight(int type, const char* name) {
    zvdx::LightEx* light = scene().allocateLight();
    light->Light::type->setValue(zvdx::Variant(int32_t(type)));
    light->name = name;
    // The id comes from the scene's object table and is set before registerLight(), so the light
    // is registered under its final id. The lister is not told here; callers that need a panel
    // rebuild it.
    light->id =
        scene().objects.addObject(ZUtils::Transform(), {}, name, name, zvdx::kInvalidMovableUID, false, -1, 1);
    scene().registerLight(light);
    return light;
  }
  // Three equal lamps: one group, led by the first.
  void addGroupOfLamps() {
    for (const char* name : {"Lamp A", "Lamp B", "Lamp C"}) addLight(zvdx::kLightSphere, name);
    // The rebuild has to come before the regrouping: it makes the panels of the three new lamps,
    // and a group is made of panels.
    scene().gatherLightGroupData();
    window->rebuildLightLister();
    window->regroupLights();
  }
  // Gives the first panel of that name, or null. A panel without a name counts as an empty string,
  // because std::string must not be built from a null pointer.
  ToviraLightWidget* panelNamed(const char* name) const {
    for (ToviraLightWidget* p : window->lightPanels())
      if (std::string(p->name().ptr() ? p->name().ptr() : "") == name) return p;
    return nullptr;
  }
  static QComboBox* modeBox(ToviraLightWidget* p) {
    UIData* link = p->control("sun_position_mode");
    return link ? qobject_cast<QComboBox*>(link->widget) : nullptr;
  }
  // The mode is looked up as item data, not as a list position. Choosing the mode that is already
  // current changes nothing, since the box signals only a changed index, and a failed assertion
  // leaves this helper but not the calling test.
  static void chooseMode(ToviraLightWidget* p, int mode) {
    QComboBox* box = modeBox(p);
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(box->findData(mode));
  }
  // The pointer leads into the animation's own key array, so it holds only until keys are added or
  // removed; the tests look it up again after an action.
  const SunKey* keyOf(zvdx::MovableUID id) const {
    const SunAnimation& clip = *app->sunAnimation();
    for (int32_t i = 0; i < clip.keys.count; ++i)
      if (clip.keys.items[i].objectId == id) return &clip.keys.items[i];
    return nullptr;
  }

  TestMainWindow* window = nullptr;
};

TEST_F(LightListerRoom, TheListerShowsEveryLightInItsModeTheSunApartAndOneGroup) {
  ASSERT_EQ(window->lightListerModeButton(2)->text(), "Basic");
  EXPECT_TRUE(window->lightListerModeButton(2)->isChecked()) << "Basic at start";
  EXPECT_EQ(window->lightListerModeButton(1)->text(), "Compact");
  EXPECT_EQ(window->lightListerModeButton(3)->text(), "Advanced");
  addGroupOfLamps();
  ToviraLightWidget* front = panelNamed("Light front");
  ToviraLightWidget* lampA = panelNamed("Lamp A");
  ASSERT_NE(front, nullptr);
  ASSERT_NE(panelNamed("Light back"), nullptr);
  ASSERT_NE(lampA, nullptr);
  ASSERT_NE(window->sunPanel(), nullptr) << "the room's scene sun";
  EXPECT_STREQ(window->sunPanel()->name().ptr(), "Sun light");
  EXPECT_EQ(window->sunPanel()->mode(), LightUIMode::Tabbed);

  struct Case {
    int mode;
    LightUIMode panels;
  };
  // Going 1, 3, 2 makes each click a real change, as the lister starts in mode 2, and leaves it in
  // Basic for the checks below.
  for (const Case& c : {Case{1, LightUIMode::Compact}, Case{3, LightUIMode::Advanced}, Case{2, LightUIMode::Basic}}) {
    SCOPED_TRACE(c.mode);
    window->lightListerModeButton(c.mode)->click();
    EXPECT_EQ(window->lightListerMode(), c.mode);
    // Hidden group members are in this list too, so Lamp B and Lamp C must follow the mode like
    // the panels that show.
    for (ToviraLightWidget* p : window->lightPanels()) EXPECT_EQ(p->mode(), c.panels);
    EXPECT_EQ(window->sunPanel()->mode(), LightUIMode::Tabbed);
  }
  // Three equal lamps make one leader with two members; the leader does not count itself, hence
  // the 2 in the box's text.
  EXPECT_EQ(lampA->members().size(), 2);
  EXPECT_TRUE(panelNamed("Lamp B")->isHidden());
  EXPECT_EQ(lampA->groupCheckBox()->text(), "Grouped with 2 other lights");
  EXPECT_TRUE(front->members().isEmpty());

  // Selecting a member shows on its leader.
  ZUtils::Table<zvdx::MovableUID, 100> none, member;
  member.append(panelNamed("Lamp C")->uid());
  window->updateSelectedObjects(none, member, none, member);
  EXPECT_TRUE(lampA->isHighlighted());
  window->updateSelectedObjects(none, none, member, none);
  EXPECT_FALSE(lampA->isHighlighted());

  // The current light object gets its tabbed panel.
  window->addObjectTreeItem(front->uid());
  window->objectTree()->setCurrentItem(window->objectTreeItem(front->uid()));
  auto* current = dynamic_cast<ToviraLightWidget*>(window->objectPanel());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->mode(), LightUIMode::Tabbed);
  EXPECT_EQ(current->uid(), front->uid());
  EXPECT_EQ(current->tabWidget()->count(), 2) << "basic and advanced for a rectangle";

  // A deleted light's panel goes from the lister.
  const zvdx::MovableUID back = panelNamed("Light back")->uid();
  window->removeLightPanel(back);
  EXPECT_EQ(window->lightPanel(back), nullptr);
}

// Panels are built before they join the list: what depends on the list's
// room and the window's font still comes from them.
TEST_F(LightListerRoom, ARebuiltPanelSitsInTheListAndFitsItsNameToTheListsRoom) {
  QWidget* lister = window->lightLister();
  ASSERT_NE(lister, nullptr);
  // The lister gets a real width before the rebuild, because the compact names are cut to the room
  // it offers.
  lister->resize(300, 600);
  lister->show();
  QCoreApplication::processEvents();
  window->lightListerModeButton(1)->click();
  const QString longName = QStringLiteral("Ceiling light above the long table in the north dining hall, left");
  addLight(zvdx::kLightSphere, longName.toUtf8().constData());
  window->rebuildLightLister();
  ToviraLightWidget* p = panelNamed(longName.toUtf8().constData());
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isWindow());
  EXPECT_TRUE(lister->isAncestorOf(p));
  EXPECT_EQ(p->parentWidget()->objectName(), "lister");
  EXPECT_EQ(p->mode(), LightUIMode::Compact);
  const QString shown = p->enableBox()->text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << "elided to the list's room: " << shown.toStdString();
  EXPECT_LT(p->enableBox()->fontMetrics().horizontalAdvance(shown), lister->width());
  // The rollout title is cut by another rule than the compact box: a fixed 195 pixels, measured in
  // the window's font at 13 pixels. Computing the expected text with the same metrics keeps the
  // check independent of the fonts installed.
  QFont font = p->window()->font();
  font.setPixelSize(13);
  EXPECT_EQ(p->rolloutButton()->text(), QFontMetrics(font).elidedText(longName, Qt::ElideMiddle, 195));
  ToviraLightWidget* front = panelNamed("Light front");
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->enableBox()->text(), "Light front") << "a short name stays whole";
}

TEST_F(LightListerRoom, ASunsPositionModeShowsItsKeysAndAnimatesItsDateAndTime) {
  zvdx::LightEx* north = addLight(zvdx::kLightSun, "North sun");
  zvdx::LightEx* south = addLight(zvdx::kLightSun, "South sun");
  north->Light::date->setValue(zvdx::Variant(Date{21, 6, 2024}));
  north->Light::time->setValue(zvdx::Variant(Time{12, 30, 0}));
  // These two panels are made by hand and not by the lister's rebuild, so the test keeps the
  // pointers and deletes them at its end.
  auto* northPanel = new ToviraLightWidget(window->lightLister(), app.get(), north, north->name, LightUIMode::Tabbed,
                                           nullptr, nullptr, false, true);
  auto* southPanel = new ToviraLightWidget(window->lightLister(), app.get(), south, south->name, LightUIMode::Tabbed,
                                           nullptr, nullptr, false, true);
  const QString gold = QStringLiteral("color: #e3bb4c");
  const QString text = QStringLiteral("color: ") + toviraPalette().color(QPalette::Text).name();
  ASSERT_NE(northPanel->startKeyButton(), nullptr);
  EXPECT_EQ(northPanel->startKeyButton()->text(), "Set start key");
  EXPECT_EQ(northPanel->endKeyButton()->text(), "Set end key");
  EXPECT_EQ(northPanel->startKeyButton()->objectName(), "interfaceButton");
  EXPECT_TRUE(northPanel->startKeyButton()->property("tight").toBool());

  // keysShown covers the north panel's two buttons and the gold of its labels; entry and
  // southEntry tell whether each sun has keys in the animation. Every row starts from the modes
  // the rows before it left.
  struct Case {
    const char* name;
    std::function<void()> act;
    bool keysShown;
    bool entry, southEntry;
  };
  const Case cases[] = {
      {"animated geolocation", [&] { chooseMode(northPanel, 3); }, true, true, false},
      {"the other sun too", [&] { chooseMode(southPanel, 3); }, true, true, true},
      {"geolocation", [&] { chooseMode(northPanel, 2); }, false, false, true},
      {"manual", [&] { chooseMode(northPanel, 0); }, false, false, true},
      {"animated again", [&] { chooseMode(northPanel, 3); }, true, true, true},
      {"the controls follow the mode without switching the animation",
       [&] {
         // Setting the property bypasses the mode box. With mode 1 the buttons and gold labels go,
         // yet the key entry made by mode 3 stays, since the refresh alone does not remove it.
         north->Light::sun_position_mode->setValue(zvdx::Variant(int32_t(1)));
         northPanel->updateSunKeyControls();
       },
       false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    // isHidden() tells the widget's own state; isVisible() would also depend on whether its
    // ancestors are shown.
    EXPECT_EQ(!northPanel->startKeyButton()->isHidden(), c.keysShown);
    EXPECT_EQ(!northPanel->endKeyButton()->isHidden(), c.keysShown);
    ASSERT_NE(northPanel->dateLabel(), nullptr);
    EXPECT_EQ(northPanel->dateLabel()->styleSheet(), c.keysShown ? gold : text);
    EXPECT_EQ(northPanel->timeLabel()->styleSheet(), c.keysShown ? gold : text);
    const SunKey* key = keyOf(north->id);
    ASSERT_EQ(key != nullptr, c.entry);
    if (key) {
      // Day, month, year, hour, minute, second: choosing mode 3 writes the sun's present date and
      // time into both ends, so start and end agree until a key button changes one.
      const int32_t wanted[6] = {21, 6, 2024, 12, 30, 0};
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(key->start[i], wanted[i]);
        EXPECT_EQ(key->end[i], wanted[i]);
      }
    }
    EXPECT_EQ(keyOf(south->id) != nullptr, c.southEntry);
  }

  // A start key from the panel's button.
  north->Light::date->setValue(zvdx::Variant(Date{1, 8, 2025}));
  north->Light::time->setValue(zvdx::Variant(Time{19, 5, 30}));
  window->showStatusMessage(QString(), 0);
  northPanel->startKeyButton()->click();
  const SunKey* key = keyOf(north->id);
  ASSERT_NE(key, nullptr);
  // The start takes the values just set, year 2025 and hour 19, while the end keeps year 2024 and
  // hour 12 from the switch to mode 3.
  const int32_t start[6] = {1, 8, 2025, 19, 5, 30}, end[6] = {21, 6, 2024, 12, 30, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(key->start[i], start[i]);
    EXPECT_EQ(key->end[i], end[i]);
  }
  EXPECT_EQ(window->statusMessage(), "Sun keyframe set");
  EXPECT_EQ(window->statusMessageTimeout(), 10000);

  // The south sun's entry goes; its key button then changes nothing.
  chooseMode(southPanel, 0);
  window->showStatusMessage(QString(), 0);
  // click() works on an enabled button even while it is hidden, so the handler itself has to cope
  // with a sun that has no entry: no entry appears and no message is shown.
  southPanel->endKeyButton()->click();
  EXPECT_EQ(keyOf(south->id), nullptr);
  EXPECT_EQ(window->statusMessage(), QString());
  // Deleted while the lights they show still exist, before the fixture takes the application down.
  delete northPanel;
  delete southPanel;
}

TEST_F(LightListerRoom, UncheckingTheScenesSunHidesItsSettings) {
  ToviraLightWidget* sun = window->sunPanel();
  ASSERT_NE(sun, nullptr);
  QTabWidget* tabs = sun->tabWidget();
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(sun->control("use_global_light_level"), nullptr);
  // Sets a known start: with the light enabled and the box checked, the first click unchecks it
  // and the second checks it again.
  sun->light()->Light::enabled->setValue(zvdx::Variant(true));
  QCoreApplication::processEvents();
  ASSERT_EQ(sun->enableBox()->checkState(), Qt::Checked);
  struct Case {
    const char* name;
    bool shown;
  };
  for (const Case& c : {Case{"unchecked", false}, Case{"checked again", true}}) {
    SCOPED_TRACE(c.name);
    sun->enableBox()->click();
    // A hidden tab still counts in count(), so the last index names the advanced tab in both
    // rounds.
    EXPECT_EQ(tabs->isTabVisible(tabs->count() - 1), c.shown);
    for (QWidget* w : {sun->basicArea(), static_cast<QWidget*>(sun->colorButton()),
                       static_cast<QWidget*>(sun->intensity()), static_cast<QWidget*>(sun->typeLabel())})
      EXPECT_EQ(!w->isHidden(), c.shown);
    EXPECT_EQ(sun->light()->Light::enabled->value.boolValue(), c.shown);
  }
}

TEST(LightListerPicture, TheListerInItsModesAndTheSunPanelAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "LightListerRoom.ChildDrawsTheListerAndTheSunPanel", {{"SOLVANE_LIGHT_PICTURES", "1"}}, folder.path(), 180);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  for (const char* name : {"light_lister_compact.png", "light_lister_basic.png", "light_lister_advanced.png",
                           "sun_panel.png"}) {
    SCOPED_TRACE(name);
    const QImage image(picturePath(name));
    ASSERT_FALSE(image.isNull());
    int dark = 0, light = 0, samples = 0;
    // Every second pixel in both directions is enough: a 340 by 720 picture gives 170 * 360 =
    // 61200 samples, of which more than 30600 must be dark. Greys from 100 to 170 count as neither
    // dark nor light.
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) {
        const int grey = qGray(image.pixel(x, y));
        dark += grey < 100 ? 1 : 0;
        light += grey > 170 ? 1 : 0;
        ++samples;
      }
    EXPECT_GT(dark, samples / 2) << "a dark panel";
    EXPECT_GT(light, 100) << "with texts on it";
  }
  // The compact rows take less height than the expanded panels.
  EXPECT_LT(QImage(picturePath("light_lister_compact.png")).height(),
            QImage(picturePath("light_lister_advanced.png")).height());
}

TEST_F(LightListerRoom, ChildDrawsTheListerAndTheSunPanel) {
  if (!std::getenv("SOLVANE_LIGHT_PICTURES")) GTEST_SKIP() << "run by LightListerPicture";
  qApp->setPalette(testsupport::darkPicturePalette());
  addGroupOfLamps();
  QWidget* lister = window->lightLister();
  ToviraLightWidget* sun = window->sunPanel();
  ASSERT_NE(sun, nullptr);
  // The lister alone, its panels at their natural height, the sun's apart.
  QWidget* sunArea = sun->parentWidget();
  sunArea->hide();
  // Without a parent the lister becomes a window of its own. Both setParent() and setWindowFlags()
  // hide a widget, so it has to be shown again afterwards.
  lister->setParent(nullptr);
  lister->setWindowFlags(Qt::FramelessWindowHint);
  lister->setAutoFillBackground(true);
  const struct {
    int mode;
    const char* file;
  } shots[] = {{1, "light_lister_compact.png"}, {2, "light_lister_basic.png"}, {3, "light_lister_advanced.png"}};
  for (const auto& shot : shots) {
    window->lightListerModeButton(shot.mode)->click();
    QCoreApplication::processEvents();
    QWidget* content = lister->findChild<QScrollArea*>()->widget();
    // The height follows the content up to a cap: a hint of 500 gives 540, one of 1000 gives 900.
    // The events processed above let the new mode's layout settle before the hint is read.
    lister->resize(340, std::min(900, content->sizeHint().height() + 40));
    lister->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lister, 30000));
    testsupport::settleEvents();
    EXPECT_TRUE(lister->grab().save(picturePath(shot.file)));
  }
  lister->hide();
  // Lit and animated: its key buttons and gold date and time labels show.
  sun->light()->Light::enabled->setValue(zvdx::Variant(true));
  chooseMode(sun, 3);
  QCoreApplication::processEvents();
  // A child of the hidden area could not appear, so the sun's panel is taken out and made a window
  // as the lister was.
  sun->setParent(nullptr);
  sun->setWindowFlags(Qt::FramelessWindowHint);
  sun->setAutoFillBackground(true);
  sun->resize(340, 720);
  sun->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sun, 30000));
  testsupport::settleEvents();
  EXPECT_TRUE(sun->grab().save(picturePath("sun_panel.png")));
  // Back under the main window's widgets, so that they are owned by it again and go with it at
  // teardown.
  sun->setParent(sunArea);
  lister->setParent(window);
}

}  // namespace
}  // namespace paneltest
