#include "app/panels/tovira_scene_states_list_widget.h"

#include <QMouseEvent>

#include "app/panels/tovira_sub_state_widget.h"

void ToviraSceneStatesListWidget::leaveEvent(QEvent* event) {
  emit leave();
  QWidget::leaveEvent(event);
}

void ToviraSceneStatesListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidgetItem* item = itemAt(event->pos());
  if (!item) {
    QListWidget::mouseDoubleClickEvent(event);
    return;
  }
  if (isProtectedStateName(item->text())) return;
  // The first click of the two may have applied the state and rebuilt the
  // list, which makes the standard handling miss the item: the signal goes
  // out here, once, and the standard handling only opens the editor.
  emit itemDoubleClicked(item);
  const QSignalBlocker once(this);
  QListWidget::mouseDoubleClickEvent(event);
}
