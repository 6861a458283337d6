#pragma once
// The base of the application's dialogs: a dark title bar when made and
// each time it is opened.
#include <QDialog>

class ToviraDarkDialog : public QDialog {
  Q_OBJECT

 public:
  // No window flags of its own; the native window is made here so that it
  // gets the dark title bar from the start.
  explicit ToviraDarkDialog(QWidget* parent = nullptr);

  // Asks for the dark title bar again, then opens the dialog window-modal
  // as QDialog::open does.
  void open() override;
};
