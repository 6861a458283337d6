/*
 * Shows one group of camera widgets as a header row above an indented list that can be folded
 * away, renamed, deleted and given cameras by drag and drop. A filter on the name label tells a
 * click from a double-click, and the header turns these into folding or renaming. The header only
 * signals folding and deletion; the group hides its list or passes the request on with its own
 * pointer. Header and group work from an index into a shared list of groups, so setIndex() has to
 * follow each change of position.
 */
#include "app/cameras/tovira_camera_group.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QStackedWidget>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "ui/widgets/tovira_clickable_label.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/widget_icons.h"

namespace {

// The colour comes out as #rrggbb, a form that style sheets accept.
QString headerColourName(QPalette::ColorRole role) { return toviraPalette().color(role).name(); }

}  // namespace

// The wait is a little longer than the system's double-click time, 550 ms for 500, so a second
// press can still cancel the click. The timer repeats, so clickTrigger() has to stop it.
ClickAndDoubleClickFilter::ClickAndDoubleClickFilter(QObject* watched)
    : QObject(watched), m_timer(this), m_watched(watched) {
  m_timer.setInterval(int(QApplication::doubleClickInterval() * 1.1));
  m_timer.setSingleShot(false);
  connect(&m_timer, &QTimer::timeout, this, &ClickAndDoubleClickFilter::clickTrigger);
  watched->installEventFilter(this);
}

// A release of the pressed button starts the wait instead of reporting a click. Qt sends the
// second press as a double-click event, which stops the timer and clears the button, so the
// release that follows matches nothing and starts no new wait. Events still go on to the label, as
// the base class returns false.
bool ClickAndDoubleClickFilter::eventFilter(QObject* object, QEvent* event) {
  if (object == m_watched) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        m_pendingButton = int(static_cast<QMouseEvent*>(event)->button());
        break;
      case QEvent::MouseButtonRelease:
        if (int(static_cast<QMouseEvent*>(event)->button()) == m_pendingButton && !m_timer.isActive())
          m_timer.start();
        break;
      case QEvent::MouseButtonDblClick:
        if (int(static_cast<QMouseEvent*>(event)->button()) == m_pendingButton) {
          m_timer.stop();
          emit doubleClicked();
          m_pendingButton = 0;
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(object, event);
}

void ClickAndDoubleClickFilter::clickTrigger() {
  m_timer.stop();
  emit clicked();
  m_pendingButton = 0;
}

ToviraCameraGroupControl::ToviraCameraGroupControl(QString name, QVector<ToviraCameraGroup*>* groups, int index,
                                                   int sceneStateIndex, CamerasApplication* app, QWidget* parent)
    : QFrame(parent), index(index), sceneStateIndex(sceneStateIndex), m_groups(groups), m_app(app) {
  registerWidgetIcons();
  m_collapsedIcon = QIcon(QStringLiteral(":/res/icons/right_arrow_blue.svg")).pixmap(12, 12);
  m_expandedIcon = QIcon(QStringLiteral(":/res/icons/down_arrow_blue.svg")).pixmap(12, 12);
  m_tooltipSuffix = tr("\nDouble-click to rename");
  // The index is already set at this point, which lets the check skip this group's own slot.
  makeUniqueName(name);
  m_name = name;

  auto* row = new QHBoxLayout(this);
  row->setSpacing(2);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSizeConstraint(QLayout::SetMinimumSize);

  m_nameStack = new QStackedWidget(this);
  m_nameLabel = new ToviraClickableLabel(m_nameStack);
  m_nameLabel->setCursor(Qt::IBeamCursor);
  m_nameLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(headerColourName(QPalette::Text)));
  // A filter that is already a direct child of the label is reused; otherwise the label becomes
  // the owner of a new one.
  m_filter = m_nameLabel->findChild<ClickAndDoubleClickFilter*>(QString(), Qt::FindDirectChildrenOnly);
  if (!m_filter) m_filter = new ClickAndDoubleClickFilter(m_nameLabel);
  m_nameEdit = new QLineEdit(m_nameStack);
  m_nameStack->addWidget(m_nameLabel);
  m_nameStack->addWidget(m_nameEdit);
  setName(m_name);
  m_nameStack->setCurrentWidget(m_nameLabel);

  auto* groupIcon = new QLabel(this);
  groupIcon->setPixmap(QIcon(QStringLiteral(":/res/icons/browse.svg")).pixmap(18, 18));
  m_arrowLabel = new QLabel(this);
  m_arrowLabel->setPixmap(m_expandedIcon);

  m_sceneStateChooser =
      new ToviraSceneStatesChooserWidget(sceneStateIndex, app ? app->panelsApplication() : nullptr, this);
  m_deleteButton = new ToviraDeleteToolButton(this);
  m_deleteButton->setFixedSize(kDeleteButtonSize, kDeleteButtonSize);
  m_deleteButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_deleteButton->setStyleSheet(QStringLiteral("padding: 2"));
  m_deleteButton->setIconSize(QSize(kDeleteButtonSize, kDeleteButtonSize));

  row->addWidget(m_arrowLabel);
  row->addWidget(groupIcon);
  row->addWidget(m_nameStack);
  row->addStretch();
  row->addWidget(m_sceneStateChooser);
  row->addWidget(m_deleteButton);

  setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(headerColourName(QPalette::Light)));

  connect(m_filter, &ClickAndDoubleClickFilter::doubleClicked, this, &ToviraCameraGroupControl::onGroupNameStartEdit);
  connect(m_filter, &ClickAndDoubleClickFilter::clicked, this, &ToviraCameraGroupControl::onToggleGroupVisibility);
  connect(m_nameEdit, &QLineEdit::editingFinished, this, &ToviraCameraGroupControl::onGroupNameEditingFinished);
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, &ToviraCameraGroupControl::deleteGroup);
  // The constructor's parameter has the same name as the field, so this-> is needed to reach the
  // field.
  connect(m_sceneStateChooser, &ToviraSceneStatesChooserWidget::sceneStateChanged, this,
          [this](int state) { this->sceneStateIndex = state; });
}

void ToviraCameraGroupControl::mouseReleaseEvent(QMouseEvent* event) {
  // The name label's clicks wait for its filter; the rest of the row toggles at once.
  if (event->button() == Qt::LeftButton) onToggleGroupVisibility();
  QFrame::mouseReleaseEvent(event);
}

void ToviraCameraGroupControl::onToggleGroupVisibility() {
  m_expanded = !m_expanded;
  m_arrowLabel->setPixmap(m_expanded ? m_expandedIcon : m_collapsedIcon);
  setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(headerColourName(QPalette::Light)));
  emit toggleGroupVisibility();
}

// Editing starts from m_name because the label may hold a shortened text. The focus matters too:
// losing it is one of the ways editingFinished gets sent.
void ToviraCameraGroupControl::onGroupNameStartEdit() {
  m_nameEdit->setText(m_name);
  m_nameEdit->selectAll();
  m_nameEdit->setFocus();
  m_nameEdit->setStyleSheet(QStringLiteral("border: 1px solid %1;").arg(headerColourName(QPalette::Highlight)));
  m_nameStack->setCurrentWidget(m_nameEdit);
}

// This can run twice for one edit, on Enter and again when the field loses focus. The second run
// arrives at the same unique name, finds it already set and changes nothing.
void ToviraCameraGroupControl::onGroupNameEditingFinished() {
  QString text = m_nameEdit->text();
  makeUniqueName(text);
  const bool known = m_groups && index >= 0 && index < m_groups->size();
  if (!known || text != (*m_groups)[index]->header()->name()) setName(text);
  m_nameStack->setCurrentWidget(m_nameLabel);
}

// Numbers are added to the original text, so they don't pile up: if Shot and Shot #2 are taken,
// Shot becomes Shot #3. The header leaves itself out, by slot and by pointer, so keeping its own
// name is no clash. Without a list the name stays as it is.
void ToviraCameraGroupControl::makeUniqueName(QString& name) const {
  if (!m_groups) return;
  const QString original = name;
  for (int c = 2;; ++c) {
    bool taken = false;
    for (int i = 0; i < m_groups->size() && !taken; ++i) {
      const ToviraCameraGroup* group = (*m_groups)[i];
      taken = i != index && group && group->header() && group->header() != this && group->header()->name() == name;
    }
    if (!taken) return;
    name = original + QStringLiteral(" #%1").arg(c);
  }
}

// The label gets a version cut to kNameWidth pixels, while m_name and the tooltip keep the full
// text.
void ToviraCameraGroupControl::setName(const QString& name) {
  m_name = name;
  m_nameLabel->setToolTip(name + m_tooltipSuffix);
  m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, kNameWidth));
  m_nameLabel->adjustSize();
}

ToviraCameraGroup::ToviraCameraGroup(const QString& name, QVector<ToviraCameraGroup*>* groups, int index,
                                     int sceneStateIndex, CamerasApplication* app, QWidget* parent)
    : QWidget(parent), m_index(index), m_app(app) {
  setAcceptDrops(true);
  m_control = new ToviraCameraGroupControl(name, groups, index, sceneStateIndex, app, this);
  m_cardList = new ToviraCameraWidgetsList(index, app, this);
  relayout();
  connect(m_control, &ToviraCameraGroupControl::toggleGroupVisibility, this,
          &ToviraCameraGroup::onToggleCameraWidgetsVisibility);
  // The header's signal carries no group, so the pointer is added here; the direct connection
  // makes this happen before the header's emit returns.
  connect(m_control, &ToviraCameraGroupControl::deleteGroup, this, [this] { emit deleteGroup(this); },
          Qt::DirectConnection);
}

// Three copies of the index change together: the header checks names with it, the list gets it for
// its own use, and drops report it as their target.
void ToviraCameraGroup::setIndex(int index) {
  m_index = index;
  m_control->index = index;
  m_cardList->setGroupIndex(index);
}

// The old layout must go first, since Qt refuses a second one on the same widget. Deleting it
// leaves the header and list alive, as they are children of the group.
void ToviraCameraGroup::relayout() {
  delete layout();
  auto* grid = new QGridLayout(this);
  grid->setSpacing(4);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(m_control, 0, 0, 1, 2);
  grid->addItem(new QSpacerItem(12, 0), 1, 0);
  grid->addWidget(m_cardList, 1, 1);
}

// isHidden() reads the list's own state, while isVisible() would also be false under a hidden
// parent. The arrow flips separately in the header, so hiding the list by another path would put
// the two out of step.
void ToviraCameraGroup::onToggleCameraWidgetsVisibility() { m_cardList->setVisible(m_cardList->isHidden()); }

// An index of 0 still asks for scrolling but is refused; only a positive one is accepted.
void ToviraCameraGroup::dragEnterEvent(QDragEnterEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g < 0) return event->ignore();
  emit requestScroll();
  if (g == 0) return event->ignore();
  event->accept();
}

void ToviraCameraGroup::dragMoveEvent(QDragMoveEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g < 0) return;
  emit requestScroll();
  // What the enter refused the move does not take either.
  if (g == 0) return event->ignore();
  event->accept();
}

void ToviraCameraGroup::dragLeaveEvent(QDragLeaveEvent*) {}

// The index is checked again from the drop's own data. Nothing is moved here: the signal hands
// over the camera, the group index from the data and this group's index.
void ToviraCameraGroup::dropEvent(QDropEvent* event) {
  const int g = draggedCameraIndex(m_app, event->mimeData());
  if (g <= 0) return event->ignore();
  event->acceptProposedAction();
  emit cameraDropped(ToviraMimeData::camera(*event->mimeData()), ToviraMimeData::groupIndex(*event->mimeData()),
                     m_index);
}
