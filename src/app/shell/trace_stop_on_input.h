#pragma once
// Watches every event the application delivers and asks the viewport's
// running path-tracing pass to stop on input that may change what it
// traces or that a user waits to see answered: keys, clicks, the wheel and
// drags. The next frame then starts at once, with the edit if there is one;
// a plain hover does not stop it.
#include <QObject>

class QEvent;

class TraceStopOnInput : public QObject {
 public:
  explicit TraceStopOnInput(QObject* parent = nullptr) : QObject(parent) {}
  static bool stopsTrace(const QEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
