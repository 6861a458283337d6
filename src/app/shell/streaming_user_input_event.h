#pragma once
// A remote client's input record, posted by the streaming server's callback
// to the viewport widget, which hands it to the application on the GUI
// thread.
#include <QEvent>

#include <cstdint>

struct StreamingUserInput {
  // Held movement keys, as the view's movement bits: 4 forward, 8 backward,
  // 2 left, 1 right, 16 up, 32 down.
  uint32_t movementKeys = 0;
  // The pointer in viewport pixels and its buttons (Qt's button bits).
  int x = 0, y = 0;
  uint32_t buttons = 0;
  float wheel = 0.0f;
};

class StreamingUserInputEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = QEvent::Type(24346);
  explicit StreamingUserInputEvent(const StreamingUserInput& input) : QEvent(kType), input(input) {}
  StreamingUserInput input;
};
