/*
 * Builds the timeline editor widget and carries out the edits a user makes on the tracks of a root
 * animation group, whose child 0 is the imported scene's track, child 1 the cameras' and child 2
 * the sun's. Signals of the root and its tracks reach the added and removed slots, which hook or
 * unhook the item and then refresh through onChange. The menus bind a choice to methods such as
 * onAddCamera or onDelete; these change the track, and its signals bring the result back to the
 * view. m_regions and m_addButtons keep item pointers from painting, so the slots that hear of a
 * removal clear them.
 */
#include "app/cameras/tovira_animation_editor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QPointer>

#include <algorithm>
#include <tuple>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_animation_editor_handlers.h"
#include "app/panels/panels_application.h"
#include "app/project/animation.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/widget_icons.h"

namespace {

// The type is the number kept in a transition's interpolation; itemMenu compares the two to tick
// the easing in use.
struct EasingEntry {
  const char* text;
  const char* icon;
  int type;
};
// The order is that of the menu, not of the numbers: In/Out Quad, type 3, stands second. A
// transition whose interpolation is missing from the table gets no ticked entry.
const EasingEntry kEasings[] = {
    {"Linear", ":/res/icons/interpolate_linear_icon.svg", 0},
    {"In/Out Quad", ":/res/icons/interpolate_easeinout_icon.svg", 3},
    {"In Quad", ":/res/icons/interpolate_easein_icon.svg", 1},
    {"Out Quad", ":/res/icons/interpolate_easeout_icon.svg", 2},
};

// The bit is a mask tested against a scene item's categories, so several parts can be ticked at
// once, unlike the easings.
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
    {"Frame Interpolation", ":/res/icons/interpolate_easeinout_icon.svg",
     SceneAnimation::kFrameInterpolation},
};

constexpr int kDialogLift = 100;  // pixels the duration dialog sits above the menu
// The seconds and frames fields have separate limits. At 60 fps 9999 s is 599940 frames, inside
// the frame field's range; above about 100 fps the frame limit is the lower one.
constexpr double kMaxSeconds = 9999.0;
constexpr int kMaxFrames = 999999;

// An index outside the list gives null, so callers may ask for index - 1 and index + 1 at either
// end of a track without a test. qobject_cast passes the null on, and a missing neighbour then
// reads as "not a camera".
Animation* trackChild(const AnimationGroup& track, int index) {
  return index >= 0 && index < track.animations().size() ? track.animations()[index] : nullptr;
}

// A menu outlives the moment it was built: the camera slots and clips its
// handlers name may be deleted before an entry is chosen. Each is held by a
// QPointer; a handler one of whose objects is gone does nothing (a null
// given as null stays a valid argument).
template <class T>
struct Held {
  // A QPointer is null both when it was built from null and when its object has died; the flag
  // keeps the two apart. A pause with nothing before it is given null, so gone() is false and its
  // handler still runs.
  explicit Held(T* object) : pointer(object), given(object != nullptr) {}
  bool gone() const { return given && !pointer; }
  T* get() const { return pointer.data(); }
  QPointer<T> pointer;
  bool given;
};

// Binds the objects when the menu is built and checks them when the entry is chosen. The returned
// callable takes no arguments, which lets it be connected to QAction::triggered, whose bool Qt
// then drops.
template <class F, class... T>
auto whileAlive(F handler, T*... objects) {
  return [handler, held = std::make_tuple(Held<T>(objects)...)] {
    // One dead object is enough to drop the whole call, since the handler would otherwise get a
    // null it takes for a deliberate one.
    if (std::apply([](const auto&... h) { return (h.gone() || ...); }, held)) return;
    std::apply([&](const auto&... h) { handler(h.get()...); }, held);
  };
}

// Null gives false, as qobject_cast returns null for it.
template <class T>
bool is(const QObject* object) {
  return qobject_cast<const T*>(object) != nullptr;
}

// An entry the rule leaves without a handler is shown disabled.
template <class F>
QAction* entry(QMenu* menu, const char* icon, const QString& text, bool connected, QObject* context,
               F handler) {
  // The condition is a bool, so callers can pass a neighbour's pointer itself: the entry is
  // enabled when there is one. The connection ends with the context object.
  QAction* action = menu->addAction(QIcon(QLatin1String(icon)), text);
  action->setEnabled(connected);
  if (connected) QObject::connect(action, &QAction::triggered, context, handler);
  return action;
}

const char* const kAddPauseIcon = ":/res/icons/add_pause_icon.svg";
const char* const kAddTransitionIcon = ":/res/icons/add_transition_icon.svg";
const char* const kTrashIcon = ":/res/icons/trash_icon.svg";

}  // namespace

// A null root falls back to the application's, and that may be null too. The widget is then built
// all the same, without track connections, and the methods that read the root's times use 0.
ToviraAnimationEditor::ToviraAnimationEditor(CamerasApplication* app, AnimationGroupParallel* root,
                                             QWidget* playButton, QWidget* parent)
    : QWidget(parent), m_app(app), m_root(root ? root : (app ? app->animationRoot() : nullptr)) {
  registerWidgetIcons();
  registerSceneStateColors();
  // The icon holds one picture per checked state, so a checkable action changes its look without
  // further code.
  const auto twoStateIcon = [](const char* on, const char* off) {
    QIcon icon;
    icon.addFile(QLatin1String(on), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QLatin1String(off), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
  };
  m_sceneIcon = twoStateIcon(":/res/icons/track_scene_icon.svg", ":/res/icons/track_scene_disabled_icon.svg");
  m_sunIcon = twoStateIcon(":/res/icons/track_sun_icon.svg", ":/res/icons/track_sun_disabled_icon.svg");
  m_cameraIcon =
      twoStateIcon(":/res/icons/track_camera_icon.svg", ":/res/icons/track_camera_disabled_icon.svg");

  setFocusPolicy(Qt::ClickFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without tracking Qt sends move events only while a mouse button is held.
  setMouseTracking(true);
  setAcceptDrops(true);

  m_sidePanel = new QWidget(this);
  auto* column = new QVBoxLayout(m_sidePanel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(panelSpacing);
  // The layout makes the side panel the button's parent, so the button is destroyed with the
  // panel.
  if (playButton) column->addWidget(playButton);
  m_panelSpacerWidget = new QWidget(m_sidePanel);
  m_panelSpacerWidget->setFixedHeight(panelSpacer);
  m_panelSpacerWidget->hide();
  column->addWidget(m_panelSpacerWidget);
  constexpr int iconSide = rowHeight - 11;
  // The action, owned by the editor, holds the checked state, and the tool button shows it as its
  // default action. The triggered signal comes from the user's click and not from setChecked, so
  // setting the state in code does not toggle a track. Buttons start hidden until setTracksVisible
  // shows them.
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
  // The stretching item takes the spare height and so keeps the buttons at the top of the column.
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
      // onTrackAdded hooks the track and its future items but not those already inside, hence the
      // second loop over the clips.
      onTrackAdded(track);
      if (auto* group = qobject_cast<AnimationGroup*>(track))
        for (Animation* clip : group->animations()) onTrackSubSequenceAdded(clip);
    }
  }
  // Also shows a root that has its span already.
  onTimeSpanChange();
}

// Direct children alone are deleted here; items with another parent are left to it. If forgetRoot
// ran earlier, m_root is null and there is nothing to disconnect.
ToviraAnimationEditor::~ToviraAnimationEditor() {
  // The items the editor made go first, while it can still hear their
  // tracks drop them: the tracks may outlive the root, and Qt would delete
  // the items only once the editor is half gone.
  qDeleteAll(findChildren<Animation*>(QString(), Qt::FindDirectChildrenOnly));
  // Only the editor's own connections: the application's stay with it.
  if (m_root) disconnect(m_root, nullptr, this, nullptr);
}

// From here on the editor works as one without a root: cameraTrack gives null, addElementMenu an
// empty menu, and onGoToTime returns at once.
void ToviraAnimationEditor::forgetRoot() {
  // The root is being destroyed (only its base is left): its connections go
  // with it, and it may no longer be used as the group it was.
  m_root = nullptr;
  for (TimelineRegion& region : m_regions) {
    region.track = nullptr;
    region.items.clear();
  }
  m_addButtons.clear();
}

AnimationGroupParallel* ToviraAnimationEditor::root() const { return m_root; }

// Null when there is no root, when the root has fewer than two children, or when child 1 is not a
// group. Callers have to test it.
AnimationGroup* ToviraAnimationEditor::cameraTrack() const {
  return m_root ? qobject_cast<AnimationGroup*>(trackChild(*m_root, 1)) : nullptr;
}

Animation* ToviraAnimationEditor::selectedItem() const { return m_selectedItem; }

void ToviraAnimationEditor::setSelectedItem(Animation* item) {
  m_selectedItem = item;
  update();
}

// The numbers follow the root's children, scene, camera, sun, while the side panel stacks the
// buttons as scene, sun, camera. Do not take one order for the other.
QAction* ToviraAnimationEditor::trackAction(int child) const {
  return child == 0 ? m_sceneAction : child == 1 ? m_cameraAction : child == 2 ? m_sunAction : nullptr;
}

QToolButton* ToviraAnimationEditor::trackButton(int child) const {
  return child == 0 ? m_sceneButton : child == 1 ? m_cameraButton : child == 2 ? m_sunButton : nullptr;
}

// A zoomed view is reset before the tracks are hidden, so that no partial range stays in force
// without them. updateGeometry is needed because the widget's size hint may depend on what is
// shown.
void ToviraAnimationEditor::setTracksVisible(bool visible) {
  if (!visible && m_zoomLevel != 1.0) resetView();
  m_tracksVisible = visible;
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_panelSpacerWidget, m_sceneButton, m_sunButton, m_cameraButton})
    w->setVisible(visible);
  updateGeometry();
  update();
}

// Changing the mode, even to the same value, drops the zoom and shows the root's whole span again,
// or 0 to 0 without a root.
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

// Turns frames into seconds at the root's rate: 50 frames at 25 fps make an interval of 2 s.
// Without a root there is no rate and the interval is 0.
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

// The zoom is the whole duration over the visible part: with a root of 20 s, a view from 5 to 10
// gives 4.
void ToviraAnimationEditor::setView(double start, double end) {
  m_viewStart = start;
  m_viewEnd = end;
  const double duration = m_root ? m_root->duration() : 0.0;
  // An empty or reversed range, or a root without length, gives zoom 1 instead of a division by
  // zero or a negative zoom.
  m_zoomLevel = end > start && duration > 0.0 ? duration / (end - start) : 1.0;
  onTimelineChange();
}

// One slot serves three actions, so it relies on sender() to tell them apart. Called directly,
// outside a signal, it finds no action and changes nothing.
void ToviraAnimationEditor::onTrackToggled(bool /*checked*/) {
  if (!m_root) return;
  const QObject* action = sender();
  const int child = action == m_sceneAction    ? 0
                    : action == m_cameraAction ? 1
                    : action == m_sunAction    ? 2
                                               : -1;
  Animation* track = child >= 0 ? trackChild(*m_root, child) : nullptr;
  if (!track) return;
  // The track's own flag is flipped; the checked argument is not consulted.
  track->setEmitTime(!track->emitTime());
  // What the track shows now has to be applied at once.
  if (track->emitTime()) track->setTime(track->time(), true);
  update();
}

// The unique connections let a track be handed over more than once without its signals arriving
// twice. A track that is no group has no items to listen for.
void ToviraAnimationEditor::onTrackAdded(Animation* animTrack) {
  connect(animTrack, &QObject::objectNameChanged, this, &ToviraAnimationEditor::onChange,
          Qt::UniqueConnection);
  connect(animTrack, &Animation::spanChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  if (auto* group = qobject_cast<AnimationGroup*>(animTrack)) {
    connect(group, &AnimationGroup::animationAdded, this, &ToviraAnimationEditor::onTrackSubSequenceAdded,
            Qt::UniqueConnection);
    connect(group, &AnimationGroup::animationRemoved, this, &ToviraAnimationEditor::onTrackSubSequenceRemoved,
            Qt::UniqueConnection);
  }
  onChange();
}

// The painted region is emptied at once, since the pointer may reach it before the next paint.
void ToviraAnimationEditor::onTrackRemoved(Animation* animTrack) {
  disconnect(animTrack, nullptr, this, nullptr);
  for (TimelineRegion& region : m_regions)
    if (region.track == animTrack) {
      region.track = nullptr;
      region.items.clear();
    }
  // A track the editor owns is deleted later and not here, because this runs inside the signal
  // that reports its removal. A track with another parent is merely let go.
  if (animTrack->parent() == this) animTrack->deleteLater();
  onChange();
}

void ToviraAnimationEditor::onTrackSubSequenceAdded(Animation* anim) {
  connect(anim, &QObject::objectNameChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  connect(anim, &Animation::spanChanged, this, &ToviraAnimationEditor::onChange, Qt::UniqueConnection);
  onChange();
}

// Leaving the track does not delete the item here; who deletes it depends on its parent and on the
// method that took it out.
void ToviraAnimationEditor::onTrackSubSequenceRemoved(Animation* anim) {
  disconnect(anim, nullptr, this, nullptr);
  // The pointer may come before the next paint: it must not find the item
  // where it was painted.
  for (TimelineRegion& region : m_regions)
    for (TimelineItemRect& entry : region.items)
      if (entry.item == anim) entry = TimelineItemRect();
  // The button keeps its place and type but loses its item, which addElementMenu reads as a button
  // with no item beside it.
  for (TimelineAddButton& button : m_addButtons)
    if (button.item == anim) button.item = nullptr;
  onChange();
}

// With the preceding item at index 2 the pause lands at 3 and what stood there moves to 4. The
// editor becomes the pause's parent, so its destructor can find and delete it.
void ToviraAnimationEditor::onAddPause(AnimationGroup* track, Animation* before, Animation* /*after*/) {
  NullAnimation* pause = m_app->newNullAnimation();
  pause->setParent(this);
  // Not in the track (none before): the pause goes first.
  track->addAnimation(pause, int(track->animations().indexOf(before)) + 1);
}

void ToviraAnimationEditor::onAddTransition(AnimationGroup* track, CameraAnimation* before,
                                            CameraAnimation* after) {
  CameraTransitionAnimation* transition = m_app->newCameraTransitionAnimation(before, after);
  transition->setParent(this);
  // The new transition takes the editor's current easing, set before the track announces the item.
  // insertCameraAtTransition sets m_easingType first to carry an easing over.
  transition->interpolation = m_easingType;
  track->addAnimation(transition, int(track->animations().indexOf(before)) + 1);
}

// Puts a clip for the slot into the track and mends the transitions around it. Take A, T, B and
// insert C at 1: the track is A, C, T, B, and fixTransitions makes C the source of T. With
// automatic transitions on, T already follows C, so the one missing between A and C is added: A,
// new, C, T, B.
void ToviraAnimationEditor::onAddCamera(AnimationGroup* track, int position, CameraConfig* cam) {
  CameraAnimation* clip = m_app->newCameraAnimation(cam);
  clip->setParent(this);
  track->addAnimation(clip, position);
  fixTransitions(track);
  if (!m_autoTransition) return;
  // The index is looked up again because fixTransitions may have removed items in front of the
  // clip.
  const int index = int(track->animations().indexOf(clip));
  // The following side comes first: an insertion behind the clip leaves its index valid for the
  // lookup of the previous one.
  if (auto* next = qobject_cast<CameraAnimation*>(trackChild(*track, index + 1)))
    onAddTransition(track, clip, next);
  if (auto* previous = qobject_cast<CameraAnimation*>(trackChild(*track, index - 1)))
    onAddTransition(track, previous, clip);
}

// Deletion waits for the event loop, so the pointer stays valid for the rest of the current
// handler. A null item is ignored.
void ToviraAnimationEditor::onDelete(AnimationGroup* /*track*/, Animation* anim) {
  // The track drops it when it is destroyed.
  if (anim) anim->deleteLater();
}

void ToviraAnimationEditor::onDeleteAll(AnimationGroup* track) {
  // Without the panels' services no one can be asked, and the track is left as it is.
  PanelsApplication* panels = m_app ? m_app->panelsApplication() : nullptr;
  if (!panels) return;
  PanelBox box;
  box.title = tr("Confirm deletion");
  box.text = tr("This will delete all items in this animation track.\n\nDelete them all now?");
  box.kind = 4;
  box.standardButtons = QMessageBox::Yes | QMessageBox::No;
  // The items leave the track and stay with their parents.
  if (panels->showPanelBox(this, box) == QMessageBox::Yes) track->reset();
}

// A span from 0 to 0 leaves the clip in the track but gives it no length.
void ToviraAnimationEditor::onMakeTransient(CameraAnimation* anim) { anim->setSpan(0.0, 0.0); }

// A slot with at least two keys lasts until its last key: 4500 ms gives 4.5 s. A missing slot or
// one with fewer keys takes the application's transition time, but at least 1 s, so 0.4 becomes 1.
void ToviraAnimationEditor::onMakeNonTransient(CameraAnimation* anim) {
  const CameraConfig* slot = anim->camera;
  // Key times are milliseconds.
  const double duration = slot && slot->keys.size() >= 2
                              ? double(slot->keys.last().time) / 1000.0
                              : std::max(1.0, double(m_app->cameraTransitionTime()));
  anim->setSpan(0.0, duration);
}

// Moves the root to the time and, if that lies outside the view, shifts the view without changing
// its width. With a root of 0 to 100 and a view of 40 to 60, time 70 gives 60 to 80, and time 95
// gives 80 to 100, as the end is held at the root's. A time inside the view leaves the view alone.
void ToviraAnimationEditor::onGoToTime(double timeSeconds) {
  if (!m_root) return;
  m_root->setTime(timeSeconds, false);
  const double visible = m_viewEnd - m_viewStart;
  const double half = visible / 2.0;
  if (timeSeconds < m_viewStart) {
    m_viewStart = std::max(m_root->start(), timeSeconds - half);
    m_viewEnd = m_viewStart + visible;
    onTimelineChange();
  } else if (timeSeconds > m_viewEnd) {
    m_viewEnd = std::min(m_root->end(), timeSeconds + half);
    m_viewStart = m_viewEnd - visible;
    onTimelineChange();
  }
}

// Returns with the pop-up still open, so what follows happens in the connected handlers. The item
// must not be null.
ToviraToolDialog* ToviraAnimationEditor::onDurationDialog(QPoint globalPos, Animation* anim) {
  const double fps = m_root ? m_root->fps() : anim->fps();
  auto* dialog = new ToviraToolDialog(false, false, this);
  auto* grid = new QGridLayout(dialog);
  grid->setSpacing(5);
  auto* box = new QGroupBox(tr("Duration"));
  box->setObjectName(QStringLiteral("toolBox"));
  grid->addWidget(box, 0, 0);
  auto* rows = new ToviraGroupBoxLayout(box);

  const double opened = anim->duration();
  auto* seconds = new ToviraDoubleSpinBox;
  seconds->setSuffix(QStringLiteral(" s"));
  seconds->setSingleStep(0.1);
  // One frame is the least, 0.04 s at 25 fps. The range has to precede the value, because a Qt
  // spin box clamps a value to the range it has at that moment.
  seconds->setRange(1.0 / fps, kMaxSeconds);
  seconds->setValue(opened);
  // With keyboard tracking off, a half-typed number is not reported; the change comes when the
  // entry is finished.
  seconds->setKeyboardTracking(false);
  auto* frames = new ToviraIntSpinBox;
  frames->setRange(1, kMaxFrames);
  // The conversion to int cuts off the fraction, and a product can fall just short of a whole
  // number: 0.29 s at 100 fps comes to 28.999..., which would show 28. The small addition makes it
  // 29.
  frames->setValue(int(opened * fps + 0.001));
  frames->setKeyboardTracking(false);
  rows->addWidget(new QLabel(tr("Duration")), 0, 0);
  rows->addWidget(seconds, 0, 1);
  rows->addWidget(new QLabel(tr("Frames")), 1, 0);
  rows->addWidget(frames, 1, 1);
  rows->addWidget(new QLabel(tr("Framerate")), 2, 0);
  rows->addWidget(
      new QLabel(QStringLiteral("%1 fps").arg(QString::number(fps, 'g', QLocale::FloatingPointShortest))), 2,
      1);
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("secondaryButton"));
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(tr("OK"));
  ok->setObjectName(QStringLiteral("primaryButton"));
  ok->setDefault(true);
  rows->addWidget(cancel, 3, 0);
  rows->addWidget(ok, 3, 1);

  // The start is taken once, on opening, and copied into the handlers, so Cancel can restore the
  // span from it. Both fields were filled before the connections below, so filling them counts as
  // no edit.
  const DurationDialogContext context{this, anim, fps, anim->startFrame(), anim->start()};
  // The pop-up is not modal: the clip may be deleted while it is open, and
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
  // The edits act on the clip while the pop-up is open, so Cancel has to write the opening span
  // back, whereas OK just closes.
  connect(cancel, &QPushButton::clicked, dialog, [clip, context, opened, dialog] {
    if (clip) clip->setSpan(context.start, opened);
    dialog->accept();
  });
  connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

  dialog->move(globalPos - QPoint(0, kDialogLift));
  dialog->show();
  dialog->activateWindow();
  return dialog;
}

// Restores the rule that a transition stands directly between two camera clips and has them as
// source and target. In A, T1, T2, B the first has no camera after it and goes; T2 moves to its
// index, is checked next, and stays between A and B.
void ToviraAnimationEditor::fixTransitions(AnimationGroup* track) {
  // Walks the live list: a removal brings the next item to the same index.
  for (int i = 0; i < track->animations().size();) {
    auto* transition = qobject_cast<CameraTransitionAnimation*>(track->animations()[i]);
    if (!transition) {
      ++i;
      continue;
    }
    auto* before = qobject_cast<CameraAnimation*>(trackChild(*track, i - 1));
    auto* after = qobject_cast<CameraAnimation*>(trackChild(*track, i + 1));
    if (before && after) {
      if (transition->source != before) transition->setSourceObject(before);
      if (transition->target != after) transition->setTargetObject(after);
      ++i;
      continue;
    }
    track->removeAnimation(transition);
    // One with another parent is taken out of the track but not deleted.
    if (transition->parent() == this) transition->deleteLater();
  }
}

// Splits a transition at its current time with a new camera clip, leaving the total length
// unchanged. P, T, N with T at index 1 becomes P, clip, N, then P, head, clip, N, then P, head,
// clip, tail, N. That is why the head is found at i and both the next camera and later the tail at
// i + 2.
bool ToviraAnimationEditor::insertCameraAtTransition(CameraTransitionAnimation* transition) {
  AnimationGroup* track = cameraTrack();
  if (!m_app || !transition || !track || !track->animations().contains(transition)) return false;
  const double d = transition->effectiveDuration();
  const double t = transition->time();
  // The application names the slot and tells the user when it cannot make
  // one; the track and the easing then stay as they are.
  CameraConfig* cam = m_app->addCameraSlot(QString(), -1, false);
  if (!cam) return false;
  // onAddTransition reads this, so both halves keep the old easing; it also stays the easing for
  // transitions added later.
  m_easingType = transition->interpolation;
  CameraAnimation* item = m_app->newCameraAnimation(cam);
  // The time is held within the transition: of 4 s at time 1, the head gets 1 and the tail 3; a
  // negative time gives the head 0 and the tail all 4.
  const double b = std::min(std::max(t, 0.0), d);
  const double a = d - b;
  const int i = track->removeAnimation(transition);
  track->addAnimation(item, i);
  transition->deleteLater();
  onAddTransition(track, qobject_cast<CameraAnimation*>(trackChild(*track, i - 1)), item);
  if (Animation* head = trackChild(*track, i)) head->setSpan(0.0, b);
  onAddTransition(track, item, qobject_cast<CameraAnimation*>(trackChild(*track, i + 2)));
  if (Animation* tail = trackChild(*track, i + 2)) tail->setSpan(0.0, a);
  return true;
}

// Builds the menu from the item's class and its direct neighbours and returns it without showing
// it. The neighbours are those of this moment; the handlers hold them through whileAlive.
QMenu* ToviraAnimationEditor::itemMenu(QPoint globalPos, AnimationGroup* track, Animation* item) {
  auto* menu = new QMenu(this);
  const int index = int(track->animations().indexOf(item));
  Animation* prev = trackChild(*track, index - 1);
  Animation* next = trackChild(*track, index + 1);
  auto* camera = qobject_cast<CameraAnimation*>(item);
  auto* transition = qobject_cast<CameraTransitionAnimation*>(item);
  auto* scene = qobject_cast<SceneAnimation*>(item);
  const bool sun = is<SunAnimation>(item);
  const bool pause = is<NullAnimation>(item);
  const bool fixed = scene || sun;  // the scene's and the sun's own items

  if (camera) {
    QMenu* slotMenu = menu->addMenu(item->objectName());
    for (const QString& name : m_app->cameraNames()) {
      CameraConfig* slot = m_app->findCamera(name);
      QAction* action = slotMenu->addAction(slot ? slot->objectName() : name);
      // The slot the clip already uses is ticked and disabled, and is skipped before a handler is
      // connected.
      if (slot && slot == camera->camera) {
        action->setCheckable(true);
        action->setChecked(true);
        action->setEnabled(false);
        continue;
      }
      connect(
          action, &QAction::triggered, this,
          whileAlive([this, name](CameraAnimation* clip) { replaceCameraClip(this, clip, name); }, camera));
    }
    menu->addSeparator();
  } else {
    QString title = item->objectName();
    // A pause or transition without a name gets a generic title; a nameless scene or sun item gets
    // none.
    if (title.isEmpty()) title = pause ? tr("Pause") : transition ? tr("Transition") : QString();
    if (!title.isEmpty()) {
      QAction* label = menu->addAction(title);
      label->setEnabled(false);
      label->setObjectName(QStringLiteral("propertyLabel"));
      menu->addSeparator();
    }
  }

  if (scene) {
    // The categories as they are now go into each handler together with its single bit, so the
    // handler has the whole word to start from.
    const unsigned word = scene->categories;
    for (const PartEntry& part : kSceneParts) {
      QAction* action = menu->addAction(QIcon(QLatin1String(part.icon)), tr(part.text));
      action->setCheckable(true);
      action->setChecked(word & part.bit);
      const unsigned bit = part.bit;
      connect(action, &QAction::triggered, this,
              [scene, word, bit](bool checked) { setScenePart(scene, word, bit, checked); });
    }
    menu->addSeparator();
    // With fewer than two cameras there is nothing to choose, so the submenu is left out.
    if (scene->cameraNames.size() >= 2) {
      QMenu* cameras =
          menu->addMenu(QIcon(QStringLiteral(":/res/icons/camera_settings.svg")), tr("Active Camera"));
      for (int i = 0; i < scene->cameraNames.size(); ++i) {
        QAction* action = cameras->addAction(scene->cameraNames[i]);
        action->setCheckable(true);
        action->setChecked(i == scene->camIndex);
        connect(action, &QAction::triggered, this, [scene, i] { setActiveSceneCamera(scene, i); });
      }
      menu->addSeparator();
    }
  }
  // whileAlive passes just the held objects to its handler, so the member functions are wrapped to
  // bring the editor along.
  const auto addPause = [this](AnimationGroup* t, Animation* before, Animation* after) {
    onAddPause(t, before, after);
  };
  const auto addTransition = [this](AnimationGroup* t, CameraAnimation* from, CameraAnimation* to) {
    onAddTransition(t, from, to);
  };
  // The scene's and sun's items allow a pause at the very start of the track alone. The previous
  // item is then null, which onAddPause turns into position 0.
  if (fixed)
    entry(menu, kAddPauseIcon, tr("Add Pause Before"), index == 0, this,
          whileAlive(addPause, track, prev, item));
  // The casts look at direct neighbours. In A, T, B the item after A is T, so A is offered neither
  // a transition nor a pause after it.
  if (camera) {
    auto* cameraBefore = qobject_cast<CameraAnimation*>(prev);
    auto* cameraAfter = qobject_cast<CameraAnimation*>(next);
    entry(menu, kAddTransitionIcon, tr("Add Transition Before"), cameraBefore, this,
          whileAlive(addTransition, track, cameraBefore, camera));
    entry(menu, kAddTransitionIcon, tr("Add Transition After"), cameraAfter, this,
          whileAlive(addTransition, track, camera, cameraAfter));
    // With no camera before, a pause can only open the track.
    entry(menu, kAddPauseIcon, tr("Add Pause Before"), cameraBefore || index == 0, this,
          whileAlive(addPause, track, static_cast<Animation*>(cameraBefore), item));
    entry(menu, kAddPauseIcon, tr("Add Pause After"), cameraAfter, this,
          whileAlive(addPause, track, static_cast<Animation*>(camera), static_cast<Animation*>(cameraAfter)));
  }
  if (transition) {
    for (const EasingEntry& easing : kEasings) {
      QAction* action = menu->addAction(QIcon(QLatin1String(easing.icon)), tr(easing.text));
      if (easing.type == transition->interpolation) {
        action->setCheckable(true);
        action->setChecked(true);
      }
      const int type = easing.type;
      connect(action, &QAction::triggered, this,
              whileAlive([this, type](CameraTransitionAnimation* t) { setTransitionEasing(t, type, this); },
                         transition));
    }
  }
  if (transition || pause || sun) {
    menu->addSeparator();
    entry(menu, ":/res/icons/duration_icon.svg", tr("Set Duration"), true, this,
          whileAlive([this, globalPos](Animation* a) { onDurationDialog(globalPos, a); }, item));
  }

  menu->addSeparator();
  // The times are worked out now, so the two entries go to where the item stood when the menu was
  // built.
  const double start = itemStart(item);
  const double end = start + item->effectiveDuration();
  entry(menu, ":/res/icons/play_start_icon.svg", tr("Go To Start"), true, this,
        [this, start] { onGoToTime(start); });
  entry(menu, ":/res/icons/play_end_icon.svg", tr("Go To End"), true, this, [this, end] { onGoToTime(end); });
  menu->addSeparator();
  entry(menu, kTrashIcon, tr("Delete"), !fixed, this,
        whileAlive([this](AnimationGroup* t, Animation* a) { onDelete(t, a); }, track, item));
  // With a single item the plain Delete does the same, so this entry is left out, not disabled.
  if (track->animations().size() >= 2)
    entry(menu, kTrashIcon, tr("Delete ALL"), !fixed, this,
          whileAlive([this](AnimationGroup* t) { onDeleteAll(t); }, track));
  return menu;
}

// The index refers to the buttons as last recorded; one out of range gives an empty menu, not
// null, so the caller can use the result either way.
QMenu* ToviraAnimationEditor::addElementMenu(int buttonIndex) {
  if (buttonIndex < 0 || buttonIndex >= m_addButtons.size()) return new QMenu(this);
  const TimelineAddButton& button = m_addButtons[buttonIndex];
  return addElementMenu(button.item, button.type);
}

// Type 1 inserts before the item, other types after it. For an item at index 2 a camera goes in at
// 2 or at 3; with no item and a type other than 1, it goes in at 0.
QMenu* ToviraAnimationEditor::addElementMenu(Animation* item, int type) {
  auto* menu = new QMenu(this);
  AnimationGroup* track = cameraTrack();
  if (!track) return menu;
  const int e = item ? int(track->animations().indexOf(item)) : -1;
  // Clearing the item makes the camera casts below fail, which disables the transition and pause
  // entries.
  if (e < 0) item = nullptr;  // a button's item may have left the track since
  Animation* prev = trackChild(*track, e - 1);
  Animation* next = trackChild(*track, e + 1);
  const int position = type == 1 ? e : e + 1;

  QMenu* cameras = menu->addMenu(QIcon(QStringLiteral(":/res/icons/create_camera.svg")), tr("Insert Camera"));
  for (const QString& name : m_app->cameraNames()) {
    CameraConfig* slot = m_app->findCamera(name);
    connect(cameras->addAction(name), &QAction::triggered, this,
            whileAlive([this, position](AnimationGroup* t, CameraConfig* c) { onAddCamera(t, position, c); },
                       track, slot));
  }

  auto* camera = qobject_cast<CameraAnimation*>(item);
  auto* cameraBefore = qobject_cast<CameraAnimation*>(prev);
  auto* cameraAfter = qobject_cast<CameraAnimation*>(next);
  menu->addSeparator();
  const auto addPause = [this](AnimationGroup* t, Animation* before, Animation* after) {
    onAddPause(t, before, after);
  };
  const auto addTransition = [this](AnimationGroup* t, CameraAnimation* from, CameraAnimation* to) {
    onAddTransition(t, from, to);
  };
  // A transition needs cameras on both sides of the button. Type 1 looks at the item and the one
  // before it, type 2 at the item and the one after; other types leave the entry disabled.
  if (type == 1)
    entry(menu, kAddTransitionIcon, tr("Add Transition"), camera && cameraBefore, this,
          whileAlive(addTransition, track, cameraBefore, camera));
  else
    entry(menu, kAddTransitionIcon, tr("Add Transition"), type == 2 && camera && cameraAfter, this,
          whileAlive(addTransition, track, camera, cameraAfter));
  menu->addSeparator();
  // A pause needs only the button's own item to be a camera. For type 1 on the first item the
  // previous one is null, and the pause opens the track.
  if (type == 1)
    entry(menu, kAddPauseIcon, tr("Add Pause"), camera, this, whileAlive(addPause, track, prev, item));
  else
    entry(menu, kAddPauseIcon, tr("Add Pause"), camera, this, whileAlive(addPause, track, item, next));
  return menu;
}
