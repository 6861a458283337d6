/*
 * Observes events without consuming them: the filter returns false throughout, so delivery goes on
 * as usual.
 */
#include "app/shell/trace_stop_on_input.h"

#include <QMouseEvent>
#include <QTabletEvent>

#include "zvdx/core/tovira_core.h"

bool TraceStopOnInput::stopsTrace(const QEvent& event) {
  switch (event.type()) {
    case QEvent::KeyPress:
    // Qt sends this ahead of a key press, so keys that end up as shortcuts count too.
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
      return true;
    case QEvent::MouseMove:
      return static_cast<const QMouseEvent&>(event).buttons() != Qt::NoButton;
    case QEvent::TabletMove:
      return static_cast<const QTabletEvent&>(event).buttons() != Qt::NoButton;
    default:
      return false;
  }
}

bool TraceStopOnInput::eventFilter(QObject*, QEvent* event) {
  if (!event) return false;
  // spontaneous() holds for events from the window system, so those the program posts itself do
  // not wake the tick.
  if (event->spontaneous() && m_wake) m_wake();
  if (m_stops && stopsTrace(*event)) zvdx::ToviraCore::requestTraceStop();
  return false;
}
