#pragma once
// Keeps an Alt press that went with a mouse drag from arming the menu bar.
// Qt's menu bar takes the keyboard when Alt is released with no mouse event
// since its press. A drag in the viewport sends such events; but a window
// manager that binds Alt with a button (openbox lowers the window on
// Alt+middle and moves or resizes it on Alt+left or Alt+right drags) takes
// the button and the motion itself, and the program sees only the Alt key
// and the pointer somewhere else afterwards. Where the pointer was is read
// from the X key events themselves: a window busy with a frame handles the
// press only after the drag, when the live cursor has long moved on.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>

class QKeyEvent;
class QWidget;

class MenuBarAltGuard : public QObject, public QAbstractNativeEventFilter {
 public:
  // Watches the application's events for as long as it lives.
  explicit MenuBarAltGuard(QObject* parent);
  ~MenuBarAltGuard() override;

  bool eventFilter(QObject* watched, QEvent* event) override;
  // Notes the pointer of each X key event.
  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

 private:
  struct NativeKey {
    uint32_t time = 0;
    uint32_t keyCode = 0;
    bool press = false;
    QPoint root;
  };
  // Since the Alt press: a button, a drag or the pointer somewhere else.
  bool altWentWithTheMouse(const QKeyEvent& release) const;
  // The pointer on the screen when the X server made the key event, if its
  // X event came by.
  std::optional<QPoint> pointerOf(const QKeyEvent& key) const;

  bool m_altDown = false;
  // Of the Alt press under way, or of the last one once released.
  bool m_mouseUsed = false;
  QPoint m_pressPosition;
  std::optional<QPoint> m_pressRoot;
  QPointer<QWidget> m_focusAtPress;
  // The last X key events, newest at m_nextKey - 1.
  std::array<NativeKey, 16> m_keys{};
  size_t m_nextKey = 0;
};
