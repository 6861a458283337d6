#pragma once
// What the viewport asks of the object-list editor that is picking objects:
// whether it would take the object under the cursor, and the picked object
// (with Ctrl: to be removed from the list).
class ViewportPickList {
 public:
  virtual bool hoverObject(int objectId) = 0;
  virtual void pickObject(int objectId, bool ctrl) = 0;

 protected:
  ~ViewportPickList() = default;
};
