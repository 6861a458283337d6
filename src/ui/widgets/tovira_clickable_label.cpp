#include "ui/widgets/tovira_clickable_label.h"

#include <QMouseEvent>

void ToviraClickableLabel::mousePressEvent(QMouseEvent*) {
  if (!clickOnRelease) emit clicked();
  m_pressed = true;
}

void ToviraClickableLabel::mouseReleaseEvent(QMouseEvent*) {
  // A press elsewhere that is released here never set the flag.
  if (clickOnRelease && m_pressed) emit clicked();
  m_pressed = false;
}

void ToviraClickableLabel::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }
