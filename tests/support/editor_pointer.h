#pragma once
// The pointer as a user works the timeline editor: presses, moves and
// releases with modifiers, wheel turns, and the choice of an entry in the
// pop-up menu that a click opens (made from a timer while the menu runs).
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

#include "support/qt_settle.h"

namespace testsupport {

inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, modifiers);
  QApplication::sendEvent(widget, &event);
}
inline void press(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = {}) {
  sendMouse(widget, QEvent::MouseButtonPress, pos, button, button, modifiers);
}
// A move with the button held (or none: hovering).
inline void moveTo(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::LeftButton,
                   Qt::KeyboardModifiers modifiers = {}) {
  sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held, modifiers);
}
inline void hover(QWidget* widget, QPoint pos) { moveTo(widget, pos, Qt::NoButton); }
inline void release(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {}) {
  sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
}
inline void click(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  press(widget, pos, button);
  release(widget, pos, button);
}
// Pressed at `from`, moved there and beyond in steps of `step` pixels to
// `to`, released there.
inline void drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {},
                 int step = 4) {
  hover(widget, from);
  press(widget, from, Qt::LeftButton, modifiers);
  QPoint at = from;
  while (at != to) {
    const QPoint left = to - at;
    at += QPoint(std::max(-step, std::min(step, left.x())), std::max(-step, std::min(step, left.y())));
    moveTo(widget, at, Qt::LeftButton, modifiers);
  }
  release(widget, to, Qt::LeftButton, modifiers);
}

// One notch is 120; Qt's X11 platform reports an Alt turn horizontally.
inline void turnWheel(QWidget* widget, QPoint pos, QPoint angleDelta, Qt::KeyboardModifiers modifiers = {}) {
  QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), angleDelta, Qt::NoButton,
                    modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// What became of the entry asked for in the next menu: whether it was there
// and enabled, and every entry's text of the menu it was in.
struct PopupChoice {
  bool opened = false;
  bool found = false;
  bool enabled = false;
  QStringList entries;
};

inline void closePopups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// Runs `then` with the pop-up menu that opens next once it shows and has
// been drawn, polling the event loop every 10 ms for at most 30 s; for the
// test that looks at a menu while it runs modally.
inline void whenNextMenuShows(const std::function<void(QMenu*)>& then, int triesLeft = 3000) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu || !menu->isVisible()) {
    if (triesLeft > 0) QTimer::singleShot(10, [=] { whenNextMenuShows(then, triesLeft - 1); });
    return;
  }
  settleEvents();
  then(menu);
}

// Chooses the entry at the end of `path` (the titles of sub-menus first) in
// the pop-up menu that opens next, as the keyboard would; with `lookOnly`,
// or when the entry is missing or disabled, the menu closes with no choice.
inline void choosePopupEntry(const std::shared_ptr<PopupChoice>& choice, const QStringList& path,
                             bool lookOnly, int triesLeft) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu) {
    if (triesLeft > 0)
      QTimer::singleShot(10, [=] { choosePopupEntry(choice, path, lookOnly, triesLeft - 1); });
    return;
  }
  choice->opened = true;
  for (int i = 0; i < path.size(); ++i) {
    QAction* action = nullptr;
    choice->entries.clear();
    for (QAction* entry : menu->actions()) {
      if (!entry->isSeparator()) choice->entries << entry->text();
      if (!action && entry->text() == path[i]) action = entry;
    }
    if (!action) return closePopups();
    if (i + 1 < path.size()) {
      if (!action->menu()) return closePopups();
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Right);
      menu = action->menu();
      continue;
    }
    choice->found = true;
    choice->enabled = action->isEnabled();
    if (lookOnly || !action->isEnabled()) return closePopups();
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
  }
}
inline std::shared_ptr<PopupChoice> chooseInNextMenu(const QStringList& path, bool lookOnly = false) {
  auto choice = std::make_shared<PopupChoice>();
  QTimer::singleShot(0, [=] { choosePopupEntry(choice, path, lookOnly, 100); });
  return choice;
}

}  // namespace testsupport
