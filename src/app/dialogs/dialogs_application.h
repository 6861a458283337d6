#pragma once
// What the dialogs need of the application, which implements it and
// installs it once: the message layer's boxes and whether anybody can
// answer a window at all. Without an installed application a box is not
// shown and answers Close, and a user is assumed.
#include <QString>

class QWidget;

class DialogsApplication {
 public:
  virtual ~DialogsApplication() = default;
  // A message box (kind 1 information, 2 warning, 3 alert, 4 question) with
  // these QMessageBox::StandardButtons: the button pressed.
  virtual int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                                int kind) = 0;
  // False under the console wrapper, on the offscreen platform or without a
  // display, unless a test chose the user.
  virtual bool userCanAnswer() const = 0;
};

DialogsApplication* dialogsApplication();
// Not owned; null uninstalls.
void setDialogsApplication(DialogsApplication* application);
