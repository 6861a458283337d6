/*
 * Shows one camera as a card and turns mouse actions on it into calls on the application or
 * signals to the panel. Clicks, renames and scene-state picks go straight to CamerasApplication,
 * while deletions and drops are emitted, because they change the card lists that the panel
 * manages. Changes come back through the camera's own signals, which redraw the name, thumbnail
 * and chooser. During a drag the card under the pointer finds the side with dropSide, marks it
 * with a border and reports the drop; the free functions at the end limit how often a drag scrolls
 * the panel.
 */
#include "app/cameras/tovira_camera_widget.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QToolButton>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/widget_icons.h"

namespace {

constexpr int kScrollThrottleMs = 150;
constexpr int kScrollMargin = 50;
constexpr int kChooserHeight = 24;
constexpr int kButtonSize = 24;
constexpr int kLayoutSpacing = 2;
// Cards past this place have no function-key shortcut to show.
constexpr int kLastShortcutIndex = 12;

// A camera in a group has the button wherever it stands. An ungrouped one must not be a scene
// camera and must not be at index 0, the home place.
bool showsDeleteButton(const CameraConfig& camera, int index) {
  return camera.groupIndex != -1 || (camera.sceneCameraIndex < 0 && index > 0);
}

QString cardColourName(QPalette::ColorRole role) { return toviraPalette().color(role).name(); }

}  // namespace

ToviraCameraThumbnail::ToviraCameraThumbnail(QWidget* parent) : ToviraClickableLabel(parent) {
  setToolTip(tr("Double-click to switch to this camera"));
  clickOnRelease = true;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(kWidth, kHeight);
}

void ToviraCameraThumbnail::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressPosition = event->pos();
  ToviraClickableLabel::mousePressEvent(event);
}

void ToviraCameraThumbnail::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 4
  // down starts the drag.
  if ((event->buttons() & Qt::LeftButton) &&
      (event->pos() - pressPosition).manhattanLength() >= QApplication::startDragDistance())
    emit dragStarted();
  QLabel::mouseMoveEvent(event);
}

// A null camera is allowed: the card then shows the placeholder without a delete button, and its
// handlers do nothing.
ToviraCameraWidget::ToviraCameraWidget(CameraConfig* camera, int index, CamerasApplication* app, QWidget* parent)
    : QFrame(parent), m_app(app), m_camera(camera), m_index(index) {
  registerWidgetIcons();
  setAcceptDrops(true);
  m_updateAction = new QAction(QIcon(QStringLiteral(":/res/icons/update_icon.svg")), tr("Update camera"), this);

  m_nameLabel = new ToviraClickableLabel(this);
  m_nameLabel->setCursor(Qt::IBeamCursor);
  m_nameLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  m_thumbnail = new ToviraCameraThumbnail(this);

  m_updateButton = new QToolButton(this);
  m_updateButton->setDefaultAction(m_updateAction);
  m_deleteButton = new ToviraDeleteToolButton(this);
  for (QToolButton* button : {m_updateButton, static_cast<QToolButton*>(m_deleteButton)}) {
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setProperty("tighter", true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setIconSize(QSize(kButtonSize, kButtonSize));
  }

  m_nameEdit = new QLineEdit(camera ? camera->objectName() : QString(), this);
  m_nameEdit->hide();

  // Needs m_thumbnail as the chooser's parent, and has to run before setSelected, which enables or
  // disables the chooser.
  rebuildSceneStateChooser();

  auto* grid = new QGridLayout(this);
  grid->setSpacing(kLayoutSpacing);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->addWidget(m_thumbnail, 1, 0, 2, 2);
  grid->addWidget(m_updateButton, 1, 2, Qt::AlignCenter);
  grid->addWidget(m_deleteButton, 2, 2, Qt::AlignCenter);
  // Label and edit field share one cell; renaming swaps which of them is visible.
  grid->addWidget(m_nameLabel, 3, 0, 1, 3);
  grid->addWidget(m_nameEdit, 3, 0, 1, 3);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

  connect(m_nameLabel, &ToviraClickableLabel::doubleClicked, this, &ToviraCameraWidget::startRename);
  connect(m_nameEdit, &QLineEdit::editingFinished, this, &ToviraCameraWidget::finishRename);
  connect(m_thumbnail, &ToviraClickableLabel::clicked, this, [this] {
    if (m_camera) m_app->onCamLoad(m_camera, false);
  });
  connect(m_thumbnail, &ToviraClickableLabel::doubleClicked, this, [this] {
    if (m_camera) m_app->onCamLoad(m_camera, true);
  });
  connect(m_thumbnail, &ToviraCameraThumbnail::dragStarted, this, &ToviraCameraWidget::startDrag);
  // The index of the card's making, not a later one.
  connect(m_updateAction, &QAction::triggered, this, [this, index] {
    if (!m_camera) return;
    m_app->onCamOverwrite(m_camera);
    showDeleteButtonFor(index);
  });
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, [this] {
    // The group is read from the camera at the click, so a card moved since its making still names
    // the list it is in.
    if (m_camera) emit cameraDeleted(m_camera, m_camera->groupIndex);
  });
  if (camera) {
    connect(camera, &QObject::objectNameChanged, this, [this](const QString& name) {
      // Rebuilds the whole label from the new name, so the place prefix survives a rename.
      setIndex(m_index);
      m_thumbnail->setToolTip(name);
    });
    connect(camera, &CameraConfig::thumbnailUpdated, this, &ToviraCameraWidget::onThumbnailUpdated);
    connect(camera, &CameraConfig::sceneStateUpdated, this, &ToviraCameraWidget::onSceneStateUpdated);
  }

  onThumbnailUpdated(camera ? camera->thumbnail : QPixmap());
  setIndex(index);
  setSelected(false);
}

CameraConfig* ToviraCameraWidget::camera() const { return m_camera; }

void ToviraCameraWidget::rebuildSceneStateChooser() {
  delete m_chooser;
  m_chooser = new ToviraSceneStatesChooserWidget(m_camera ? m_camera->sceneStateIndex : -1,
                                                 m_app ? m_app->panelsApplication() : nullptr, m_thumbnail);
  connect(m_chooser, &ToviraSceneStatesChooserWidget::sceneStateChanged, this, [this](int ssIdx) {
    // resizeEvent sizes only the chooser in place at the time; one made later gets its size here.
    m_chooser->setFixedSize(m_thumbnail->width(), kChooserHeight);
    if (!m_camera) return;
    m_camera->sceneStateIndex = ssIdx;
    m_app->setThumbnailPendingSlot(m_camera);
  });
}

void ToviraCameraWidget::onSceneStateUpdated(int index) {
  // The chooser shows no index it was not made with: a new one shows it,
  // reported as if picked.
  rebuildSceneStateChooser();
  // A child made after its parent is on screen stays hidden until it is shown explicitly.
  m_chooser->show();
  // Runs the lambda connected in rebuildSceneStateChooser, which stores the index in the camera
  // and marks its thumbnail as pending.
  emit m_chooser->sceneStateChanged(index);
}

void ToviraCameraWidget::onThumbnailUpdated(const QPixmap& pixmap) {
  m_thumbnail->setPixmap(pixmap.isNull() ? placeholderThumbnail() : pixmap);
  // Two keys or more count as a recording and get the red border; setIndex uses the same limit to
  // switch off updating.
  const bool recorded = m_camera && m_camera->keys.size() >= 2;
  m_thumbnail->setStyleSheet(recorded ? QStringLiteral("QLabel { border: 1px solid red; }")
                                      : QStringLiteral("QLabel { border: none; }"));
}

void ToviraCameraWidget::showDeleteButtonFor(int index) {
  m_deleteButton->setVisible(m_camera && showsDeleteButton(*m_camera, index));
}

void ToviraCameraWidget::setIndex(int index) {
  m_index = index;
  showDeleteButtonFor(index);
  if (!m_camera) return;
  m_updateButton->setEnabled(m_camera->keys.size() < 2);
  m_updateAction->setEnabled(m_camera->keys.size() < 2);
  QString prefix;
  // An ungrouped camera at 0 shows [Home], index 5 shows [F5], index 12 shows [F12], and from 13
  // on the name stands alone.
  if (index == 0 && m_camera->groupIndex == -1)
    prefix = QStringLiteral("[Home] ");
  else if (index <= kLastShortcutIndex)
    prefix = QStringLiteral("[F%1] ").arg(index);
  m_nameLabel->setText(prefix + m_camera->objectName());
  m_nameLabel->setToolTip(m_camera->sceneCameraIndex < 0 ? tr("Double-click to rename")
                                                         : tr("Can't rename zvscene camera"));
}

void ToviraCameraWidget::setSelected(bool selected) {
  // QLabel derives from QFrame, so the card's QFrame rule below also reaches its labels; the name
  // label therefore sets its own background.
  m_nameLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: %2; background-color: none; }")
                                 .arg(cardColourName(selected ? QPalette::Highlight : QPalette::Text),
                                      selected ? QStringLiteral("bold") : QStringLiteral("normal")));
  setStyleSheet(QStringLiteral("QFrame { background-color: %1; } QFrame:hover { background-color: %2; }")
                    .arg(selected ? QStringLiteral("#364951") : QStringLiteral("none"), QStringLiteral("#364951")));
  // Only the selected card lets the user pick a scene state.
  m_chooser->setEnabled(selected);
}

void ToviraCameraWidget::setDropIndicator(int indicator) {
  // Drag moves arrive in quick succession, so an unchanged indicator must not set the style sheet
  // again. 1 marks the top edge, 2 the bottom edge and 0 neither.
  if (indicator == m_dropIndicator) return;
  m_dropIndicator = indicator;
  const QString c = cardColourName(QPalette::Highlight);
  if (indicator == 1)
    setStyleSheet(QStringLiteral("ToviraCameraWidget { border-top: 2px solid ") + c + QStringLiteral("; border-radius: 0; }"));
  else if (indicator == 2)
    setStyleSheet(QStringLiteral("ToviraCameraWidget { border-bottom: 2px solid ") + c +
                  QStringLiteral("; border-radius: 0; }"));
  else
    setStyleSheet(QStringLiteral("ToviraCameraWidget { border: none; }"));
}

void ToviraCameraWidget::resizeEvent(QResizeEvent* event) {
  // Spans from the thumbnail's left edge to the update button's right edge plus the spacing:
  // thumbnail at 2 and a 24 wide button at 100 give 100 + 24 - 2 + 2 = 124.
  const int w = m_updateButton->x() + m_updateButton->width() - m_thumbnail->x() + kLayoutSpacing;
  m_nameLabel->setFixedSize(w, 16);
  m_nameEdit->setFixedWidth(w);
  m_chooser->setFixedSize(m_thumbnail->width(), kChooserHeight);
  QFrame::resizeEvent(event);
}

void ToviraCameraWidget::startRename() {
  if (!m_camera || m_camera->sceneCameraIndex >= 0) return;
  m_nameLabel->hide();
  m_nameEdit->show();
}

void ToviraCameraWidget::finishRename() {
  const QString text = m_nameEdit->text();
  // Empty or unchanged text keeps the old name. The label is not set here; it follows when the
  // camera reports objectNameChanged.
  if (m_camera && !text.isEmpty() && text != m_camera->objectName()) m_app->onCamRename(m_camera, text);
  m_nameLabel->show();
  m_nameEdit->hide();
}

void ToviraCameraWidget::startDrag() {
  if (!m_camera) return;
  auto* data = new ToviraMimeData;
  data->setText(m_camera->objectName());
  // The group index travels with the drag, and the panel later uses it to find the list the card
  // has to be taken from.
  data->setCamera(m_camera, m_camera->groupIndex);
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->setPixmap(m_camera->thumbnail);
  // Blocks until the drag ends, and a drop on this panel is handled inside the call. The card may
  // have another parent afterwards, so nothing follows.
  drag->exec(Qt::MoveAction);
}

// -1 means that the data carries no camera, so the drag is not one of a card.
int draggedCameraIndex(CamerasApplication* app, const QMimeData* data) {
  CameraConfig* camera = data ? ToviraMimeData::camera(*data) : nullptr;
  if (!camera) return -1;
  return app->cameraGroupsList().indexOf(camera);
}

bool ToviraCameraWidget::dropSide(const QMimeData* data, int y, bool& above) const {
  CameraConfig* dragged = ToviraMimeData::camera(*data);
  const int g = draggedCameraIndex(m_app, data);
  const int draggedGroup = ToviraMimeData::groupIndex(*data);
  // Card 0 never reports above, so a drop on the home camera lands behind it. For the others the
  // upper half counts as above: at height 100, y = 49 is above and 50 is below.
  above = false;
  if (m_index != 0) {
    if (dragged == m_camera) return false;
    above = y < height() / 2;
  }
  // Neighbours in one group would keep their order: camera 3 dropped above card 4 changes nothing.
  // Across groups the same numbers do mean a move, for instance from the last ungrouped place to
  // the front of group 0.
  const bool sameGroup = m_camera && draggedGroup == m_camera->groupIndex;
  if (above && g == m_index - 1 && sameGroup) return false;
  if (!above && g == m_index + 1 && sameGroup) return false;
  return true;
}

void ToviraCameraWidget::dragEnterEvent(QDragEnterEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g < 0) return event->ignore();
  // Sent before the home check, so dragging the home camera still scrolls the list although no
  // card accepts it.
  emit requestScroll();
  if (g == 0) return event->ignore();  // the home camera stays first
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void ToviraCameraWidget::dragMoveEvent(QDragMoveEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g < 0) return;
  emit requestScroll();
  bool above = false;
  // Refusing the move also removes the border, so no edge is marked where a drop would do nothing.
  if (g == 0 || !dropSide(event->mimeData(), event->pos().y(), above)) {
    setDropIndicator(0);
    return event->ignore();
  }
  setDropIndicator(above ? 1 : 2);
  event->accept();
}

void ToviraCameraWidget::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropIndicator(0);
  QFrame::dragLeaveEvent(event);
}

void ToviraCameraWidget::focusOutEvent(QFocusEvent* event) {
  setDropIndicator(0);
  QFrame::focusOutEvent(event);
}

void ToviraCameraWidget::dropEvent(QDropEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g < 0) return;
  if (g == 0 || !m_camera) {
    setDropIndicator(0);
    return event->ignore();
  }
  bool above = false;
  // Only the side is used; the result is not needed, because putting a card back beside its
  // neighbour leaves the order as it was.
  dropSide(event->mimeData(), event->pos().y(), above);
  // Qt sends no leave event after a drop, so the border has to be cleared here.
  setDropIndicator(0);
  event->acceptProposedAction();
  // Last: the panel may move this card away.
  emit cameraGroupChanged(ToviraMimeData::groupIndex(*event->mimeData()), ToviraMimeData::camera(*event->mimeData()),
                          m_camera->groupIndex, m_camera, above);
}

void requestCameraListScroll(ToviraCameraGroupsList& list, QWidget* widget) {
  // At exactly 150 ms the request is still dropped; at 151 it is served and the clock starts
  // again.
  if (list.scrollTimerElapsed() <= kScrollThrottleMs) return;
  list.onRequestScroll(widget);
  list.restartScrollTimer();
}

void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraWidget* card) {
  // The card is also the context object, so the connection ends with it and the captured pointer
  // cannot outlive it. list is held by reference and has to outlive the card.
  QObject::connect(card, &ToviraCameraWidget::requestScroll, card, [&list, card] { requestCameraListScroll(list, card); },
                   Qt::DirectConnection);
}

void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraGroup* group) {
  QObject::connect(group, &ToviraCameraGroup::requestScroll, group,
                   [&list, group] { requestCameraListScroll(list, group); }, Qt::DirectConnection);
}

void showInCameraList(QScrollArea& area, QWidget* widget) {
  // For a group only its header is brought into view, since the whole group can be taller than the
  // visible area.
  if (auto* group = qobject_cast<ToviraCameraGroup*>(widget)) widget = group->header();
  area.ensureWidgetVisible(widget, kScrollMargin, kScrollMargin);
}
