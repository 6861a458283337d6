#pragma once
// What the dialogs need of the application, which implements it: the
// message layer's boxes (printed and answered where there is no user).
#include <QString>

class QWidget;

class DialogsApplication {
 public:
  // A modal box of the kind (1 information, 2 warning, 3 alert, 4
  // question) with the standard buttons (QMessageBox::StandardButtons);
  // the pressed button's value.
  virtual int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                                int kind) = 0;

 protected:
  ~DialogsApplication() = default;
};
