/*
 * Turns left-button releases inside the label, and double clicks with whatever button, into
 * signals before QLabel handles the event.
 */
#include "app/props/tovira_widgets.h"

#include <QMouseEvent>

void ToviraClickableLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->pos())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

void ToviraClickableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  emit doubleClicked();
  QLabel::mouseDoubleClickEvent(e);
}
