#pragma once
// Keeps an Alt press that went with a mouse drag from arming the menu bar.
// Qt's menu bar takes the keyboard when Alt is released with no mouse event
// since its press. A drag in the viewport sends such events; but a window
// manager that binds Alt with a button (openbox lowers the window on
// Alt+middle and moves or resizes it on Alt+left or Alt+right drags) takes
// the button and the motion itself, and the program sees only the Alt key
// and the pointer somewhere else afterwards.
#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

class MenuBarAltGuard : public QObject {
 public:
  // Watches the application's events for as long as it lives.
  explicit MenuBarAltGuard(QObject* parent);
  ~MenuBarAltGuard() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Since the Alt press: a button, a drag or the pointer somewhere else.
  bool altWentWithTheMouse() const;

  bool m_altDown = false;
  // Of the Alt press under way, or of the last one once released.
  bool m_mouseUsed = false;
  QPoint m_pressPosition;
  QPointer<QWidget> m_focusAtPress;
};
