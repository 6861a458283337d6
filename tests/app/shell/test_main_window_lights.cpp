// The tests' window's light lister: one panel per light of the scene in the
// lister's mode, the scene sun's tabbed panel at the top with the sky rows
// below it, groups of equal lights under their first light.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/props/app_props.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

void TestMainWindow::buildLightLister(ToviraTab* page) {
  m_lightLister = new QWidget;
  m_lightLister->setObjectName(QStringLiteral("lightLister"));
  auto* layout = new QVBoxLayout(m_lightLister);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* modes = new QHBoxLayout;
  m_lightModes = new QButtonGroup(m_lightLister);
  const char* const texts[] = {"Compact", "Basic", "Advanced"};
  for (int mode = 1; mode <= 3; ++mode) {
    auto* button = new QRadioButton(tr(texts[mode - 1]));
    m_lightModes->addButton(button, mode);
    modes->addWidget(button);
  }
  m_lightModes->button(m_lightListerMode)->setChecked(true);
  connect(m_lightModes, &QButtonGroup::idToggled, this, [this](int mode, bool checked) {
    if (checked) setLightListerMode(mode);
  });
  layout->addLayout(modes);

  m_lightScroll = new QScrollArea;
  m_lightScroll->setFrameShape(QFrame::NoFrame);
  m_lightScroll->setWidgetResizable(true);
  m_lightPanelsWidget = new QWidget;
  m_lightPanelsLayout = new QVBoxLayout(m_lightPanelsWidget);
  m_lightPanelsLayout->setContentsMargins(0, 0, 0, 0);
  m_lightPanelsLayout->setSpacing(2);
  m_lightPanelsLayout->addStretch(1);
  m_lightScroll->setWidget(m_lightPanelsWidget);
  layout->addWidget(m_lightScroll, 1);
  if (page) page->contentLayout()->addWidget(m_lightLister, 0, 0);
  registerLightObjectPanel();
}

QAbstractButton* TestMainWindow::lightListerModeButton(int mode) const {
  return m_lightModes ? m_lightModes->button(mode) : nullptr;
}

void TestMainWindow::clearLightLister() {
  // Members first go with their leaders' release, so no panel is shown
  // again on its way out.
  for (ToviraLightWidget* panel : m_lightPanels) panel->onUngroup(true);
  qDeleteAll(m_lightPanels);
  m_lightPanels.clear();
  delete m_sunArea;
  m_sunArea = nullptr;
  m_sunPanel = nullptr;
}

void TestMainWindow::rebuildLightLister() {
  if (!m_lightPanelsLayout) return;
  clearLightLister();
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  int at = 0;
  for (zvdx::LightEx* light : scene->lights) {
    if (!light || light->deleted || light->id < 0) continue;
    if (light->sceneSunMark && !m_sunArea) {
      // The sun's area too is built apart and joins the list whole.
      m_sunArea = new QWidget;
      auto* sunLayout = new QVBoxLayout(m_sunArea);
      sunLayout->setContentsMargins(0, 0, 0, 0);
      m_sunPanel = new ToviraLightWidget(m_sunArea, m_app, light, ZUtils::CharString("Sun light"),
                                         LightUIMode::Tabbed, nullptr, nullptr, false, true);
      sunLayout->addWidget(m_sunPanel);
      // The sky of the sun, below its panel.
      PanelGridCursor sky = createTitledPropertyPage(tr("Sky"));
      for (zvdx::Property* p : {light->Light::sky_model, light->Light::turbidity, light->Light::ozone,
                                light->Light::water_vapour, light->Light::horiz_illum, light->Light::ground_albedo,
                                light->Light::blend_angle, light->Light::horizon_offset})
        if (p && p->desc) m_app->propertyLinks()->createAndLinkUI(sky, p);
      sunLayout->addWidget(sky.grid->parentWidget());
      m_lightPanelsLayout->insertWidget(0, m_sunArea);
      m_sunPanel->fitTextsToList();
      m_sunPanel->updateSunKeyControls();
      ++at;
      continue;
    }
    // Built apart, the panel joins the shown list whole: each of the
    // hundreds of widgets moved between layouts while a panel is built
    // would otherwise walk the whole window's focus chain.
    m_lightPanelsWidget->setObjectName(QStringLiteral("lister"));
    auto* panel = new ToviraLightWidget(nullptr, m_app, light, lightName(*scene, *light),
                                        LightUIMode(m_lightListerMode), recentFilesMenu(RecentPhotometric),
                                        recentFilesMenu(RecentLightTextures), false, true);
    m_lightPanelsLayout->insertWidget(at++, panel);
    panel->fitTextsToList();
    m_lightPanels.insert(light->id, panel);
  }
}

void TestMainWindow::regroupLights() {
  if ((m_appProps && m_appProps->showAllLights()) || !m_core || !m_core->scene) return;
  const zvdx::LightGroups& groups = m_core->scene->lightGroups;
  QSet<zvdx::MovableUID> grouped;
  for (const std::vector<zvdx::MovableUID>& group : groups.groups) {
    if (group.size() < 2) continue;
    ToviraLightWidget* leader = lightPanel(group.front());
    if (!leader) continue;
    if (ToviraLightWidget* old = leader->leader()) old->removeFromGroup(leader);
    grouped.insert(group.front());
    const bool force = leader->members().isEmpty();
    for (size_t i = 1; i < group.size(); ++i) {
      ToviraLightWidget* member = lightPanel(group[i]);
      if (!member) continue;
      grouped.insert(group[i]);
      if (member->leader() && member->leader() != leader) member->leader()->removeFromGroup(member);
      // A member cannot lead: its own members are released first.
      member->onUngroup(false);
      leader->addToGroup(member, force);
    }
  }
  for (ToviraLightWidget* panel : m_lightPanels) {
    if (grouped.contains(panel->uid())) continue;
    if (ToviraLightWidget* leader = panel->leader()) leader->removeFromGroup(panel);
    panel->onUngroup(false);
  }
}

void TestMainWindow::setLightListerMode(int mode) {
  if (mode < 1 || mode > 3) return;
  m_lightListerMode = mode;
  if (m_lightModes && m_lightModes->checkedId() != mode) {
    const QSignalBlocker block(m_lightModes);
    m_lightModes->button(mode)->setChecked(true);
  }
  for (ToviraLightWidget* panel : m_lightPanels) panel->onMode(LightUIMode(mode));
}

void TestMainWindow::removeLightPanel(zvdx::MovableUID id) {
  ToviraLightWidget* panel = m_lightPanels.take(id);
  delete panel;
}
