#pragma once
// What the preferences dialog needs of the application, which implements
// it: the link service that keeps a widget and a renderer property in step,
// the information box, and the address of the feedback program's page.
#include <QString>

class QLabel;
class QWidget;
namespace zvdx {
class Property;
}

class PrefsDialogApplication {
 public:
  virtual ~PrefsDialogApplication() = default;

  // The widget (kind 2 check box, 5 floating-point spin box, 8 integer spin
  // box) shows the property, follows its changes and writes user edits.
  virtual void linkPropertyWidget(int kind, QLabel* label, QWidget* widget, int flags,
                                  zvdx::Property* property) = 0;
  // A modal box with QMessageBox::StandardButtons and a kind (1 information,
  // 2 warning, 3 alert, 4 question); the pressed button.
  virtual int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                                int kind) = 0;
  // The page behind "Learn More..."; empty when none is configured.
  virtual QString feedbackProgramAddress() const = 0;
};
