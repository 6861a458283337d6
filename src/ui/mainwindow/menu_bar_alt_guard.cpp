#include "ui/mainwindow/menu_bar_alt_guard.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

MenuBarAltGuard::MenuBarAltGuard(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

MenuBarAltGuard::~MenuBarAltGuard() {
  if (qApp) qApp->removeEventFilter(this);
}

bool MenuBarAltGuard::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Alt || key->isAutoRepeat()) break;
      m_altDown = true;
      m_mouseUsed = QGuiApplication::mouseButtons() != Qt::NoButton;
      m_pressPosition = QCursor::pos();
      m_focusAtPress = QApplication::focusWidget();
      // The menu bar's filter went in on this press: this one goes before
      // it again, so that it sees the release first.
      qApp->installEventFilter(this);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      if (m_altDown) m_mouseUsed = true;
      break;
    case QEvent::MouseMove:
      if (m_altDown && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) m_mouseUsed = true;
      break;
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Alt || key->isAutoRepeat() || !m_altDown) break;
      m_altDown = false;
      if (m_mouseUsed || QGuiApplication::mouseButtons() != Qt::NoButton || QCursor::pos() != m_pressPosition) {
        // What a menu bar takes as "the Alt press was not alone": it lets
        // the release go by.
        QEvent used(QEvent::ActivationChange);
        QCoreApplication::sendEvent(this, &used);
        // Should the menu bar have taken the keyboard all the same (its
        // filter saw the release first), it gives it back: losing the focus
        // ends its keyboard mode.
        const QPointer<QWidget> focused = m_focusAtPress;
        QTimer::singleShot(0, this, [this, focused] {
          auto* bar = qobject_cast<QWidget*>(parent());
          if (bar && QApplication::focusWidget() == bar && focused && focused != bar)
            focused->setFocus(Qt::OtherFocusReason);
        });
      }
      break;
    }
    default:
      break;
  }
  return false;
}
