// The panels that show the renderer core's options and the connections that
// need the core, made once when the window is attached to it; and the small
// handlers they connect: the light entries of the create-light button, the
// displacement rebuild with its feedback and the side-panel page change.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>

#include <iterator>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/light_kinds.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The object kinds of the scatter, fur and multimatte create buttons.
constexpr int kCreateButtonKinds[3] = {2, 3, 4};

}  // namespace

void ToviraQMainWindow::setupCorePanels() {
  SidePanelWidgets& p = *m_sidePanels;
  if (!m_app) return;
  // The live-link state reaches the status strip through connectToApplication,
  // and the preferences dialog is bound to the post-process options by
  // preparePrefsDialog once the core exists.
  zvdx::PostProcessOptionsImpl* post = m_core ? m_core->postProcessOptions.get() : nullptr;
  if (post) {
    post->addObserver(this);
    m_observedPostProcess = post;
  }
  // Checked once from the option; the button then drives it.
  if (post && post->denoiser_duration) {
    const QSignalBlocker quiet(m_denoiserToggle);
    m_denoiserToggle->setChecked(post->denoiser_duration->value.floatValue() > 0.0f);
  }
  linkPostProcessWidgets();
  setupRenderSettingsTab();
  setupColorCorrectionsTab();
  setupEnvironmentTab();
  connectOutliner();
  linkRenderPopupOptions();

  // Leaving the camera page closes its pop-up settings.
  connect(p.leftStack, &QStackedWidget::currentChanged, this, &ToviraQMainWindow::onOptionTabChanged);

  // The Objects page's create buttons; the light one offers the light types.
  for (size_t i = 0; i < std::size(kCreateButtonKinds); ++i)
    connect(p.createButtons[i], &QToolButton::clicked, this,
            [this, kind = kCreateButtonKinds[i]] { m_app->onObjectsNew(kind, 0, false); });
  p.createButtons[3]->setPopupMode(QToolButton::InstantPopup);
  for (const LightKindEntry& e : kLightKinds)
    addLightMenuEntry(e.lightType, e.disc, QIcon(QString::fromLatin1(e.icon)), tr(e.text), QString());
  setupClayModeGroup();

  // Camera page.
  connect(p.createCameraButton, &QPushButton::clicked, this,
          [this] { m_app->addCameraSlot(QString(), -1, false); });
  connect(p.createCameraGroupButton, &QPushButton::clicked, this, [this] {
    m_app->cameraPanel().onCreateGroup();
    emit cameraGroupCreated();
  });
  connectCameraPanel();
  if (regenerateDisplacementButton)
    connect(regenerateDisplacementButton, &QPushButton::clicked, this,
            &ToviraQMainWindow::updateMeshesWithFeedback);

  // The render setup, capture and devices dialogs are connected as the
  // window takes them; the transform and snap fields as their pop-ups are built.

  // The recent scenes and the saved state follow the scene file name.
  connect(m_sceneProps, &SceneProps::filenameSceneChanged, this,
          &ToviraQMainWindow::onSceneFilename_internal);
}

void ToviraQMainWindow::addLightMenuEntry(int lightType, bool disc, QIcon icon, QString text, QString toolTip) {
  auto* entry = new QAction(icon, text, this);
  entry->setToolTip(toolTip);
  m_sidePanels->createButtons[3]->addAction(entry);
  connect(entry, &QAction::triggered, this, [this, lightType, disc] { m_app->onObjectsNew(1, lightType, disc); });
}

void ToviraQMainWindow::onOptionTabChanged(int tabIdx) {
  const SidePanelWidgets& p = *m_sidePanels;
  if (m_appProps && m_appProps->advCamParamsDialogs() && tabIdx != p.leftStack->indexOf(p.cameraTab))
    closeAllAdvancedSettings();
}

void ToviraQMainWindow::updateMeshesWithFeedback() {
  // The busy text is painted by processing events, which can deliver a
  // press queued behind this one: it waits for this rebuild to end.
  if (m_meshUpdateRunning) {
    ++m_meshUpdatesWaiting;
    return;
  }
  m_meshUpdateRunning = true;
  for (;;) {
    if (QPushButton* button = regenerateDisplacementButton) {
      const QString text = button->text();
      button->setText(tr("...updating meshes..."));
      button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1 }")
                                .arg(QApplication::palette().color(QPalette::Highlight).name()));
      // Painted before the work starts; no click is handled inside the rebuild.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      button->setText(text);
      button->setStyleSheet(
          QStringLiteral("QPushButton { background-color: transparent } QPushButton:hover { background-color: %1 }")
              .arg(QApplication::palette().color(QPalette::BrightText).name()));
    }
    if (m_core && m_core->scene) m_core->scene->regenerateDisplacementForView();
    if (m_meshUpdatesWaiting == 0) break;
    --m_meshUpdatesWaiting;
  }
  m_meshUpdateRunning = false;
}
