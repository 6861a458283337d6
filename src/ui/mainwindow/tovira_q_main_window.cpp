// The main window's frame and lifecycle: construction around the viewport,
// the second phase once the renderer exists, event handling, closing and
// destruction.
#include "ui/mainwindow/tovira_q_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QToolBar>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/dialogs/prefs_dialog.h"
#include "app/dialogs/tovira_prefs_dialog.h"
#include "app/network/render_quality_presets.h"
#include "app/panels/materials/material_thumbnail_options.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_resolution_widget.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_splash_screen.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_owner.h"

namespace {

// The File menu's open, save and quit keys are bound in no table of the
// application's keyboard handling, so taking their override would leave
// them doing nothing.
bool isFileMenuStandardKey(const QKeyEvent* key) {
  for (QKeySequence::StandardKey standard :
       {QKeySequence::Open, QKeySequence::Save, QKeySequence::SaveAs, QKeySequence::Quit})
    if (key->matches(standard)) return true;
  return false;
}

// The screen's width up to which the window starts small.
constexpr int kNarrowScreenWidth = 1900;

}  // namespace

ToviraQMainWindow::ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)
    : MainWindowBase(app, appProps, sceneProps) {
  // The quality presets' names by index (Low, Medium, High, Ultra,
  // Custom; not translated).
  m_presetNames = defaultQualityPresetNames();
  // The recent lists (the dialog folders start empty).
  buildRecentLists();
  // Dialogs have no context-help button.
  QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
  // A dark title bar on the native window.
  setDarkTitleBar(uintptr_t(winId()));
  // The material thumbnails' option descriptions, once per process.
  registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
  // The window takes the focus only when clicked.
  setFocusPolicy(Qt::ClickFocus);
  // The splash animates while the renderer is built on its own thread.
  m_splash = ToviraSplashScreen::showAnimated();

  // The central widget and its grid.
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralwidget"));
  m_centralGrid = new QGridLayout(central);
  m_centralGrid->setHorizontalSpacing(2);
  m_centralGrid->setVerticalSpacing(0);
  m_centralGrid->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(central);
  // The window title.
  setWindowTitle(tr("Morva Solvane"));
  // The dialogs; the render setup dialog is the application's, which
  // the window takes as its own.
  buildPrefsDialog();
  buildStatsCaptureAndDevicesDialogs();
  adoptRenderStartDialog();
  buildKeyShortcutDialog();

  // The menus and bars refer to the side panels' widgets.
  createSidePanels();
  createMenusAndBars();
  registerMenuBarCommandActions();

  // The viewport, which takes Qt's drag events and hands them to its
  // drop target.
  buildViewport(this);
  // Its frame.
  m_viewportFrame = new QFrame(this);
  m_viewportFrame->setObjectName(QStringLiteral("vpFrame"));
  auto* frameLayout = new QHBoxLayout(m_viewportFrame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->addWidget(m_viewport);
  // Hidden until a scene's first frames, it keeps its place.
  QSizePolicy framePolicy = m_viewportFrame->sizePolicy();
  framePolicy.setRetainSizeWhenHidden(true);
  m_viewportFrame->setSizePolicy(framePolicy);
  // The wrapper keeps the frame at the render's aspect ratio.
  m_aspectWrapper = new AspectRatioWidget(m_viewportFrame, 16.0f, 9.0f);
  m_aspectWrapper->setObjectName(QStringLiteral("vpAspectWrapper"));
  m_viewportWrapper = m_aspectWrapper;
  // The status strip's first state.
  setStatusFlag(0, false);
  // Entering the viewport starts the countdown of an open, unpinned panel.
  connect(m_aspectWrapper, &AspectRatioWidget::hovered, this, [this] {
    for (ToviraSideBar* bar : {m_sidePanels->leftBar, m_sidePanels->rightBar})
      if (bar->panel()->isVisible() && !bar->pinned()) bar->autoHider()->timer().start();
  });

  // The middle row: the tab strips beside the tool row.
  auto* middle = new QWidget(central);
  auto* middleGrid = new QGridLayout(middle);
  middleGrid->setSpacing(0);
  middleGrid->setContentsMargins(0, 0, 0, 0);
  middleGrid->addWidget(m_sidePanels->leftBar, 0, 0);
  middleGrid->addWidget(m_toolRow, 0, 1, 1, 2);
  middleGrid->addWidget(m_sidePanels->rightBar, 0, 3);
  // The viewport area, where the pinned panels go beside the viewport.
  auto* area = new QWidget(central);
  auto* pinGrid = new QGridLayout(area);
  pinGrid->setSpacing(2);
  pinGrid->setContentsMargins(0, 0, 0, 0);
  pinGrid->addWidget(m_aspectWrapper, 0, 1);
  pinGrid->addWidget(m_animationBar, 1, 1);
  pinGrid->setRowStretch(0, 1);
  pinGrid->setColumnStretch(1, 1);
  m_sidePanels->pinGrid = m_panelGrid = pinGrid;
  m_sidePanels->leftBar->setGrid(pinGrid);
  m_sidePanels->rightBar->setGrid(pinGrid);
  // Rows of the central grid; row 3 stays empty.
  m_centralGrid->addWidget(m_menuBarRow, 0, 0, 1, 3);
  m_centralGrid->addWidget(middle, 1, 0, 1, 3);
  m_centralGrid->addWidget(area, 2, 0, 1, 3);
  m_centralGrid->addWidget(m_statusStrip, 4, 0, 1, 3);

  // The camera panel's exposure-mode and lens-mode choices.
  SidePanelWidgets& p = *m_sidePanels;
  p.exposureModeCombo->addItem(QIcon(QStringLiteral(":/res/icons/none_icon.svg")), tr("None"), 0);
  p.exposureModeCombo->addItem(QIcon(QStringLiteral(":/res/icons/exposure_physical_icon.svg")),
                               tr("Physical "), 1);
  p.exposureModeCombo->addItem(QIcon(QStringLiteral(":/res/icons/exposure_icon.svg")), tr("Value"), 2);
  p.lensModeCombo->addItem(QIcon(QStringLiteral(":/res/icons/focal_length_icon.svg")), tr("Focal length"), 0);
  p.lensModeCombo->addItem(QIcon(QStringLiteral(":/res/icons/fov_icon.svg")), tr("Field of view"), 1);

  // The viewport may shrink to a pixel; the window takes its first size from its contents.
  m_viewport->setMinimumSize(1, 1);
  adjustSize();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

ToviraQMainWindow::~ToviraQMainWindow() {
  // The side panels hold no property-link tables of their own yet; the
  // panels that bring them release them here first.
  saveUiSettings();
  // Its handlers reach members that are going.
  if (m_assetDock) m_assetDock->disconnect();
  if (m_observedPostProcess) m_observedPostProcess->removeObserver(this);
  // The camera panel is the application's: given back, not deleted with
  // the window's children.
  if (m_sidePanels && m_sidePanels->cameraGroups) m_sidePanels->cameraGroups->setParent(nullptr);
  m_sidePanels.reset();
}

ToviraSplashScreen* ToviraQMainWindow::splashScreen() const { return m_splash.data(); }

void ToviraQMainWindow::finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) {
  SidePanelWidgets& p = *m_sidePanels;
  // The splash closes (and deletes itself) once the start widget shows.
  if (m_splash && startWidget) m_splash->finish(startWidget);
  // Both panels start unpinned; the settings below may unpin them again.
  p.leftBar->togglePinned();
  p.rightBar->togglePinned();
  // The high-quality render's denoisers; none without a core.
  offerRenderDenoisers();
  // Half-resolution upscaling needs an NVIDIA device with a recent driver.
  if (upscaleAction && (!m_core || !m_core->recentNvidiaDriver)) {
    m_popupToolBar->removeAction(upscaleAction);
    showUpscaleControls(m_appProps->denoiserChoice());
  }
  // The HDR controls follow whether the display can show it.
  const bool hdrShown = hdrDisplayAvailable();
  m_prefsDialog->form()->groupHdr->setEnabled(hdrShown);
  if (hdrButtonAction) hdrButtonAction->setVisible(hdrShown);
  // The render devices the application found.
  setDeviceList(devices, startWidget);
  // The size by the screen the window is on, in logical pixels.
  const QScreen* screen = this->screen();
  const bool narrow = !screen || screen->geometry().width() <= kNarrowScreenWidth;
  resize(narrow ? QSize(1240, 680) : QSize(1880, 1000));
  // The stored state wins.
  loadUiSettings();
  // The panels that show the core's options.
  setupCorePanels();
  // The preferences drop the interactive denoisers that are missing.
  offerPrefsDenoisers();
  // Shown once a light gets its panel.
  p.lightListerBox->hide();
  // A headless run shows the viewport alone.
  if (m_appProps && m_appProps->headless()) applyHeadlessLayout();
  // Let the layout settle before the first frame, without user input.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ToviraQMainWindow::applyHeadlessLayout() {
  SidePanelWidgets& p = *m_sidePanels;
  for (ToviraSideBar* bar : {p.leftBar, p.rightBar})
    if (bar->pinned()) bar->togglePinned();
  for (QWidget* w : {static_cast<QWidget*>(p.leftBar), static_cast<QWidget*>(p.rightBar), m_menuBarRow,
                     m_toolRow, m_animationBar, m_statusStrip})
    w->hide();
  // The render fills the viewport.
  QAction* fill = m_resolutionWidget->fillAction();
  fill->setChecked(true);
  emit fill->triggered(true);
  m_resolutionWidget->zoomBox()->setEnabled(true);
  toggleFullScreen();
}

bool ToviraQMainWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // A key an action is bound to reaches the application's keyboard
      // handling instead.
      if (shortcutOverride && !isFileMenuStandardKey(static_cast<QKeyEvent*>(event))) event->accept();
      return QMainWindow::event(event);
    case QEvent::StatusTip:
      showStatusMessage(static_cast<QStatusTipEvent*>(event)->tip(), 10000);
      event->accept();
      return true;
    default:
      return QMainWindow::event(event);
  }
}

bool ToviraQMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (toolButtonEventFilter(watched, event)) return true;
  if (popupEventFilter(watched, event)) return true;
  if (gridOverlayEventFilter(watched, event)) return true;
  if (placeLightsEventFilter(watched, event)) return true;
  return QMainWindow::eventFilter(watched, event);
}

void ToviraQMainWindow::keyPressEvent(QKeyEvent* event) {
  if (m_app) m_app->keyPressEvent(event);
  QWidget::keyPressEvent(event);
}

void ToviraQMainWindow::keyReleaseEvent(QKeyEvent* event) {
  if (m_app) m_app->keyPressEvent(event);
  QWidget::keyReleaseEvent(event);
}

void ToviraQMainWindow::moveEvent(QMoveEvent* event) {
  closeToolPopups();
  QWidget::moveEvent(event);
}

void ToviraQMainWindow::resizeEvent(QResizeEvent* event) {
  closeToolPopups();
  QWidget::resizeEvent(event);
}

void ToviraQMainWindow::closeEvent(QCloseEvent* event) {
  if (!confirmUnsavedChanges()) {
    event->ignore();
    return;
  }
  if (m_app) m_app->onQuit();
  if (m_assetDock) m_assetDock->disconnect();
  QApplication::closeAllWindows();
  event->accept();
}
