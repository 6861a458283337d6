#pragma once
// A remote client's input record, posted by the streaming server's callback
// to the viewport widget, which hands it to the application on the GUI
// thread.
#include <QEvent>

#include "app/shell/stream_lib.h"

class StreamingUserInputEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = QEvent::Type(24346);
  explicit StreamingUserInputEvent(const StreamingUserInput& input) : QEvent(kType), input(input) {}
  StreamingUserInput input;
};
