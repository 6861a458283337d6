/*
 * Sets up tool buttons, one of which measures its current text for its size hint.
 */
#include "ui/widgets/tovira_tool_buttons.h"

#include <QAction>
#include <QFontMetrics>

WarningCounterButton::WarningCounterButton() { setToolButtonStyle(Qt::ToolButtonTextBesideIcon); }

QSize WarningCounterButton::sizeHint() const {
  const QSize icon = iconSize();
  // A text of several lines counts by its widest line.
  return {icon.width() + QFontMetrics(font()).size(0, text()).width(), icon.height()};
}

QToolButton* makeToolButton(QAction* action, QSize iconSize) {
  auto* button = new QToolButton;
  button->setDefaultAction(action);
  button->setIconSize(iconSize);
  return button;
}
