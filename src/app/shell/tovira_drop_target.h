#pragma once
// What the viewport does with things dragged onto it from other programs.
// The viewport widget owns it and hands it Qt's drag-and-drop events; for
// now it takes nothing, so every drag is refused.
class QDropEvent;

class ToviraDropTarget {
 public:
  virtual ~ToviraDropTarget() = default;
  // True when the drag (enter, move or drop) was taken.
  virtual bool handle(QDropEvent*) { return false; }
};
