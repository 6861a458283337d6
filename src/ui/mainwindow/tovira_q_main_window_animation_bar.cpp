// The animation bar under the viewport: playback of the master timeline, the
// timeline editor with its track column, and, while the editor is expanded,
// its settings and the playback settings with the forced render size.
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QToolButton>

#include <initializer_list>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "app/shell/main_window_base_timeline.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"

namespace {

// A tool button showing `action`, parentless until a layout adopts it; the
// button keeps an action nobody else owns.
QToolButton* barButton(QAction* action) {
  auto* button = new QToolButton;
  button->setIconSize(QSize(24, 24));
  button->setDefaultAction(action);
  if (!action->parent()) action->setParent(button);
  return button;
}

QAction* barAction(const QString& text, const char* icon, bool checkable, QObject* parent) {
  auto* action = new QAction(resourceIcon(icon), text, parent);
  action->setCheckable(checkable);
  return action;
}

ToviraIntSpinBox* sizeBox(int value) {
  auto* box = new ToviraIntSpinBox;
  box->setMinimumWidth(50);
  box->setRange(128, 4096);
  box->setSingleStep(8);
  box->setValue(value);
  box->hide();
  return box;
}

// At the narrowest windows the bar's buttons and the speed box need more
// than the bar has: the box then goes (rather than running into the loop
// button) and comes back once the row has its room again.
class SpeedBoxFitter : public QObject {
 public:
  SpeedBoxFitter(QWidget* bar, QWidget* box) : QObject(bar), m_bar(bar), m_box(box) { bar->installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) fit();
    return false;
  }

 private:
  void fit() {
    // What the row needs with the box shown.
    const int need = m_box->isHidden() ? m_need : m_bar->layout()->minimumSize().width();
    const bool roomy = m_bar->width() >= need;
    if (roomy != m_box->isHidden()) return;
    m_need = need;
    m_box->setVisible(roomy);
  }

  QWidget* m_bar;
  QWidget* m_box;
  int m_need = 0;
};

}  // namespace

void ToviraQMainWindow::createAnimationBar() {
  m_animationBar = new QWidget(this);
  m_animationBar->setObjectName(QStringLiteral("bgDark"));
  // The bar's row is wider than the narrowest window the frame allows: it
  // is cut at the right rather than holding the window wide.
  m_animationBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* grid = new QGridLayout(m_animationBar);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(10);
  // Narrow side margins: at the narrowest window the row needs the room.
  const QMargins margins = grid->contentsMargins();
  grid->setContentsMargins(4, margins.top(), 4, margins.bottom());
  AnimationGroupParallel* timeline = m_app->animationRoot();

  m_animEditorAction = barAction(tr("Toggle Animation Editor"), "animation_editor.svg", true, nullptr);
  connect(m_animEditorAction, &QAction::triggered, this, &ToviraQMainWindow::onToggleAnimEditor);
  grid->addWidget(barButton(m_animEditorAction), 0, 0);
  grid->addWidget(new ToviraVSeparator, 0, 1);

  auto* speed = new ToviraDoubleSpinBox;
  speed->setDecimals(3);
  speed->setToolTip(tr("Playback speed"));
  speed->setRange(0.01, 10.0);
  speed->setValue(1.0);
  speed->setSingleStep(0.001);
  speed->setSuffix(QStringLiteral(" x"));
  // A narrow bar never squeezes the box below its text; the editor gives way.
  speed->setMinimumWidth(speed->sizeHint().width());
  m_speedBox = speed;
  connect(speed, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double value) {
    if (Animation* t = m_app->animationRoot()) t->setSpeed(value);
  });
  grid->addWidget(speed, 0, 2);

  m_loopAction = barAction(tr("Loop animation"), "loop.svg", true, m_animationBar);
  connect(m_loopAction, &QAction::triggered, this, [this](bool loop) {
    if (Animation* t = m_app->animationRoot()) t->setLoop(loop);
  });
  grid->addWidget(barButton(m_loopAction), 0, 3);

  // The Play command of the shortcut table, shown at the top of the
  // editor's track column.
  m_playAction = action(12);
  m_playAction->setText(tr("Play"));
  m_playAction->setIcon(resourceIcon("play.svg"));
  m_playAction->setCheckable(true);
  connect(m_playAction, &QAction::toggled, this, &ToviraQMainWindow::setPlayButtonState);
  connect(m_playAction, &QAction::triggered, this, &ToviraQMainWindow::onToggleAnimation_internal);
  m_playButton = barButton(m_playAction);

  m_animationEditorWidget = new ToviraAnimationEditor(m_app, timeline, m_playButton);
  // The editor takes what the bar's buttons leave, however little; its
  // ruler drops the labels that no longer fit.
  m_animationEditorWidget->setMinimumWidth(1);
  grid->addWidget(m_animationEditorWidget->sidePanel(), 0, 4, 2, 1, Qt::AlignTop);
  grid->addWidget(m_animationEditorWidget, 0, 5, 2, 1, Qt::AlignTop);
  connect(m_animationEditorWidget, &ToviraAnimationEditor::animationEdited, this,
          &MainWindowBase::animationEdited);

  grid->addWidget(barButton(m_autoUpdateAction), 0, 6);
  grid->addWidget(barButton(m_highQualityRenderAction), 0, 7);
  m_snapshotAction = barAction(tr("Quick save snapshot"), "save_snapshot.svg", false, nullptr);
  connect(m_snapshotAction, &QAction::triggered, this, &ToviraQMainWindow::saveImageInSceneFolder);
  grid->addWidget(barButton(m_snapshotAction), 0, 8);

  new SpeedBoxFitter(m_animationBar, speed);
  grid->addWidget(createEditorSettings(), 1, 0, 1, 4);
  grid->addWidget(createPlaybackSettings(), 1, 6, 1, grid->columnCount() - 6);
  // The bar's editor settings are the controls the project's editor state reaches.
  connectAnimationEditorControls(m_animationEditor, m_animationEditorWidget);
  applyAnimationEditorSettings();
  syncPlaybackControls(false);
}

QWidget* ToviraQMainWindow::createEditorSettings() {
  m_editorSettings = new QWidget;
  m_editorSettings->hide();
  auto* outer = new QGridLayout(m_editorSettings);
  outer->setSpacing(4);
  outer->setContentsMargins(2, 0, 2, 2);
  auto* group = new QGroupBox(tr("Editor settings"));
  outer->addWidget(group, 0, 2);
  auto* rows = new ToviraGroupBoxLayout(group);

  auto* modes = new QWidget;
  modes->setObjectName(QStringLiteral("radioSwitch"));
  auto* modeRow = new QHBoxLayout(modes);
  modeRow->setSpacing(0);
  modeRow->setContentsMargins(0, 0, 0, 0);
  const auto modeButton = [&](const QString& text, const char* icon, const QString& tip) {
    auto* radio = new QRadioButton(text, modes);
    radio->setIcon(resourceIcon(icon));
    radio->setIconSize(QSize(16, 16));
    radio->setToolTip(tip);
    modeRow->addWidget(radio);
    return radio;
  };
  QRadioButton* time = modeButton(tr("Time", "editor mode"), "time_icon.svg", tr("Time editor mode"));
  QRadioButton* shot = modeButton(tr("Shot", "editor mode"), "shot_icon.svg", tr("Shot editor mode"));
  time->setChecked(true);
  rows->addWidget(modes, 0, 0, 1, 2);

  auto* display = new ToviraComboBox;
  display->addItem(tr("Time"), 0);
  display->addItem(tr("Frames"), 1);
  display->addItem(tr("Combined"), 2);
  display->setCurrentIndex(0);
  display->setMinimumContentsLength(9);
  rows->addWidget(new QLabel(tr("Time display")), 1, 0);
  rows->addWidget(display, 1, 1);

  auto* snap = new ToviraIntSpinBox;
  snap->setRange(1, 999);
  snap->setSuffix(QStringLiteral(" fr"));
  rows->addWidget(new QLabel(tr("Snap at")), 2, 0);
  rows->addWidget(snap, 2, 1);

  auto* autoTransition = new QCheckBox(tr("Auto transition"));
  autoTransition->setChecked(true);
  rows->addWidget(autoTransition, 3, 0, 1, 2);
  rows->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), 4, 2);

  m_animationEditor = {shot, time, display, snap, autoTransition};
  return m_editorSettings;
}

QWidget* ToviraQMainWindow::createPlaybackSettings() {
  m_playbackSettings = new QWidget;
  m_playbackSettings->hide();
  auto* outer = new QGridLayout(m_playbackSettings);
  outer->setSpacing(5);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setColumnMinimumWidth(0, 50);
  auto* group = new QGroupBox(tr("Playback settings"));
  group->setMinimumWidth(138);
  outer->addWidget(group, 0, 0, 1, 2);
  auto* rows = new ToviraGroupBoxLayout(group);

  auto* fps = new ToviraDoubleSpinBox;
  fps->setMinimumWidth(50);
  fps->setDecimals(2);
  fps->setRange(0.01, 1000.0);
  if (Animation* t = m_app->animationRoot()) fps->setValue(t->fps());
  m_fpsBox = fps;
  connect(fps, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double value) {
    Animation* t = m_app->animationRoot();
    if (!t) return;
    t->setFps(value, false);
    // Re-lays out the editor; the snap step stays in frames.
    onTimelineFpsChanged();
  });
  rows->addWidget(new QLabel(tr("FPS")), 0, 0);
  rows->addWidget(fps, 0, 1);

  // Unchecked at start: the size controls hidden and no size requested.
  m_forceResolutionBox = new QCheckBox(tr("Force resolution"));
  rows->addWidget(m_forceResolutionBox, 1, 0, 1, 2);

  m_widthBox = sizeBox(1280);
  m_heightBox = sizeBox(720);
  rows->addWidget(m_widthBox, 2, 0);
  rows->addWidget(m_heightBox, 2, 1);

  auto* aspect = new ToviraDoubleSpinBox;
  aspect->setMinimumWidth(50);
  aspect->hide();
  aspect->setToolTip(tr("Aspect ratio"));
  aspect->setDecimals(3);
  aspect->setRange(0.1, 10.0);
  aspect->setSingleStep(0.001);
  aspect->setSuffix(QStringLiteral(":1"));
  aspect->setEnabled(false);
  aspect->setValue(1280.0 / 720.0);
  m_aspectBox = aspect;

  m_lockAspectAction = barAction(tr("Lock aspect"), "lock.svg", true, this);
  m_lockAspectAction->setChecked(true);
  m_lockAspectButton = new QToolButton(this);
  m_lockAspectButton->setDefaultAction(m_lockAspectAction);
  m_lockAspectButton->setAutoRaise(true);
  m_lockAspectButton->hide();
  m_lockAspectButton->setMinimumSize(24, 24);
  m_lockAspectButton->setMaximumSize(24, 24);
  m_lockAspectButton->resize(24, 24);
  auto* aspectRow = new QHBoxLayout;
  aspectRow->setSpacing(2);
  aspectRow->addWidget(aspect);
  aspectRow->addWidget(m_lockAspectButton);
  rows->addLayout(aspectRow, 3, 0, 1, 2);
  rows->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), 5, 2);

  connect(m_forceResolutionBox, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_widthBox, m_heightBox, m_lockAspectButton, m_aspectBox})
      w->setVisible(on);
    m_aspectBox->setEnabled(on && !m_lockAspectAction->isChecked());
    if (on)
      requestForcedResolution();
    else
      m_app->onTimelineResolutionChange(0, 0);
  });
  connect(m_lockAspectAction, &QAction::triggered, this, [this](bool locked) {
    if (m_forceResolutionBox->isChecked()) m_aspectBox->setEnabled(!locked);
  });
  connect(m_widthBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ToviraQMainWindow::onForcedWidthChanged);
  connect(m_heightBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &ToviraQMainWindow::onForcedHeightChanged);
  // Unblocked: the width's handler follows and, unlocked, writes back the
  // exact ratio of the rounded size.
  connect(aspect, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double a) { m_widthBox->setValue(int(m_heightBox->value() * a + 0.5)); });
  return m_playbackSettings;
}

void ToviraQMainWindow::onForcedWidthChanged(int width) {
  if (m_lockAspectAction->isChecked()) {
    const QSignalBlocker block(m_heightBox);
    m_heightBox->setValue(int(width / m_aspectBox->value() + 0.5));
  } else {
    const QSignalBlocker block(m_aspectBox);
    m_aspectBox->setValue(double(width) / m_heightBox->value());
  }
  requestForcedResolution();
}

void ToviraQMainWindow::onForcedHeightChanged(int height) {
  if (m_lockAspectAction->isChecked()) {
    const QSignalBlocker block(m_widthBox);
    m_widthBox->setValue(int(m_aspectBox->value() * height + 0.5));
  } else {
    const QSignalBlocker block(m_aspectBox);
    m_aspectBox->setValue(double(m_widthBox->value()) / height);
  }
  requestForcedResolution();
}

void ToviraQMainWindow::requestForcedResolution() {
  // Unforced, the boxes only keep their size for the next time.
  if (m_forceResolutionBox->isChecked())
    m_app->onTimelineResolutionChange(m_widthBox->value(), m_heightBox->value());
}

void ToviraQMainWindow::onToggleAnimEditor(bool checked) {
  m_editorSettings->setVisible(checked);
  // Collapsing resets a zoomed view before the track switches go.
  setTimelineExpanded(checked);
  m_playbackSettings->setVisible(checked);
}

void ToviraQMainWindow::onTimelineFpsChanged() {
  Animation* t = m_app ? m_app->animationRoot() : nullptr;
  if (t && m_fpsBox && m_fpsBox->value() != t->fps()) {
    const QSignalBlocker quiet(m_fpsBox);
    m_fpsBox->setValue(t->fps());
  }
  MainWindowBase::onTimelineFpsChanged();
}

void ToviraQMainWindow::setPlayButtonState(bool playing) {
  m_playAction->setText(playing ? tr("Pause") : tr("Play"));
  m_playAction->setIcon(resourceIcon(playing ? "pause.svg" : "play.svg"));
}

