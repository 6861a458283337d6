#pragma once
// Tool buttons of the window's bars: the status strip's counter button and
// the factory of plain tool buttons for an action.
#include <QToolButton>

class QAction;

// Shows a count as its text beside its icon, and asks for no more room than
// the two take: the icon's height, and its width plus the text's.
class WarningCounterButton : public QToolButton {
  Q_OBJECT

 public:
  WarningCounterButton();

  QSize sizeHint() const override;
};

// A new button without parent for `action` (its default action), with icons
// of `iconSize`.
QToolButton* makeToolButton(QAction* action, QSize iconSize);
