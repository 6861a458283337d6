#pragma once
// The list of the scene-states panel: one item per scene state. It tells
// when the mouse leaves it, and the scene's own states are not renamed by
// a double click.
#include <QListWidget>

class ToviraSceneStatesListWidget : public QListWidget {
  Q_OBJECT

 public:
  using QListWidget::QListWidget;

 signals:
  void leave();

 protected:
  void leaveEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
