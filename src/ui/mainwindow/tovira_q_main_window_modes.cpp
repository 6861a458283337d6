// Display modes (Toggle Interface, full screen, the tool pop-ups put away
// while a host is live-linked or a navigation mode runs, stay on top, icon
// size, hover tabs) and the window's reactions to the application's state:
// pause, the scene file name, playback, the outliner lock and the changes
// its property observer hears of.
#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QLayout>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstring>

#include "app/cameras/tovira_animation_editor.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/dialogs/tovira_prefs_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/tovira_resolution_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

// --- Toggle Interface and full screen ---

void ToviraQMainWindow::setInterfaceVisible(bool visible) {
  if (!m_toolRow) return;
  if (visible) {
    if (m_toolRow->isVisible()) return;
    if (m_statusStripBar) m_statusStripBar->clearMessage();
    for (QWidget* w : interfaceHiddenWidgets)
      if (w) w->show();
    interfaceHiddenWidgets.clear();
    return;
  }
  if (!m_toolRow->isVisible()) return;
  interfaceHiddenWidgets.clear();
  const SidePanelWidgets* p = m_sidePanels.get();
  QList<QWidget*> candidates{m_menuBarRow,
                             m_toolRow,
                             m_animationBar,
                             p ? p->leftBar : nullptr,
                             p ? p->rightBar : nullptr,
                             static_cast<QWidget*>(prefsDialog()),
                             static_cast<QWidget*>(sceneStatsDialog()),
                             aboutDialog(),
                             static_cast<QWidget*>(keyShortcutDialog()),
                             debugLogWindow(),
                             static_cast<QWidget*>(assetLibraryDock()),
                             m_statusStrip};
  if (QGridLayout* pins = panelGrid()) {
    for (int column : {0, 2}) {
      QLayoutItem* item = pins->itemAtPosition(0, column);
      candidates.append(item ? item->widget() : nullptr);
    }
  }
  for (QWidget* w : candidates) {
    if (!w || !w->isVisible()) continue;
    w->hide();
    interfaceHiddenWidgets.append(w);
  }
}

bool ToviraQMainWindow::interfaceShown() const { return !m_toolRow || m_toolRow->isVisible(); }

void ToviraQMainWindow::toggleFullScreen() {
  if (windowState() & Qt::WindowFullScreen) {
    if (savedWindowStates.states & Qt::WindowMaximized) {
      showMaximized();
      resize(savedWindowStates.size);
    } else {
      showNormal();
    }
    emit fullscreenToggled(false);
    return;
  }
  savedWindowStates = {windowState(), size()};
  showFullScreen();
  emit fullscreenToggled(true);
}

bool ToviraQMainWindow::fullscreen() const { return windowState() & Qt::WindowFullScreen; }

// --- Tool pop-ups put away while a host is linked or the user navigates ---

void ToviraQMainWindow::hideToolPanels() {
  hiddenToolPanels.clear();
  // The Move Pivot pop-up stays: it is not one of the pop-ups a host or a
  // navigation mode gets in the way of.
  for (QWidget* panel : {translatePanel, rotatePanel, scalePanel, snapPanel, placeLightsPanel}) {
    if (!panel || panel->isHidden()) continue;
    panel->hide();
    hiddenToolPanels.push_back(panel);
  }
}

void ToviraQMainWindow::restoreToolPanels() {
  // Every state change of the link restores, also without a hide before:
  // a kept list would bring back pop-ups the user closed in between.
  const std::vector<QWidget*> panels = std::move(hiddenToolPanels);
  hiddenToolPanels.clear();
  for (QWidget* panel : panels) panel->show();
}

// --- Stay on top, icon size, hover tabs ---

void ToviraQMainWindow::onAlwaysOnTop(bool onTop) {
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
  QList<QWidget*> windows{this};
  for (QWidget* child : findChildren<QWidget*>())
    if (child->isWindow()) windows.append(child);
  for (QWidget* w : windows) {
    // Changing the flag hides a window.
    const bool shown = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) w->show();
  }
}

void ToviraQMainWindow::onChangeIconSize_internal(int pxSize) {
  const int px = std::clamp(pxSize, 16, 32);
  MainWindowBase::onChangeIconSize_internal(px);
  toolIconSize = QSize(px, px);
  for (QToolBar* bar : {m_transformToolBar, m_createToolBar, m_popupToolBar, cameraToolBar, navigationToolBar,
                        renderToolBar})
    if (bar) bar->setIconSize(toolIconSize);
  QList<QToolButton*> buttons;
  if (m_resolutionWidget) {
    for (QAction* a : {m_resolutionWidget->lockAction(), m_resolutionWidget->fillAction()})
      for (QWidget* w : a ? a->associatedWidgets() : QList<QWidget*>())
        if (auto* button = qobject_cast<QToolButton*>(w)) buttons.append(button);
  }
  if (m_playButton) buttons.append(m_playButton);
  if (QLayout* grid = m_animationBar ? m_animationBar->layout() : nullptr) {
    for (int i = 0; i < grid->count(); ++i)
      if (auto* button = qobject_cast<QToolButton*>(grid->itemAt(i)->widget())) buttons.append(button);
  }
  for (QToolButton* button : buttons) button->setIconSize(toolIconSize);
  if (m_sidePanels) {
    for (ToviraSideBar* bar : {m_sidePanels->leftBar, m_sidePanels->rightBar})
      if (bar) bar->setIconSize(toolIconSize);
  }
  if (m_appProps && m_appProps->iconSize() != px) m_appProps->setIconSize(px);
}

void ToviraQMainWindow::onToggleHoverTabs_internal(int enableHover) {
  MainWindowBase::onToggleHoverTabs_internal(enableHover);
  if (!m_sidePanels) return;
  for (ToviraSideBar* bar : {m_sidePanels->leftBar, m_sidePanels->rightBar}) {
    if (!bar) continue;
    bar->stopHoverTimer();
    bar->setHoverOpens(enableHover != 0);
  }
}

// --- Pause ---

void ToviraQMainWindow::onPause_internal(uint32_t pauseFlags) {
  // The renderer pauses with what the window shows.
  if (m_app) m_app->onPauseRender(pauseFlags);
  MainWindowBase::onPause_internal(pauseFlags);
}

// --- Scene file name ---

void ToviraQMainWindow::onSceneFilename_internal(const QString& fileName) {
  if (fileName.isEmpty()) {
    setWindowTitle(tr("Morva Solvane"));
    return;
  }
  // The recent lists, the saved state and the timeline editor's zoom.
  MainWindowBase::onSceneFilename_internal(fileName);
  const QString canonical = QFileInfo(fileName).canonicalFilePath();
  const QFileInfo file(canonical.isEmpty() ? fileName : canonical);
  setWindowTitle(tr("Morva Solvane") + QStringLiteral(" - ") + file.fileName());
  if (m_app) m_app->showMainWindow();
}

// --- Playback ---

void ToviraQMainWindow::syncPlaybackControls(bool playing) {
  if (m_playAction) {
    if (Animation* t = m_app ? m_app->animationRoot() : nullptr) {
      const double speed = t->speed();
      // A NaN on either side counts as a difference.
      if (!(m_speedBox->value() == speed)) {
        const QSignalBlocker block(m_speedBox);
        m_speedBox->setValue(speed);
      }
      // The loop button shows its action's state.
      if (t->loop() != m_loopAction->isChecked()) m_loopAction->setChecked(t->loop());
    }
    if (!m_playButton || m_playButton->isChecked() != playing) m_playAction->setChecked(playing);
    if (collisionAction) {
      if (playing) {
        if (collisionAction->isChecked()) setCollisions(false, true);
        collisionAction->setEnabled(false);
      } else {
        collisionAction->setEnabled(true);
      }
    }
    if (m_animationEditorWidget) m_animationEditorWidget->update();
  }
  // The base sets the Play button with its signals blocked, which would
  // leave the action behind: it comes last.
  MainWindowBase::syncPlaybackControls(playing);
}

// --- Property observer ---

void ToviraQMainWindow::propertiesDestroyed(zvdx::PropertyList& list) {
  if (list.owner == m_observedPostProcess) m_observedPostProcess = nullptr;
  // Only the window's own slot goes null; the table keeps its length, as
  // the owner may be walking it.
  if (list.owner) list.owner->removeObserver(this);
}

void ToviraQMainWindow::afterValueChange(zvdx::Property& property) {
  zvdx::PropertyOwner* owner = property.owner;
  if (!owner) return;
  if (owner == m_observedPostProcess) {
    const auto* post = static_cast<zvdx::PostProcessOptionsImpl*>(m_observedPostProcess);
    if (&property == post->denoiser_duration) {
      const bool on = property.value.floatValue() > 0.0f;
      if (m_denoiserToggle->isChecked() != on) {
        const QSignalBlocker quiet(m_denoiserToggle);
        m_denoiserToggle->setChecked(on);
      }
    } else if (&property == post->color_balance_on) {
      // A write of the value it already has (a reset, a scene load) leaves
      // the rows as they are, so the start shows the "All" rows disabled.
      const bool on = property.value.boolValue();
      const QWidget* rangeSwitch = colorBalanceRangeSwitch();
      if (!rangeSwitch || rangeSwitch->isHidden() == on) showColorBalanceRange(on, -1);
    }
    return;
  }
  // Movable objects are told apart by their property class.
  zvdx::MovableObject* object = zvdx::MovableObject::findMovableOwner(property);
  if (!object) return;
  const char* name = property.desc ? property.desc->name.ptr() : nullptr;
  if (name && std::strcmp(name, "enabled") == 0) {
    if (QTreeWidgetItem* item = m_treeItems.value(object->id, nullptr)) {
      const Qt::CheckState state = property.value.boolValue() ? Qt::Checked : Qt::Unchecked;
      if (item->checkState(0) != state) {
        // Shown only: the change came from elsewhere and goes nowhere.
        const QSignalBlocker block(m_objectTree);
        item->setCheckState(0, state);
      }
    }
  }
  auto* light = object->kind == zvdx::kObjectLight ? static_cast<zvdx::LightEx*>(object) : nullptr;
  if (light && light->lightType() == zvdx::kLightSun && &property == light->Light::sun_position_mode) {
    if (ToviraLightWidget* panel = lightWidgetOf(light->id)) panel->updateSunKeyControls();
  }
}
