#pragma once
// Waiting in a widget test for what is already under way, instead of a fixed
// pause: the other threads have gone to sleep and every event posted so far
// (layouts, paints, queued signals, deferred deletes) has been handled.
#include <QCoreApplication>
#include <QEvent>

#include "support/wait_until.h"

namespace testsupport {

inline void settleEvents() {
  waitUntilOtherThreadsSleep();
  // Handling events may post more (a layout asks for a paint); a few rounds
  // see them through.
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Handles the window's events until `done` holds or the deadline passes. A
// GoogleTest body uses this with ASSERT or EXPECT rather than Qt's QTRY
// macros, whose failure only returns from the test without failing it.
inline bool untilHandled(const std::function<bool()>& done, double seconds = kEventDeadlineSeconds) {
  return waitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
      },
      seconds);
}

}  // namespace testsupport
