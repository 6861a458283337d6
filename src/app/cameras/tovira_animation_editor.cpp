#include "app/cameras/tovira_animation_editor.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_animation_editor_handlers.h"
#include "app/panels/panels_application.h"
#include "app/project/animation.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/widget_icons.h"

namespace {

struct EasingEntry {
  const char* text;
  const char* icon;
  int type;
};
const EasingEntry kEasings[] = {
    {"Linear", ":/res/icons/interpolate_linear_icon.svg", 0},
    {"In/Out Quad", ":/res/icons/interpolate_easeinout_icon.svg", 3},
    {"In Quad", ":/res/icons/interpolate_easein_icon.svg", 1},
    {"Out Quad", ":/res/icons/interpolate_easeout_icon.svg", 2},
};

struct PartEntry {
  const char* text;
  const char* icon;
  unsigned bit;
};
const PartEntry kSceneParts[] = {
    {"Camera", ":/res/icons/camera_settings.svg", SceneAnimation::kCamera},
    {"Lights", ":/res/icons/lights.svg", SceneAnimation::kLights},
    {"Objects", ":/res/icons/objects.svg", SceneAnimation::kObjects},
    {"Materials and Textures", ":/res/icons/materials_settings.svg", SceneAnimation::kMaterials},
    {"Frame Interpolation", ":/res/icons/interpolate_easeinout_icon.svg", SceneAnimation::kFrameInterpolation},
};

constexpr int kDialogLift = 100;  // pixels the duration dialog sits above the menu
constexpr double kMaxSeconds = 9999.0;
constexpr int kMaxFrames = 999999;

Animation* itemAt(const AnimationGroup& track, int index) {
  return index >= 0 && index < track.animations().size() ? track.animations()[index] : nullptr;
}

template <class T>
bool is(const QObject* object) {
  return qobject_cast<const T*>(object) != nullptr;
}

// An entry the rule leaves without a handler is shown disabled.
template <class F>
QAction* entry(QMenu* menu, const QString& text, bool connected, QObject* context, F handler) {
  QAction* action = menu->addAction(text);
  action->setEnabled(connected);
  if (connected) QObject::connect(action, &QAction::triggered, context, handler);
  return action;
}

}  // namespace

ToviraAnimationEditor::ToviraAnimationEditor(CamerasApplication* app, AnimationGroupParallel* root,
                                             QWidget* playButton, QWidget* parent)
    : QWidget(parent), m_app(app), m_root(root ? root : (app ? app->animationRoot() : nullptr)) {
  registerWidgetIcons();
  registerSceneStateColors();
  const auto twoStateIcon = [](const char* on, const char* off) {
    QIcon icon;
    icon.addFile(QLatin1String(on), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QLatin1String(off), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
  };
  m_sceneIcon = twoStateIcon(":/res/icons/track_scene_icon.svg", ":/res/icons/track_scene_disabled_icon.svg");
  m_sunIcon = twoStateIcon(":/res/icons/track_sun_icon.svg", ":/res/icons/track_sun_disabled_icon.svg");
  m_cameraIcon = twoStateIcon(":/res/icons/track_camera_icon.svg", ":/res/icons/track_camera_disabled_icon.svg");

  setFocusPolicy(Qt::ClickFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  setAcceptDrops(true);

  m_sidePanel = new QWidget(this);
  auto* column = new QVBoxLayout(m_sidePanel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(panelSpacing);
  if (playButton) column->addWidget(playButton);
  m_panelSpacerWidget = new QWidget(m_sidePanel);
  m_panelSpacerWidget->setFixedHeight(panelSpacer);
  m_panelSpacerWidget->hide();
  column->addWidget(m_panelSpacerWidget);
  constexpr int iconSide = rowHeight - 11;
  const auto trackButton = [&](QAction*& action, const QIcon& icon, const QString& text) {
    action = new QAction(icon, text, this);
    action->setCheckable(true);
    action->setChecked(true);
    connect(action, &QAction::triggered, this, &ToviraAnimationEditor::onTrackToggled);
    auto* button = new QToolButton(m_sidePanel);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setDefaultAction(action);
    button->hide();
    column->addWidget(button);
    return button;
  };
  m_sceneButton = trackButton(m_sceneAction, m_sceneIcon, tr("Toggle imported scene animation"));
  m_sunButton = trackButton(m_sunAction, m_sunIcon, tr("Toggle sun animation"));
  m_cameraButton = trackButton(m_cameraAction, m_cameraIcon, tr("Toggle cameras animation"));
  // The camera button is as tall as its row.
  m_cameraButton->setStyleSheet(QStringLiteral("QToolButton { padding-top: %1; padding-bottom:%1;}")
                                    .arg((cameraRowHeight - iconSide - 4) / 2));
  column->addItem(new QSpacerItem(0, 0, QSizePolicy::Ignored, QSizePolicy::Expanding));

  if (m_root) {
    connect(m_root, &AnimationGroup::animationAdded, this, &ToviraAnimationEditor::onTrackAdded);
    connect(m_root, &AnimationGroup::animationRemoved, this, &ToviraAnimationEditor::onTrackRemoved);
    connect(m_root, &Animation::timeChanged, this, &ToviraAnimationEditor::onChange);
    connect(m_root, &Animation::spanChanged, this, &ToviraAnimationEditor::onTimeSpanChange);
    // The application may take its root down before its windows.
    connect(m_root, &Animation::animationDestroyed, this, &ToviraAnimationEditor::forgetRoot);
    // The application builds its tracks before its windows: the editor
    // takes up those that are there.
    for (Animation* track : m_root->animations()) {
      onTrackAdded(track);
      if (auto* group = qobject_cast<AnimationGroup*>(track))
        for (Animation* clip : group->animations()) onTrackSubSequenceAdded(clip);
    }
  }
  // Also shows a root that has its span already.
  onTimeSpanChange();
}

ToviraAnimationEditor::~ToviraAnimationEditor() {
  // Only the editor's own connections: the application's stay with it.
  if (m_root) disconnect(m_root, nullptr, this, nullptr);
}

void ToviraAnimationEditor::forgetRoot() {
  if (m_root) disconnect(m_root, nullptr, this, nullptr);
  m_root = nullptr;
  for (TimelineRegion& region : m_regions) {
    region.track = nullptr;
    region.items.clear();
  }
  m_addButtons.clear();
}

AnimationGroupParallel* ToviraAnimationEditor::root() const { return m_root; }

AnimationGroup* ToviraAnimationEditor::cameraTrack() const {
  return m_root ? qobject_cast<AnimationGroup*>(itemAt(*m_root, 1)) : nullptr;
}

Animation* ToviraAnimationEditor::selectedItem() const { return m_selectedItem; }

void ToviraAnimationEditor::setSelectedItem(Animation* item) {
  m_selectedItem = item;
  update();
}

void ToviraAnimationEditor::setHoverState(int state) {
  m_hoverState = state;
  update();
}

QAction* ToviraAnimationEditor::trackAction(int child) const {
  return child == 0 ? m_sceneAction : child == 1 ? m_cameraAction : child == 2 ? m_sunAction : nullptr;
}

QToolButton* ToviraAnimationEditor::trackButton(int child) const {
  return child == 0 ? m_sceneButton : child == 1 ? m_cameraButton : child == 2 ? m_sunButton : nullptr;
}

void ToviraAnimationEditor::setTracksVisible(bool visible) {
  if (!visible && m_zoomLevel != 1.0) resetView();
  m_tracksVisible = visible;
  for (QWidget* w : std::initializer_list<QWidget*>{m_panelSpacerWidget, m_sceneButton, m_sunButton, m_cameraButton})
    w->setVisible(visible);
  updateGeometry();
  update();
}

void ToviraAnimationEditor::setShotMode(bool on) {
  m_shotMode = on;
  m_zoomLevel = 1.0;
  m_viewStart = m_root ? m_root->start() : 0.0;
  m_viewEnd = m_root ? m_root->end() : 0.0;
  onTimelineChange();
  onChange();
}

void ToviraAnimationEditor::setTimeDisplay(int display) {
  m_timeDisplay = display;
  onTimelineChange();
}

void ToviraAnimationEditor::setSnapFrames(int frames) {
  m_snapFrames = frames;
  m_snapInterval = m_root ? frames / m_root->fps() : 0.0;
}

void ToviraAnimationEditor::resetView() {
  m_zoomLevel = 1.0;
  m_viewStart = m_root ? m_root->start() : 0.0;
  m_viewEnd = m_root ? m_root->end() : 0.0;
  onTimelineChange();
}

void ToviraAnimationEditor::setView(double start, double end) {
  m_viewStart = start;
  m_viewEnd = end;
  const double duration = m_root ? m_root->duration() : 0.0;
  m_zoomLevel = end > start && duration > 0.0 ? duration / (end - start) : 1.0;
  onTimelineChange();
}

void ToviraAnimationEditor::onTrackToggled(bool /*checked*/) {
  if (!m_root) return;
  const QObject* action = sender();
  const int child = action == m_sceneAction ? 0 : action == m_cameraAction ? 1 : action == m_sunAction ? 2 : -1;
  Animation* track = child >= 0 ? itemAt(*m_root, child) : nullptr;
  if (!track) return;
  track->setEmitTime(!track->emitTime());
  // What the track shows now has to be applied at once.
  if (track->emitTime()) track->setTime(track->time(), true);
  update();
}

void ToviraAnimationEditor::onTrackAdded(Animation* animTrack) {
  connect(animTrack, &QObject::objectNameChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  connect(animTrack, &Animation::spanChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  if (auto* group = qobject_cast<AnimationGroup*>(animTrack)) {
    connect(group, &AnimationGroup::animationAdded, this, &ToviraAnimationEditor::onTrackSubSequenceAdded,
            Qt::UniqueConnection);
    connect(group, &AnimationGroup::animationRemoved, this, &ToviraAnimationEditor::onTrackSubSequenceRemoved,
            Qt::UniqueConnection);
  }
  onChange();
}

void ToviraAnimationEditor::onTrackRemoved(Animation* animTrack) {
  disconnect(animTrack, nullptr, this, nullptr);
  for (TimelineRegion& region : m_regions)
    if (region.track == animTrack) {
      region.track = nullptr;
      region.items.clear();
    }
  if (animTrack->parent() == this) animTrack->deleteLater();
  onChange();
}

void ToviraAnimationEditor::onTrackSubSequenceAdded(Animation* anim) {
  connect(anim, &QObject::objectNameChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  connect(anim, &Animation::spanChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  onChange();
}

void ToviraAnimationEditor::onTrackSubSequenceRemoved(Animation* anim) {
  disconnect(anim, nullptr, this, nullptr);
  onChange();
}

void ToviraAnimationEditor::onAddPause(AnimationGroup* track, Animation* before, Animation* /*after*/) {
  NullAnimation* pause = m_app->newNullAnimation();
  pause->setParent(this);
  // Not in the track (none before): the pause goes first.
  track->addAnimation(pause, int(track->animations().indexOf(before)) + 1);
}

void ToviraAnimationEditor::onAddTransition(AnimationGroup* track, CameraAnimation* before, CameraAnimation* after) {
  CameraTransitionAnimation* transition = m_app->newCameraTransitionAnimation(before, after);
  transition->setParent(this);
  transition->interpolation = m_easingType;
  track->addAnimation(transition, int(track->animations().indexOf(before)) + 1);
}

void ToviraAnimationEditor::onAddCamera(AnimationGroup* track, int position, CameraConfig* cam) {
  CameraAnimation* clip = m_app->newCameraAnimation(cam);
  clip->setParent(this);
  track->addAnimation(clip, position);
  updateTransitions(track);
  if (!m_autoTransition) return;
  const int index = int(track->animations().indexOf(clip));
  if (auto* next = qobject_cast<CameraAnimation*>(itemAt(*track, index + 1))) onAddTransition(track, clip, next);
  if (auto* previous = qobject_cast<CameraAnimation*>(itemAt(*track, index - 1)))
    onAddTransition(track, previous, clip);
}

void ToviraAnimationEditor::onDeleteAll(AnimationGroup* track) {
  PanelsApplication* panels = m_app ? m_app->panelsApplication() : nullptr;
  if (!panels) return;
  PanelBox box;
  box.title = tr("Confirm deletion");
  box.text = tr("This will delete all items in this animation track.\n\nDelete them all now?");
  box.kind = 4;
  box.standardButtons = QMessageBox::Yes | QMessageBox::No;
  if (panels->showPanelBox(this, box) == QMessageBox::Yes) track->reset();
}

void ToviraAnimationEditor::onGoToTime(double timeSeconds) {
  if (!m_root) return;
  m_root->setTime(timeSeconds, false);
  if (timeSeconds < m_viewStart || timeSeconds > m_viewEnd) {
    const double width = m_viewEnd - m_viewStart;
    const double first = m_root->start();
    const double last = first + m_root->duration();
    double start = std::min(timeSeconds - width / 2.0, last - width);
    start = std::max(start, first);
    setView(start, start + width);
  }
  update();
}

ToviraToolDialog* ToviraAnimationEditor::onDurationDialog(QPoint globalPos, Animation* anim) {
  const double fps = m_root ? m_root->fps() : anim->fps();
  auto* dialog = new ToviraToolDialog(false, false, this);
  auto* column = new QVBoxLayout(dialog);
  auto* box = new QGroupBox(tr("Duration"));
  box->setObjectName(QStringLiteral("toolBox"));
  column->addWidget(box);
  auto* rows = new QFormLayout(box);

  auto* seconds = new ToviraDoubleSpinBox;
  seconds->setSuffix(QStringLiteral(" s"));
  seconds->setSingleStep(0.1);
  seconds->setRange(1.0 / fps, kMaxSeconds);
  seconds->setValue(anim->duration());
  seconds->setKeyboardTracking(false);
  auto* frames = new ToviraIntSpinBox;
  frames->setRange(1, kMaxFrames);
  frames->setValue(int(anim->duration() * fps + 0.001));
  frames->setKeyboardTracking(false);
  rows->addRow(tr("Duration"), seconds);
  rows->addRow(tr("Frames"), frames);
  rows->addRow(tr("Framerate"), new QLabel(tr("%1 fps").arg(fps)));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("secondaryButton"));
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(tr("OK"));
  ok->setObjectName(QStringLiteral("primaryButton"));
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  column->addLayout(buttons);

  const DurationDialogContext context{this, anim, fps, anim->startFrame(), anim->start()};
  // The dialog is not modal: the clip may be deleted while it is open, and
  // then the fields have nothing left to change.
  QPointer<Animation> clip(anim);
  connect(seconds, QOverload<double>::of(&QDoubleSpinBox::valueChanged), dialog,
          [clip, context, frames](double s) {
            if (clip) durationSecondsEdited(context, frames, s);
          });
  connect(frames, QOverload<int>::of(&QSpinBox::valueChanged), dialog, [clip, context, seconds](int f) {
    if (clip) durationFramesEdited(context, seconds, f);
  });
  connect(anim, &QObject::destroyed, dialog, &QDialog::reject);
  const double openedDuration = anim->duration();
  connect(cancel, &QPushButton::clicked, dialog, [clip, context, openedDuration, dialog] {
    if (clip) clip->setSpan(context.start, openedDuration);
    dialog->accept();
  });
  connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

  dialog->move(globalPos - QPoint(0, kDialogLift));
  dialog->show();
  dialog->activateWindow();
  return dialog;
}

void ToviraAnimationEditor::updateTransitions(AnimationGroup* track) {
  // Walks the live list: a removal brings the next clip to the same index.
  for (int i = 0; i < track->animations().size();) {
    auto* transition = qobject_cast<CameraTransitionAnimation*>(track->animations()[i]);
    if (!transition) {
      ++i;
      continue;
    }
    auto* before = qobject_cast<CameraAnimation*>(itemAt(*track, i - 1));
    auto* after = qobject_cast<CameraAnimation*>(itemAt(*track, i + 1));
    if (before && after) {
      if (transition->source != before) transition->setSourceObject(before);
      if (transition->target != after) transition->setTargetObject(after);
      ++i;
      continue;
    }
    track->removeAnimation(transition);
    if (transition->parent() == this) transition->deleteLater();
  }
}

QMenu* ToviraAnimationEditor::clipMenu(AnimationGroup* track, Animation* clip, QPoint globalPos) {
  auto* menu = new QMenu;
  const int index = int(track->animations().indexOf(clip));
  Animation* before = itemAt(*track, index - 1);
  Animation* after = itemAt(*track, index + 1);
  auto* camera = qobject_cast<CameraAnimation*>(clip);
  auto* transition = qobject_cast<CameraTransitionAnimation*>(clip);
  auto* scene = qobject_cast<SceneAnimation*>(clip);
  const bool sun = is<SunAnimation>(clip);
  const bool fixed = scene || sun;  // the scene's and the sun's own clips

  if (camera) {
    QMenu* names = menu->addMenu(clip->objectName());
    for (const QString& name : m_app->cameraNames()) {
      QAction* action = names->addAction(name);
      if (camera->camera && camera->camera->objectName() == name) {
        action->setCheckable(true);
        action->setChecked(true);
        action->setEnabled(false);
        continue;
      }
      connect(action, &QAction::triggered, this, [this, camera, name] { replaceCameraClip(this, camera, name); });
    }
    menu->addSeparator();
  }
  if (camera || fixed) {
    const bool pauseBefore = fixed ? index == 0 : (!before || is<CameraAnimation>(before));
    entry(menu, tr("Add Pause Before"), pauseBefore, this,
            [this, track, before, clip] { onAddPause(track, before, clip); });
  }
  if (camera) {
    entry(menu, tr("Add Pause After"), is<CameraAnimation>(after), this,
            [this, track, clip, after] { onAddPause(track, clip, after); });
    entry(menu, tr("Add Transition Before"), is<CameraAnimation>(before), this,
            [this, track, before, camera] { onAddTransition(track, qobject_cast<CameraAnimation*>(before), camera); });
    entry(menu, tr("Add Transition After"), is<CameraAnimation>(after), this,
            [this, track, camera, after] { onAddTransition(track, camera, qobject_cast<CameraAnimation*>(after)); });
  }
  menu->addSeparator();
  if (track->animations().size() >= 2) {
    entry(menu, tr("Delete ALL"), !fixed, this, [this, track] { onDeleteAll(track); });
  }
  entry(menu, tr("Delete"), !fixed, clip, [clip] { clip->deleteLater(); });

  const double start = clipTimelineStart(*track, clip);
  const double end = start + clip->effectiveDuration();
  connect(menu->addAction(tr("Go To Start")), &QAction::triggered, this, [this, start] { onGoToTime(start); });
  connect(menu->addAction(tr("Go To End")), &QAction::triggered, this, [this, end] { onGoToTime(end); });
  if (transition || sun || is<NullAnimation>(clip))
    connect(menu->addAction(tr("Set Duration")), &QAction::triggered, this,
            [this, globalPos, clip] { onDurationDialog(globalPos, clip); });

  if (transition) {
    menu->addSeparator();
    for (const EasingEntry& easing : kEasings) {
      QAction* action = menu->addAction(QIcon(QLatin1String(easing.icon)), tr(easing.text));
      if (easing.type == transition->interpolation) {
        action->setCheckable(true);
        action->setChecked(true);
      }
      const int type = easing.type;
      connect(action, &QAction::triggered, this,
              [this, transition, type] { setTransitionEasing(transition, type, this); });
    }
  }
  if (scene) {
    menu->addSeparator();
    if (scene->cameraNames.size() >= 2) {
      QMenu* cameras = menu->addMenu(tr("Active Camera"));
      for (int i = 0; i < scene->cameraNames.size(); ++i) {
        QAction* action = cameras->addAction(scene->cameraNames[i]);
        action->setCheckable(true);
        action->setChecked(i == scene->camIndex);
        connect(action, &QAction::triggered, this, [scene, i] { setActiveSceneCamera(scene, i); });
      }
    }
    const unsigned word = scene->categories;
    for (const PartEntry& part : kSceneParts) {
      QAction* action = menu->addAction(QIcon(QLatin1String(part.icon)), tr(part.text));
      action->setCheckable(true);
      action->setChecked(word & part.bit);
      const unsigned bit = part.bit;
      connect(action, &QAction::triggered, this,
              [scene, word, bit](bool checked) { setScenePart(scene, word, bit, checked); });
    }
  }
  return menu;
}

QMenu* ToviraAnimationEditor::insertionMenu(int clipIndex, bool afterClip) {
  auto* menu = new QMenu;
  AnimationGroup* track = cameraTrack();
  if (!track) return menu;
  Animation* clip = itemAt(*track, clipIndex);
  Animation* before = afterClip ? clip : itemAt(*track, clipIndex - 1);
  Animation* after = afterClip ? itemAt(*track, clipIndex + 1) : clip;

  entry(menu, tr("Add Pause"), is<CameraAnimation>(clip), this,
          [this, track, before, after] { onAddPause(track, before, after); });
  const bool between = is<CameraAnimation>(before) && is<CameraAnimation>(after);
  entry(menu, tr("Add Transition"), between, this, [this, track, before, after] {
    onAddTransition(track, qobject_cast<CameraAnimation*>(before), qobject_cast<CameraAnimation*>(after));
  });
  QMenu* cameras = menu->addMenu(tr("Insert Camera"));
  const int position = clipIndex + (afterClip ? 1 : 0);
  for (const QString& name : m_app->cameraNames()) {
    CameraConfig* slot = m_app->findCamera(name);
    connect(cameras->addAction(name), &QAction::triggered, this,
            [this, track, position, slot] { onAddCamera(track, position, slot); });
  }
  return menu;
}
