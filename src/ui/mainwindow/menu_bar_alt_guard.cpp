#include "ui/mainwindow/menu_bar_alt_guard.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <xcb/xproto.h>

MenuBarAltGuard::MenuBarAltGuard(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
  qApp->installNativeEventFilter(this);
}

MenuBarAltGuard::~MenuBarAltGuard() {
  if (!qApp) return;
  qApp->removeNativeEventFilter(this);
  qApp->removeEventFilter(this);
}

bool MenuBarAltGuard::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
  if (eventType != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  // Press and release events share one layout.
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  m_keys[m_nextKey++ % m_keys.size()] = {key->time, key->detail, type == XCB_KEY_PRESS, {key->root_x, key->root_y}};
  return false;
}

std::optional<QPoint> MenuBarAltGuard::pointerOf(const QKeyEvent& key) const {
  const bool press = key.type() == QEvent::KeyPress;
  for (const NativeKey& k : m_keys)
    if (k.time == uint32_t(key.timestamp()) && k.keyCode == key.nativeScanCode() && k.press == press && k.keyCode)
      return k.root;
  return std::nullopt;
}

bool MenuBarAltGuard::altWentWithTheMouse(const QKeyEvent& release) const {
  if (m_mouseUsed || QGuiApplication::mouseButtons() != Qt::NoButton) return true;
  const std::optional<QPoint> root = pointerOf(release);
  if (m_pressRoot && root) return *root != *m_pressRoot;
  return QCursor::pos() != m_pressPosition;
}

bool MenuBarAltGuard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Alt || key->isAutoRepeat()) break;
      m_altDown = true;
      m_mouseUsed = QGuiApplication::mouseButtons() != Qt::NoButton;
      m_pressPosition = QCursor::pos();
      m_pressRoot = pointerOf(*key);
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
      m_mouseUsed = altWentWithTheMouse(*key);
      if (m_mouseUsed) {
        // What a menu bar takes as "the Alt press was not alone": it lets
        // the release go by.
        QEvent used(QEvent::ActivationChange);
        QCoreApplication::sendEvent(this, &used);
      }
      break;
    }
    case QEvent::FocusIn:
      // The menu bar takes the keyboard all the same (the release reached it
      // by another way, or late, after the window manager gave the focus
      // back): it gives it back, and losing the focus ends its keyboard mode.
      if (watched == parent() && static_cast<QFocusEvent*>(event)->reason() == Qt::MenuBarFocusReason &&
          (m_altDown ? m_mouseUsed || QCursor::pos() != m_pressPosition : m_mouseUsed)) {
        QTimer::singleShot(0, this, [this, focused = m_focusAtPress] {
          if (focused && QApplication::focusWidget() == parent()) focused->setFocus(Qt::OtherFocusReason);
        });
      }
      break;
    default:
      break;
  }
  return false;
}
