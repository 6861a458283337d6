#pragma once
// Watches every event the application delivers. Any event from the window
// system (input, a resize, a window shown or exposed) wakes the idle tick,
// which waits while the image is settled. Input that may change what the
// viewport's running path-tracing pass traces, or that a user waits to see
// answered (keys, clicks, the wheel and drags), also asks that pass to stop:
// the next frame then starts at once, with the edit if there is one; a plain
// hover does not stop it.
#include <QObject>

#include <functional>

class QEvent;

class TraceStopOnInput : public QObject {
 public:
  // `wake` is called for every event from the window system; `stops` says
  // whether input asks the running pass to stop (a window's, not a job's).
  TraceStopOnInput(std::function<void()> wake, bool stops, QObject* parent = nullptr)
      : QObject(parent), m_wake(std::move(wake)), m_stops(stops) {}
  static bool stopsTrace(const QEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_wake;
  bool m_stops;
};
