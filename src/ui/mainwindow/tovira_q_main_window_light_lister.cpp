// The light lister on the Lights tab: its box, the panels of the scene's
// lights, their grouping by the scene's light groups, the mode switch and
// the buttons that act on every panel.
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "utils/core/hash_set.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// 0 not running, 1 version 1 mode; in version 2 mode (its server listens)
// 3 with a host job, else 2.
int liveLinkListerState(zvdx::LiveLinkServices* services) {
  if (!services || !services->running) return 0;
  // A missing manager or a listening port of 0 counts as version 1 mode, so 2 and 3 need a real
  // port. A listening server without an active job gives 2, the one state in which
  // rebuildLightLister leaves out marked lights.
  if (!services->liveLink2Manager || services->liveLink2Manager->listenPort() == 0) return 1;
  return services->liveLink2 && services->liveLink2->isActive() ? 3 : 2;
}

// Above this many lights the panels wait with their controls.
constexpr int kManyLights = 100;
// A loop over the panels taking longer shows the busy pop-up.
constexpr qint64 kBusyAfterMs = 100;
// The list grid's last row keeps the panels packed at the top.
constexpr int kListEndRow = 100000;

// Has no size of its own and takes up spare height. The layout it is added to becomes its owner.
QSpacerItem* expandingSpacer() { return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding); }

}  // namespace

// Builds the empty box once; the panels come later through addLightWidget, which needs the list
// container and grid made here. m_sidePanels and its Lights tab must already exist.
void ToviraQMainWindow::buildLightLister() {
  SidePanelWidgets& p = *m_sidePanels;
  QGridLayout* tab = p.lightsTab->contentLayout();
  const int tabRow = 0;
  p.lightListerBox = new QGroupBox(tr("Light lister"));
  tab->addWidget(p.lightListerBox, tabRow, 0, 1, 2);
  tab->addItem(expandingSpacer(), tabRow, 2);
  auto* grid = new ToviraGroupBoxLayout(p.lightListerBox);
  grid->setContentsMargins(10, 35, 10, 10);
  grid->setHorizontalSpacing(0);

  auto* radioSwitch = new QWidget;
  radioSwitch->setObjectName(QStringLiteral("radioSwitch"));
  auto* switchLayout = new QHBoxLayout(radioSwitch);
  switchLayout->setSpacing(0);
  switchLayout->setContentsMargins(0, 0, 0, 0);
  const struct {
    const char* text;
    const char* icon;
  } modes[3] = {{"Compact", ":/res/icons/compact_settings_icon.svg"},
                {"Basic", ":/res/icons/basic_settings_icon.svg"},
                {"Advanced", ":/res/icons/post_processing_settings.svg"}};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(tr(modes[i].text));
    radio->setIcon(QIcon(QString::fromLatin1(modes[i].icon)));
    radio->setIconSize(QSize(16, 16));
    radio->setStyleSheet(QStringLiteral("padding-left: 0"));
    // Button i stands for mode i + 1, so Basic at i = 1 is mode 2. The table order must therefore
    // follow the LightUIMode values.
    radio->setChecked(i + 1 == lightUiMode);
    // Connected to clicked, which setChecked does not emit, so marking a button from code does not
    // start a mode switch.
    connect(radio, &QAbstractButton::clicked, this, [this, i] { onLightsMode_internal(LightUIMode(i + 1)); });
    switchLayout->addWidget(radio);
    m_lightModeButtons[i] = radio;
  }
  grid->addWidget(radioSwitch, 0, 0, 1, 6);

  const struct {
    int column;
    const char* toolTip;
    const char* icon;
  } tools[5] = {{0, "Enable all lights", ":/res/icons/check_all_icon.svg"},
                {1, "Disable all lights", ":/res/icons/check_none_icon.svg"},
                {2, "Ungroup selected lights", ":/res/icons/ungroup_icon.svg"},
                {4, "Expand all lights", ":/res/icons/fold_none_icon.svg"},
                {5, "Collapse all lights", ":/res/icons/fold_all_icon.svg"}};
  for (int i = 0; i < 5; ++i) {
    auto* button = new QToolButton;
    button->setToolTip(tr(tools[i].toolTip));
    button->setIcon(QIcon(QString::fromLatin1(tools[i].icon)));
    grid->addWidget(button, 1, tools[i].column);
    // Stored by table position, not by grid column: "Expand all lights" is index 3 but sits in
    // column 4. The connections below and onLightsMode_internal rely on these indices.
    m_lightToolButtons[i] = button;
  }
  // Column 3 holds no button and takes the spare width, which pushes the expand and collapse
  // buttons to the right edge.
  grid->setColumnStretch(3, 1);
  connect(m_lightToolButtons[0], &QAbstractButton::clicked, this, [this] { onToggleAllLights_internal(true); });
  connect(m_lightToolButtons[1], &QAbstractButton::clicked, this, [this] { onToggleAllLights_internal(false); });
  connect(m_lightToolButtons[2], &QAbstractButton::clicked, this,
          &ToviraQMainWindow::onUngroupSelectedLights_internal);
  connect(m_lightToolButtons[3], &QAbstractButton::clicked, this, [this] { onExpandAllLights_internal(true); });
  connect(m_lightToolButtons[4], &QAbstractButton::clicked, this, [this] { onExpandAllLights_internal(false); });
  // Nothing is selected yet.
  m_lightToolButtons[2]->setEnabled(false);

  m_lightListScroll = new QScrollArea;
  m_lightListScroll->setFrameShape(QFrame::NoFrame);
  m_lightListScroll->setFrameShadow(QFrame::Plain);
  // The container follows the width of the scroll area, so the panels fit without the horizontal
  // bar that is switched off below.
  m_lightListScroll->setWidgetResizable(true);
  m_lightListScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_lightListContainer = new QWidget;
  m_lightListGrid = new QGridLayout(m_lightListContainer);
  m_lightListGrid->setSpacing(4);
  m_lightListGrid->setContentsMargins(0, 0, 0, 0);
  m_lightListGrid->addItem(expandingSpacer(), kListEndRow, 0, 1, 2);
  m_lightListGrid->setRowStretch(kListEndRow, 1);
  m_lightListScroll->setWidget(m_lightListContainer);
  grid->addWidget(m_lightListScroll, 2, 0, 1, 6);

  registerLightObjectPanel();
}

// Only adds panels. A light that already has one keeps it, because addLightWidget returns the
// existing panel, so this can run again on the same scene. Without a scene or a built list it does
// nothing.
void ToviraQMainWindow::rebuildLightLister() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || !m_lightListContainer) return;
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene->collectLights(lights);
  // Exactly 100 lights still count as few; 101 is the first number that makes the panels wait.
  const bool manyLights = lights.count > kManyLights;
  if (manyLights) {
    showStatusMessage(tr("Initializing UI for lights..."), 10000);
    // Lets the message be painted now, since the loop below keeps the event loop from running
    // until it ends.
    QCoreApplication::processEvents();
  }
  // Version 2 mode without a host job: the lights a host sent earlier get no panel.
  const bool skipLiveLinkLights = liveLinkListerState(m_app ? m_app->liveLinkServices() : nullptr) == 2;
  for (zvdx::LightEx* light : lights) {
    if (skipLiveLinkLights && light && light->liveLinkMark) continue;
    addLightWidget(light, lightName(*scene, *light), manyLights);
  }
  // An empty text takes the message away again.
  if (manyLights) showStatusMessage(QString(), 10000);
  updatePhysicalSkyEntry();
}

// Returns the light's panel, making it on first use, or null for a missing or deleted light. A new
// panel is stored under the light's id, through which the rest of the window finds it.
ToviraLightWidget* ToviraQMainWindow::addLightWidget(zvdx::LightEx* light, const ZUtils::CharString& name,
                                                     bool manyLights) {
  if (!light || light->deleted) return nullptr;
  // Returning before addObserver matters: the window must not register itself again with a light
  // it already observes.
  if (ToviraLightWidget* existing = lightWidgetOf(light->id)) return existing;
  light->addObserver(this);
  RecentFilesAndMenu* iesFiles = MainWindowBase::recentFilesMenu(RecentPhotometric);
  RecentFilesAndMenu* projectorFiles = MainWindowBase::recentFilesMenu(RecentLightTextures);
  ToviraLightWidget* panel = nullptr;
  // The sun gets a fixed title and the tabbed mode whatever mode is chosen, and placeSunPanel puts
  // it in its place instead of the list grid. It still goes into lightWidgets, which is why the
  // loops over all panels test isSun().
  if (light->sceneSunMark) {
    panel = new ToviraLightWidget(m_lightListContainer, m_app, light, ZUtils::CharString("Sun light"),
                                  LightUIMode::Tabbed, iesFiles, projectorFiles, false, !manyLights);
    panel->updateTitle();
    if (QTabWidget* tabs = panel->tabWidget())
      for (int i = 0; i < tabs->count(); ++i)
        if (auto* page = qobject_cast<QScrollArea*>(tabs->widget(i))) {
          page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          page->setWidgetResizable(true);
          page->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
          // With its vertical scroll bar off, a page squeezed below its present height would hide
          // controls, so that height becomes the minimum.
          page->setMinimumHeight(page->height());
        }
    panel->setStyleSheet(
        QStringLiteral("QTabWidget::pane, QTabBar::tab, QScrollArea { background-color: transparent; } "
                       "QTabBar::tab { max-width: 16px; padding: 5px;} "
                       "QScrollArea#scrollAreaForBasicDetailsTab { padding-left: 0px; } "));
    placeSunPanel(panel, light);
  } else {
    panel = new ToviraLightWidget(m_lightListContainer, m_app, light, name, LightUIMode(lightUiMode), iesFiles,
                                  projectorFiles, false, !manyLights);
    // Each new panel takes the next row. dropLightWidget does not give a row back;
    // clearLightWidgets restarts the count at 0.
    m_lightListGrid->addWidget(panel, lightRowCount++, 0, 1, 2);
    // Undoes the hide in clearLightWidgets as soon as the list has a panel again.
    if (m_sidePanels) m_sidePanels->lightListerBox->show();
  }
  lightWidgets.insert(light->id, panel);
  return panel;
}

// Makes the panel groups match the scene's light groups. The first pass puts members under the
// panel of each group's first light, the second releases lights that no longer belong to a group.
// Nothing happens while all lights are to be shown singly.
void ToviraQMainWindow::regroupLights() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || lightWidgets.isEmpty() || (m_appProps && m_appProps->showAllLights())) return;
  ZUtils::HashSet<zvdx::MovableUID> grouped(10, 0.8f, 0.25f);
  for (const std::vector<zvdx::MovableUID>& group : scene->lightGroups.groups) {
    if (group.size() < 2) continue;
    ToviraLightWidget* head = lightWidgetOf(group.front());
    if (!head) continue;
    // A leader must not be a member elsewhere, so it leaves its former group before it takes
    // members.
    if (ToviraLightWidget* other = head->leader()) other->removeFromGroup(head);
    grouped.insert(group.front());
    // A group built afresh links every member; one that stands keeps them.
    const bool fresh = head->members().isEmpty();
    for (size_t i = 1; i < group.size(); ++i) {
      ToviraLightWidget* member = lightWidgetOf(group[i]);
      if (!member) continue;
      // A member moving between groups leaves its old leader first; one already under this leader
      // is not taken out.
      if (member->leader() && member->leader() != head) member->leader()->removeFromGroup(member);
      head->addToGroup(member, fresh);
      grouped.insert(group[i]);
    }
  }
  // Lights that left their light group leave the panel group too.
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene->collectLights(lights);
  for (zvdx::LightEx* light : lights) {
    // If a group of 5, 7 and 9 shrinks to 5 and 7, only 9 is unmarked here and leaves leader 5. If
    // it shrinks to 5 alone, the size test above skipped it, so 7 and 9 both leave.
    if (grouped.contains(light->id)) continue;
    if (ToviraLightWidget* panel = lightWidgetOf(light->id))
      if (ToviraLightWidget* head = panel->leader()) head->removeFromGroup(panel);
  }
}

// Works on leaders and single lights; member panels are passed over, and the sun is never
// switched. All headers are built first and pending events handled before the first box changes.
// The second pass calls buildHeader again, which covers a panel added while those events ran.
void ToviraQMainWindow::onToggleAllLights_internal(bool lightsOn) {
  for (ToviraLightWidget* panel : lightWidgets)
    if (!panel->leader()) panel->buildHeader();
  QCoreApplication::processEvents();
  for (ToviraLightWidget* panel : lightWidgets) {
    if (panel->leader() || panel->isSun()) continue;
    panel->buildHeader();
    panel->enableBox()->setChecked(lightsOn);
  }
}

// Members and the sun are left as they are, and a panel already in the wanted state is not
// touched.
void ToviraQMainWindow::onExpandAllLights_internal(bool expand) {
  for (ToviraLightWidget* panel : lightWidgets) {
    if (panel->isSun() || panel->leader()) continue;
    if (panel->rolloutButton()->isChecked() != expand) panel->rolloutButton()->setChecked(expand);
  }
}

// Takes each selected light out of its leader's group. Selected objects without a light panel are
// skipped, and so is a selected leader, which has no leader of its own.
void ToviraQMainWindow::onUngroupSelectedLights_internal() {
  if (!m_app) return;
  for (zvdx::MovableUID id : m_app->selectedObjects)
    if (ToviraLightWidget* panel = lightWidgetOf(id))
      if (ToviraLightWidget* head = panel->leader()) head->removeFromGroup(panel);
}

// Switching to single lights dissolves every panel group; switching back rebuilds them from the
// scene. regroupLights reads the property itself, so it must already be off when this is called
// with false.
void ToviraQMainWindow::onShowAllLightsChanged(bool showAll) {
  if (!showAll) {
    regroupLights();
    return;
  }
  QElapsedTimer timer;
  timer.start();
  // Closed, and the cursor given back, when it goes out of scope.
  WorkInProgressPopup busy(tr("Updating UI..."), this);
  for (ToviraLightWidget* panel : lightWidgets) {
    // The time test alone would come too late for one huge group, because the wait is inside a
    // single onUngroup call. A leader with more than 100 members therefore brings up the pop-up
    // beforehand.
    if (panel->members().size() > kManyLights || timer.elapsed() > kBusyAfterMs) busy.showCentered();
    panel->onUngroup(false);
  }
}

void ToviraQMainWindow::onLightsMode_internal(LightUIMode mode) {
  if (int(mode) == lightUiMode) return;
  // Stored before the panels change, and also the mode addLightWidget gives to panels made later.
  lightUiMode = int(mode);
  // Compact panels cannot be expanded, so both fold buttons are disabled in that mode.
  const bool expandable = mode != LightUIMode::Compact;
  m_lightToolButtons[3]->setEnabled(expandable);
  m_lightToolButtons[4]->setEnabled(expandable);
  QElapsedTimer timer;
  timer.start();
  WorkInProgressPopup busy(tr("Updating UI..."), this);
  for (ToviraLightWidget* panel : lightWidgets) {
    // A switch that finishes within 100 ms shows no pop-up at all, which avoids a flicker on small
    // scenes.
    if (timer.elapsed() > kBusyAfterMs && !busy.isVisible()) busy.showCentered();
    if (!panel->isSun()) panel->onMode(mode);
  }
  // Sent after the panels have switched, and not when the chosen mode was already in use.
  emit lightModeUsed(mode);
}

// take() removes the entry before the panel is deleted, so no stale pointer stays in the table. An
// unknown id yields null, and deleting null does nothing.
void ToviraQMainWindow::dropLightWidget(int lightId) { delete lightWidgets.take(lightId); }

void ToviraQMainWindow::clearLightWidgets() {
  // The groups go first, so that no member shows again on its way out.
  for (ToviraLightWidget* panel : lightWidgets) panel->onUngroup(true);
  // The table holds dead pointers until the clear() that follows, so nothing may look up a panel
  // between the two.
  qDeleteAll(lightWidgets);
  lightWidgets.clear();
  lightRowCount = 0;
  if (m_sidePanels) m_sidePanels->lightListerBox->hide();
}
