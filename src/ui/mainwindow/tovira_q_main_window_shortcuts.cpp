// The window's actions of numbered commands, through which the configured
// shortcuts reach the menus and tool bars.
#include <QAction>

#include "app/dialogs/shortcut_keys.h"
#include "ui/mainwindow/tovira_q_main_window.h"

namespace {

constexpr int kLightGizmosCommand = 56;

}  // namespace

void ToviraQMainWindow::registerCommandAction(int id, QAction* action) {
  if (action) m_commandActions.insert(id, action);
}

void ToviraQMainWindow::registerMenuBarCommandActions() {
  // Fullscreen, Flip Up Axis, Frame Selected, Select Parent, Record Camera
  // Movement, Quick Record Viewport, the four undo entries, the auto-update
  // switch and High Quality Render.
  for (int id : {9, 11, 16, 20, 21, 22, 30, 31, 32, 33, 34, 36}) registerCommandAction(id, action(id));
}

void ToviraQMainWindow::applyShortcutToAction(int id, int code) {
  if (QAction* registered = m_commandActions.value(id, nullptr)) {
    setShortcutAndToolTip(registered, code);
    return;
  }
  // The check box shows the key; the application's keyboard handling runs it.
  if (id == kLightGizmosCommand && lightGizmosCheckBox) setShortcutAndToolTip(lightGizmosCheckBox, code);
}
