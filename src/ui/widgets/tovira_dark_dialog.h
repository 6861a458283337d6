#pragma once
// The base of the application's dialogs: opened with a dark title bar.
#include <QDialog>

class ToviraDarkDialog : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;

  // Asks for the dark title bar on the dialog's native window (made here
  // when it does not exist yet), then opens the dialog window-modal as
  // QDialog::open does.
  void open() override;
};
