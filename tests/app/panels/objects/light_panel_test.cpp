// The light panel on lights of every kind: its header (type titles, the
// intensity's range and step, the elided title), its modes and tabs, the
// rows of the pages by type, and groups led by one panel whose edits reach
// every light of the group.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wiring/property_ui_links_manager.h"
#include "light_panel_fixture.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_value_editors.h"

namespace paneltest {
namespace {

using Mode = LightUIMode;

// Makes light panels on lights of a separate scene and compares their widgets with what the
// light's type, the panel's mode and its group call for. The static helpers read grids and tab
// widgets and accept null, giving zero, an empty list or a cell of -1, so that a missing page
// shows up as a failed comparison. Tables of cases drive several tests; in the table of mode steps
// and in that of the group each row continues from the state the row before it left, so those rows
// must keep their order.
class LightPanel : public LightPanelFixture {
 public:
  // Spacers and nested layouts give a null widget() and are not counted.
  static int widgetsIn(QGridLayout* grid) {
    int n = 0;
    for (int i = 0; grid && i < grid->count(); ++i) n += grid->itemAt(i)->widget() ? 1 : 0;
    return n;
  }
  struct Cell {
    int row = -1, column = -1;
  };
  // Cells stay at -1, -1 when the widget does not sit directly in this grid. The spans are read
  // only because getItemPosition() writes through all four pointers.
  static Cell cellOf(QGridLayout* grid, QWidget* w) {
    Cell c;
    int rs = 0, cs = 0;
    const int index = grid && w ? grid->indexOf(w) : -1;
    if (index >= 0) grid->getItemPosition(index, &c.row, &c.column, &rs, &cs);
    return c;
  }
  // The tool tips tell the tabs apart, as their texts are empty.
  static QStringList tabTips(QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; tabs && i < tabs->count(); ++i) out << tabs->tabToolTip(i);
    return out;
  }
  static QStringList tabTexts(QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; tabs && i < tabs->count(); ++i) out << tabs->tabText(i);
    return out;
  }
};

TEST_F(LightPanel, TheHeaderShowsTheTypeTitleTheIntensityStepAndTheElidedTitle) {
  // Indexed by light type from 0 to 11. Entry 12 is what a number beyond the known types gives,
  // and so does -1 further down.
  const char* const titles[] = {"[Point Light]",      "[Spot Light]",  "[Direct Light]",  "[Max Point Light]",
                                "[Max Spot Light]",   "[Max Direct Light]", "[IES Light]", "[Rect Light]",
                                "[Sphere Light]",     "[Dome Light]",  "[Sun Light]",     "[Mesh Light]",
                                "[? Light]"};
  for (int type = 0; type <= 12; ++type) {
    SCOPED_TRACE(titles[type]);
    EXPECT_EQ(ToviraLightWidget::lightTypeTitle(type), QString::fromLatin1(titles[type]));
    if (type == 12) continue;
    ToviraLightWidget* p = panel(newLight(type, "Lamp"), Mode::Basic);
    EXPECT_EQ(p->typeLabel()->text(), QString::fromLatin1(titles[type]));
    EXPECT_EQ(p->rolloutButton()->toolTip(), QStringLiteral("Lamp ") + titles[type]);
  }
  EXPECT_EQ(ToviraLightWidget::lightTypeTitle(-1), QStringLiteral("[? Light]"));

  struct Step {
    float intensity;
    double softMax, singleStep;
  };
  // The slider's maximum is five times the intensity, as 30 gives 150 and 300 gives 1500, and the
  // step grows with it. An intensity of 0 leaves an empty range and the finest step here.
  const Step steps[] = {{0.0f, 0.0, 0.01}, {30.0f, 150.0, 0.1}, {300.0f, 1500.0, 1.0}, {5000.0f, 25000.0, 100.0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.intensity);
    ToviraLightWidget* p = panel(newLight(zvdx::kLightOmni, "Lamp", s.intensity), Mode::Basic);
    settle();
    EXPECT_DOUBLE_EQ(p->intensity()->slider()->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(p->intensity()->slider()->maximum(), s.softMax);
    EXPECT_DOUBLE_EQ(p->intensity()->spinBox()->singleStep(), s.singleStep);
  }

  // The same font the title is measured in: the window's, at 13 pixels. Other metrics would make
  // the 195 pixel limit below meaningless.
  QFont font = host->window()->font();
  font.setPixelSize(13);
  const QFontMetrics metrics(font);
  const QString longName = QStringLiteral("Ceiling light above the long table in the north dining hall, left");
  ToviraLightWidget* p = panel(newLight(zvdx::kLightSphere, longName.toUtf8().constData()), Mode::Basic);
  const QString shown = p->rolloutButton()->text();
  EXPECT_NE(shown, longName);
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << "elided in the middle";
  EXPECT_LE(metrics.horizontalAdvance(shown), 195);
  EXPECT_EQ(p->rolloutButton()->toolTip(), longName + QStringLiteral(" [Sphere Light]"));
  EXPECT_EQ(panel(newLight(zvdx::kLightSphere, "Short"), Mode::Basic)->rolloutButton()->text(), "Short");
}

TEST_F(LightPanel, TheModesShowTheRowTheRolloutAndTheSectionsAndBuildEachPageOnce) {
  zvdx::LightEx* spot = newLight(zvdx::kLightSpot, "Spot A");
  ToviraLightWidget* p = panel(spot, Mode::Compact);
  struct Step {
    Mode mode;
    // Page 0 holds the compact row, page 1 is shared by Basic and Advanced.
    int page;  // of the stack
    bool basicShown, advancedShown;
    int basicBuilds, advancedBuilds;
  };
  // The build counts add up over the rows. Compact builds no page, the first Basic builds the
  // basic one, Advanced adds its own, and the last Basic finds both built, so the counts stay at 1
  // and 1.
  const Step steps[] = {
      {Mode::Compact, 0, false, false, 0, 0},
      {Mode::Basic, 1, true, false, 1, 0},
      {Mode::Compact, 0, false, false, 1, 0},
      {Mode::Advanced, 1, true, true, 1, 1},
      {Mode::Basic, 1, true, false, 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int(s.mode));
    p->onMode(s.mode);
    EXPECT_EQ(p->mode(), s.mode);
    EXPECT_EQ(p->stack()->currentIndex(), s.page);
    EXPECT_EQ(!p->basicArea()->isHidden(), s.basicShown);
    EXPECT_EQ(!p->advancedArea()->isHidden(), s.advancedShown);
    EXPECT_EQ(p->basicPageBuilds(), s.basicBuilds);
    EXPECT_EQ(p->advancedPagesBuilds(), s.advancedBuilds);
    if (s.mode == Mode::Compact) {
      // One row: the box with the name, the colour, the intensity.
      auto* row = qobject_cast<QGridLayout*>(p->stack()->widget(0)->layout());
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->indexOf(p->enableBox()), 0);
      EXPECT_EQ(cellOf(row, p->colorButton()).column, 1);
      EXPECT_EQ(cellOf(row, p->intensity()).column, 2);
      EXPECT_EQ(p->enableBox()->text(), "Spot A");
      EXPECT_EQ(p->intensity()->spinBox()->decimals(), 2);
      EXPECT_LE(p->intensity()->spinBox()->maximumWidth(), 70);
      EXPECT_LE(p->intensity()->slider()->maximumWidth(), 70);
      EXPECT_TRUE(p->intensity()->label()->isHidden());
    } else {
      // Outside the compact row the name stands on the rollout button, so the box reads just
      // Enabled, and the number gets three decimals and its label back.
      EXPECT_EQ(p->enableBox()->text(), "Enabled");
      EXPECT_EQ(p->intensity()->spinBox()->decimals(), 3);
      EXPECT_FALSE(p->intensity()->label()->isHidden());
    }
  }

  struct Tabs {
    const char* name;
    int type;
    bool sun;
    QStringList tips;
  };
  const Tabs tabs[] = {
      {"spot", zvdx::kLightSpot, false,
       {"Basic settings", "Barn door settings", "Decay regions settings", "Advanced settings"}},
      {"Max spot", zvdx::kLightMaxSpot, false,
       {"Basic settings", "Attenuation settings", "Shadow settings", "Advanced settings"}},
      {"sun", zvdx::kLightSun, true, {"Basic settings", "Advanced settings"}},
  };
  for (const Tabs& t : tabs) {
    SCOPED_TRACE(t.name);
    zvdx::LightEx* light = newLight(t.type, t.name);
    // The mark has to be set before the panel is made: a panel built for the scene's sun has no
    // use_global_light_level row.
    light->sceneSunMark = t.sun ? 1 : 0;
    // Made without building now, yet the tabs and their controls must be there at once.
    ToviraLightWidget* tabbed = panel(light, Mode::Tabbed, false);
    ASSERT_NE(tabbed->tabWidget(), nullptr);
    EXPECT_EQ(tabTips(tabbed->tabWidget()), t.tips);
    for (const QString& text : tabTexts(tabbed->tabWidget())) EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(tabbed->control("use_global_light_level") == nullptr, t.sun);
    if (t.type == zvdx::kLightMaxSpot) {
      for (const char* name : {"projector_tex_filepath", "projector_tex_gamma"}) {
        UIData* row = tabbed->control(name);
        ASSERT_NE(row, nullptr) << name;
        // isAncestorOf() accepts any depth, so the row may sit in a nested widget of the tab.
        EXPECT_TRUE(tabbed->tabWidget()->widget(0)->isAncestorOf(row->widget)) << name << " on the first tab";
      }
    }
  }
  EXPECT_EQ(panel(newLight(zvdx::kLightOmni, "Point"), Mode::Basic)->tabWidget(), nullptr);
}

TEST_F(LightPanel, ThePagesHoldTheRowsOfTheLightsType) {
  // texture is set on the light before its panel is made; mode is the one the panel starts in,
  // which decides the rows check finds.
  struct Case {
    const char* name;
    int type;
    bool texture;
    Mode mode;
    std::function<void(LightPanel&, ToviraLightWidget*)> check;
  };
  const Case cases[] = {
      {"a point light shows the header only", zvdx::kLightOmni, false, Mode::Basic,
       [](LightPanel&, ToviraLightWidget* p) { EXPECT_EQ(widgetsIn(p->basicGrid()), 0); }},
      {"a direct light shows the header only", zvdx::kLightDirect, false, Mode::Basic,
       [](LightPanel&, ToviraLightWidget* p) { EXPECT_EQ(widgetsIn(p->basicGrid()), 0); }},
      {"a dome light shows the header only", zvdx::kLightInfinite, false, Mode::Basic,
       [](LightPanel&, ToviraLightWidget* p) { EXPECT_EQ(widgetsIn(p->basicGrid()), 0); }},
      {"a rectangle without texture has neither texture row", zvdx::kLightRectangle, false, Mode::Advanced,
       [](LightPanel&, ToviraLightWidget* p) {
         EXPECT_NE(p->control("is_disc"), nullptr);
         EXPECT_NE(p->control("simpleLightPortal"), nullptr);
         EXPECT_EQ(p->control("use_texture"), nullptr);
         EXPECT_EQ(p->control("tex_resolution"), nullptr);
       }},
      {"a rectangle with a texture has both", zvdx::kLightRectangle, true, Mode::Advanced,
       [](LightPanel&, ToviraLightWidget* p) {
         // A failed assertion leaves this lambda at once, which keeps the lines below from reading
         // a null control.
         ASSERT_NE(p->control("use_texture"), nullptr);
         EXPECT_NE(p->control("tex_resolution"), nullptr);
         EXPECT_EQ(cellOf(p->basicGrid(), p->control("use_texture")->widget).row,
                   cellOf(p->basicGrid(), p->control("is_disc")->widget).row);
       }},
      {"a mesh light's basic page is one row", zvdx::kLightMesh, false, Mode::Basic,
       [](LightPanel&, ToviraLightWidget* p) {
         // Just the two widgets looked up below, side by side in one row.
         EXPECT_EQ(widgetsIn(p->basicGrid()), 2);
         const Cell invisible = cellOf(p->basicGrid(), p->control("invisible")->widget);
         const Cell sides = cellOf(p->basicGrid(), p->control("doubleSided")->widget);
         EXPECT_EQ(invisible.row, sides.row);
         EXPECT_EQ(invisible.column, 0);
         EXPECT_EQ(sides.column, 1);
       }},
      {"an IES light's shape rows share a row", zvdx::kLightIES, false, Mode::Basic,
       [](LightPanel&, ToviraLightWidget* p) {
         const Cell override_ = cellOf(p->basicGrid(), p->control("ies_override_file_shape")->widget);
         const Cell shape = cellOf(p->basicGrid(), p->control("ies_light_shape")->widget);
         EXPECT_EQ(override_.row, shape.row);
         EXPECT_EQ(override_.column, 0);
         EXPECT_EQ(shape.column, 1);
         EXPECT_EQ(p->control("ies_prescribed_power"), nullptr) << "an advanced row";
       }},
      {"a sphere light has its radius", zvdx::kLightSphere, false, Mode::Advanced,
       [](LightPanel&, ToviraLightWidget* p) {
         EXPECT_NE(p->control("radius"), nullptr);
         EXPECT_NE(p->control("affectReflections"), nullptr);
         EXPECT_EQ(p->control("soft_shadows"), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvdx::LightEx* light = newLight(c.type, c.name);
    light->Light::rect_has_texture->setValue(zvdx::Variant(c.texture));
    ToviraLightWidget* p = panel(light, c.mode);
    c.check(*this, p);
    // Decided once: a texture given later brings no row.
    light->Light::rect_has_texture->setValue(zvdx::Variant(!c.texture));
    // Advanced builds whatever pages the starting mode left out. The rectangle made without a
    // texture now has the flag set and still gets no row; the one made with a texture keeps its
    // row though the flag is off.
    p->onMode(Mode::Advanced);
    EXPECT_EQ(p->control("use_texture") != nullptr, c.texture && c.type == zvdx::kLightRectangle);
  }
}

TEST_F(LightPanel, ALeaderStandsForItsGroupAndItsEditsReachEveryLight) {
  zvdx::LightEx* first = newLight(zvdx::kLightSphere, "Lamp 1");
  ToviraLightWidget* leader = panel(first, Mode::Compact);
  std::vector<zvdx::LightEx*> memberLights;
  // QPointer, because one panel is deleted in a later case; its entry then turns null.
  std::vector<QPointer<ToviraLightWidget>> members;
  // Fills both vectors in step, so index 0 is Lamp 2 and index 1 is Lamp 3 throughout. The leader
  // itself is in neither.
  const auto addMember = [&](const char* name, bool buildNow) {
    memberLights.push_back(newLight(zvdx::kLightSphere, name));
    members.push_back(panel(memberLights.back(), Mode::Compact, buildNow));
    leader->addToGroup(members.back(), false);
  };

  struct Case {
    const char* name;
    std::function<void()> act;
    std::function<void()> check;
  };
  // Each act() is followed by its check(), and some checks also put values back where a later case
  // needs them.
  const Case cases[] = {
      {"one member",
       [&] { addMember("Lamp 2", true); },
       [&] {
         // The leader's name gets a mark in front and the member's panel disappears, as the
         // leader's row now speaks for both lights.
         EXPECT_EQ(leader->enableBox()->text(), "[G] Lamp 1");
         EXPECT_TRUE(members[0]->isHidden());
         EXPECT_EQ(members[0]->leader(), leader);
         EXPECT_EQ(leader->groupCheckBox()->text(), "Grouped with 1 other light");
         EXPECT_FALSE(leader->groupCheckBox()->isHidden());
         EXPECT_TRUE(leader->groupCheckBox()->isChecked());
       }},
      {"a second member, whose header waits",
       [&] { addMember("Lamp 3", false); },
       [&] {
         // The count and the names are right before the second member has built its header, so
         // they cannot come from its header's widgets.
         EXPECT_EQ(leader->groupCheckBox()->text(), "Grouped with 2 other lights");
         EXPECT_EQ(leader->groupCheckBox()->toolTip(), "Click to ungroup:\n  Lamp 2\n  Lamp 3");
       }},
      {"the leader's intensity changes every light in one step",
       [&] {
         members[1]->buildHeader();
         leader->intensity()->spinBox()->setValue(42.0);
       },
       [&] {
         // One step in all, so grouping has recorded nothing and the three changes share a single
         // step.
         EXPECT_EQ(steps(), 1);
         for (zvdx::LightEx* l : {first, memberLights[0], memberLights[1]}) EXPECT_FLOAT_EQ(intensityOf(l), 42.0f);
         // One undo takes all three lights back to 10, the intensity newLight() gives by default.
         history().undo();
         for (zvdx::LightEx* l : {first, memberLights[0], memberLights[1]}) EXPECT_FLOAT_EQ(intensityOf(l), 10.0f);
       }},
      {"differing members show a mixed value",
       [&] {
         // Written to the light itself and not through the leader, so the group now holds 10, 7
         // and 10.
         memberLights[0]->Light::intensity->setValue(zvdx::Variant(7.0f));
         settle();
       },
       [&] {
         EXPECT_EQ(leader->intensity()->spinBox()->text(), "<mixed>");
         // Equal values end the mixed state. The 10 is also what a later case expects of this
         // light.
         memberLights[0]->Light::intensity->setValue(zvdx::Variant(10.0f));
         settle();
         EXPECT_NE(leader->intensity()->spinBox()->text(), "<mixed>");
       }},
      {"a member's rollout follows nothing",
       [&] {
         // The handlers are called directly. The member's button is expected checked afterwards,
         // while the leader's follows its call.
         members[0]->onRollout(!members[0]->rolloutButton()->isChecked());
         leader->onRollout(false);
       },
       [&] {
         EXPECT_TRUE(members[0]->rolloutButton()->isChecked());
         EXPECT_FALSE(leader->rolloutButton()->isChecked());
         leader->onRollout(true);
       }},
      {"selecting a member highlights its leader",
       [&] { members[0]->setSelected(true); },
       [&] {
         EXPECT_TRUE(leader->isHighlighted());
         EXPECT_TRUE(leader->stack()->styleSheet().contains("#7ab7d2")) << leader->stack()->styleSheet().toStdString();
       }},
      {"deselecting it takes the highlight away",
       [&] { members[0]->setSelected(false); },
       [&] { EXPECT_FALSE(leader->isHighlighted()); }},
      {"unless the leader itself is selected",
       [&] {
         // Both are selected and only the member is released. The leader is highlighted while it
         // or a member is selected, so its own selection must hold the highlight until it goes
         // too.
         leader->setSelected(true);
         members[0]->setSelected(true);
         members[0]->setSelected(false);
       },
       [&] {
         EXPECT_TRUE(leader->isHighlighted());
         leader->setSelected(false);
         EXPECT_FALSE(leader->isHighlighted());
       }},
      {"a deleted member leaves its leader",
       [&] { delete members[1].data(); },
       [&] {
         // Deleting the panel takes it off the leader's list by itself, and the box's text is
         // counted anew. Its light stays in the scene.
         EXPECT_EQ(leader->members().size(), 1);
         EXPECT_EQ(leader->groupCheckBox()->text(), "Grouped with 1 other light");
       }},
      {"clicking the group box shows the members and detaches them",
       [&] { leader->groupCheckBox()->click(); },
       [&] {
         EXPECT_TRUE(leader->members().isEmpty());
         EXPECT_EQ(members[0]->leader(), nullptr);
         EXPECT_FALSE(members[0]->isHidden());
         EXPECT_TRUE(leader->groupCheckBox()->isHidden());
         EXPECT_EQ(leader->rolloutButton()->text(), "Lamp 1");
         const int before = steps();
         // With the group gone the edit reaches the leader's light alone: 50 there, still 10 on
         // Lamp 2.
         leader->intensity()->spinBox()->setValue(50.0);
         EXPECT_FLOAT_EQ(intensityOf(first), 50.0f);
         EXPECT_FLOAT_EQ(intensityOf(memberLights[0]), 10.0f) << "no longer bound";
         EXPECT_EQ(steps(), before + 1);
       }},
      {"releasing every light leaves the members hidden",
       [&] {
         // Grouped once more to try the other way out: unlike the click on the box,
         // onUngroup(true) detaches the members without showing them again.
         leader->addToGroup(members[0], false);
         leader->onUngroup(true);
       },
       [&] {
         EXPECT_TRUE(members[0]->isHidden());
         EXPECT_EQ(members[0]->leader(), nullptr);
         EXPECT_TRUE(leader->members().isEmpty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    c.check();
  }
}

TEST_F(LightPanel, TwelveMembersListNineNamesInTheToolTip) {
  ToviraLightWidget* leader = panel(newLight(zvdx::kLightOmni, "Lead"), Mode::Compact);
  QString wanted = QStringLiteral("Click to ungroup:");
  // The tool tip names the first nine members, M1 to M9, and ends in an ellipsis line for the
  // other three, while the box's text still counts all twelve.
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "M" + std::to_string(i);
    ToviraLightWidget* member = panel(newLight(zvdx::kLightOmni, name.c_str()), Mode::Compact);
    leader->addToGroup(member, false);
    if (i <= 9) wanted += QStringLiteral("\n  ") + QString::fromStdString(name);
  }
  wanted += QStringLiteral("\n  ...");
  EXPECT_EQ(leader->groupCheckBox()->toolTip(), wanted);
  EXPECT_EQ(leader->groupCheckBox()->text(), "Grouped with 12 other lights");
}

}  // namespace
}  // namespace paneltest
