#include "app/panels/tovira_scene_states_list_widget.h"

#include <QMouseEvent>

#include "app/panels/tovira_sub_state_widget.h"

void ToviraSceneStatesListWidget::leaveEvent(QEvent* event) {
  emit leave();
  QWidget::leaveEvent(event);
}

void ToviraSceneStatesListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidgetItem* item = itemAt(event->pos());
  if (item && isProtectedStateName(item->text())) return;
  // The standard handling emits itemDoubleClicked itself and then starts
  // the in-place editor.
  QListWidget::mouseDoubleClickEvent(event);
}
