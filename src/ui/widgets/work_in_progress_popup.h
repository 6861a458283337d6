#pragma once
// The busy pop-up over a window while long work runs on the GUI thread: its
// text in the highlight colour, and the wait cursor until it is destroyed.
// Made up front and shown only once the work turns out to be long.
#include <QDialog>

class WorkInProgressPopup : public QDialog {
  Q_OBJECT

 public:
  // Not shown yet; no window flags of its own.
  WorkInProgressPopup(const QString& text, QWidget* parent);
  // Takes back the wait cursor that showCentered set.
  ~WorkInProgressPopup() override;

  // When not visible yet: opens it window-modal with its frame centred over
  // the parent, sets the wait cursor and draws it once (pending events
  // without user input), so that input waits while the work runs.
  void showCentered();

 private:
  bool m_cursorSet = false;
};
