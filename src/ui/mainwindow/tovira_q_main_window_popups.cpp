// The pop-up tool bar of the tool row: the Camera, Navigation, Render and
// View filters buttons, which open their pop-ups one at a time below the
// row, the virtual-reality buttons of the experimental features and the
// DLSS controls at its end; the View filter pop-up with its light-gizmo
// switch; and the closing of every open pop-up.
#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/tovira_dlss_action.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "utils/core/env_var_int.h"
#include "zvdx/core/tovira_core.h"

// Builds the tool row's pop-ups and the buttons that open them, and keeps the two in step. A
// button's checked state is the record of whether its pop-up is open, so closing goes through
// triggering the checked button and not through hiding the pop-up directly. The pop-ups must exist
// before the tool bar is created, because each button's handler keeps a copy of its pop-up's
// pointer. The virtual-reality and upscaling actions follow the same application properties that
// they set, so a change made elsewhere reaches them too.
ToviraToolDialog* ToviraQMainWindow::createPopupFrame(const QString& title, QGroupBox** box, QVBoxLayout** column) {
  // Opened and closed by its button only, so losing the focus keeps it.
  auto* popup = new ToviraToolDialog(true, true, this);
  popup->installEventFilter(this);
  auto* grid = new QGridLayout(popup);
  *box = new QGroupBox(title);
  (*box)->setObjectName(QStringLiteral("bgDark"));
  grid->addWidget(*box, 0, 0);
  *column = new QVBoxLayout(*box);
  (*column)->addSpacing(10);
  return popup;
}

void ToviraQMainWindow::createPopupToolBar() {
  m_popupToolBar = new QToolBar;
  m_popupToolBar->setObjectName(QStringLiteral("bgDark"));
  // Each entry names the member that receives its action. The texts are only marked for
  // translation here and translated by tr() in the loop.
  const struct {
    QAction** member;
    const char* icon;
    const char* text;
  } buttons[] = {{&openCameraAction, "renderRes_100.svg", QT_TR_NOOP("Open Camera settings")},
                 {&openNavigationAction, "navigation_icon.svg", QT_TR_NOOP("Open Navigation settings")},
                 {&openRenderAction, "viewport_icon.svg", QT_TR_NOOP("Open Render settings")},
                 {&openViewFiltersAction, "filter_view_icon.svg", QT_TR_NOOP("Open View filters")}};
  for (const auto& b : buttons) {
    auto* a = new QAction(resourceIcon(b.icon), tr(b.text), m_popupToolBar);
    a->setToolTip(a->text());
    a->setCheckable(true);
    m_popupToolBar->addAction(a);
    // The bar creates the button when the action is added, so it can be looked up only after
    // addAction.
    if (auto* button = qobject_cast<QToolButton*>(m_popupToolBar->widgetForAction(a)))
      button->setPopupMode(QToolButton::MenuButtonPopup);
    *b.member = a;
  }
  // Shown while a selection or transform tool is current.
  openViewFiltersAction->setVisible(false);
  createVirtualRealityButtons();
  createUpscaleActions();

  const std::array<QAction*, 4> actions = {openCameraAction, openNavigationAction, openRenderAction,
                                           openViewFiltersAction};
  const std::array<QWidget*, 4> popups = {cameraPopup, navigationPopup, renderPopup, viewFilterPopup};
  // The remainder wraps around to give each button the other three: for i = 2 these are 3, 0 and
  // 1.
  for (size_t i = 0; i < actions.size(); ++i)
    connectPopupButton(actions[i], popups[i], actions[(i + 1) % 4], actions[(i + 2) % 4], actions[(i + 3) % 4]);
  // The denoiser choice closes the pop-ups through these buttons.
  m_viewActions = actions;
}

void ToviraQMainWindow::connectPopupButton(QAction* button, QWidget* popup, QAction* other1, QAction* other2,
                                           QAction* other3) {
  // Connected to triggered, not toggled, so that setChecked(true) on the other buttons below does
  // not open their pop-ups.
  connect(button, &QAction::triggered, this, [this, popup, other1, other2, other3](bool checked) {
    if (!checked) {
      if (popup) popup->hide();
      return;
    }
    if (popup) {
      // Worked out anew at each opening, so the pop-up follows the tool bar when the window has
      // moved.
      const QPoint corner = m_popupToolBar->mapToGlobal(m_popupToolBar->rect().bottomLeft());
      popup->move(corner + QPoint(-13, -10));
      popup->setMinimumWidth(175);
      popup->show();
      popup->activateWindow();
    }
    // Checked first, each toggles off when triggered and closes its own.
    for (QAction* other : {other1, other2, other3}) {
      // trigger() flips the state, so a button must be checked first to end up unchecked. Its
      // handler then runs with checked false, hides its pop-up and returns before this loop, which
      // ends the recursion.
      other->setChecked(true);
      other->trigger();
    }
  });
}

void ToviraQMainWindow::closeToolPopups() {
  if (!m_toolRow) return;
  // Triggering a checked button unchecks it and hides its pop-up, without touching the others.
  // Buttons already unchecked are skipped, since a trigger would open theirs.
  for (QAction* a : {openCameraAction, openNavigationAction, openRenderAction, openViewFiltersAction})
    if (a && a->isChecked()) a->trigger();
}

bool ToviraQMainWindow::popupEventFilter(QObject* watched, QEvent* event) {
  if (!watched) return false;
  if (watched == m_popupToolBar) {
    const QEvent::Type type = event->type();
    // The pop-ups are placed from the bar's position only when they open, so they close when it
    // moves, resizes or hides.
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Hide) closeToolPopups();
    return false;
  }
  if (watched != cameraPopup && watched != navigationPopup && watched != renderPopup && watched != viewFilterPopup)
    return false;
  // They stay where their button put them.
  if (event->type() == QEvent::MouseMove) return true;
  // Closing through the buttons also unchecks them, so the next click opens the pop-up again. The
  // event itself is passed on.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
    closeToolPopups();
  return false;
}

void ToviraQMainWindow::createViewFilterPopup() {
  QGroupBox* box = nullptr;
  QVBoxLayout* column = nullptr;
  viewFilterPopup = createPopupFrame(tr("View filter"), &box, &column);
  auto* gizmos = new ToviraTristateCheckBox(box);
  // Set before the handler is connected, so creating the box does not write to the core.
  gizmos->setCheckState(Qt::Checked);
  gizmos->setText(tr("Light Gizmos"));
  gizmos->setToolTip(tr("When enabled, draws a gizmo for lights in the scene."));
  column->addWidget(gizmos);
  lightGizmosCheckBox = gizmos;
  // Partially checked shows them as well.
  connect(gizmos, &QCheckBox::stateChanged, this, [this](int state) {
    if (m_core) m_core->lightGizmos = state != Qt::Unchecked;
  });
}

void ToviraQMainWindow::toggleLightGizmos() {
  auto* gizmos = qobject_cast<QCheckBox*>(lightGizmosCheckBox.data());
  if (!gizmos) return;
  // A partially checked box counts as on and goes to unchecked. The change reaches the core
  // through the box's stateChanged handler.
  gizmos->setCheckState(gizmos->checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
}

void ToviraQMainWindow::createVirtualRealityButtons() {
  EnvVarInt experimental("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", 0);
  // With the value at 0, which is also the default given here, neither the actions nor their
  // button are created.
  if (experimental.get() == 0) return;
  monoVrAction = new QAction(resourceIcon("vr_mono_icon.svg"), QStringLiteral("Monoscopic VR"), this);
  stereoVrAction = new QAction(resourceIcon("vr_stereo_icon.svg"), QStringLiteral("Stereoscopic VR"), this);
  monoVrAction->setToolTip(
      tr("Both eyes see the same image: about half the rendering work, without depth perception."));
  stereoVrAction->setToolTip(
      tr("True stereo with depth perception, rendered at twice the render resolution."));
  for (QAction* a : {monoVrAction, stereoVrAction}) a->setCheckable(true);
  m_popupToolBar->addAction(monoVrAction);
  vrButton = qobject_cast<QToolButton*>(m_popupToolBar->widgetForAction(monoVrAction));
  vrButton->setPopupMode(QToolButton::MenuButtonPopup);
  // The stereo action has no button of its own in the bar; it is offered in the menu of the mono
  // action's button.
  vrButton->addAction(stereoVrAction);

  // The toggles may leave both unchecked; the property's handler checks the
  // mode in force.
  connect(monoVrAction, &QAction::toggled, this, [this] {
    vrButton->setDefaultAction(monoVrAction);
    stereoVrAction->setChecked(false);
  });
  connect(stereoVrAction, &QAction::toggled, this, [this] {
    vrButton->setDefaultAction(stereoVrAction);
    monoVrAction->setChecked(false);
  });
  connect(monoVrAction, &QAction::triggered, this,
          [this] { m_appProps->setVirtualReality(m_appProps->virtualReality() == 1 ? 0 : 1); });
  connect(stereoVrAction, &QAction::triggered, this,
          [this] { m_appProps->setVirtualReality(m_appProps->virtualReality() == 2 ? 0 : 2); });
  connect(m_appProps, &AppProps::virtualRealityChanged, this, [this](int mode) {
    if (!vrButton->isEnabled() || m_appProps->virtualReality() == 0) return;
    QAction* shown = mode == 1 ? monoVrAction : stereoVrAction;
    vrButton->setDefaultAction(shown);
    if (shown->isChecked()) return;
    // Without the blocker, checking the action would run the toggled handlers above, which could
    // uncheck it again.
    const QSignalBlocker quiet(shown);
    shown->setChecked(true);
  });
}

QAction* ToviraQMainWindow::virtualRealityAction(int mode) const {
  // Mode 1 is mono and mode 2 is stereo; 0 and other values have no action.
  return mode == 1 ? monoVrAction : mode == 2 ? stereoVrAction : nullptr;
}

void ToviraQMainWindow::createUpscaleActions() {
  upscaleSeparator = m_popupToolBar->addSeparator();
  upscaleAction =
      new QAction(resourceIcon("upscale.svg"),
                  tr("Render at half resolution and apply AI upscaling and denoising (interactive mode only)"),
                  m_popupToolBar);
  upscaleAction->setCheckable(true);
  m_popupToolBar->addAction(upscaleAction);
  // Its entries come with the application's denoiser choice.
  m_dlssAction = new ToviraDlssAction(m_appProps, m_popupToolBar->iconSize(), this);
  m_popupToolBar->addAction(m_dlssAction);

  // The triggered signal is not emitted by setChecked, so the property's answer on the next line
  // cannot start a loop.
  connect(upscaleAction, &QAction::triggered, m_appProps, &AppProps::setUpscaleInteractive);
  connect(m_appProps, &AppProps::upscaleInteractiveChanged, upscaleAction, &QAction::setChecked);
  connect(m_appProps, &AppProps::upscaleDlssPresetChanged, m_dlssAction, &ToviraDlssAction::setValue);
  connect(m_appProps, &AppProps::denoiserChoiceChanged, this, &ToviraQMainWindow::showUpscaleControls);
  // The signal reports only later changes, so the present choice is applied by hand. The separator
  // and both actions must exist by now.
  showUpscaleControls(m_appProps->denoiserChoice());
}

void ToviraQMainWindow::showUpscaleControls(int denoiserChoice) {
  // The two controls exclude each other: choice 0 shows the upscale action, 5 and 6 show the DLSS
  // action, and other choices hide both along with the separator.
  upscaleAction->setVisible(denoiserChoice == 0);
  m_dlssAction->setVisible(denoiserChoice == 5 || denoiserChoice == 6);
  // Without upscaling on this device the action is no longer in the bar: a
  // separator before nothing would stay.
  const bool upscaleShown = upscaleAction->isVisible() && m_popupToolBar->actions().contains(upscaleAction);
  upscaleSeparator->setVisible(upscaleShown || m_dlssAction->isVisible());
}
