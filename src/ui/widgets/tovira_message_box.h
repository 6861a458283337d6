#pragma once
// The application's message box: its own icons, button texts and styles, a
// dark title bar, and one answer, the standard-button value of the button
// that was pressed. It has no mode without a user of its own; the message
// layer of the application decides whether a box opens at all.
#include <QMessageBox>

class QPushButton;

class ToviraMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  // kind: 1 information, 2 warning, 3 alert, 4 question, anything else no
  // icon. buttons: a bit-or of QMessageBox::StandardButton values.
  ToviraMessageBox(int kind, const QString& title, const QString& text, int buttons, QWidget* parent = nullptr);

  // Adds the known standard buttons of the set as push buttons of the box,
  // in a fixed order, with the application's texts, object names and roles.
  static void setupButtons(QMessageBox* box, int buttons);
  // Adds a button the caller made; clicking it answers `value`.
  static void addButton(QMessageBox* box, QPushButton* button, int value, ButtonRole role);

  // The value a button added by the two functions above answers, or 0.
  static int buttonValue(const QAbstractButton* button);
  // The standard buttons that setupButtons added to the box, as a bit set.
  static int standardButtonSet(const QMessageBox* box);

  int kind() const { return m_kind; }

  // Asks for the dark title bar first, then opens the box window-modal.
  void open() override;

  // The value of the last button clicked; Close until one is.
  int pressedButton = QMessageBox::Close;

 private:
  int m_kind = 0;
};
