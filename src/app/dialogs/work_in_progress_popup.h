#pragma once
// A frameless note over a window while something runs on the GUI thread;
// the wait cursor shows for as long as the note exists.
#include <QWidget>

class WorkInProgressPopup : public QWidget {
  Q_OBJECT

 public:
  // Centred over `over` and shown at once.
  WorkInProgressPopup(const QString& text, QWidget* over);
  ~WorkInProgressPopup() override;
};
